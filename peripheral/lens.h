// The lens, iris, shutter and strobe calls. The board's own lens is fixed and
// it has none of those parts: status queries give constant records, actions
// are not supported (-1). A motor lens (its controller answers with a lens
// kind) has focus and zoom motors and zoom-tracking curves: the focus and
// zoom calls drive it. Beside them the three GPS values of a photo's EXIF
// data.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lens_info {
  uint8_t lens_cap, supported_flash, zoom_ratio, lens_id;
  uint16_t focal_max, focal_min;  // left as the caller set them
  uint32_t zoom_range, zoom_pi_point, zoom_wide, zoom_tele;
  uint32_t focus_range, focus_pi_point, focus_inf, focus_upper;
  uint16_t iris_range, iris_full_open, iris_smallest, iris_double;
  uint16_t fno_max, fno_min, av_max;  // left as the caller set them
  uint16_t zoom_speed, focus_speed;
  uint16_t zoom_micro_step, focus_micro_step;
  uint16_t mshutter_cal;
  uint16_t spare;
} lens_info_t;

typedef struct lens_zoom_status {
  uint16_t focal_length;
  uint32_t point;
  uint16_t speed, motor;
  uint8_t pi_level;
} lens_zoom_status_t;

// Motor status: 0 still, LENS_MOTOR_BUSY while it moves.
#define LENS_MOTOR_BUSY 3

typedef struct lens_focus_status {
  uint32_t point, far_point, near_point, middle_point, macro_point;
  uint16_t speed, motor;
  uint8_t pi_level;
} lens_focus_status_t;

// Zoom-tracking curves: for each curve (a subject distance, curve 0 the
// farthest) the focus position that is sharp at a zoom position.
#define LENS_CURVES_MAX 30
typedef struct lens_curves {
  uint8_t count;
  uint32_t at_zoom[LENS_CURVES_MAX];    // at the current zoom position
  uint32_t at_target[LENS_CURVES_MAX];  // at the zoom target
} lens_curves_t;

typedef struct lens_iris_status {
  uint16_t point, motor, spare, fno, av;
} lens_iris_status_t;

void lens_get_info(lens_info_t *info);
int lens_get_zoom_status(lens_zoom_status_t *s);
int lens_get_focus_status(lens_focus_status_t *s);
int lens_get_iris_status(lens_iris_status_t *s);
int lens_init(void);
int lens_park(void);
// Zoom and focus moves by a step count at a speed (the motor's pulse period
// in 1/10 us per position; 0 the lens's own). Zoom in goes toward tele
// (higher positions); focus far goes toward lower positions and near toward
// higher ones, so that a request from position p to t moves far by p - t
// when p > t and near by t - p otherwise. 0, or -1 without a motor lens.
int lens_zoom_in(uint16_t speed, uint32_t steps);
int lens_zoom_out(uint16_t speed, uint32_t steps);
int lens_zoom_aux(void);
int lens_focus_far(uint16_t speed, uint32_t steps);
int lens_focus_near(uint16_t speed, uint32_t steps);
// The focus distance in cm; -1 when the lens has none.
int lens_focus_aux_a(uint32_t *distance);
int lens_focus_aux_b(void);
// The focus position of a curve at a zoom position: 0, or -1 for a curve
// beyond the lens's count (or no motor lens).
int lens_af_op_a(uint8_t curve, uint32_t zoom, uint32_t *focus);
// Fills the curve count and both tables at the current zoom position and
// target: 0, or -1 without a motor lens (nothing filled).
int lens_af_op_b(lens_curves_t *curves);
int lens_ctrl_op(void);
int lens_set_iris(void);
int lens_shutter_op(void);
int lens_img_hook_a(void);
int lens_img_hook_b(void);
int lens_zoom_pi(int on);
int lens_focus_pi(int on);
int lens_cal_passthrough(int value);
int lens_cal_init_stub(void);
int lens_mshutter_cal_value(uint16_t value);
int strobe_get_status(void);
int strobe_trigger(void);
int strobe_charge_start(void);
int strobe_charge_stop(void);
int board_dsp_hook(int arg);
int board_vin_hook(int arg);

// The EXIF writer's GPS values: each serves one photo (cleared after it).
int exif_gps_set_latitude(const uint8_t *south, const uint32_t *deg, const uint32_t *min,
                          const uint32_t *sec);
int exif_gps_set_longitude(const uint8_t *west, const uint32_t *deg, const uint32_t *min,
                           const uint32_t *sec);
int exif_gps_set_altitude(const uint8_t *below, const uint32_t *value);
void exif_gps_clear(void);
int exif_gps_get_valid(uint32_t *lat, uint32_t *lon, uint32_t *alt);
uint32_t exif_gps_get_latitude(uint8_t *south, uint32_t *deg, uint32_t *min, uint32_t *sec);
uint32_t exif_gps_get_longitude(uint8_t *west, uint32_t *deg, uint32_t *min, uint32_t *sec);
uint32_t exif_gps_get_altitude(uint8_t *below, uint32_t *value);

#ifdef __cplusplus
}
#endif
