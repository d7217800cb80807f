// PLAY's zoom mode: the arrows pan the picture by 80 pixels, a short record
// press steps the factor by 40 percent in the zoom direction within 1x..8x
// (a bound turns the direction round), a long one turns the direction round
// at once.
#include "app/app_play.h"
#include "peripheral/hmi.h"

namespace {

constexpr int32_t PAN_STEP = 80;
constexpr uint32_t FACTOR_STEP = 40, FACTOR_MIN = 100, FACTOR_MAX = 800;
constexpr uint32_t LONG_PRESS_MS = 2000;
constexpr uint32_t BITMAP_ZOOM_IN = 0xa4, BITMAP_ZOOM_OUT = 0xa6;

}  // namespace

int ply_zoom_key(ply_app_state_t *st, uint32_t *rec_press_ms, uint32_t word, uint32_t now_ms,
                 ply_zoom_req_t *req)
{
  *req = {};
  req->factor = st->zoom_factor;
  switch (word) {
  case HMI_EV_KEY_PRESS(HMI_KEY_UP): req->step_y = -PAN_STEP; break;
  case HMI_EV_KEY_PRESS(HMI_KEY_DOWN): req->step_y = PAN_STEP; break;
  case HMI_EV_KEY_PRESS(HMI_KEY_L): req->step_x = -PAN_STEP; break;
  case HMI_EV_KEY_PRESS(HMI_KEY_R): req->step_x = PAN_STEP; break;
  case HMI_EV_KEY_PRESS(HMI_KEY_REC): *rec_press_ms = now_ms; return 1;
  case HMI_EV_KEY_RELEASE(HMI_KEY_REC):
    if (now_ms - *rec_press_ms <= LONG_PRESS_MS) {
      int32_t f = int32_t(st->zoom_factor) + int32_t(FACTOR_STEP) * st->zoom_dir;
      if (f <= int32_t(FACTOR_MIN) || f >= int32_t(FACTOR_MAX)) {
        f = f <= int32_t(FACTOR_MIN) ? int32_t(FACTOR_MIN) : int32_t(FACTOR_MAX);
        st->zoom_dir = int8_t(-st->zoom_dir);
      }
      req->factor = uint32_t(f);
    } else {
      st->zoom_dir = int8_t(-st->zoom_dir);
      req->direction_bitmap = st->zoom_dir > 0 ? BITMAP_ZOOM_IN : BITMAP_ZOOM_OUT;
    }
    break;
  case HMI_EV_KEY_PRESS(HMI_KEY_SET): req->to_object = 1; return 1;
  default: return 0;
  }
  req->restart = req->step_x != 0 || req->step_y != 0 || req->factor != st->zoom_factor;
  return 1;
}
