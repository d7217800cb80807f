// The image side of the DSP command set: which image commands may be sent
// now, the ranges they guard, the AAA statistics configuration and its read
// back. The DSP interface builds, logs and queues each command.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMG_AAA_STAT_SIZE 2560    // one statistics block
#define IMG_AAA_AF_OFFSET 1152    // AF tiles in the block
#define IMG_AAA_HIST_OFFSET 1472  // the four 64-bin histograms (Y, R, G, B)
#define IMG_AAA_MAX_COLS 12       // AE/AWB tiles across
#define IMG_AAA_MAX_ROWS 8        // and down
#define IMG_AF_MAX_COLS 8         // AF tiles across
#define IMG_AF_MAX_ROWS 5         // and down
#define IMG_ND_BAYER 0x1u         // no-delay slot masks
#define IMG_ND_EIS 0x2u
#define IMG_ND_WB 0x4u
#define IMG_ND_BAD_PIXEL 0x8u

// AE/AWB tile record of img_dsp_aaa_tile_setup.
typedef struct img_aaa_tiles {
  uint16_t cols, rows, col_start, row_start, tile_w, tile_h;
  uint32_t pix_min, pix_max;
  uint16_t rgb_shift, y_shift, min_max_shift, pad;
  uint32_t obj;  // the 3A data bit-stream object
} img_aaa_tiles_t;
static_assert(sizeof(img_aaa_tiles_t) == 32, "the AE/AWB tile record is 32 bytes");

// AF tile record of img_dsp_af_tile_setup.
typedef struct img_af_tiles {
  uint16_t cols, rows, col_start, row_start, tile_w, tile_h, active_w, active_h;
  uint16_t fv_shift, y_shift, strength, pad;
  uint32_t obj;
} img_af_tiles_t;
static_assert(sizeof(img_af_tiles_t) == 28, "the AF tile record is 28 bytes");

// The statistics set-up record: the 0x2004 fields from the AE/AWB column
// count to af_tile_strength, in the command's order, then the 3A object.
typedef struct img_aaa_setup {
  uint16_t ae_cols, ae_rows, ae_col_start, ae_row_start, ae_w, ae_h;
  uint32_t pix_min, pix_max;
  uint16_t rgb_shift, y_shift, min_max_shift;
  uint16_t af_cols, af_rows, af_col_start, af_row_start, af_w, af_h, af_active_w, af_active_h;
  uint16_t af_fv_shift, af_y_shift, af_strength;
  uint32_t obj;
} img_aaa_setup_t;
static_assert(sizeof(img_aaa_setup_t) == 52, "the statistics set-up record is 52 bytes");

// img_stat_ctx_t: the statistics state.
typedef struct img_stat_ctx {
  uint16_t chip_rev;
  uint8_t sent_ae, sent_af, sent_hist, pad[3];
  uint32_t ae_tiles_set, af_tiles_set;
  uint32_t ae_on, af_on, hist_on;
  uint32_t ae_count, af_count;
  img_aaa_setup_t setup;
} img_stat_ctx_t;
extern img_stat_ctx_t img_stat_ctx;

int img_dsp_sensor_input_setup(const void *rec);  // 12 bytes from sensor_id on; no gate
int img_dsp_rgb_gain(uint32_t r, uint32_t g_even, uint32_t g_odd, uint32_t b);
int img_dsp_vignette_compensation(const void *rec);
int img_dsp_luma_sharpen(uint32_t strength);      // 0..5
int img_dsp_rgb_to_rgb(const void *values);       // nine 16-bit values
int img_dsp_gamma_curve(const void *tables);      // R, G, B tone curves of 512 bytes; encode only
int img_dsp_rgb_to_yuv(const void *rec);          // 24-byte record, range checked
int img_dsp_rgb_to_yuv_nocheck(const void *rec);  // no check, no gate
int img_dsp_noise_filter(uint32_t strength);      // 0..10
int img_dsp_bad_pixel_setup(const void *rec);     // 72-byte record
int img_dsp_cfa_leakage(const void *rec);         // 9-byte record
int img_dsp_slow_shutter_upsampling(uint32_t rate);
int img_dsp_cfa_noise_filter(const void *rec);  // 10-byte record
int img_dsp_digital_gain_sat_level(uint32_t level);
int img_dsp_chroma_median_filter(uint32_t enable);
int img_dsp_luma_direction_filter(uint32_t strength);
int img_dsp_luma_sharpness(const void *rec);                 // 11-byte record
int img_dsp_main_resampler(uint32_t luma, uint32_t chroma);  // 0..20 each
int img_dsp_cfa_resampler(uint32_t strength);                // 0..20
int img_dsp_special(uint32_t p0, uint32_t p1, uint32_t p2);  // no gate
int img_dsp_bad_pixel_crop(uint32_t enable, uint32_t horiz, uint32_t vert);
int img_dsp_enable_no_delay(uint32_t mask);   // encode only
int img_dsp_disable_no_delay(uint32_t mask);  // encode only
int img_dsp_no_delay_bayer_pattern(uint32_t pattern);
int img_dsp_no_delay_eis_crop(const uint32_t *rec);  // six words
int img_dsp_no_delay_wb_gain(uint32_t r, uint32_t g, uint32_t b);
int img_dsp_no_delay_bad_pixel(const uint32_t *rec);  // four words
void img_dsp_stat_defaults(void);
int img_dsp_enable_aaa_stat(uint32_t ae, uint32_t af, uint32_t hist);
int img_dsp_aaa_tile_setup(const img_aaa_tiles_t *tiles);  // encode only
int img_dsp_af_tile_setup(const img_af_tiles_t *tiles);    // encode only
// Copies the newest statistics into a 2560-byte block; -1 when there are none.
// The statistics debug set-up (0xff04 and 0xff05): the AE/AWB and histogram
// enables in force, af, the 3A data object, the tile fields of the set-up
// record and the two AF filter and focus-value sets of the 76-byte
// configuration; encode only.
int img_dsp_aaa_stat_setup(const void *config76, uint32_t af);
int img_dsp_read_aaa_stat(uint8_t *dst);

#ifdef __cplusplus
}
#endif
