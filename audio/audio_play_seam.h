// The playback calls of the audio control API, which the playback road will
// provide; until then the least of them (audio_play_seam.cpp) counts the
// calls and succeeds.
#pragma once

#include <stdint.h>

int audio_play_setup(const void *rec);
void audio_decode_hook(void);
int audio_decode_start(void);
int audio_decode_stop(void);

// Calls made so far: set-up, hook, start and stop, in that order.
typedef struct audio_play_seam_calls {
  uint32_t setup, hook, start, stop;
} audio_play_seam_calls_t;
extern audio_play_seam_calls_t audio_play_seam_calls;
