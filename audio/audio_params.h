// Codec parameter records, their binding to the codec columns, and the
// frame timing helpers.
#pragma once

#include <stdint.h>

typedef struct aenc_aac_param {
  char revision[8];
  char origin[24];
  uint32_t sample_rate;
  uint32_t channels;
  char mode;
  uint8_t object;
  uint32_t bit_rate;
  uint32_t field;
} aenc_aac_param_t;

typedef struct aenc_ac3_param {
  char revision[8];
  char origin[24];
  uint16_t acmod;
  uint32_t bit_rate;
  uint16_t drc, drc2;
  uint8_t b[5];
  uint8_t dual;
} aenc_ac3_param_t;

typedef struct aenc_simple_param {
  char revision[8];
  char origin[24];
} aenc_simple_param_t;

extern aenc_aac_param_t aenc_aac_rec;
extern aenc_ac3_param_t aenc_ac3_rec;
extern aenc_simple_param_t aenc_pcm_rec, aenc_adpcm_rec;

// Encoder and decoder parameter pointers by column.
extern void *aenc_param[8];
extern void *adec_param[8];

void adec_bind_params(uint32_t column);
void aenc_bind_params(uint32_t column);
// -1 for the raw types 0x10, 0x11, 0x40 and 0x70, else 0.
int audio_codec_type_is_raw(uint8_t type);
// Frame duration of type in the current rate family, times the drift factor.
uint32_t audio_frame_ticks(uint8_t type);

// Work memory of the encoders (null when not held).
uint8_t *audio_ac3_work(void);
void *audio_aac_scratch_a(void);
void *audio_aac_scratch_b(void);
void *audio_aac_instance(void);
