// Silent audio frames for the muxers and editors, the S/PDIF input
// detection, the audio clock mode and the status reports of the control
// layer.
#pragma once

#include <stdint.h>

typedef struct audio_silent_req {
  uint8_t *buf;      // written: the silent data
  uint8_t type;      // audio type code
  uint8_t chan_idx;  // 0, 1 or 2 (the name table's column)
  uint32_t sample_rate;
} audio_silent_req_t;

#define AUDIO_SILENT_BYTES 2048u

#ifdef __cplusplus
extern "C" {
#endif

int audio_silent_bs_alloc(void);
// The silent frame's byte count in req->buf, or -1.
int audio_silent_bs_load(audio_silent_req_t *req);
void audio_silent_bs_free(void);
// 0 locked, 1 not locked.
int audio_spdif_wait_lock(uint32_t poll_ms);
void audio_print_last_pts(void);
void aout_get_play_time(uint32_t *out);

// The S/PDIF status and acknowledge words, read through the codec layer
// (a test may replace the reader).
typedef uint32_t (*audio_spdif_reader_t)(int ack);
void audio_spdif_set_reader(audio_spdif_reader_t fn);

#ifdef __cplusplus
}
#endif
