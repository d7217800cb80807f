// The image parameter tables and the video-input size record.
#include "mw/img/img_params.h"

#include <string.h>

#include "mw/img/img_mgr.h"
#include "peripheral/ov5653.h"

// Holds the shared image tables and describes the current video input, going from its mode to a
// sensor mode and on to that mode's window.
img_tables_t img_tables;

void img_params_init(void) { memset(&img_tables, 0, sizeof img_tables); }

int img_rec_copy(void *dst, const void *src, size_t n)
{
  if (dst == nullptr || src == nullptr)
    return -1;
  memcpy(dst, src, n);
  return 0;
}

int img_vin_to_sensor_mode(uint32_t vin_mode) { return ov5653_sensor_mode_of_vin(vin_mode); }

int img_get_vin_size(img_vin_size_t *out)
{
  if (out == nullptr)
    return -1;
  // Clearing first leaves the unset fields at 0, and the whole record when no sensor mode fits.
  memset(out, 0, sizeof *out);
  uint8_t vin = img_config.vin_mode;
  if (vin >= IMG_YUV_MODE_CODE_BASE && vin < IMG_YUV_MODE_CODE_BASE + IMG_YUV_MODES)
    return vexa_yuvimg_describe(out);
  int sm = img_vin_to_sensor_mode(vin);
  // The sign test comes before the cast, which would turn -1 into a huge mode number.
  const ov5653_mode_win_t *w = sm >= 0 ? ov5653_mode_win(uint32_t(sm)) : nullptr;
  if (w == nullptr || !w->ready)
    return -1;
  out->format = vin;
  out->b2 = 1;
  out->b5 = w->fps;
  out->size[0][0] = w->out_w;
  out->size[0][1] = w->out_h;
  out->size[1][0] = OV5653_FULL_W;
  out->size[1][1] = OV5653_FULL_H;
  out->size[2][0] = w->read_w;
  out->size[2][1] = w->read_h;
  return 0;
}
