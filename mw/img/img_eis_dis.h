// The digital stabiliser (stabiliser kind 0): each frame the DSP's motion
// record in the no-delay area says how far the picture's content moved
// since the last picture; the estimator takes out the odd frames (against
// the median of the recent motion), and the gyro stabiliser's integration
// turns the motion into window offsets that follow the shake and leave
// slow, intended movement. The window set now takes the next picture, one
// frame after the motion measured: the motion of that frame is predicted
// from the recent motion by a second-order linear predictor fitted to it
// (exact for one steady shake frequency).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The DSP's motion record, at +0x800 of the no-delay area (284 bytes).
#define DIS_REC_OFFSET 0x800u
#define DIS_REC_SIZE 284u
#define DIS_REC_FLAGS 0        // u32, bit 0 the motion was measured
#define DIS_REC_COUNTER 4      // u32, one up per picture
#define DIS_REC_MV_X 8         // s32, the content's move in 1/256 readout pixels
#define DIS_REC_MV_Y 12        // s32
#define DIS_REC_QUALITY 16     // u32, 0..1024
#define DIS_REC_ROW_BANDS 20   // u16 x 64, mean luma x 16 of row bands
#define DIS_REC_COL_BANDS 148  // u16 x 64, of column bands
#define DIS_REC_MEASURED 0x1u
#define DIS_TIMER_COUNT 108000u  // one millisecond of hardware timer 2
#define DIS_WAIT_PERIODS 30      // timer periods a frame's motion may take

// The DIS parameter record (15 words): its meaning by index.
#define DIS_PARAM_WORDS 15
#define DIS_P_DEBUG 0        // 1: the estimator prints each frame
#define DIS_P_MEDIAN 1       // frames of the median (1..DIS_HISTORY, odd)
#define DIS_P_OUTLIER 2      // a motion further than this from the median is odd (Q8)
#define DIS_P_DEAD_BAND 3    // a motion at or below it is none (Q8)
#define DIS_P_MIN_QUALITY 4  // a match below it is no measurement
#define DIS_P_PREDICT 5      // 1: the window is set for the next picture (a predicted motion)
#define DIS_HISTORY 16

typedef struct dis_state {
  uint32_t param[DIS_PARAM_WORDS];
  uint8_t ready;              // the working memory is set up
  uint8_t rec[DIS_REC_SIZE];  // the copy of the frame's motion record
  uint8_t valid;              // the copy is this frame's
  uint32_t last_counter;
  uint32_t frame_ms;              // the frame's start
  int32_t hist[2][DIS_HISTORY];   // the recent motions (Q8), newest first
  uint8_t held;                   // motions in the history
  int32_t pos[2];                 // the integrated motion (Q8)
  int32_t ahead[2];               // the predicted motion the integration went ahead by
  int32_t offset[2];              // the last offsets (Q8)
  uint32_t frames, invalid, odd;  // counts of steps, frames without data, odd motions
} dis_state_t;
extern dis_state_t dis_state;

// The parameters of this board's tuning and a clear history (the working
// memory is the fixed record above): 0.
int dis_algo_init(void);
// The DIS parameter record (15 words) out.
void img_get_dis_params(uint32_t out[DIS_PARAM_WORDS]);
// Stores one parameter: 0, or -1 for an index outside the record.
int aaa_dis_set_param(uint32_t index, uint32_t value);
// One frame's estimate from the copied record (valid or not): the window
// offsets (Q8); an invalid frame keeps the last offsets.
void dis_estimate(int32_t out2[2]);
// One frame of the stabiliser task: waits for the frame's motion record,
// estimates and moves the window.
void eis_dis_step(void);

#ifdef __cplusplus
}
#endif
