// Video source selection, the digital zoom gate, the bad-pixel mask unpack
// and the stabiliser state of a board without a stabiliser.
#include "mw/img/img_pipe.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa.h"
#include "mw/img/img.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/img/img_slowshutter.h"
#include "mw/mw.h"
#include "mw/mw_transit.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"

namespace {

struct vsrc {
  uint8_t source, arg;
} vsrc_rec;

uint8_t eis_flag;
uint32_t eis_value;

}  // namespace

img_vin_setup_t img_vin_config;

extern "C" {

// The Image Manager takes the new video-input mode on its own task; the
// wait for it is bounded (100 looks 10 ms apart) so that a manager that
// never gets to it fails the selection instead of holding the caller.
int vexa_img_select_video_source(uint8_t mode, uint8_t arg)
{
  printk("vexa_img_select_video_source +++ > start");
  vsrc_rec.source = mode;
  vsrc_rec.arg = arg;
  printk("vexa_img_select_video_source +++ > sensor_init");
  bool external = mode >= IMG_YUV_MODE_CODE_BASE && mode < IMG_YUV_MODE_CODE_BASE + IMG_YUV_MODES;
  int sensor_mode = img_vin_to_sensor_mode(mode);
  if (mode != 0 && !external && sensor_mode < 0) {
    printk("select video source error");
    return -1;
  }
  if (sensor_mode >= 0) {
    (void)ov5653_init(uint32_t(sensor_mode));
    (void)img_init_slowshutter();
  }
  aaa_flicker_reset();
  printk("vexa_img_select_video_source +++ > 3");
  if (img_mgr_post(IMGR_VIN_MODE, mode, 0) != 0)
    return -1;
  int tries = 0;
  for (; tries < IMG_VSRC_TRIES; tries++) {
    (void)dly_tsk(10);
    if (img_config.vin_mode == mode)
      break;
  }
  if (tries == IMG_VSRC_TRIES) {
    printk("ERR: vexa_img_select_video_source: video-input mode %d not taken", int(mode));
    return -1;
  }
  printk("vexa_img_select_video_source +++ > 4");
  printk("vexa_img_select_video_source +++ > 5");
  if (mode != 0 && img_sync.aaa_flag > 0)
    (void)clr_flg(img_sync.aaa_flag, ~FLGPTN(0x1));
  printk("vexa_img_select_video_source +++ > byebye");
  return 0;
}

int img_dzoom_request(const void *rec8)
{
  img_slowshutter_report_t ss;
  (void)img_get_slowshutter_state(&ss);
  if (ss.done != 1) {
    printk("Not allow dzoom in slowshutter changing");
    return -1;
  }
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

// The stop waits for the move's own end (the 3A back in service), at most
// two seconds, not for the code interrupt that every period sets.
int img_dzoom_stop_wait(void)
{
  (void)img_mgr_post(IMGR_DZOOM_STOP, 0, 0);
  if (!dzoom_state.in_progress)
    return 0;
  if (img_dzoom_wait_end(2000) != 0) {
    printk("ERR: img_dzoom_stop_wait: the zoom move did not end");
    return -1;
  }
  return 0;
}

int img_get_dzoom_state(uint8_t *out4)
{
  if (out4 != nullptr) {
    out4[0] = dzoom_state.busy;
    out4[1] = dzoom_state.in_progress;
    out4[2] = uint8_t(dzoom_state.cur_step);
    out4[3] = uint8_t(dzoom_state.cur_step >> 8);
  }
  return 0;
}

int img_eis_get_state(void) { return eis_win.active; }

void img_eis_set_param(uint8_t flag, uint32_t value)
{
  eis_flag = flag;
  eis_value = value;
}

uint32_t img_eis_get_param(uint8_t *flag)
{
  if (flag != nullptr)
    *flag = eis_flag;
  return eis_value;
}

int img_raw_take(uint32_t kind, int tries, img_raw_pic_t *out)
{
  if (out == nullptr)
    return -1;
  // The request: {kind, out: the raw, encode luma and chroma addresses}.
  uint32_t cap[4] = {};
  int rc = -1;
  for (int i = 0; i < tries && rc < 0; i++) {
    cap[0] = kind;
    cap[1] = 0;
    rc = mw_rec_cmd(MW_REC_RAW_CAPTURE, mw_cur_rec, int32_t(uint32_t(reinterpret_cast<uintptr_t>(cap))));
    (void)dly_tsk(100);
  }
  if (rc < 0 || cap[1] == 0) {
    printk("capture raw failed!");
    return -1;
  }
  // The picture's size and pitch are the DSP's, kept by the DSP interface.
  iav_raw_pic_info_t raw{};
  iav_get_last_raw_pic_info(&raw);
  if (raw.addr != cap[1] || raw.width < 2 || raw.height < 2 || raw.pitch < raw.width * 2) {
    printk("ERR: the raw picture at 0x%x has no size (%dx%d, pitch %d)", unsigned(cap[1]), int(raw.width),
           int(raw.height), int(raw.pitch));
    img_raw_leave();
    return -1;
  }
  *out = {raw.addr, raw.pitch, raw.width, raw.height};
  return 0;
}

void img_raw_leave(void) { (void)mw_rec_cmd(MW_REC_RAW_CAPTURE_END, mw_cur_rec, 0); }

int img_rec_vin_setup(const img_vin_setup_t *rec)
{
  if (rec == nullptr)
    return 0;
  if (rec->kind == IMG_VIN_SETUP_SENSOR)
    img_vin_config = *rec;
  img_vin_setup_t r = *rec;
  (void)mw_rec_cmd(MW_REC_SET_VIN_SETUP, mw_cur_rec, mw_cmd_arg(&r));
  return 0;
}

ff_file_t *img_card_create(const char *name)
{
  uint16_t wide[64] = {}, mode[2] = {'w', 0};
  for (size_t i = 0; name[i] && i + 1 < sizeof wide / sizeof wide[0]; i++)
    wide[i] = uint8_t(name[i]);
  ID tid = 0;
  (void)get_tid(&tid);
  int was = ff_get_task_code_mode(int(tid));
  (void)ff_set_task_code_mode(int(tid), FF_CODE_UTF16);
  ff_file_t *f = ff_fopen(wide, mode);
  (void)ff_set_task_code_mode(int(tid), was < 0 ? FF_CODE_8BIT : was);
  if (f == nullptr)
    printk("ERR: cannot create %s", name);
  return f;
}

void img_card_write(const char *name, const void *data, uint32_t size)
{
  ff_file_t *f = img_card_create(name);
  if (f == nullptr)
    return;
  if (ff_fwrite(data, 1, size, f) != size)
    printk("ERR: %s: short write", name);
  (void)ff_fclose(f);
}

}  // extern "C"
