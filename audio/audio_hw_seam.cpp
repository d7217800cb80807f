// The least of the output-volume and host-port audio set-ups that the
// audio tasks call: nobody has built them yet, so each does nothing.
#include "audio/audio_hw.h"

extern "C" {

void audio_set_volume(uint32_t) {}
void hostport_audio_setup(uint8_t) {}

}  // extern "C"
