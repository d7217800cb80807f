// What the simulated board's I2S receiver hears: a WAV recording as the
// microphone (16-bit PCM, one or two channels), a file of IEC 61937 frames
// (16-bit little-endian stereo words, as an S/PDIF muxer writes them), or
// silence.
#pragma once

#include <stddef.h>

// 0, or -1 with the reason in err.
int audio_in_mic(const char *path, char *err, size_t errlen);
int audio_in_spdif(const char *path, char *err, size_t errlen);
void audio_in_off(void);
