// The host side's WAV files of the sound it takes: 16-bit PCM, the header
// written at the open and again with the sizes at the close.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

FILE *usbh_wav_open(const char *path, uint32_t rate, uint16_t channels);
// Writes the header with the data's size and closes.
void usbh_wav_close(FILE *f, uint32_t rate, uint16_t channels, uint32_t bytes);

#ifdef __cplusplus
}
#endif
