// What the DSP interface calls of the audio pipeline: arming the I2S
// receiver at a recording's start, starting the output in step with the
// displayed picture, and the audio input's PCM-ready notifications.
#pragma once

#include <stdint.h>

void audio_i2s_rx_arm(void);
void aout_sync_start_on_vout(void);
void ain_set_pcm_notify(int32_t queue, uint32_t frames);
// What the calls above left, until the audio tasks take them over.
typedef struct audio_sync_state {
  uint32_t rx_armed;     // audio_i2s_rx_arm calls
  uint32_t out_started;  // aout_sync_start_on_vout calls
  int32_t pcm_queue;
  uint32_t pcm_frames;
} audio_sync_state_t;
const audio_sync_state_t *audio_sync_get_state(void);
void audio_sync_reset(void);
