// The least of the audio control calls the DSP interface's audio glue needs:
// each records its name and succeeds. The frame sizes follow the encoder's
// and decoder's tables by the type's upper nibble (AAC frames of 1024
// samples of two 16-bit channels, MPEG audio 1152, AC-3 1536, PCM 1024).
#include "audio/audio_glue_seam.h"

namespace {

const char *calls[AUDIO_GLUE_SEAM_CALLS];
uint32_t ncalls;

int note(const char *name)
{
  if (ncalls < AUDIO_GLUE_SEAM_CALLS)
    calls[ncalls++] = name;
  return 0;
}

// Bytes of one frame by the type's upper nibble; types above 127 use row 0.
constexpr uint32_t FRAME_BYTES[8] = {4096, 4096, 4608, 6144, 4096, 4096, 4096, 4096};

}  // namespace

uint32_t aenc_get_frame_size(uint8_t type) { return FRAME_BYTES[type > 127 ? 0 : type >> 4]; }
uint32_t adec_get_frame_size(uint8_t type, uint32_t stream)
{
  return stream == 1 ? 4096 : FRAME_BYTES[type > 127 ? 0 : type >> 4];
}

int audio_rec_setup(const struct audio_enc_cfg *) { return note("audio_rec_setup"); }
void audio_encode_hook(void) { (void)note("audio_encode_hook"); }
int audio_encode_start(void) { return note("audio_encode_start"); }
int audio_encode_stop(void) { return note("audio_encode_stop"); }
int audio_encode_stop_fade(void) { return note("audio_encode_stop_fade"); }

int audio_play_setup(const void *) { return note("audio_play_setup"); }
void audio_decode_hook(void) { (void)note("audio_decode_hook"); }
int audio_decode_start(void) { return note("audio_decode_start"); }
int audio_decode_stop(void) { return note("audio_decode_stop"); }

int extaud_setup(const struct extaud_cfg *) { return note("extaud_setup"); }
int extaud_ready(void) { return note("extaud_ready"); }
int extaud_start(void) { return note("extaud_start"); }
int extaud_wait_stream(void) { return note("extaud_wait_stream"); }
int extaud_stop(void) { return note("extaud_stop"); }
int extaud_wait_ready(void) { return note("extaud_wait_ready"); }
int extaud_release(void) { return note("extaud_release"); }

const char *const *audio_glue_seam_calls(uint32_t *n)
{
  if (n)
    *n = ncalls;
  return calls;
}

void audio_glue_seam_clear(void) { ncalls = 0; }
