// The 3A tuning of this board: every value the exposure and white-balance
// stages need that the sensor and the lens do not give. Each value's reason
// stands beside it in aaa_tune.cpp.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One white zone: r and b ranges and four lines b = c + k x r / 1024
// (lower 1, upper 1, lower 2, upper 2).
typedef struct awb_zone {
  uint16_t r_min, r_max, b_min, b_max;
  int16_t k1, c1, k2, c2, k3, c3, k4, c4;
  int8_t weight;
} awb_zone_t;

#define AAA_TUNE_ZONES 12
#define AAA_TUNE_PRESETS 15

typedef struct aaa_tune {
  uint16_t ae_target;        // target of the luma statistic
  uint16_t target_mult;      // Q10
  uint8_t metering;          // weight table
  uint8_t ceil_sensor_db;    // sensor-gain ceiling of every gain family
  uint8_t ceil_digital_db;   // digital-gain ceiling
  uint8_t flicker;           // 0 automatic, 1 60 Hz, 2 50 Hz
  uint16_t limits[9];        // shutter min, one-shot min, max, AGC min, one-shot min, max, iris min, -, max
  int32_t iso_break[8];      // AGC index of ISO 50 .. 6400
  uint8_t weights[3][96];    // metering tables, row by row
  uint8_t curve_normal[64];  // weight by tile luma / 268
  uint8_t curve_backlight[64];
  uint8_t awb_mode;  // 1 grey world, 2 automatic, 3 preset
  uint8_t awb_preset;
  uint8_t awb_skip_base;
  awb_zone_t zones[AAA_TUNE_ZONES];
  uint8_t zone_first, zone_count;  // the normal zone set
  uint8_t luma_weight[64];         // by tile luma / 4
  uint16_t presets[AAA_TUNE_PRESETS][3];
  uint16_t tile_pix_min, tile_pix_max;  // 14-bit pixels the AE/AWB tiles count
  uint16_t ev_ceil_base;                // the EV index above which the scene counts as over-range
} aaa_tune_t;

extern const aaa_tune_t aaa_tune;

// AF step table: the focus speed (the motor's pulse period, 1/10 us per
// position) and the step (focus positions) of each table position.
typedef struct aaa_af_step {
  uint16_t speed, step;
} aaa_af_step_t;
#define AAA_AF_STEP_POSITIONS 40
extern const aaa_af_step_t aaa_tune_af_steps[AAA_AF_STEP_POSITIONS];

// AF statistics: the shifts of the AF tiles' luma and focus sums below the
// log2 of a tile's pixel count. The luma sum reads 64 times the mean luma;
// the vertical gradient sum 2048 times the mean gradient, so that a sharp
// picture's few levels per pixel read in the thousands and a blurred one's
// fraction of a level still counts.
#define AAA_AF_Y_SHIFT_BELOW 6
#define AAA_AF_FV_SHIFT_BELOW 11

// The AF stage's input record as the image parameters give it: the second
// family's modes (bit 0 continuous, 1 single, 2 zoom follow) all enabled,
// its middle speed.
#define AAA_AF_PARAM_DEFAULT 0x7
#define AAA_AF_SPEED_DEFAULT 5

// The second AF family's speed by speed byte (1..10): focus positions per
// second of its searches.
extern const uint16_t aaa_tune_af_b_speeds[10];

// The flash settings of the still exposure: shutter index of a flash
// exposure, the flash decision's limit, the pulse length (100 busy-loop
// iterations) and the flash table (threshold, power, AGC offset).
typedef struct aaa_tune_flash {
  uint16_t shutter, luma_limit, pulse;
  uint8_t count;
  struct {
    int16_t threshold;
    uint16_t power;
    int16_t agc_offset;
  } entry[4];
} aaa_tune_flash_t;
extern const aaa_tune_flash_t aaa_tune_flash;

// The colour of a flash still: an RGB-to-YUV record (nine matrix values,
// rows Y, U, V, then the Y, U and V offsets) for each of the scenes -1 and
// -2, and the flash colour table, one record per colour temperature of the
// light (thousands of kelvin, rising), interpolated between. Bit 9 of the
// flags lets the matrix reach the image state's colour fields, bit 10 the
// offsets. The light's colour temperature comes from the still white
// balance: the B/R gain ratio (Q10, rising) of points of known temperature
// (kelvin), interpolated between, the end points beyond.
#define AAA_FLASH_COLOR_ENTRIES 3
#define AAA_FLASH_TEMP_POINTS 4
#define AAA_FLASH_COLOR_MATRIX_FLAG 0x200u
#define AAA_FLASH_COLOR_OFFSETS_FLAG 0x400u
typedef struct aaa_tune_flash_color {
  uint16_t flags;
  int16_t scene[2][12];  // scene -1, scene -2
  struct {
    uint8_t temp_k;  // thousands of kelvin
    int16_t yuv[12];
  } entry[AAA_FLASH_COLOR_ENTRIES];
  struct {
    uint16_t ratio;  // B gain x 1024 / R gain
    uint16_t kelvin;
  } temp[AAA_FLASH_TEMP_POINTS];
} aaa_tune_flash_color_t;
extern const aaa_tune_flash_color_t aaa_tune_flash_color;

// The adjustment table of video and stills until a file replaces it.
struct aaa_adj_table;
extern const struct aaa_adj_table aaa_tune_adj;

#ifdef __cplusplus
}
#endif
