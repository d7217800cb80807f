// Scale-factor band offsets of the AAC sampling rates (long and short
// windows), one home for the encoder and the decoder.
#pragma once

#include <cstdint>

struct aac_swb_row_t {
  int32_t rate;
  uint8_t long_count;
  uint8_t short_count;
  const int16_t *long_offsets;   // long_count + 1 entries, the last 1024
  const int16_t *short_offsets;  // short_count + 1 entries, the last 128
};

// The row of a sampling rate of the standard's table, or null.
const aac_swb_row_t *aac_swb_for_rate(int32_t rate);

// The row of a sampling-frequency index; an index without tables (12-15, or
// out of range) gives an empty row (rate 0, no bands).
const aac_swb_row_t *aac_swb_for_index(int index);

// Sampling-frequency index of a rate of the table (0 for 96000 .. 11 for
// 8000), or -1.
int aac_sf_index(int32_t rate);
