// The gyro stabiliser's samples and its frame step: the three sample
// buffers, the ADC capture of the gyro's two channels (264 samples each),
// one frame's angular rates (the Q8 average of its samples less each
// axis's mean), and the step that turns them into the window offsets.
#pragma once

#include <stdint.h>

#include "mw/img/img_eis_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EIS_GYRO_SAMPLES 264  // per channel ring

// The gyro's run: its zero-rate levels and the filter's parameters with the
// gyro's sensitivity, the power-up time and settle time, the window the
// offsets move (the zoom's window less the margins) and the zoom step it
// was taken at.
typedef struct eis_gyro {
  int32_t mean_q8[2];
  eis_filter_param_t param;
  uint32_t start_ms, settle_ms;
  uint8_t settled;
  uint8_t settle_times;  // settle times to wait: 5 after power-up, 1 after a restart
  uint16_t zoom[4];      // the zoom's window (x, y, w, h) the margins were taken off
  uint16_t margin[2];    // per axis, the largest offset in pixels
  int32_t prev_rate[2];  // the last frame's rates
  uint8_t have_prev;
  uint32_t frames;  // steps that moved the window
} eis_gyro_t;
extern eis_gyro_t eis_gyro;

// The window the offsets move, shared by both stabilisers: the zoom's
// window less a margin a side as wide as the filter's largest offset (the
// filter starts afresh); whether the zoom's window moved since; the offsets
// (Q8, held within the margins) applied; the zoom's window given back.
void eis_window_take(void);
int eis_window_moved(void);
int eis_window_apply(const int32_t off_q8[2]);
void eis_window_restore(void);

// Takes the sample buffers (once) and sets the capture up: 0, or -1 with
// "----- img_eis_init: memory allocate fail! -----" (no stabilisation).
int eis_gyro_setup(void);
// Captures n samples of both axes (1..EIS_GYRO_SAMPLES) with the ADC
// sampling, and stores the rates (Q8 counts less mean_q8 per axis): 0, or
// -1 without the set-up, for a bad n or when the capture fails.
int eis_gyro_rates(uint32_t n, const int32_t mean_q8[2], int32_t rate[2]);

// The debug copy of the raw samples: while on, each frame's samples go to
// the two debug buffers (X and Y, up to EIS_GYRO_SAMPLES each) and, with a
// log attached, are appended to it as pairs (X, Y) until it is full. The
// log's pairs taken so far; the last frame's debug copy and its count.
void eis_gyro_debug(int on, uint16_t *log_pairs, uint32_t capacity);
uint32_t eis_gyro_debug_count(void);
uint32_t eis_gyro_debug_frame(const uint16_t **x, const uint16_t **y);

// At init: the gyro's parameters (the calibrated zero-rate levels, or the
// middle of the board's window without a calibration; the sensitivity),
// its power and enable lines driven high when the settings' option bits
// name them, and the power-up time.
void eis_gyro_init(const void *cal_area);
// A run begins: the ADC samples every period_ms, the window is taken from
// the zoom and the filter starts afresh.
void eis_gyro_begin(uint32_t period_ms);
// Stabilisation off: the zoom's window and the ADC's own sample period back.
void eis_gyro_end(void);
// One frame (the stabiliser task): the rates of the frame's samples through
// the filter into the capture window. A zoom step restarts the run: the
// gyro's enable line low until it has settled once more (one settle time),
// then high again.
void eis_gyro_step(void);

#ifdef __cplusplus
}
#endif
