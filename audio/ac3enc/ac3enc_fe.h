// AC-3 encoder front end of the encode task's codec cell: the set-up from a
// configuration record and one call per frame over the task's PCM frame.
#pragma once

#include <cstdint>

struct ac3enc_fe_config_t {
  uint32_t sample_rate;  // 48000, 44100 or 32000
  uint32_t bit_rate;     // bit/s, one of the AC-3 rates
  uint8_t acmod;         // 0 dual mono, 1 mono, 2 stereo
  uint8_t drc;           // non-zero: range profile on every coded channel
  uint8_t byte_swap;     // non-zero: output words in the stream's byte order in memory
  uint8_t pad;
  void *workmem;  // AC3ENC_WORKMEM_BYTES, 8-byte aligned
};

// What the caller sets before each frame: the input, 1536 sample pairs with
// each channel's sample in the upper half of its own 32-bit word (left,
// right; mono in the left words), and the output buffer of 1920 words.
struct ac3enc_fe_t {
  const int32_t *in;
  uint16_t *out;
  uint32_t frames;   // frames coded since the set-up
  uint32_t samples;  // time stamp: samples coded since the set-up
};
extern ac3enc_fe_t ac3enc_fe;

// 0, or -1 for a rate, bit rate or channel mode the encoder cannot code.
int ac3enc_fe_init(const ac3enc_fe_config_t *cfg);
// One frame: its size in bits, or -1 when no frame was coded.
int32_t ac3enc_fe_encode_frame();
