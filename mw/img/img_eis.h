// The stabiliser's capture-window change: offsets in Q8 pixels rounded to
// whole pixels by the rules of the window mode, the Bayer pattern index they
// give, and the move of the capture window. Without a stabiliser (the
// board's gyro kind 0xff) every change is refused.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The window-change part of the stabiliser's state.
typedef struct eis_win_state {
  uint8_t active;         // 1 while stabilising
  uint8_t gyro;           // 1 the gyro path, 0 the DIS path
  uint8_t lock;           // 1 while a capture-window change is refused
  uint8_t flags;          // bit 0 capture-window mode
  uint8_t pending;        // a window change is pending
  uint8_t parity_adjust;  // the line length differs from its default, or slow shutter runs
  int8_t sign[2];         // per-axis direction signs
  uint16_t x, y, w, h;    // the window without offsets
  int32_t last[2];        // the last applied pixel offsets
  uint8_t bayer;          // the Bayer pattern index of the last change
} eis_win_state_t;
extern eis_win_state_t eis_win;

#define EIS_FLAG_CAPWIN 0x1

// A Q8 offset in whole pixels. Outside the window mode: divided by 256
// toward zero, an odd result moved to the even neighbour nearer the exact
// value (a tie toward the smaller magnitude). In the window mode: the
// nearest pixel; with parity_adjust an offset whose parity differs from
// start_parity moves one pixel toward the exact value.
int32_t img_eis_round(int32_t q8, int window_mode, int parity_adjust, int start_parity);
// The Bayer pattern index of pixel offsets: both even 2, |dy| odd 1, both
// odd 3, |dx| odd 0.
uint8_t img_eis_bayer_index(int32_t dx, int32_t dy);
// Moves the capture window by the Q8 offsets: 0, or -1 ("EIS disable !!!,
// vin: %d" when the stabiliser is inactive, "EIS change capwin !!!" while
// the window-change lock is set).
int img_eis_change_capwin(int32_t dx_q8, int32_t dy_q8);

#ifdef __cplusplus
}
#endif
