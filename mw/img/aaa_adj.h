// The colour and noise adjustment stage of the 3A: noise entries by total
// gain and colour matrices by white balance, interpolated from adjustment
// tables, one per colour mode for video and one for stills; a text loader
// replaces a table from a file on the card.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AAA_ADJ_NOISE 10
#define AAA_ADJ_COLOR 5
#define AAA_ADJ_NUMBERS 291  // numbers of a table's text form
#define AAA_ADJ_TEXT_MAX 8000
#define AAA_ADJ_VIDEO_MODES 2

// One noise entry, 24 bytes: the CFA noise filter's five values, then the
// values of the sharpness, saturation, chroma median, direction and
// resampler settings.
typedef struct __attribute__((packed)) aaa_adj_noise {
  uint8_t cfa[3];
  uint16_t cfa16;
  uint8_t v4, v5;
  uint16_t v6;
  uint8_t v7, v8, v9;
  int16_t v10;
  uint8_t tail[10];
} aaa_adj_noise_t;

// One colour entry, 30 bytes: R/G key (Q10, rising), a second key, the
// RGB-to-RGB matrix and four chroma values.
typedef struct __attribute__((packed)) aaa_adj_color {
  uint16_t key, key2;
  int16_t matrix[9];
  int16_t chroma[4];
} aaa_adj_color_t;

typedef struct __attribute__((packed)) aaa_adj_table {
  uint16_t noise_flags;  // bit 0 apply the noise entries, bits 9 and 10 publish the second pass
  uint8_t gain_start;    // thirds of a gain unit
  uint8_t low_gain_ref;  // thirds of a gain unit
  uint8_t last_noise;
  aaa_adj_noise_t noise[AAA_ADJ_NOISE];
  uint8_t color_flags;  // bit 0 apply the matrices, bit 1 the chroma values
  uint8_t last_color;
  aaa_adj_color_t color[AAA_ADJ_COLOR];
  uint8_t final_byte;
} aaa_adj_table_t;

#ifdef __cplusplus
static_assert(sizeof(aaa_adj_noise_t) == 24, "a noise entry is 24 bytes");
static_assert(sizeof(aaa_adj_color_t) == 30, "a colour entry is 30 bytes");
static_assert(sizeof(aaa_adj_table_t) == 398, "an adjustment table is 398 bytes");
#endif

// The text form into a table: decimal numbers separated by blanks, commas,
// braces, tabs and line ends, at most AAA_ADJ_TEXT_MAX bytes; the numbers
// fill the table's fields in order (a short text only the fields it holds).
// Returns the numbers taken.
int aaa_adj_parse(const char *text, size_t len, aaa_adj_table_t *t);

// The noise entry of total gain g (thousandths of a gain unit) with the
// gain offset o of the image state: 0, or 1 when a negative offset keeps
// the previous entry (out unchanged).
int aaa_adj_noise_at(const aaa_adj_table_t *t, int32_t g, int32_t o, aaa_adj_noise_t *out);
// The colour matrix and chroma values at the white balance's key.
void aaa_adj_color_at(const aaa_adj_table_t *t, uint32_t key, int16_t matrix[9], int16_t chroma[4]);

int aaa_adj_video_noise(int32_t gain, uint8_t color_mode);
int aaa_adj_still_noise(int32_t gain, uint8_t color_mode);
// The second pass after the colour and noise adjustment: the last seven
// values of the noise entry by the total gain, published by flag bits 9
// (the first six) and 10 (the seventh). 0.
#define AAA_ADJ_PASS2 7
int aaa_adj_video_noise2(int32_t gain);
int aaa_adj_still_noise2(int32_t gain);
// 0, or -1 with its message when a gain is 0.
int aaa_adj_video_color(uint32_t r, uint32_t g, uint32_t b, uint8_t color_mode);
int aaa_adj_still_color(uint32_t r, uint32_t g, uint32_t b, uint8_t color_mode);
// Mode 4 replaces the still table, any other the first video table: 0, or
// -1 when the file cannot be opened.
int aaa_adj_load_file(const char *path, uint8_t mode);
void aaa_adj_dump_tables(uint8_t mode);
// The table in use (mode 4 the still one, else the video one of the colour mode).
aaa_adj_table_t *aaa_adj_table(uint8_t mode, uint8_t color_mode);

// The stage's results: the interpolated noise entry and colour values.
typedef struct aaa_adj_state {
  aaa_adj_noise_t noise;
  int16_t matrix[9];
  int16_t chroma[4];
  int32_t offset;  // the image state's gain offset
  uint8_t last_color_mode;
  uint8_t pass2[AAA_ADJ_PASS2];  // the second pass's published values
} aaa_adj_state_t;
extern aaa_adj_state_t aaa_adj_state;

#ifdef __cplusplus
}
#endif
