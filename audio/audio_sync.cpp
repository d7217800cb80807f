// The audio pipeline's synchronisation entries that the DSP interface and
// the recorder's A/V monitor call.
#include "audio/audio_sync.h"

#include "audio/ain.h"
#include "audio/audio_hw.h"
#include "audio/audio_msg.h"

void audio_i2s_rx_arm(void)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  if (!ain_ctx.i2s_on) {
    i2s_rx_on();
    ain_ctx.i2s_on = 1;
    ain_ctx.rx_armed++;
  }
}

void ain_request_drop(uint32_t n)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  if (ain_ctx.extra)
    ain_ctx.skip += n;
}

void ain_request_upsample(uint32_t n)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  ain_ctx.insert += n;
}
