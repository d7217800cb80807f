// Stereo pre-processing: at low bit rates the channels of a pair are
// cross-mixed, narrowing the image by an attenuation of their difference
// that follows the PE the pair needs and the balance of the channels.
#include "aacenc_core.h"
#include "aacenc_fixed.h"

namespace {

// Narrows a stereo pair in place by mixing each channel with part of the other. The update step
// stores band energies and a smoothed PE; the next apply step derives a target attenuation from
// them, limits how fast it may move, and mixes the samples with the resulting factor. Initialising
// must come first, since it sets the limits that the other steps read, while re-configuring
// replaces the rate-dependent factors. Attenuations are in hundredths of a dB and gains in Q31.
constexpr int32_t HALF = 0x40000000;

// Ratio in dB: 3 x (ld4(a) - ld4(b)) / 4.
int32_t db(int32_t a, int32_t b) { return 3 * (aacenc_ld4(a) - aacenc_ld4(b)) / 4; }
int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

namespace {

// The factors that follow the bit rate.
void rate_factors(aacenc_stereo_prepro_t *s, int32_t bit_rate, int32_t sample_rate,
                  const aacenc_psy_config_t *lc)
{
  int64_t a = static_cast<int64_t>(bit_rate) * 1024 / sample_rate;
  int64_t share = static_cast<int64_t>(lc->active_bands) * 100 / lc->band_count;
  int64_t h = static_cast<int64_t>(lc->lowpass_line) * sample_rate / 2048;
  int64_t k = sample_rate <= 24000 ? 1250000 : 3100000;
  s->pe_rate_factor = h * a != 0 ? static_cast<int32_t>(share * k / (h * a)) : 0;
  s->up_speed = a ? static_cast<int32_t>(882000000 / (a * sample_rate)) : 0;
  s->down_speed = a ? static_cast<int32_t>(441000000 / (a * sample_rate)) : 0;
  // The subtracted curve is the squared sample rate over 72000, 32000 bit/s at 48000 Hz. A rate of
  // 96000 leaves 64000 and an impact of 400000 / 64000 = 6.
  int64_t den = bit_rate - ((static_cast<int64_t>(sample_rate) * sample_rate) * 0x7482296b >> 47);
  // A rate at or below the curve gives the smallest impact.
  s->impact_factor = den > 0 ? static_cast<int32_t>(imax(1, static_cast<int32_t>(400000 / den))) : 1;
  // The start value falls as the bits per frame grow: 2048 bits give 1200 * 22 / 100 = 264, and
  // from 2600 bits on it is 0.
  s->attenuation = static_cast<int32_t>(s->max_attenuation * imax(0, static_cast<int32_t>(100 - a / 26)) /
                                        100);
}

}  // namespace

void aacenc_stereo_prepro_reconfigure(aacenc_stereo_prepro_t *s, int32_t bit_rate, int32_t sample_rate,
                                      const aacenc_psy_config_t *lc)
{
  rate_factors(s, bit_rate, sample_rate, lc);
}

void aacenc_stereo_prepro_init(aacenc_stereo_prepro_t *s, int32_t bit_rate, int32_t sample_rate,
                               const aacenc_psy_config_t *lc)
{
  *s = aacenc_stereo_prepro_t{};
  // Must be set before the rate factors, which scale the starting attenuation from it.
  s->max_attenuation = 1200;
  rate_factors(s, bit_rate, sample_rate, lc);
  s->smoothed_pe = 7000;
  s->avg_s_to_m = -10;
  s->active = 1;
  s->lr_min = 10;
  s->lr_max = 30;
  s->sm_min = 0;
  s->sm_max = 15;
  s->pe_min = 700;
  s->pe_max = 1200;
  s->pe_impact_max = 50000;
}

int32_t aacenc_stereo_prepro_apply(aacenc_stereo_prepro_t *s, int stride, const aacenc_element_t *el,
                                   int16_t *samples, int count)
{
  if (!s->active || el->channel_count != 2)
    return 0;
  int32_t L = s->energy_l, R = s->energy_r, M = s->energy_m, S = s->energy_s;
  int32_t a = s->att_factor;
  int32_t h1 = HALF + (a >> 1), h2 = HALF - (a >> 1);
  int32_t common = aacenc_mul_q31(M, aacenc_sub_sat(INT32_MAX, aacenc_mul_q31(a, a)));
  int32_t ll = aacenc_sub_sat(aacenc_add_sat(aacenc_mul_q31(L, h1), aacenc_mul_q31(R, h2)), common);
  int32_t rr = aacenc_sub_sat(aacenc_add_sat(aacenc_mul_q31(R, h1), aacenc_mul_q31(L, h2)), common);
  int32_t lr = iabs(db(ll, rr));
  // The stored energy is half the sum of the channels, and 4 steps of ld4 are one doubling, so the
  // 4 cancels that halving.
  int32_t dn = iabs(3 * (aacenc_ld4(aacenc_add_sat(L, R)) - aacenc_ld4(s->last_energy_lr) - 4) / 4);
  s->avg_s_to_m = (10 * db(S, M) + 90 * s->avg_s_to_m) / 100;

  // n / q collects the ramps as one fraction. An average of 5 gives 10 / 15 and a level difference
  // of 20 gives 10 / 20, together 1 / 3; past either upper limit n is 0 and the target vanishes.
  // With no PE above pe_min, e stays 0 with the same effect.
  int64_t n = 1, q = 1, e = 0;
  if (s->avg_s_to_m > s->sm_min) {
    if (s->avg_s_to_m <= s->sm_max) {
      n = s->sm_max - s->avg_s_to_m;
      q = s->sm_max - s->sm_min;
    } else {
      n = 0;
    }
  }
  if (lr > s->lr_min) {
    if (lr <= s->lr_max) {
      n *= s->lr_max - lr;
      q *= s->lr_max - s->lr_min;
    } else {
      n = 0;
    }
  }
  int64_t p = static_cast<int64_t>(s->smoothed_pe) * s->pe_rate_factor / 100;
  if (p > s->pe_min) {
    e = p - s->pe_min;
    q *= s->pe_max - s->pe_min;
  }
  if (e > s->pe_impact_max)
    e = s->pe_impact_max;
  int64_t t = static_cast<int64_t>(s->impact_factor) * n * 100 * e / q;
  int32_t att = static_cast<int32_t>(t < s->max_attenuation ? t : s->max_attenuation);
  // A change of less than 1 dB is ignored, except that a target of 0 is still followed.
  if (att != 0 && iabs(att - s->attenuation) < 100)
    att = s->attenuation;

  // The attenuation moves by limited steps.
  int64_t sp = static_cast<int64_t>(s->attenuation + 600) * imax(dn, 5) / (5 * (lr + 10));
  // A growing level difference speeds up the fall of the attenuation, a shrinking one its rise;
  // the minimum of 3 keeps the squared term over 9 at 1 or more.
  int64_t dd = imax(lr - s->last_l_to_r, 3), du = imax(s->last_l_to_r - lr, 3);
  int64_t down = (sp * dd * dd / 9 < 500 ? sp * dd * dd / 9 : 500) * s->down_speed / 100;
  if (down > s->attenuation * 8 / 10)
    down = s->attenuation * 8 / 10;
  int64_t up = (sp * du * du / 9 < 500 ? sp * du * du / 9 : 500) * s->up_speed / 100;
  att = static_cast<int32_t>(imin(att, static_cast<int32_t>(s->attenuation + up)));
  att = static_cast<int32_t>(imax(att, static_cast<int32_t>(s->attenuation - down)));

  // Very unequal channels keep their width.
  int32_t big = imax(L, R), small = imin(L, R);
  // Equal or silent channels take full scale, because a ratio of exactly one does not fit Q31.
  int32_t k = (big == 0 || big == small)
                  ? INT32_MAX
                  : aacenc_div_frac(aacenc_add_sat(small, 21475), aacenc_add_sat(big, 21475));
  int32_t x = imax(aacenc_sub_sat(0x20C49C, aacenc_mul_q31(k, k)), 0x346DC);
  s->width_limit = (3 * (-347 * aacenc_ld4(x) - 13816) + 7 * s->width_limit) / 10;
  att = imin(att, s->width_limit);

  s->attenuation = s->fixed_attenuation ? s->fixed_attenuation : att;
  // 602 is 2000 log10(2), the amplitude scale: 600, or 6 dB, gives a factor of about 0.5.
  int32_t f = aacenc_pow2_neg_frac(-s->attenuation, 602);
  s->att_factor = f;
  // The gains add up to one. A factor of 1 leaves the channels as they are, 0.5 mixes 0.75 with
  // 0.25, and 0 would give mono.
  int32_t g1 = HALF + (f >> 1), g2 = HALF - (f >> 1);
  int16_t *l = samples + el->channel_index[0], *r = samples + el->channel_index[1];
  for (int i = 0; i < count; i++, l += stride, r += stride) {
    // Both results are computed before either sample is overwritten, as each needs the two old
    // values.
    int64_t nl = static_cast<int64_t>(*l) * g1 + static_cast<int64_t>(*r) * g2;
    int64_t nr = static_cast<int64_t>(*l) * g2 + static_cast<int64_t>(*r) * g1;
    nl = (nl + (1 << 30)) >> 31;
    nr = (nr + (1 << 30)) >> 31;
    *l = static_cast<int16_t>(nl > 32767 ? 32767 : nl < -32768 ? -32768 : nl);
    *r = static_cast<int16_t>(nr > 32767 ? 32767 : nr < -32768 ? -32768 : nr);
  }
  s->last_l_to_r = lr;
  // Halving before the addition keeps the sum of two large energies in range.
  s->last_energy_lr = aacenc_add_sat(L >> 1, R >> 1);
  return s->last_energy_lr;
}

void aacenc_stereo_prepro_update(const aacenc_psy_out_ch_t *const *po, const aacenc_qc_out_elem_t *oe,
                                 aacenc_stereo_prepro_t *s, int32_t pe_weight)
{
  if (!s->active)
    return;
  // Energies are squares, so the block scale counts twice: a scale of 3 shifts right by 16.
  auto rescale = [](int32_t v, int32_t scale) { return aacenc_shl_sat(v, -(22 - 2 * scale)); };
  s->energy_l = rescale(po[0]->energy_sum, po[0]->mdct_scale);
  s->energy_r = rescale(po[1]->energy_sum, po[1]->mdct_scale);
  s->energy_m = rescale(po[0]->energy_sum_ms, po[0]->mdct_scale);
  s->energy_s = rescale(po[1]->energy_sum_ms, po[1]->mdct_scale);
  // Nine tenths of the old value remain, so a steady PE settles at pe * pe_weight / 100.
  s->smoothed_pe = static_cast<int32_t>(
      (static_cast<int64_t>(oe->pe) * pe_weight + 900 * static_cast<int64_t>(s->smoothed_pe)) / 1000);
}
