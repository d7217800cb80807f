// MPEG audio decoder (Layers I, II and III of MPEG-1, MPEG-2 at the low
// sampling frequencies and the 2.5 extension): one instance record, input fed
// as a list of byte chunks, one frame of 16-bit interleaved stereo PCM per
// successful step.
#pragma once

#include <cstdint>

#include "base/bitreader.h"

// One piece of input; the decoder consumes it from pos up to size.
struct mpadec_chunk_t {
  const uint8_t *data;
  uint32_t size;
  uint32_t pos;
  mpadec_chunk_t *next;
};

struct mpadec_header_t {
  int32_t layer;  // 1..3
  int32_t lsf;    // MPEG-2 or 2.5: low sampling frequencies
  int32_t mpeg25;
  int32_t protection;  // a CRC word follows the header
  int32_t bitrate_index;
  int32_t sf_index;  // 0..8: 44.1, 48, 32, 22.05, 24, 16, 11.025, 12, 8 kHz
  int32_t padding;
  int32_t private_bit;
  int32_t mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  int32_t mode_ext;
  int32_t copyright;
  int32_t original;
  int32_t emphasis;
  int32_t frame_len;  // bytes after the 4 header bytes
  int32_t channels;   // 1 for mode 3, else 2
};

// Layer III side information of one granule and channel.
struct mpadec_gr_t {
  int32_t part2_3_length;
  int32_t big_values;
  int32_t global_gain;
  int32_t scalefac_compress;
  int32_t window_switching;
  int32_t block_type;
  int32_t mixed_block;
  int32_t table_select[3];
  int32_t subblock_gain[3];
  int32_t region1_start;  // lines
  int32_t region2_start;  // lines
  int32_t preflag;
  int32_t scalefac_scale;
  int32_t count1table_select;
};

struct mpadec_sideinfo_t {
  int32_t main_data_begin;
  int32_t private_bits;
  int32_t scfsi[2];
  int32_t bad;  // side information that no valid stream carries
  mpadec_gr_t gr[2][2];
};

constexpr int MPADEC_MAIN_HALF = 3392;          // one half of the main-data buffer
constexpr int MPADEC_MAX_PCM_BYTES = 1152 * 4;  // largest frame of output
constexpr int MPADEC_LOOKAHEAD = 4096;          // input gathered for one search

struct mpadec_state_t {
  // Frame stage and the stream parameters locked by the first header.
  int32_t locked;
  int32_t need_sync;
  int32_t lock_layer;
  int32_t lock_sf;
  int32_t lock_mono;
  int32_t lock_lsf;
  int32_t lock_mpeg25;
  int32_t free_len;    // measured free-format length without padding, -1 unknown
  int32_t next_len;    // length of the current frame after the header
  int32_t side_size;   // Layer III side information bytes (with CRC)
  int32_t main_size;   // main-data bytes of the current frame
  int32_t stream_pos;  // bytes consumed at the end of the last frame, -1 before
  int32_t avail;       // bytes in the input chunk list
  uint32_t header_word;
  mpadec_header_t hdr;
  // Layer I/II frame parameters.
  int32_t jsbound;
  int32_t sblimit;
  const void *alloc;
  // Main data: two halves used alternately (Layer III bit reservoir).
  uint8_t main_buf[2][MPADEC_MAIN_HALF];
  int32_t main_half;
  int32_t main_held;  // valid bytes in the active half
  uint8_t side_buf[40];
  mpadec_sideinfo_t si;  // Layer III side information of the current frame
  // Bit reader over the side information or the main data.
  bitreader_t br;  // bits past the end read as 0 and mark an overrun
  mpadec_chunk_t *chunks;
  // Polyphase synthesis: ring phase and per channel two banks of 17 rows by
  // 16 ring positions holding the 33 matrixing values of the 16 most recent
  // blocks (the banks hold the two halves of the vector in alternate
  // positions, so that a window reads one row of one bank in order).
  int32_t synth_phase;
  int32_t synth_mem[2][2][17][16];
  // Layer III overlap halves per channel and their toggle.
  int32_t overlap[2][2][576];
  int32_t overlap_toggle[2];
  int32_t frame_errors;  // frames concealed because their data was damaged
  // The first bytes of the unconsumed input gathered into one buffer, so
  // that searches cost one pass however finely the input is chunked.
  uint8_t lookahead[MPADEC_LOOKAHEAD];
};

// Clears the instance and builds the tables; returns 1.
int mpadec_init(mpadec_state_t *st);
// Appends a chunk to the input list.
void mpadec_push_input(mpadec_state_t *st, mpadec_chunk_t *chunk);
// One step: 0 when a frame was decoded into out (*out_bytes bytes of
// interleaved 16-bit stereo, out at least MPADEC_MAX_PCM_BYTES), 1 when more
// input is needed or the frame was skipped.
int mpadec_frame(mpadec_state_t *st, uint8_t *out, int32_t *out_bytes);

int mpadec_header_ok(uint32_t word, int32_t layer);
int mpadec_parse_header(mpadec_state_t *st, mpadec_header_t *h, uint32_t word);
int32_t mpadec_sync(mpadec_state_t *st, int strict);
void mpadec_read_input(mpadec_state_t *st, int32_t n, uint8_t *dst);
uint32_t mpadec_sample_rate(const mpadec_header_t *h);
