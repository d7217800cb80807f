// Capture-only (PCM) recording: the input task alone, without the encode
// task, for callers that take the PCM frames themselves.
#pragma once

#include <stdint.h>

#include "audio/audio_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0, or -1 without a configuration or when the flow memory is short.
int audio_pcm_capture_setup(const audio_enc_cfg_t *cfg);
int audio_pcm_capture_start(void);
int audio_pcm_capture_stop(void);
// 0, or 1 when the input did not reach idle in time (it is reset and its
// ring stopped before the flow memory goes back).
int audio_pcm_capture_exit(void);
// 0 once the input is ready (running), 1 when it is not within 1 s.
int audio_pcm_capture_wait_ready(void);
int audio_pcm_capture_wait_run(void);

#ifdef __cplusplus
}
#endif
