// The black level: four offsets (one a Bayer position) written to the video
// input's black-level registers with the calibrated offsets of the video or
// still set added, and the sweep that measures the black level over the
// sensor's gains for the black-level calibration.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMG_BLC_GAIN_STEPS 5  // gains measured a pass
#define IMG_BLC_LEVELS 20     // the sweep record: video 0..9, still 10..19
#define IMG_BLC_STILL_AT 10

// The calibrated offsets of both sets, four a set.
typedef struct img_blc_offsets {
  int16_t video[4], still[4];
} img_blc_offsets_t;

// Message 4: the caller's four offsets plus the calibrated offsets of the
// set in force (the still set in still capture), reordered by the sensor's
// Bayer pattern into the four registers. 0, or -1 for no record.
int img_set_black_level(const int16_t *off4);
// The four registers back in the caller's order (any other Bayer pattern
// than 0..3 gives zeros): 0, or -1 for no record.
int img_get_black_level(int16_t *out4);
// The caller's offsets as last set (without the calibrated ones).
void img_get_black_level_stored(int16_t *out4);
// Sensor image command 0xb600084f: the calibrated offsets of both sets from
// a sweep record (the video level at entry 0, the still level at entry 10,
// each less the four base values), then the black level applied again.
int img_set_black_level_cal(const int16_t *rec20);
void img_get_black_level_offsets(img_blc_offsets_t *out);
void img_set_black_level_offsets(const img_blc_offsets_t *in);
// Sensor image command 0xb60008b6: the black level at five gains, video
// (entries 0..4) and still (entries 10..14), each minus the largest of the
// four Bayer averages over the centre of a raw capture; the other entries
// are left. 0, or -1 when a capture fails (the offsets come back either way).
int img_blc_sweep(int16_t *rec20);

// The four Bayer averages (rounded) of the centre half of a raw frame
// (12-bit samples in 16-bit words, rows pitch bytes apart), positions in
// the order P00, P10, P01, P11; and the black level they give.
void img_blc_centre_means(const uint16_t *raw, uint32_t w, uint32_t h, uint32_t pitch, uint32_t out4[4]);
int16_t img_blc_level_of(const uint32_t means4[4]);

#ifdef __cplusplus
}
#endif
