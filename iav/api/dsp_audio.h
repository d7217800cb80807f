// The audio glue of the DSP operation API: the recorder and the player set
// up, start and stop the audio encoder and decoder (and the external codec)
// here, where the audio bit-stream objects are bound to their stream slots.
// The records are the audio control API's, read here only for the audio
// type and the object.
#pragma once

#include <stdint.h>

// Recording record: audio type at byte 1, bit-stream object at byte 24.
int setup_audio_encode(const void *rec);
// External-codec record: frame size at byte 8, bit-stream object at byte 16.
int setup_ext_audio(const void *rec);
int start_audio_encode(void);
int start_ext_audio(void);
int stop_audio_encode(void);
int stop_audio_encode_input(void);
int stop_ext_audio(void);
// Playback record: audio type at byte 0, bit-stream object id at byte 1.
int setup_audio_decode(const void *rec);
int start_audio_decode(void);
int stop_audio_decode(void);
