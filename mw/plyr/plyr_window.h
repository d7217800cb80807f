// The window a picture of one aspect ratio takes in an output window: the
// fit the thumbnail, photo and video pipes share.
#pragma once

#include <stdint.h>

typedef struct plyr_window {
  uint32_t mode;              // the display's mode word
  uint8_t pic_aspect;         // 0 the output's, 1 4:3, 2 16:9, 4 1:1, other: ratio_w x ratio_h
  uint8_t out_aspect;         // 0 the picture's, 1, 2, 4 as above, other: out_w x out_h
  uint16_t ratio_w, ratio_h;  // the picture's ratio (or size) for "other"
  uint16_t out_w, out_h;      // the window
  uint16_t res_w, res_h;      // results: the picture's size in the window
  uint16_t res_x, res_y;      // and its offsets
} plyr_window_t;

#ifdef __cplusplus
extern "C" {
#endif

// Fits the picture into the window (orientation 0x1000 or 0x2000: a
// quarter turn, the ratios inverted); swap: the output's 4:3 and 16:9 are
// of a turned panel; fill: a wider picture fills the window's height. The
// horizontal scale (1/256) into *scale when given. 0.
int plyr_calc_window(plyr_window_t *w, uint32_t orientation, uint32_t swap, uint32_t fill, uint32_t *scale);

#ifdef __cplusplus
}
#endif
