// Slow shutter: the sensor's frame rate lowered below the recording rate
// for longer exposures, the recorder told the divisor. A request starts a
// change that the per-frame kernel steps over six VDSP periods.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The control record (initialised data).
typedef struct img_slowshutter_ctl {
  uint8_t active;   // the word sent to the recorder (1 after a request)
  uint8_t mode;     // the request's sensor mode
  uint8_t target;   // fps
  uint8_t current;  // fps
  uint8_t divisor;  // 1, 2, 4, 8 or 16
  uint8_t start, changing, restore_fine;
  uint8_t pending;  // a request that came during a change (0 none)
  uint8_t done;
  uint16_t saved_fine;
  uint32_t start_ms;
} img_slowshutter_ctl_t;
extern img_slowshutter_ctl_t img_slowshutter_ctl;

// The state report of img_get_slowshutter_state.
typedef struct img_slowshutter_report {
  uint8_t target, changing, done, reserved;
  uint16_t count;
  uint8_t apply_period;
} __attribute__((packed)) img_slowshutter_report_t;
static_assert(sizeof(img_slowshutter_report_t) == 7, "the slow-shutter report is 7 bytes");

// 0 when a change was started, 1 when nothing was to do or the request was
// kept for later or refused during a zoom move, -1 for a sensor mode or
// frame rate without slow shutter.
int img_set_slowshutter(uint8_t mode, uint8_t fps);
int img_slowshutter_frame(void);
// The frame rate a video exposure needs: the sensor mode's base rate while
// the shutter is at most one base period, else the slow rate whose period
// holds it (15 fps at most); requested as img_set_slowshutter does.
int img_slowshutter_for_exposure(uint8_t mode, uint16_t shutter_index);
// The divisor of a target rate at a sensor base rate: 0 when the base has
// none for it, -1 for a base without slow shutter.
int img_slowshutter_divisor(uint8_t base, uint8_t target);
int img_init_slowshutter(void);
int img_get_slowshutter_state(img_slowshutter_report_t *out);

#ifdef __cplusplus
}
#endif
