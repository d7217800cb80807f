// Frame rate with exposure: an exposure record of an image mode onto the
// sensor. A still (modes 2 and 4) takes its shutter as a still trigger
// (kind 1, or 2 for a mechanically shuttered one) without a frame-rate
// decision; a video exposure asks the slow shutter for the rate its
// shutter needs (60, 30 or 15 frames per second) and is a normal shutter.
#include "mw/img/img_slowshutter.h"
#include "mw/img/img_still.h"
#include "peripheral/ov5653.h"

extern "C" {

int img_set_frame_rate_exposure(uint8_t mode, const img_ae_info_t *e)
{
  if (img_param.ae_enable == 0 || e == nullptr)
    return -1;
  uint32_t kind = 0;
  bool still = mode == IMG_MODE_CAPTURE_READY || mode == IMG_MODE_STILL;
  if (still) {
    kind = (img_config.still_flags & IMG_STILL_FLAG_MSHUTTER) ? 2 : 1;
  } else {
    img_config.ae[0].ev_index = e->ev_index;
    uint8_t sensor_mode = ov5653_state.cur_mode;
    uint16_t fps = ov5653_state.cur_fps, s = e->shutter_index;
    if (s >= OV5653_SHUTTER_T60 && fps >= 60)
      (void)img_set_slowshutter(sensor_mode, 60);
    else if (s >= OV5653_SHUTTER_T30 && fps >= 30)
      (void)img_set_slowshutter(sensor_mode, 30);
    else if (s >= OV5653_SHUTTER_T15)
      (void)img_set_slowshutter(sensor_mode, 15);
  }
  if (e->shutter_index)
    (void)ov5653_set_shutter(kind, e->shutter_index);
  if (e->agc_index)
    (void)ov5653_set_agc_index(e->agc_index);
  // (The board's lens has a fixed iris: nothing to set.)
  img_config.dgain = e->dgain ? e->dgain : 1024;
  img_config.ae[mode == IMG_MODE_STILL ? 1 : 0] = *e;
  return 0;
}

}  // extern "C"
