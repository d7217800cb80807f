// What the decoder's codec cells work on: the part of the decode task's
// context that the cells read and set. The decode task itself comes with the
// playback road.
#pragma once

#include <stdint.h>

typedef struct adec_ctx {
  uint8_t state, next_state;
  uint8_t type;
  uint8_t pcm_layout;  // 1: one-channel input (16-bit samples)
  const uint8_t *bs_ptr;
  uint32_t bs_bytes;
  uint32_t *pcm_out;  // frame of 32-bit words (left low, right high)
  uint32_t produced;  // samples of the frame produced
  uint32_t frame_len;
  uint8_t partial;
  uint32_t consumed;
  uint8_t frame_done;
  uint32_t sample_rate;
  int32_t codec_err;
  uint8_t channels;
} adec_ctx_t;

extern adec_ctx_t adec_ctx;

enum {
  ADEC_OP_OPEN = 0,
  ADEC_OP_INIT,
  ADEC_OP_DECODE,
  ADEC_OP_FLUSH,
  ADEC_OP_CLOSE,
  ADEC_OP_SPARE5,
  ADEC_OP_SPARE6,
  ADEC_OPS
};
typedef void (*adec_codec_op_t)(void);
extern const adec_codec_op_t adec_codec_ops[ADEC_OPS][8];
void adec_codec_call(int op);

// IMA ADPCM block decoder (WAV IMA ADPCM layout) into frame_len words;
// the block's bytes.
uint32_t ima_decode_block(const uint8_t *in, uint32_t frame_len, uint32_t channels, uint32_t *out);
