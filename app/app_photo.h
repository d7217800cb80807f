// The photo application's quality control and remaining-shot count: a size
// estimate per photo size, the shots that fit on the current storage above
// a 12 MB reserve, the pictures of one capture and its JPEG quality.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_PHOTO_RESERVE_KB 12288

// Per-picture size estimate in KB of a photo size.
uint32_t app_photo_estimate_kb(uint32_t width, uint32_t height);
// Shots of estimate_kb that fit in free_kb above the reserve (0 at or below it).
uint32_t app_photo_shots(int32_t free_kb, uint32_t estimate_kb);
// Recomputes the estimate and the remaining shots of the current storage. 0.
int app_set_photo_quality_control(void);
// The shots that fit on the current storage at the photo size's estimate. 0.
int app_remaining_shots(uint32_t *n);
// Pictures per capture by the capture-number preference (1, 2 or 3).
int app_capture_number(void);
// The JPEG quality of the next capture by the quality preference (fine 95,
// normal 90, economy 80; the automatic mode leaves it to the recorder) and
// the counters. 0.
int app_photo_capture_quality(void);

#ifdef __cplusplus
}
#endif
