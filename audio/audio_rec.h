// The recording calls of the audio control API, the recording
// configuration, the sample-rate programming and the flow memory.
#pragma once

#include <stdint.h>

typedef struct audio_enc_cfg {
  uint8_t type;  // audio type code
  uint32_t sample_rate;
  uint8_t pll_mode;
  uint8_t enc_opt;
  uint8_t enc_opt_idx;
  uint8_t pcm_notify;
  uint32_t notify_frames;
  uint32_t in_word;
  uint32_t bs_id;  // bit-stream object of the encoded frames
  uint8_t channels;
  // AC-3 encoder parameters: channel mode, bit rate (bit/s), range
  // profile and five option bytes.
  uint8_t ac3_acmod;
  uint32_t ac3_bit_rate;
  uint8_t ac3_drc;
  uint8_t ac3_opt[5];
  uint16_t in_buf_a, in_buf_b;
  uint8_t pcm_shift;
} audio_enc_cfg_t;

// Rate family of the current rate: 0 48000, 1 44100, 2 32000.
extern uint32_t audio_rate_family;
extern uint32_t audio_cur_rate;

int audio_set_sample_rate(uint32_t rate, int output);
// The input and the output at rate without touching the clock, divider or
// codec (start-up: the I2S start programs them).
void audio_set_rate_both(uint32_t rate);

// 0, or -1 when the codec refuses the request or the flow memory is short
// (nothing is sent then).
int audio_rec_setup(const audio_enc_cfg_t *cfg);
void audio_encode_hook(void);
int audio_encode_start(void);
int audio_encode_start_plain(void);
int audio_encode_stop(void);
int audio_encode_stop_fade(void);
// 0, or 1 when the tasks did not reach idle in time (they are reset and
// the input ring stopped before the flow memory goes back).
int audio_encode_exit(void);
int audio_encode_reset(void);
int audio_encode_chksta_rdy(void);
int audio_encode_chksta_run(void);
int audio_encode_wait_idle(void);
// 0 once the encode task is idle, ready or dual; 1 after 100 polls 30 ms
// apart.
int audio_encode_wait_settled(void);
// Capture mute with the fade of step 0-3 (out: the fade-out, in: the
// fade-in); -1 for another step.
int audio_enc_mute_on(uint32_t step);
int audio_enc_mute_off(uint32_t step);
// The rate the I2S controller was last programmed with.
uint32_t audio_get_rate(void);
void ain_set_pcm_notify(int32_t queue, uint32_t frames);
uint32_t ain_get_frame_count(void);
uint32_t aenc_get_frame_size(uint8_t type);
uint32_t adec_get_frame_size(uint8_t type, uint32_t stream);
void aenc_set_frame_len(void);
void aenc_pcm_notify(void);
void aenc_pcm_notify_flush(void);

// Flow memory of the encode and external-codec flows: 0, or -1 with the
// err_mem (err_extaud) bit set and nothing held.
int aenc_flow_mem_alloc(void);
void aenc_flow_mem_free(void);
int extaud_flow_mem_alloc(void);
void extaud_flow_mem_free(void);
