// The small entry points of the control layer: the input level meter in
// dB steps, capture time, encoder adjustments and frame arithmetic, and
// thin forwarders to the output and the I2S controller.
#include "audio/audio_forward.h"

#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/aout.h"
#include "audio/audio_codec.h"
#include "audio/audio_hw.h"
#include "audio/audio_msg.h"
#include "audio/audio_params.h"
#include "audio/i2s.h"

namespace {

// Level words of 2-dB steps from full scale down: entry k is 0x7fffffff
// times 10^(-k/10).
struct db_table {
  uint32_t v[60];
  constexpr db_table() : v{}
  {
    double x = 2147483647.0;
    const double step = 0.7943282347242815;  // 10^(-2/20)
    for (auto &e : v) {
      e = uint32_t(x);
      x *= step;
    }
  }
};
constexpr db_table kDb;

}  // namespace

extern "C" {

int32_t ain_get_level_db(int ch)
{
  if (ch < 0 || ch > 1)
    return 0;
  uint32_t level;
  {
    audio_lock lock(audio_modules[AUD_AIN].mutex);
    level = ain_ctx.level[ch];
  }
  // The first step at or below the level (binary search, the table falls).
  int lo = 0, hi = 59;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (kDb.v[mid] <= level)
      hi = mid;
    else
      lo = mid + 1;
  }
  return -lo;
}

void audio_get_input_levels(int32_t *out, int n)
{
  if (!out)
    return;
  for (int i = 0; i < n && i < 2; i++)
    out[i] = -ain_get_level_db(i);
}

void ain_get_capture_time(uint32_t *out)
{
  if (!out)
    return;
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  *out = ain_ctx.duration_ms;
}

void aenc_set_aac_bitrate(uint32_t bps)
{
  audio_lock lock(audio_modules[AUD_AENC].mutex);
  if (aenc_ctx.type >> 4 == 2)
    aenc_aac_rec.bit_rate = bps;
}

void aenc_set_aac_opt(uint8_t x)
{
  audio_lock lock(audio_modules[AUD_AENC].mutex);
  if (aenc_ctx.type >> 4 == 2)
    aenc_ctx.aac_option = x;
}

uint32_t aenc_get_frame_samples(uint8_t type) { return aenc_frame_samples(type); }

void aenc_bytes_to_frames(uint32_t *frames, uint32_t *time, uint8_t type, uint32_t divisor, uint32_t bytes)
{
  uint32_t per = aenc_frame_bytes(type);
  uint32_t n = per ? bytes / per : 0;
  if (frames)
    *frames = n;
  if (time)
    *time = divisor ? aenc_frame_samples(type) * n / divisor : 0;
}

void audio_set_out_adjust(uint8_t mode, uint32_t interval) { aout_set_adjust(mode, interval); }
void audio_aux_out_on(void) { i2s_aux_on(); }
void audio_aux_out_off(void) { i2s_aux_off(); }
int audio_stub_zero(void) { return 0; }

// The audio port's mode 0-4 into the I2S configuration's four port bytes
// (bit clock, format, extra channel pairs, multi-channel); other modes
// change nothing.
void audio_set_port_mode(uint32_t mode)
{
  static const uint8_t modes[5][4] = {
      {0x20, 4, 0, 0}, {0x40, 4, 3, 1}, {0x40, 4, 0, 0}, {0x20, 0, 0, 0}, {0x40, 0, 3, 1}};
  if (mode >= 5)
    return;
  i2s_cfg.port_bclk = modes[mode][0];
  i2s_cfg.port_fmt = modes[mode][1];
  i2s_cfg.port_extra = modes[mode][2];
  i2s_cfg.port_multich = modes[mode][3];
}

}  // extern "C"
