// The player event flag, shared by the manager, its tasks and the pipes
// (tokens, see plyr.h). The audio decode and output tasks raise: 0x10
// synchronised playback started or decoding ended, 0x100 audio-only
// playback started or a stream-mode start failed, 0x200 stream-mode
// decoding stopped. Callers wait on them.
#pragma once

#include <stdint.h>

#define PLYR_EVT_AUDIO_SYNC 0x10u
#define PLYR_EVT_AUDIO_ONLY 0x100u
#define PLYR_EVT_AUDIO_STOP 0x200u

// Creates the flag and hands the audio tasks the function that raises the
// bits. 0, or -1 when the flag cannot be created.
int plyr_evt_init(void);
void plyr_set_evt_0x10(void);
void plyr_set_evt_0x100(void);
void plyr_set_evt_0x200(void);
// Waits up to ms for any of bits (clearing those seen); the bits seen, 0
// on time-out.
uint32_t plyr_evt_wait(uint32_t bits, int32_t ms);
void plyr_evt_clear(uint32_t bits);
// Tokens: wait for all bits and clear them; clear, wait, clear; set.
int plyr_wait_evt(uint32_t bits);
int plyr_clr_wait_evt(uint32_t bits);
int plyr_set_evt(uint32_t bits);

#ifdef __cplusplus
// A field read or written holding the token that guards it.
template <typename T>
T plyr_token_read(uint32_t token, const T &field)
{
  (void)plyr_wait_evt(token);
  T v = field;
  (void)plyr_set_evt(token);
  return v;
}

template <typename T>
void plyr_token_write(uint32_t token, T &field, T value)
{
  (void)plyr_wait_evt(token);
  field = value;
  (void)plyr_set_evt(token);
}
#endif
