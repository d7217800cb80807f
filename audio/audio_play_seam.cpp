// The least of the playback calls: each is counted and succeeds, nothing
// plays.
#include "audio/audio_play_seam.h"

audio_play_seam_calls_t audio_play_seam_calls;

int audio_play_setup(const void *)
{
  audio_play_seam_calls.setup++;
  return 0;
}
void audio_decode_hook(void) { audio_play_seam_calls.hook++; }
int audio_decode_start(void)
{
  audio_play_seam_calls.start++;
  return 0;
}
int audio_decode_stop(void)
{
  audio_play_seam_calls.stop++;
  return 0;
}
