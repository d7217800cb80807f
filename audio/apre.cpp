// Audio pre-processing steps of the input task.
#include "audio/apre.h"

#include <string.h>

#include "audio/adda.h"
#include "audio/ain.h"
#include "audio/audio_codec.h"
#include "audio/audio_msg.h"
#include "audio/i2s.h"
#include "comsvc/print/printk.h"

apre_ctx_t apre_ctx;

namespace {

constexpr int32_t fir_half[32] = {648552,   4652598,   4682702,   2915560,  -1830814,  -6359283,   -6671449,
                                  -1057480, 7396446,   11999740,  7398297,  -5142841,  -16853829,  -17131069,
                                  -2468714, 18421053,  28935707,  17029282, -13029611, -39979840,  -39409589,
                                  -3945984, 45692720,  70332646,  39964621, -38369566, -114115235, -117786440,
                                  -4880573, 208464801, 443722679, 597437557};
constexpr uint16_t block_scale[8] = {32767, 16384, 8192, 4096, 2048, 1024, 512, 256};
constexpr uint32_t noise_window[8] = {16, 32, 64, 128, 256, 512, 1024, 2048};

alignas(256) int32_t fir_hist[128];
uint32_t fir_pos;

int16_t lo(uint32_t w) { return static_cast<int16_t>(w); }

uint32_t sat_add(uint32_t a, uint32_t b) { return a + b < a ? 0xffffffffu : a + b; }

// The level the tracking steps compare: the mean of both channels' energies
// of the noise measurement with two channels, else the selected channel's.
uint32_t track_level()
{
  const apre_meter_t &m = apre_ctx.noise;
  uint32_t l = ain_ctx.channels >= 2 && !ain_ctx.sel_ch
                   ? uint32_t((uint64_t(m.left_energy) + m.right_energy) / 2)
                   : (ain_ctx.sel_ch == 2 ? m.right_energy : m.left_energy);
  apre_ctx.track.level = l;
  return l;
}

int16_t clamp_step(int32_t v)
{
  const apre_track_t &t = apre_ctx.track;
  return static_cast<int16_t>(v < t.min_step ? t.min_step : v > t.max_step ? t.max_step : v);
}

}  // namespace

void apre_init(void)
{
  memset(&apre_ctx, 0, sizeof apre_ctx);
  memcpy(apre_ctx.version_text, "1403", 5);
  apre_fir_init();
}

void apre_ctx_init_b(void) { apre_ctx.out_done = 0; }

void apre_noise_floor_start(uint32_t n)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  n = n > 7 ? 7 : n;
  apre_ctx.step_flags |= APRE_NOISE;
  apre_ctx.noise_left = apre_ctx.noise_reload = noise_window[n];
  ain_ctx.noise_avg = ain_ctx.noise_max = 0;
  apre_ctx.noise_shift = n + 4;
}
uint32_t apre_noise_floor_active(void) { return apre_ctx.step_flags & APRE_NOISE; }
uint32_t apre_noise_floor_max(void)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  return ain_ctx.noise_max;
}
uint32_t apre_noise_floor_avg(void)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  return ain_ctx.noise_avg;
}
void apre_level_meter_on(void)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  apre_ctx.step_flags |= APRE_METER;
}
void apre_level_meter_off(void)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  apre_ctx.step_flags &= ~APRE_METER;
}
void apre_voice_mode_on(void)
{
  apre_fir_init();
  aenc_aac_presets[0].bit_rate = 32000;
  aenc_aac_presets[0].field = 2;
  apre_ctx.step_flags |= APRE_FIR;
}
void apre_voice_mode_off(void)
{
  aenc_aac_presets[0].bit_rate = 128000;
  aenc_aac_presets[0].field = 1;
  apre_ctx.step_flags &= ~APRE_FIR;
}
void ain_set_proc_callback(void (*fn)(void *rec))
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  apre_ctx.step_flags |= APRE_CALLBACK;
  ain_ctx.client_cb = fn;
}
void ain_clr_proc_callback(void)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  apre_ctx.step_flags &= ~APRE_CALLBACK;
  ain_ctx.client_cb = nullptr;
}

void apre_fir_init(void)
{
  memset(fir_hist, 0, sizeof fir_hist);
  fir_pos = 0;
}

void apre_fir(uint32_t *buf, uint32_t n)
{
  // The taps are symmetric: each of the 32 products takes the sum of the
  // two samples it weights. The history keeps the Q15 samples; the Q31
  // input is sample << 16, so the 64-bit sum is kept 16 bits down.
  for (uint32_t i = 0; i < n; i++) {
    // Each sample is kept twice, 64 apart, so the window is contiguous:
    // x[n - k] is hist[pos + 64 - k].
    fir_pos = (fir_pos + 1) & 63;
    fir_hist[fir_pos] = fir_hist[fir_pos + 64] = lo(buf[2 * i]);
    // Unrolled over one base pointer (newest x[n - k] at h[64 - k], oldest
    // at h[1 + k]): the taps become constants and the sum stays in
    // registers.
    const int32_t *h = &fir_hist[fir_pos];
    int64_t acc = 0;
#pragma GCC unroll 32
    for (uint32_t k = 0; k < 32; k++)
      acc += static_cast<int64_t>(fir_half[k]) * (h[64 - k] + h[1 + k]);
    int64_t top = (acc >> 16) * 2;  // top word of the Q62 sum, doubled
    top = top > INT32_MAX ? INT32_MAX : top < INT32_MIN ? INT32_MIN : top;
    int32_t s = static_cast<int32_t>(top) >> 16;
    buf[2 * i] = static_cast<uint32_t>(s) & 0xffff;
    buf[2 * i + 1] = static_cast<uint32_t>(s) & 0xffff;
  }
}

void apre_gain_track_a(void)
{
  apre_track_t &t = apre_ctx.track;
  uint32_t level = track_level();
  if (level < t.threshold) {
    t.count_high = 0;
    if (++t.count_low >= t.limit_low) {
      t.active = 1;
      t.step = clamp_step(int32_t(t.step) - 1);
      t.count_low = 0;
    }
  } else if (t.active) {
    if (++t.count_high >= t.limit_high) {
      if (t.step >= t.max_step) {
        t.step = t.max_step;
        t.active = 0;
      } else {
        t.step = static_cast<int16_t>(t.step + 1);
      }
      t.count_high = 0;
    }
  }
}

void apre_gain_track_b(void)
{
  // Once a period: a level above the upper threshold moves the step up
  // towards the maximum, one below the lower threshold down towards the
  // minimum, by at most the step size of that direction.
  apre_track_t &t = apre_ctx.track;
  uint32_t level = track_level();
  if (t.period > 1) {
    t.period--;
    return;
  }
  t.period = t.period_reload;
  if (level > t.upper)
    t.step = clamp_step(int32_t(t.step) + t.step_up);
  else if (level < t.lower)
    t.step = clamp_step(int32_t(t.step) - t.step_down);
}

void apre_level_meter(const uint32_t *buf, uint32_t n, apre_meter_t *m, bool saturate)
{
  uint32_t blocks = n / 512;
  m->blocks = blocks;
  m->left_energy = m->right_energy = m->left_peak = m->right_peak = 0;
  if (!blocks)
    return;
  uint16_t scale = block_scale[(blocks > 8 ? 8 : blocks) - 1];
  for (uint32_t b = 0; b < blocks; b++) {
    uint32_t e[2] = {0, 0};
    for (uint32_t i = 0; i < 512; i++) {
      for (uint32_t c = 0; c < 2; c++) {
        int32_t s = lo(buf[2 * (b * 512 + i) + c]);
        uint32_t p = static_cast<uint32_t>(s * s) * 2u;
        if (s == -32768)
          p = 0x7fffffffu;
        uint32_t &peak = c ? m->right_peak : m->left_peak;
        peak = p > peak ? p : peak;
        e[c] = sat_add(e[c], p >> 9);
      }
    }
    for (uint32_t c = 0; c < 2; c++) {
      uint32_t scaled = static_cast<uint32_t>((static_cast<uint64_t>(e[c]) * scale) >> 15);
      uint32_t &acc = c ? m->right_energy : m->left_energy;
      acc = saturate ? sat_add(acc, scaled) : acc + scaled;
    }
  }
}

void apre_fit_length(const uint32_t *in, uint32_t in_count, uint32_t *out, uint32_t out_count, uint32_t every)
{
  // One sample is two words (left, right); an added or merged sample is the
  // mean of two neighbours per channel.
  auto put_avg = [](uint32_t *o, const uint32_t *a, const uint32_t *b) {
    for (int c = 0; c < 2; c++)
      o[c] = static_cast<uint32_t>(((lo(a[c]) + lo(b[c])) * 0x7fff) >> 16) & 0xffff;
  };
  every = every ? every : 1;
  uint32_t o = 0;
  if (in_count == out_count) {
    memmove(out, in, 8 * in_count);
    o = in_count;
  } else if (out_count > in_count) {
    uint32_t adds = out_count - in_count;
    for (uint32_t i = 0; o < out_count && i < in_count; i++) {
      out[2 * o] = in[2 * i];
      out[2 * o + 1] = in[2 * i + 1];
      o++;
      if (adds && (i + 1) % every == 0 && o < out_count) {
        put_avg(out + 2 * o, in + 2 * i, in + 2 * (i + 1 < in_count ? i + 1 : i));
        o++;
        adds--;
      }
    }
    for (; o < out_count && in_count; o++) {
      out[2 * o] = in[2 * (in_count - 1)];
      out[2 * o + 1] = in[2 * (in_count - 1) + 1];
    }
  } else {
    uint32_t drops = in_count - out_count;
    for (uint32_t i = 0; i < in_count && o < out_count;) {
      if (drops && (o + 1) % every == 0 && i + 1 < in_count) {
        put_avg(out + 2 * o, in + 2 * i, in + 2 * i + 2);
        i += 2;
        drops--;
      } else {
        out[2 * o] = in[2 * i];
        out[2 * o + 1] = in[2 * i + 1];
        i++;
      }
      o++;
    }
  }
  apre_ctx.out_done = o;
}

void apre_run(uint32_t *buf, uint32_t n)
{
  uint32_t flags = apre_ctx.step_flags;
  if (flags & APRE_NOISE) {
    apre_level_meter(buf, n, &apre_ctx.noise, false);
    if (apre_ctx.noise_left == 0) {
      printk("Enviornment Noise Floor [AVG:Max] = %08X:%08X", unsigned(ain_ctx.noise_avg),
             unsigned(ain_ctx.noise_max));
      apre_ctx.step_flags &= ~APRE_NOISE;
    } else {
      apre_ctx.noise_left--;
      ain_ctx.noise_avg += ((ain_ctx.level[0] + ain_ctx.level[1]) >> apre_ctx.noise_shift) >> 1;
      uint32_t peak = ain_ctx.level[2] / 2 + ain_ctx.level[3] / 2;
      ain_ctx.noise_max = peak > ain_ctx.noise_max ? peak : ain_ctx.noise_max;
    }
  }
  if (flags & APRE_TRACK_A)
    apre_gain_track_a();
  if (flags & APRE_TRACK_B)
    apre_gain_track_b();
  if (flags & (APRE_TRACK_A | APRE_TRACK_B))
    adda_input_hook();  // takes the step from the record; empty on this board
  if (flags & APRE_FIR)
    apre_fir(buf, n);
  if (flags & APRE_CALLBACK) {
    if (ain_ctx.client_cb) {
      uint32_t width = i2s_cfg.port_extra == 3 ? 24u : 16u;
      apre_client_rec_t rec = {buf, buf, n, width, ain_ctx.sel_ch ? 1u : ain_ctx.channels, ain_ctx.proc_in};
      ain_ctx.client_cb(&rec);
    } else {
      printk("[AIN] WARNING!! CALL BACK function is NULL");
    }
  }
  if (flags & APRE_METER) {
    apre_level_meter(buf, n, &apre_ctx.meter, true);
    ain_ctx.level[0] = apre_ctx.meter.left_energy;
    ain_ctx.level[1] = apre_ctx.meter.right_energy;
    ain_ctx.level[2] = apre_ctx.meter.left_peak;
    ain_ctx.level[3] = apre_ctx.meter.right_peak;
  }
}
