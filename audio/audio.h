// The audio pipeline as start-up sees it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Audio start-up: codec, clocks, heaps, queues and the audio tasks.
int audio_init(void);

#ifdef __cplusplus
}
#endif
