// The gyro stabiliser's filter: each frame's angular rates (Q8 converter
// counts less each axis's mean) become image motion in Q8 pixels, which is
// integrated into a position per axis; the window offset is that position
// less its low-passed value, so that the shake is taken out and slow,
// intended movement stays. A steady rate of one sign is a pan: the
// position is then held, and brought back to the centre after it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EIS_RING 32      // integrated positions kept per axis
#define EIS_FIR_TAPS 15  // the low-pass filter's taps

// The stabiliser parameters of one axis.
typedef struct eis_axis_param {
  int32_t dead_band;  // |rate| at or below it is no motion (Q8 counts)
  int32_t gain, divisor;
  int32_t scale;     // converts to Q8 pixels
  int32_t limit_q8;  // the largest window offset
} eis_axis_param_t;

// The gyro's conversion and the board's rate-dependent values.
typedef struct eis_filter_param {
  eis_axis_param_t axis[2];
  uint32_t sense[2];      // the gyro's sensitivity factor per axis (Q8)
  uint16_t pan_frames;    // frames of one sign that make a pan
  uint16_t still_frames;  // frames without motion after which the rings hold
} eis_filter_param_t;

typedef struct eis_filter_state {
  int32_t pos[2][EIS_RING], low[2][EIS_RING];
  uint8_t head;           // index of the newest entry
  uint8_t filled;         // entries held (at most EIS_RING)
  int8_t pan[2];          // 0 none, 1 / -1 panning, 2 coming back to the centre
  uint16_t same[2][2];    // consecutive frames of motion per axis and sign
  uint16_t still;         // consecutive frames without motion on both axes
  uint32_t focal_q8;      // focal length x 256 / 100
  uint32_t frame_factor;  // 256000 / fps
  uint8_t fps;
  int32_t motion[2];  // this frame's motion (Q8 pixels)
  int32_t offset[2];  // this frame's window offsets (Q8 pixels)
} eis_filter_state_t;
extern eis_filter_state_t eis_filter_state;

// Clears the filter for a new run.
void eis_filter_reset(void);
// One frame: rates of the two axes, the lens's focal length in 1/100 mm
// and the frame rate; fills out2 with the window offsets (Q8 pixels).
void eis_filter(const int32_t rate[2], uint32_t focal_100, uint8_t fps, const eis_filter_param_t *p,
                int32_t out2[2]);
// The integration alone, for a motion already in Q8 pixels (the digital
// stabiliser's measured motion): pan rule, rings and window offsets.
void eis_filter_motion(const int32_t motion[2], const eis_filter_param_t *p, int32_t out2[2]);
// The filter parameters of this board's tuning.
const eis_filter_param_t *eis_filter_tuning(void);

#ifdef __cplusplus
}
#endif
