// The image's filter records: stored as the Image Manager's messages give
// them, issued to the DSP, and read back.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMG_LUMA_SHARPNESS_SIZE 11
#define IMG_CFA_NOISE_SIZE 10
#define IMG_CFA_LEAKAGE_SIZE 9

// Store the record or value, then issue its DSP command: 0, or -1 when the
// command is refused (the record is kept) or there is no record.
int img_set_luma_sharpness(const void *rec11);
int img_set_cfa_noise_filter(const void *rec10);
int img_set_digital_gain_sat_level(uint16_t level);
int img_set_chroma_median_filter(uint8_t on);
int img_set_luma_direction_filter(uint8_t strength);
int img_set_main_resampler_bandwidth(const void *rec2);  // luma, chroma
int img_set_cfa_leakage_filter(const void *rec9);

// Copy the stored record or value out: 0, or -1 for no buffer.
int img_get_luma_sharpness(void *out11);
int img_get_cfa_noise_filter(void *out10);
int img_get_digital_gain_sat_level(uint16_t *out);
int img_get_chroma_median_filter(uint8_t *out);
int img_get_luma_direction_filter(uint8_t *out);
int img_get_main_resampler_bandwidth(void *out2);
int img_get_cfa_leakage_filter(void *out9);

#ifdef __cplusplus
}
#endif
