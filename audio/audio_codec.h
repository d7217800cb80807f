// Audio type codes, frame tables and the encoder's operation table: the
// encode task calls row r of column (type >> 4) without arguments; the cells
// work on the encode context.
#pragma once

#include <stdint.h>

enum : uint8_t {
  AUDIO_TYPE_PCM = 0x00,
  AUDIO_TYPE_G711 = 0x10,
  AUDIO_TYPE_AAC = 0x20,
  AUDIO_TYPE_AAC_HE = 0x21,
  AUDIO_TYPE_AAC_HEV2 = 0x22,
  AUDIO_TYPE_MPEG = 0x30,
  AUDIO_TYPE_RAW = 0x40,
  AUDIO_TYPE_AC3 = 0x50,
  AUDIO_TYPE_ADPCM = 0x60,
  AUDIO_TYPE_PCM_BE = 0x70,
};

constexpr uint32_t audio_col(uint8_t type) { return (type >> 4) < 8 ? type >> 4 : 0; }

enum { AENC_OP_OPEN = 0, AENC_OP_INIT, AENC_OP_ENCODE, AENC_OP_FLUSH, AENC_OP_CLOSE, AENC_OPS };

typedef void (*aenc_codec_op_t)(void);
extern const aenc_codec_op_t aenc_codec_ops[AENC_OPS][8];
// Runs row op of the recording's column (an empty cell does nothing).
void aenc_codec_call(int op);

// Frame tables by column: samples and bit-stream bytes per frame.
uint32_t adec_frame_samples(uint8_t type);
uint32_t adec_frame_bytes(uint8_t type);
uint32_t aenc_frame_samples(uint8_t type);
uint32_t aenc_frame_bytes(uint8_t type);
// Frame durations in 90 kHz ticks by rate family (0 48000, 1 44100, 2 32000).
uint32_t audio_frame_ticks_of(uint32_t family, uint8_t type);

// Result of the last open (0, or -1 when the codec refused the set-up).
extern int aenc_codec_status;

// AAC presets by the type's low nibble.
typedef struct aenc_aac_preset {
  uint8_t object;  // 0 LC, 1 SBR, 3 SBR with parametric stereo
  uint32_t bit_rate;
  uint32_t field;
  uint32_t frame_len;
} aenc_aac_preset_t;
extern aenc_aac_preset_t aenc_aac_presets[3];
// The preset a recording of type at sample_rate with channels uses: the
// low-rate change of the 0x20 preset and the mono halving apply to this
// recording only.
aenc_aac_preset_t aenc_aac_preset_for(uint8_t type, uint32_t sample_rate, uint32_t channels);
extern const char aenc_aac_mode_letters[4];

// IMA ADPCM block coder: one block of frame_len samples (left in the low
// half of each input word) into the WAV IMA ADPCM layout; the block bytes.
typedef struct ima_state {
  int32_t pred[2];
  int32_t index[2];
} ima_state_t;
uint32_t ima_encode_block(ima_state_t *st, const uint32_t *in, uint32_t frame_len, uint32_t channels,
                          uint8_t *out);
uint32_t ima_block_bytes(uint32_t frame_len, uint32_t channels);
int ima_rate_index(uint32_t rate);
