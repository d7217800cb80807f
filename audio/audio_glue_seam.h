// The audio control calls the DSP interface's audio glue makes: the
// recording, playback and external-codec paths of the audio tasks. Until
// those tasks exist the calls are only recorded (audio_glue_seam.cpp).
#pragma once

#include <stdint.h>

struct audio_enc_cfg;  // recording configuration
struct extaud_cfg;     // external-codec configuration

uint32_t aenc_get_frame_size(uint8_t type);
uint32_t adec_get_frame_size(uint8_t type, uint32_t stream);

int audio_rec_setup(const struct audio_enc_cfg *cfg);
void audio_encode_hook(void);
int audio_encode_start(void);
int audio_encode_stop(void);
int audio_encode_stop_fade(void);

int audio_play_setup(const void *rec);
void audio_decode_hook(void);
int audio_decode_start(void);
int audio_decode_stop(void);

int extaud_setup(const struct extaud_cfg *cfg);
int extaud_ready(void);
int extaud_start(void);
int extaud_wait_stream(void);
int extaud_stop(void);
int extaud_wait_ready(void);
int extaud_release(void);

// The calls recorded so far, oldest first, as their names; n is set to
// their number (at most AUDIO_GLUE_SEAM_CALLS are kept).
#define AUDIO_GLUE_SEAM_CALLS 64
const char *const *audio_glue_seam_calls(uint32_t *n);
void audio_glue_seam_clear(void);
