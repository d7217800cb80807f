// Video source selection, the digital zoom gate, the bad-pixel mask unpack
// and the stabiliser state of a board without a stabiliser.
#include "mw/img/img_pipe.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/img/img.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"

namespace {

struct vsrc {
  uint8_t source, arg;
} vsrc_rec;

uint32_t unpack_calls;
uint8_t unpack_page;
uint8_t eis_flag;
uint32_t eis_value;

}  // namespace

extern "C" {

int vexa_img_select_video_source(uint8_t mode, uint8_t arg)
{
  bool external = mode >= IMG_YUV_MODE_CODE_BASE && mode < IMG_YUV_MODE_CODE_BASE + IMG_YUV_MODES;
  if (mode != 0 && !external && img_vin_to_sensor_mode(mode) < 0)
    return -1;
  vsrc_rec.source = mode;
  vsrc_rec.arg = arg;
  return img_mgr_post(IMGR_VIN_MODE, mode, 0);
}

int img_bpc_unpack_mask(uint8_t page)
{
  unpack_calls++;
  unpack_page = page;
  return 0;
}

uint32_t img_bpc_unpack_calls(uint8_t *last_page)
{
  if (last_page)
    *last_page = unpack_page;
  return unpack_calls;
}

int img_dzoom_request(const void *rec8)
{
  uint8_t m = img_config.mode, n = img_config.next_mode;
  if (m == IMG_MODE_CAPTURE_READY || m == IMG_MODE_STILL || n == IMG_MODE_CAPTURE_READY ||
      n == IMG_MODE_STILL) {
    printk("Not allow dzoom in capturing");
    return -1;
  }
  if (img_state.frames_in_mode <= 5) {
    printk("Not allow dzoom right after mode switch");
    return -1;
  }
  void *b = img_mgr_block(rec8, 8, 8);
  if (b == nullptr)
    return -1;
  if (img_mgr_post(IMGR_DZOOM_START, uint32_t(reinterpret_cast<uintptr_t>(b)), 0) != 0) {
    img_mgr_free(b);
    return -1;
  }
  return 0;
}

int img_dzoom_stop_wait(void)
{
  (void)img_mgr_post(IMGR_DZOOM_STOP, 0, 0);
  return 0;
}

int img_get_dzoom_state(uint8_t *out4)
{
  if (out4 != nullptr)
    memset(out4, 0, 4);
  return 0;
}

int img_eis_get_state(void) { return 0; }

void img_eis_set_param(uint8_t flag, uint32_t value)
{
  eis_flag = flag;
  eis_value = value;
}

}  // extern "C"
