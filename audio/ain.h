// The audio input task (AIN): the receive DMA ring, the fades, the
// pre-processing and the PCM frames handed to the encode task.
#pragma once

#include <stdint.h>

#define AIN_RING 16u

typedef struct ain_ctx {
  uint8_t state, next_state;
  uint8_t saved_state;
  uint8_t type;
  uint32_t sample_rate;
  uint16_t peak;
  uint16_t gain;
  uint16_t fade_in_step;
  uint8_t fade_in_done;
  uint8_t rx_on_start;
  uint16_t fade_out_step;
  uint8_t fade_out_done;
  uint16_t frames_in_ring;
  uint8_t i2s_on;
  uint32_t frame_len;
  uint32_t frame_count;
  uint32_t start_pts;
  uint8_t dma_idx;
  uint8_t proc_mode, proc_sel;
  // The input processing mode handed to the client callback and its two
  // change marks: which of the two callers set it (kept across captures).
  uint8_t proc_in;
  uint8_t proc_mark, proc_mark_alt;
  uint8_t channels;
  uint8_t enc_channels;
  uint8_t sel_ch;
  uint8_t mono_a, mono_b;
  uint32_t level[4];  // two averages, two peaks
  uint32_t extra;
  uint32_t skip, insert;
  uint32_t duration_ms;
  uint32_t noise_avg, noise_max, noise_count;
  uint32_t level_shift;
  uint32_t start_offset;
  uint8_t no_encoder;
  uint32_t dma_running;
  uint32_t preroll_idx, preroll_off;
  void (*client_cb)(void *rec);
  uint8_t pcm_notify;
  uint8_t resample;
  uint8_t conv_idx;
  uint8_t mute_gain_zero;
  uint32_t in_word;
  uint16_t in_buf_a, in_buf_b;
  uint32_t shift;
  uint32_t rx_armed;  // receiver enabled by the recording's A/V start
  int32_t pcm_queue;
  uint32_t pcm_frames;
  uint32_t *desc;    // the 16 descriptors (6 words each)
  uint32_t *report;  // report words
  uint8_t *dma_buf[AIN_RING];
} ain_ctx_t;

extern ain_ctx_t ain_ctx;

#define AIN_ERR_FULL 0x1000000u
#define AIN_ERR_FULL_DMA 0x8000000u
#define AIN_ERR_NO_REC 0x80000u

// Input descriptor words.
#define AIN_DESC_CTRL 0x6000a080u
#define AIN_DESC_FLAGS 0x00b20007u
#define AIN_DESC_STOP 0x01000000u

void ain_reset_ctx(void);
// The input processing mode byte, set and cleared by two callers, each
// with its change mark.
void ain_set_proc_mode(uint8_t mode);
void ain_clr_proc_mode(void);
void ain_set_proc_mode_alt(uint8_t mode);
void ain_clr_proc_mode_alt(void);
int ain_get_state(uint8_t *out);
uint32_t ain_get_frame_count(void);
// Fade step for a fade of ms milliseconds (Q15 gain per frame).
uint16_t ain_fade_step(uint32_t ms, uint32_t sample_rate, uint8_t type);
void ain_set_fade_times(uint32_t in_ms, uint32_t out_ms);
void ain_halve_fade_out(void);
void ain_set_extra_shift(uint32_t shift);
void ain_set_start_offset(uint32_t samples);
int ain_send_frame_record(void);
int ain_send_frame_record_at(uint32_t *pcm);
// One captured buffer of frame_len stereo words into a PCM frame at the
// current gain; true for the AC-3 layout (two words per sample pair).
bool ain_convert_frame(const uint32_t *src, uint32_t *out);
// Fade gain steps; exposed for the fade tables.
void ain_fade_in_step(void);
void ain_fade_out_step(void);

void ain_idle2idle(void);
void ain_idle2ready(void);
void ain_ready2ready(void);
void ain_to_idle(void);
void ain_stop2idle(void);
void ain_ready2proc(void);
void ain_ready2mute(void);
void ain_proc2pro(void);
void ain_proc2stop(void);
void ain_proc2mute(void);
void ain_stop2stop(void);
void ain_stop2ready(void);
void ain_mute2mute(void);
void ain_mute2proc(void);
void ain_control(void);
void ain_frame_taken(void);
