// What the simulated board's speaker records: the frames the I2S
// transmitter sends (what the output DMA ring hands to its FIFO), as a
// 16-bit stereo WAV at the programmed rate. A rate change during a capture
// closes the file and goes on in a new one with a numbered name
// (NAME.2.wav, NAME.3.wav, ...), said on standard error.
#pragma once

#include <stddef.h>
#include <stdint.h>

// 0, or -1 with the reason in err (the file cannot be created).
int audio_out_speaker(const char *path, char *err, size_t errlen);
// Closes the capture (its header completed); nothing without one.
void audio_out_off(void);
// The file being written ("" without one) and its frames so far.
const char *audio_out_file(void);
uint32_t audio_out_frames(void);
