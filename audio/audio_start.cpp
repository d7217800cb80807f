// Start-up entry of the audio pipeline. The codec set-up and the audio tasks
// come with the audio module; until then start-up goes on without audio.
#include "audio/audio.h"

int audio_init(void) { return 0; }
