// The least of the output and beep calls of the audio control API that the
// middleware's monitors and pass-throughs call: the playback road is not
// built yet, so nothing plays.
#include "audio/audio.h"

int aout_set_volume(uint32_t) { return 0; }
void aout_set_done_flag(void) {}
int audio_beep_play(uint32_t, uint32_t) { return 0; }
int audio_beep_play_blocked(uint32_t) { return 0; }
int audio_beep_wait_done(void) { return 0; }
void audio_set_pll_mode(uint32_t) {}
int audio_spdif_rx_detect(uint32_t) { return 2; }
