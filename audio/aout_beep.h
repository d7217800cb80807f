// The beep data of the output task and the sound table.
#pragma once

#include <stdint.h>

typedef struct beep_src {
  char name[40];
  uint8_t *buf;
  int32_t size;  // bytes; -1 when the file is missing
  uint8_t ratio, channels;
  uint8_t user;  // installed by a caller
} beep_src_t;

typedef struct aout_beep {
  uint8_t type, last_type, group;
  uint16_t loaded_group;  // group * 32 + type of the sound in the buffer
  beep_src_t src[3][32];
  const uint8_t *sound;
  uint32_t pos;  // next sample of the sound
  uint8_t ended, repeat, stop_req;
  uint8_t mix;
  uint8_t decimate, factor;
  uint32_t *chunk[16];
  uint8_t chunk_idx;
} aout_beep_t;

extern aout_beep_t aout_beep_data;

void beep_src_init(void);
// The mix byte: the level of a beep mixed into a playback, in eighths (the
// second parameter of the beep request; 8 at start-up).
void aout_set_beep_mix(uint8_t mix);
// Called by the sound table's set-up; does nothing on this board.
void aout_hook(void);
void beep_select_ratio(uint32_t sound);
// Installs a caller's sound (16-bit PCM of size bytes at rate) in slot.
void beep_src_register(uint32_t slot, void *buf, uint32_t rate, uint32_t size, uint32_t channels);

// The 16 beep descriptors over the 16 beep chunks, circular to the
// transmitter, report words from the output's report area; sets ring_ready.
void aout_link_beep_ring(void);
// The start-up beep: the sound of type (0-31) read from the ROMFS into a
// buffer of its own, expanded to stereo at the output rate and played on
// the output ring; the end comes as the beep-finished message. -1 when the
// beep path is busy, there is no sound or memory is short.
int aout_boot_beep(uint32_t type);

#ifdef __cplusplus
extern "C" {
#endif
// A beep played at once from a buffer of its own, when the whole audio
// block is idle; the start-up beep's result, or -1.
int audio_beep_play_direct(uint32_t sound);
int audio_beep_play_repeat(uint32_t id, uint32_t wait_ms);
// The beep request without the checks of audio_beep_play (no semaphore, no
// state or flag test): 0, or -1 when the request could not be sent.
int audio_beep_start(uint32_t id);
int audio_beep_start_repeat(uint32_t id);
void audio_beep_clear_repeat(void);
void audio_set_beep_mix(uint8_t mix);
void audio_beep_hook(void);
// audio_sem with a time-out in ms: 0, or -1.
int audio_sem_take(uint32_t timeout_ms);
// The beep event flag: bit 0x1 no beep playing, bit 0x2 output done. The
// waits give 0 when the bits came, -1 after the time-out.
void aout_set_beep_idle_flag(void);
void aout_clr_beep_idle_flag(void);
int aout_poll_done_flag(void);
int aout_wait_beep_idle(uint32_t timeout_ms);
int aout_wait_beep_and_done(uint32_t timeout_ms);
int aout_wait_beep_and_done_forever(void);
void audio_beep_stop(void);
int audio_beep_is_active(void);
#ifdef __cplusplus
}
#endif
