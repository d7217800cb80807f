// Mechanical-shutter calibration: the picture brightness of a raw capture
// with the electronic shutter is the target, and the shutter delay handed
// to the lens driver is searched, in shrinking steps, until a capture with
// the mechanical shutter is as bright (within 1 per cent).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The calibration record (the data area of the calibration site): the
// exposure to use and the delay to start from; afterwards the delay found
// (success) or the target and the last experiment (failure).
typedef struct __attribute__((packed)) img_mshutter_cal {
  uint16_t shutter, agc;
  uint16_t delay;  // in: the starting delay (us); out: the delay found
  uint8_t pad[2];
  int32_t experiment;  // out on failure, with the target in place of delay and pad
} img_mshutter_cal_t;
static_assert(sizeof(img_mshutter_cal_t) == 12, "the mechanical-shutter calibration record is 12 bytes");

#define IMG_MSHUTTER_KIND_E 0      // electronic shutter
#define IMG_MSHUTTER_KIND_M 1      // mechanical shutter
#define IMG_RAW_MSHUTTER 0x40031u  // the raw-capture request of a mechanically shuttered picture

// One brightness measurement: the mean of three raw captures over the
// centre 30 % of the picture (every second row and column); dump 1 writes
// the pictures to the card. 0 when no capture came.
uint32_t img_mshutter_measure(int kind, int dump, uint16_t shutter, uint16_t agc);
// The delay search: 0 success, -1 no mechanical shutter, -2 no
// convergence, -3 abnormal lighting.
int img_mshutter_calibrate(img_mshutter_cal_t *rec);
// The search itself over a measurement of the mechanical shutter at a
// delay (the calibration's, or a test's).
typedef uint32_t (*img_mshutter_probe_t)(uint32_t delay, void *arg);
int img_mshutter_search(uint32_t target, uint32_t delay, img_mshutter_probe_t probe, void *arg,
                        img_mshutter_cal_t *rec);

#ifdef __cplusplus
}
#endif
