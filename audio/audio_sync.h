// What the DSP interface and the recorder call of the audio pipeline:
// arming the I2S receiver at a recording's start, starting the output in
// step with the displayed picture, the audio input's PCM-ready
// notifications and the A/V monitor's sample corrections.
#pragma once

#include <stdint.h>

#include "audio/audio.h"

void audio_i2s_rx_arm(void);
// Once per displayed frame with its time stamp: the transmitter starts on
// the first one after the output ring is ready and the decoder in step.
void aout_sync_start_on_vout(uint32_t vpts);
void ain_set_pcm_notify(int32_t queue, uint32_t frames);
uint32_t ain_get_frame_count(void);
// ain_request_drop and ain_request_upsample (audio/audio.h) add n to the
// input samples to drop (only while the input's extra-sample step is
// non-zero) or to insert.
// aout_sync_start_on_vout calls so far.
uint32_t aout_sync_started(void);
