// Fixed-lens answers, the motor lens's when one is fitted, and the EXIF GPS
// value store.
#include "peripheral/lens.h"

#include "peripheral/lens_motor.h"

namespace {

// Answers the lens calls for a board with a fixed lens and passes them to the motor lens when
// lensm_kind() reports one. The kind is asked again on each such call, so no lens state is kept
// here apart from the shutter calibration value. Queries fill constant records for the fixed lens,
// while moves and curve lookups return NOT_SUPPORTED. Separately, three static records hold the
// GPS values for EXIF data: setters fill them, getters copy them out with a valid flag, and one
// call invalidates them together.
constexpr int NOT_SUPPORTED = -1;

uint16_t mshutter_cal;

struct gps_angle {
  uint32_t valid;
  uint8_t hemisphere;
  uint32_t deg, min, sec;
};
struct gps_altitude {
  uint32_t valid;
  uint8_t below;
  uint32_t value;
};
// Static storage starts at zero, so the three values are invalid until first set.
gps_angle latitude, longitude;
gps_altitude altitude;

// All four pointers are checked before the store, so a refused call leaves the previous angle
// whole.
int set_angle(gps_angle &a, const uint8_t *h, const uint32_t *d, const uint32_t *m, const uint32_t *s)
{
  if (!h || !d || !m || !s)
    return -1;
  a = {1, *h, *d, *m, *s};
  return 0;
}

// Null outputs are skipped. The fields are copied even when the angle is not valid, so the caller
// has to test the result.
uint32_t get_angle(const gps_angle &a, uint8_t *h, uint32_t *d, uint32_t *m, uint32_t *s)
{
  if (h)
    *h = a.hemisphere;
  if (d)
    *d = a.deg;
  if (m)
    *m = a.min;
  if (s)
    *s = a.sec;
  return a.valid;
}

}  // namespace

void lens_get_info(lens_info_t *info)
{
  if (!info)
    return;
  if (lensm_kind()) {
    lensm_get_info(info);
    // lensm_get_info() does not fill this field, so it is added after the call.
    info->mshutter_cal = mshutter_cal;
    return;
  }
  info->lens_cap = 2;
  info->supported_flash = 0;
  info->zoom_ratio = 1;
  info->lens_id = 0x80;
  info->zoom_range = info->zoom_pi_point = info->zoom_wide = info->zoom_tele = 0;
  info->focus_range = info->focus_pi_point = info->focus_inf = info->focus_upper = 0;
  info->iris_range = info->iris_full_open = info->iris_smallest = info->iris_double = 0;
  info->zoom_speed = info->focus_speed = 0;
  info->zoom_micro_step = info->focus_micro_step = 1;
  info->mshutter_cal = mshutter_cal;
  info->spare = 0;
}

int lens_get_zoom_status(lens_zoom_status_t *s)
{
  // A null record is accepted and still gives 0. The fixed focal length of 500 is 5 mm in the
  // 1/100 mm the motor lens uses.
  if (s && lensm_kind())
    lensm_get_zoom_status(s);
  else if (s)
    *s = {500, 0, 0, 0, 0};
  return 0;
}

int lens_get_focus_status(lens_focus_status_t *s)
{
  if (s && lensm_kind())
    lensm_get_focus_status(s);
  else if (s)
    *s = {};
  return 0;
}

int lens_get_iris_status(lens_iris_status_t *s)
{
  if (s)
    *s = {0, 0, 0, 360, 373};
  return 0;
}

int lens_init(void) { return NOT_SUPPORTED; }
int lens_park(void) { return NOT_SUPPORTED; }
namespace {

// A relative move of a motor: up (toward higher positions) or down by steps,
// held at 0 below.
int move_by(int zoom, uint16_t speed, uint32_t steps, bool up)
{
  if (!lensm_kind())
    return NOT_SUPPORTED;
  // The target is absolute, worked out from the position at this moment. From 100, a move down by
  // 150 would wrap below zero, so it goes to 0; upward there is no limit here. The call returns
  // once the target is written, without waiting for the motor.
  uint32_t p = lensm_position(zoom);
  lensm_move(zoom, speed, up ? p + steps : p > steps ? p - steps : 0);
  return 0;
}

}  // namespace

int lens_zoom_in(uint16_t speed, uint32_t steps) { return move_by(1, speed, steps, true); }
int lens_zoom_out(uint16_t speed, uint32_t steps) { return move_by(1, speed, steps, false); }
int lens_zoom_aux(void) { return NOT_SUPPORTED; }
// Far is always the downward direction and near the upward one; the lens kind does not change
// that.
int lens_focus_far(uint16_t speed, uint32_t steps) { return move_by(0, speed, steps, false); }
int lens_focus_near(uint16_t speed, uint32_t steps) { return move_by(0, speed, steps, true); }
int lens_focus_aux_a(uint32_t *) { return NOT_SUPPORTED; }
// The motor lens needs no action while its focus motor runs.
int lens_focus_aux_b(void) { return lensm_kind() ? 0 : NOT_SUPPORTED; }

int lens_af_op_a(uint8_t curve, uint32_t zoom, uint32_t *focus)
{
  return lensm_kind() ? lensm_curve(curve, zoom, focus) : NOT_SUPPORTED;
}

int lens_af_op_b(lens_curves_t *c)
{
  if (!c || !lensm_kind())
    return NOT_SUPPORTED;
  uint32_t z = lensm_position(1);
  c->count = 0;
  // Asks for curves until one is refused, so the lens sets the count: with its 10 curves, 0 to 9
  // are stored, curve 10 ends the loop and count is 10. Entries from count on stay as the caller
  // left them.
  for (uint8_t i = 0; i < LENS_CURVES_MAX; i++) {
    if (lensm_curve(i, z, &c->at_zoom[i]) != 0)
      break;
    c->at_target[i] = c->at_zoom[i];
    c->count = uint8_t(i + 1);
  }
  return 0;
}
int lens_ctrl_op(void) { return NOT_SUPPORTED; }
int lens_set_iris(void) { return NOT_SUPPORTED; }
int lens_shutter_op(void) { return NOT_SUPPORTED; }
int lens_img_hook_a(void) { return NOT_SUPPORTED; }
int lens_img_hook_b(void) { return NOT_SUPPORTED; }
// These return their argument, not a status: lens_zoom_pi(1) gives 1.
int lens_zoom_pi(int on) { return on; }
int lens_focus_pi(int on) { return on; }
int lens_cal_passthrough(int value) { return value; }
int lens_cal_init_stub(void) { return 0; }

int lens_mshutter_cal_value(uint16_t value)
{
  // Kept only to be reported by lens_get_info(), for the fixed and the motor lens alike.
  mshutter_cal = value;
  return 0;
}

int strobe_get_status(void) { return NOT_SUPPORTED; }
int strobe_trigger(void) { return NOT_SUPPORTED; }
int strobe_charge_start(void) { return NOT_SUPPORTED; }
int strobe_charge_stop(void) { return NOT_SUPPORTED; }
int board_dsp_hook(int arg) { return arg; }
int board_vin_hook(int arg) { return arg; }

int exif_gps_set_latitude(const uint8_t *south, const uint32_t *deg, const uint32_t *min, const uint32_t *sec)
{
  return set_angle(latitude, south, deg, min, sec);
}

int exif_gps_set_longitude(const uint8_t *west, const uint32_t *deg, const uint32_t *min, const uint32_t *sec)
{
  return set_angle(longitude, west, deg, min, sec);
}

int exif_gps_set_altitude(const uint8_t *below, const uint32_t *value)
{
  if (!below || !value)
    return -1;
  altitude = {1, *below, *value};
  return 0;
}

// Drops only the flags. The old numbers stay and the getters still copy them, with a result of 0.
void exif_gps_clear(void) { latitude.valid = longitude.valid = altitude.valid = 0; }

int exif_gps_get_valid(uint32_t *lat, uint32_t *lon, uint32_t *alt)
{
  if (lat)
    *lat = latitude.valid;
  if (lon)
    *lon = longitude.valid;
  if (alt)
    *alt = altitude.valid;
  return 0;
}

uint32_t exif_gps_get_latitude(uint8_t *south, uint32_t *deg, uint32_t *min, uint32_t *sec)
{
  return get_angle(latitude, south, deg, min, sec);
}

uint32_t exif_gps_get_longitude(uint8_t *west, uint32_t *deg, uint32_t *min, uint32_t *sec)
{
  return get_angle(longitude, west, deg, min, sec);
}

uint32_t exif_gps_get_altitude(uint8_t *below, uint32_t *value)
{
  if (below)
    *below = altitude.below;
  if (value)
    *value = altitude.value;
  return altitude.valid;
}
