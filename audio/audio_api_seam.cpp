// The least of the audio control API that the middleware's monitors and
// pass-throughs call, until the audio tasks provide it: sample drop and
// insert requests counted, no beep playing.
#include "audio/audio.h"

namespace {
uint32_t drop_pending, insert_pending;
}  // namespace

int ain_request_drop(uint32_t n)
{
  drop_pending += n;
  return 0;
}
int ain_request_upsample(uint32_t n)
{
  insert_pending += n;
  return 0;
}
int aout_set_volume(uint32_t) { return 0; }
void aout_set_done_flag(void) {}
int audio_beep_play(uint32_t, uint32_t) { return 0; }
int audio_beep_play_blocked(uint32_t) { return 0; }
int audio_beep_wait_done(void) { return 0; }
void audio_set_pll_mode(uint32_t) {}
int audio_spdif_rx_detect(uint32_t) { return 2; }
void extaud_clk_enable(void) {}
void extaud_clk_disable(void) {}
