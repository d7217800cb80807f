// The digital-zoom indicator of the recording and photo screens: a frame
// and a track (objects 0x8a, 0x8b), the track filled up to the zoom ratio
// (0x8e), a mark at the ratio (0x8c) and one at the highest ratio reachable
// (0x8d: the pipeline's maximum, or 40 while the panel is flipped).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where the three marks go on a track of width pixels for a zoom ratio and
// the pipeline's maximum ratio: the fill's width and the two marks' offsets
// from the track's start (0 everywhere without a zoom).
typedef struct zoom_marks {
  int32_t fill_w, ratio_x, limit_x;
} zoom_marks_t;
zoom_marks_t zoom_indicator_marks(uint32_t ratio, uint32_t max, int flipped, int32_t width);

// Draws the indicator from the ratios the image pipeline gives now; an
// application timer callback (why 0 at once, 1 on a tick; 2, its removal,
// draws nothing).
void app_zoom_indicator(int why);
// The hide tick of timer group 3: the 20th tick after it was subscribed
// hides the indicator and unsubscribes the tick.
void app_zoom_indicator_hide_tick(int why);

#ifdef __cplusplus
}
#endif
