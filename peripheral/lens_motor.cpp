// A motor lens: focus and zoom motors on the lens controller and the lens
// data of its kind. Kind 0x41 has its infinity end at the low focus
// positions, every other kind at the high ones.
#include "peripheral/lens_motor.h"

#include "chip/lens_motor.h"
#include "platform/bus/io.h"

namespace {

// The lens data shared by the kinds this driver knows.
constexpr uint32_t FOCUS_TRAVEL = 2000, ZOOM_TRAVEL = 1000;
constexpr uint16_t U_STEP = 4;           // the smallest focus step that changes the picture
constexpr uint16_t MOTOR_SPEED = 600;    // the motors' top speed (the AF speed table's first entry)
constexpr uint8_t CURVES = 10;           // zoom-tracking curves, infinity to the closest distance
constexpr uint32_t CURVE_INF = 1850;     // curve 0 at the wide end, on a lens with infinity high
constexpr uint32_t CURVE_STEP = 170;     // between neighbouring curves
constexpr uint32_t ZOOM_SHIFT_DIV = 10;  // the curves move by zoom / 10 toward the near end
constexpr uint32_t MACRO = 150;          // the macro end of the focus search
constexpr uint16_t FOCAL_WIDE = 670;     // focal length at the wide end, 1/100 mm
constexpr uint16_t FOCAL_PER_ZOOM = 6;   // and its growth per zoom position

bool inf_low() { return lensm_kind() == 0x41; }

// A position on a lens with infinity high, mirrored for one with it low.
uint32_t oriented(uint32_t p) { return inf_low() ? FOCUS_TRAVEL - p : p; }

uint32_t reg(uint32_t off) { return readl(LENSM_BASE + off); }

}  // namespace

uint8_t lensm_kind(void)
{
  uint32_t id = reg(LENSM_ID);
  return (id & LENSM_ID_MASK) == LENSM_ID_MAGIC ? uint8_t(id & LENSM_KIND_MASK) : 0;
}

void lensm_get_info(lens_info_t *info)
{
  info->lens_cap = 0x0b;  // zoom, focus, lens present
  info->supported_flash = 0;
  info->zoom_ratio = 10;
  info->lens_id = lensm_kind();
  info->zoom_range = ZOOM_TRAVEL;
  info->zoom_pi_point = ZOOM_TRAVEL / 2;
  info->zoom_wide = 0;
  info->zoom_tele = ZOOM_TRAVEL;
  info->focus_range = FOCUS_TRAVEL;
  info->focus_pi_point = FOCUS_TRAVEL / 2;
  info->focus_inf = oriented(FOCUS_TRAVEL);
  info->focus_upper = oriented(0);
  info->iris_range = info->iris_full_open = info->iris_smallest = info->iris_double = 0;
  info->zoom_speed = info->focus_speed = MOTOR_SPEED;
  info->zoom_micro_step = info->focus_micro_step = U_STEP;
  info->spare = 0;
}

int lensm_curve(uint8_t curve, uint32_t zoom, uint32_t *focus)
{
  if (curve >= CURVES || !focus)
    return -1;
  if (zoom > ZOOM_TRAVEL)
    zoom = ZOOM_TRAVEL;
  *focus = oriented(CURVE_INF - CURVE_STEP * curve - zoom / ZOOM_SHIFT_DIV);
  return 0;
}

void lensm_get_zoom_status(lens_zoom_status_t *s)
{
  uint32_t z = reg(LENSM_ZOOM_POS);
  *s = {uint16_t(FOCAL_WIDE + FOCAL_PER_ZOOM * z), z, uint16_t(reg(LENSM_ZOOM_PERIOD)),
        uint16_t(reg(LENSM_ZOOM_STATUS) & LENSM_BUSY ? LENS_MOTOR_BUSY : 0), 0};
}

void lensm_get_focus_status(lens_focus_status_t *s)
{
  uint32_t z = reg(LENSM_ZOOM_POS);
  *s = {};
  s->point = reg(LENSM_FOCUS_POS);
  (void)lensm_curve(0, z, &s->far_point);
  (void)lensm_curve(CURVES - 1, z, &s->near_point);
  (void)lensm_curve(CURVES / 2, z, &s->middle_point);
  s->macro_point = oriented(MACRO);
  s->speed = uint16_t(reg(LENSM_FOCUS_PERIOD));
  s->motor = reg(LENSM_FOCUS_STATUS) & LENSM_BUSY ? LENS_MOTOR_BUSY : 0;
}

uint32_t lensm_position(int zoom) { return reg(zoom ? LENSM_ZOOM_POS : LENSM_FOCUS_POS); }

void lensm_move(int zoom, uint16_t speed, uint32_t target)
{
  writel(LENSM_BASE + (zoom ? LENSM_ZOOM_PERIOD : LENSM_FOCUS_PERIOD), speed ? speed : LENSM_PERIOD_DEFAULT);
  writel(LENSM_BASE + (zoom ? LENSM_ZOOM_TARGET : LENSM_FOCUS_TARGET), target);
}
