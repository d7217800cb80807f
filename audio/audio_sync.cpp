// The audio pipeline's synchronisation entries that the DSP interface calls.
// The audio tasks are not here yet: the calls are recorded for them.
#include "audio/audio_sync.h"

namespace {
audio_sync_state_t state;
}

void audio_i2s_rx_arm(void) { state.rx_armed++; }
void aout_sync_start_on_vout(void) { state.out_started++; }

void ain_set_pcm_notify(int32_t queue, uint32_t frames)
{
  state.pcm_queue = queue;
  state.pcm_frames = frames;
}

const audio_sync_state_t *audio_sync_get_state(void) { return &state; }
void audio_sync_reset(void) { state = {}; }
