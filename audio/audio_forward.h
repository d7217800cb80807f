// The small entry points of the control layer beside the playback and
// recording calls.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The input level of channel 0 or 1 in 2-dB steps below full scale, as a
// negative count (0 at full scale, -59 at the quietest step).
int32_t ain_get_level_db(int ch);
// out[i] = the level of channel i below full scale, for i < min(n, 2).
void audio_get_input_levels(int32_t *out, int n);
// Elapsed capture time in ms.
void ain_get_capture_time(uint32_t *out);
// Only while the encode type is AAC: its bit rate and option byte.
void aenc_set_aac_bitrate(uint32_t bps);
void aenc_set_aac_opt(uint8_t x);
// Samples per encoded frame of the type.
uint32_t aenc_get_frame_samples(uint8_t type);
// frames = bytes / bytes per frame, time = samples per frame x frames / divisor.
void aenc_bytes_to_frames(uint32_t *frames, uint32_t *time, uint8_t type, uint32_t divisor, uint32_t bytes);
void audio_set_out_adjust(uint8_t mode, uint32_t interval);
void audio_aux_out_on(void);
void audio_aux_out_off(void);
int audio_stub_zero(void);

#ifdef __cplusplus
}
#endif
