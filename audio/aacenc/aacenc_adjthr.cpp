// Perceptual entropy of an element, the bit budget it may spend from the
// reservoir, and the raising of its masking thresholds to fit that budget.
#include <cstring>

#include "aacenc_core.h"
#include "aacenc_fixed.h"

namespace {

// Estimates the bits an element's spectrum needs (its PE), sets from the reservoir how much it may
// have, and raises masking thresholds until the estimate fits. For each frame the PE is prepared
// and summed, and summed again after thresholds move. The reduction shifts all thresholds
// together, then allows for bands held at their minimum SNR, and last shares out the remainder or
// gives up whole bands. The element record carries window, grant and correction to the next frame,
// so it must be initialised first.
constexpr int32_t SNR_MAX = 0x66666680;  // 0.8
// min_snr is threshold over energy, so a larger value asks for less. The ratios computed here stop
// at SNR_MAX, which leaves this value free to mark bands that may be dropped.
constexpr int32_t SNR_ONE = 0x7FFFFFFF;

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// 2^(a / b) in Q31, saturating at 1 for a >= 0.
int32_t pow2_q31(int32_t a, int32_t b)
{
  if (b <= 0)
    return 0;
  return a >= 0 ? SNR_ONE : aacenc_pow2_neg_frac(a, b);
}

// x^(1/4) of a Q31 value.
int32_t root4(int32_t x) { return aacenc_sqrt_norm(aacenc_sqrt_norm(x)); }

// x^4 of a Q31 value, saturating.
int32_t pow4(int32_t x)
{
  int32_t s = aacenc_mul_q31(x, x);
  return aacenc_mul_q31(s, s);
}

// With logs in quarter octaves, r = 12 means energy eight times the threshold. A line then costs r
// / 4 bits; below that a flatter slope applies, and the two meet at 3 bits: n = 4 gives 12 either
// way. cp leaves the threshold out and act is the slope, so PE is about cp - act * t / 4, which
// the reduction solves for t.
void band_pe(int32_t n, int32_t e, int32_t t, int32_t *pe, int32_t *cp, int32_t *act)
{
  int32_t r = e - t;
  if (r >= 12) {
    *pe = (n * r + 2) >> 2;
    *cp = (n * e) >> 2;
    *act = n;
  } else {
    *pe = (n * (573 * r + 5415) + 2048) >> 12;
    *cp = (n * (573 * e + 5415) + 2048) >> 12;
    *act = (573 * n + 512) >> 10;
  }
}

template <typename F>
void each_band(const aacenc_psy_out_ch_t *p, F f)
{
  for (int g0 = 0; g0 < p->band_count; g0 += p->bands_per_group)
    for (int b = 0; b < p->max_bands; b++)
      f(g0 + b);
}

// The entries of band b in every window group of every channel that has it;
// f returns true to stop.
template <typename F>
bool each_group_of_band(aacenc_psy_out_ch_t *const *po, int channels, int b, F f)
{
  for (int c = 0; c < channels; c++) {
    aacenc_psy_out_ch_t *p = po[c];
    if (b >= p->max_bands)
      continue;
    for (int g0 = 0; g0 < p->band_count; g0 += p->bands_per_group)
      if (f(c, p, g0 + b))
        return true;
  }
  return false;
}

}  // namespace

void aacenc_adj_thr_init(aacenc_adj_thr_t *a, const aacenc_element_info_t *el,
                         const aacenc_element_bits_t *eb, int32_t bandwidth, int32_t sample_rate)
{
  static const int32_t lng[8] = {20, 95, -5, 30, 10, 95, -10, 50};
  static const int32_t shrt[8] = {20, 75, 0, 20, 10, 75, -5, 60};
  memcpy(a->res_long, lng, sizeof(lng));
  memcpy(a->res_short, shrt, sizeof(shrt));
  // Ten times the lines inside the bandwidth: 16000 Hz at a rate of 44100 gives 7430 and a first
  // PE window of 5944 to 8916.
  int32_t m = static_cast<int32_t>(static_cast<int64_t>(bandwidth) * 10240 / (sample_rate / 2));
  for (int e = 0; e < 2; e++) {
    aacenc_adj_thr_elem_t *ae = &a->elem[e];
    *ae = aacenc_adj_thr_elem_t{};
    if (e >= el->element_count)
      continue;
    int32_t br = eb[e].bitrate;
    ae->pe_min = m * 80 / 100;
    ae->pe_max = m * 120 / 100;
    // Low rates add a fixed amount to the PE, at least 50: 8000 bit/s gives 75, 16000 gives 50.
    ae->pe_offset = br < 32000 ? (100 - br * 100 / 32000 > 50 ? 100 - br * 100 / 32000 : 50) : 0;
    if (br > 20000) {
      ae->ah_flag = 1;
      ae->ah_start_long = 15;
      ae->ah_start_short = 3;
    }
    ae->msa_max_red = 0x20000000;
    ae->msa_start_ratio = 0x0cccccd0;
    ae->msa_max_ratio = 0x0020c49c;
    ae->msa_red_ratio_fac = static_cast<int32_t>(0xfb333333);
    ae->msa_red_offs = 0x30000000;
    ae->pe_correction = 100;
  }
}

// Must run before aacenc_pe_calc. Bands already masked keep a line count of 0, which excludes them
// for the whole frame. Energy logs are cached because only thresholds change afterwards.
void aacenc_pe_prepare(aacenc_pe_data_t *pd, const aacenc_psy_out_ch_t *const *po,
                       const int32_t (*lines)[AACENC_MAX_BANDS], int channels, int32_t offset)
{
  for (int c = 0; c < channels; c++) {
    aacenc_pe_ch_t *pc = &pd->ch[c];
    memset(pc, 0, sizeof(*pc));
    each_band(po[c], [&](int i) {
      if (po[c]->thr[i] < po[c]->energy[i]) {
        pc->ld_energy[i] = aacenc_ld4(po[c]->energy[i]);
        pc->lines[i] = lines[c][i];
      }
    });
  }
  pd->offset = offset;
}

// Works from the current thresholds, so it has to follow each change to them. The offset enters pe
// alone, not const_part or active.
void aacenc_pe_calc(aacenc_pe_data_t *pd, const aacenc_psy_out_ch_t *const *po, int channels)
{
  pd->pe = pd->offset;
  pd->const_part = 0;
  pd->active = 0;
  for (int c = 0; c < channels; c++) {
    aacenc_pe_ch_t *pc = &pd->ch[c];
    pc->pe_sum = pc->const_sum = pc->active_sum = 0;
    each_band(po[c], [&](int i) {
      pc->pe[i] = pc->const_part[i] = pc->active[i] = 0;
      if (pc->lines[i] && po[c]->thr[i] < po[c]->energy[i])
        band_pe(pc->lines[i], pc->ld_energy[i], aacenc_ld4(po[c]->thr[i]), &pc->pe[i], &pc->const_part[i],
                &pc->active[i]);
      pc->pe_sum += pc->pe[i];
      pc->const_sum += pc->const_part[i];
      pc->active_sum += pc->active[i];
    });
    pd->pe += pc->pe_sum;
    pd->const_part += pc->const_sum;
    pd->active += pc->active_sum;
  }
}

namespace {

// Minimum SNR of weak bands relaxed: the further below the channel's mean
// energy, the less SNR a band is asked for.
void adapt_min_snr(aacenc_psy_out_ch_t *const *po, int channels, const aacenc_adj_thr_elem_t *ae)
{
  for (int c = 0; c < channels; c++) {
    aacenc_psy_out_ch_t *p = po[c];
    int32_t sum = 0, count = 0;
    each_band(p, [&](int i) {
      sum = aacenc_add_sat(sum, p->energy[i]);
      count++;
    });
    if (!count)
      continue;
    int32_t mean = sum / count;
    int32_t limit = aacenc_mul_q31(mean, ae->msa_start_ratio);
    int32_t ld_mean = aacenc_ld4(mean);
    each_band(p, [&](int i) {
      if (p->energy[i] >= limit)
        return;
      int32_t d = 9 * (ld_mean - aacenc_ld4(p->energy[i]));
      // The ratio is raised to the power j / 80: about 1 just below the limit, 1/4 from ten
      // octaves below the mean, where both arms meet at 20. A ratio of 1/16 has log -16, and -16 *
      // 20 / 320 = -1 makes it 1/2.
      int32_t j = d < 360 ? 110 - (d >> 2) : 20;
      int32_t v = pow2_q31(aacenc_ld4(p->min_snr[i]) * j, 320);
      p->min_snr[i] = v < SNR_MAX ? v : SNR_MAX;
    });
  }
}

// Avoid-hole flags: 0 the band may lose all its lines, 1 inactive, 2 the
// threshold was capped at energy x minimum SNR.
void init_avoid_holes(aacenc_psy_out_ch_t *const *po, const aacenc_psy_out_elem_t *eo, int channels,
                      const aacenc_adj_thr_elem_t *ae, int32_t (*spread)[AACENC_MAX_BANDS],
                      int8_t (*flags)[AACENC_MAX_BANDS])
{
  for (int c = 0; c < channels; c++) {
    aacenc_psy_out_ch_t *p = po[c];
    bool is_short = p->window_sequence == AACENC_SHORT;
    int32_t factor = is_short ? 0x50c335d3 : 0x40000000;  // 0.631, 0.5
    int32_t floor = is_short ? 0x40000000 : 0x287a26c5;   // 0.5, 0.3162
    for (int i = 0; i < p->band_count; i++)
      spread[c][i] = aacenc_mul_q31(p->spread[i], factor);
    if (!ae->ah_flag)
      continue;
    for (int g0 = 0; g0 < p->band_count; g0 += p->bands_per_group) {
      for (int b = 0; b < p->max_bands; b++) {
        int i = g0 + b;
        int32_t e = p->energy[i];
        int32_t lo = b > 0 ? p->energy[i - 1] : e;
        int32_t hi = b + 1 < p->max_bands ? p->energy[i + 1] : e;
        int32_t a = (lo >> 1) + (hi >> 1);
        if (e > a && a > 0) {
          // A band standing out from its neighbours is held to a stricter ratio. Neighbours at a
          // quarter of its energy give 0.8 * 0.25 = 0.2, which the floor lifts to 0.3162 in a long
          // window.
          int32_t m = aacenc_mul_q31(aacenc_div_frac(a, e), SNR_MAX);
          if (m < floor)
            m = floor;
          if (m < p->min_snr[i])
            p->min_snr[i] = m;
        } else if (e > 0 && e < a / 2) {
          p->min_snr[i] = aacenc_mul_q31(p->min_snr[i], 0x653160EB);
        }
      }
    }
  }
  if (channels == 2) {
    aacenc_psy_out_ch_t *l = po[0], *r = po[1];
    each_band(l, [&](int i) {
      if (!eo->ms_flags[i])
        return;
      int32_t em = l->energy[i], es = r->energy[i];
      // Taken before the loop, which overwrites min_snr. Energies of 0.5 and 0.02 with a ratio of
      // 0.2 give m = 0.025: the weaker channel lies below it and is released, the stronger would
      // get only 0.05 and keeps 0.2.
      int32_t m = aacenc_mul_q31(l->min_snr[i], em > es ? em : es) >> 2;
      for (int c = 0; c < 2; c++) {
        aacenc_psy_out_ch_t *p = po[c];
        int32_t e = p->energy[i];
        if (m >= e)
          p->min_snr[i] = SNR_ONE;
        else {
          int32_t v = aacenc_div_frac(m, e);
          v = v > p->min_snr[i] ? v : p->min_snr[i];
          p->min_snr[i] = v < SNR_MAX ? v : SNR_MAX;
        }
      }
      // A channel above its spread energy protects its partner, whose spread is set to 0.9 of its
      // energy so that the flag test below keeps it. The second check sees what the first wrote.
      if (spread[0][i] < l->energy[i])
        spread[1][i] = aacenc_mul_q31(r->energy[i], 0x73333333);
      if (spread[1][i] < r->energy[i])
        spread[0][i] = aacenc_mul_q31(l->energy[i], 0x73333333);
    });
  }
  for (int c = 0; c < channels; c++) {
    aacenc_psy_out_ch_t *p = po[c];
    for (int i = 0; i < p->band_count; i++)
      flags[c][i] = 0;
    each_band(
        p, [&](int i) { flags[c][i] = (spread[c][i] > p->energy[i] || p->min_snr[i] == SNR_ONE) ? 0 : 1; });
  }
}

// Raises every counted band's threshold so that its fourth root grows by r.
void reduce_thresholds(aacenc_psy_out_ch_t *const *po, int channels,
                       const int32_t (*thr_exp)[AACENC_MAX_BANDS], int8_t (*flags)[AACENC_MAX_BANDS],
                       int32_t r)
{
  for (int c = 0; c < channels; c++) {
    aacenc_psy_out_ch_t *p = po[c];
    each_band(p, [&](int i) {
      int32_t e = p->energy[i], old = p->thr[i];
      if (old >= e)
        return;
      // The roots are those from before any raise, so r is the total and repeated calls do not add
      // up. A root of 0.3 with r = 0.1 moves the threshold from 0.0081 to 0.0256; at energy 0.1
      // and ratio 0.2 a flagged band stops at 0.02.
      int32_t t = pow4(aacenc_add_sat(thr_exp[c][i], r));
      int32_t cap = aacenc_mul_q31(e, p->min_snr[i]);
      if (t > cap && flags[c][i] != 0) {
        flags[c][i] = 2;
        t = old > cap ? old : cap;
      }
      p->thr[i] = t;
    });
  }
}

// More holes: bands weaker than a falling limit lose all their lines until
// the PE is below `target`.
void allow_more_holes(aacenc_psy_out_ch_t *const *po, const aacenc_psy_out_elem_t *eo, int channels,
                      const aacenc_adj_thr_elem_t *ae, int8_t (*flags)[AACENC_MAX_BANDS],
                      aacenc_pe_data_t *pd, int32_t target)
{
  // A threshold of twice the energy takes the band out of the count. The PE is adjusted in place,
  // so pd must match the thresholds on entry; const_part and active are not updated.
  auto make_hole = [&](int c, int i) {
    flags[c][i] = 0;
    po[c]->thr[i] = aacenc_shl_sat(po[c]->energy[i], 1);
    pd->pe -= pd->ch[c].pe[i];
    pd->ch[c].pe_sum -= pd->ch[c].pe[i];
    pd->ch[c].pe[i] = 0;
  };
  // M/S bands first: a channel far below what the other channel's noise
  // allows anyway loses its lines.
  if (channels == 2 && po[0]->window_sequence == po[1]->window_sequence) {
    bool done = false;
    each_band(po[0], [&](int i) {
      if (done || !eo->ms_flags[i])
        return;
      int32_t allowed0 = aacenc_mul_q31(aacenc_mul_q31(0x33333333, po[0]->min_snr[i]), po[0]->energy[i]);
      int32_t allowed1 = aacenc_mul_q31(aacenc_mul_q31(0x33333333, po[1]->min_snr[i]), po[1]->energy[i]);
      if (flags[1][i] && allowed0 > po[1]->energy[i])
        make_hole(1, i);
      else if (flags[0][i] && allowed1 > po[0]->energy[i])
        make_hole(0, i);
      done = pd->pe < target;
    });
    if (done)
      return;
  }
  int first = 0x7fff, last = 0;
  for (int c = 0; c < channels; c++) {
    int s = po[c]->window_sequence == AACENC_SHORT ? ae->ah_start_short : ae->ah_start_long;
    first = s < first ? s : first;
    last = po[c]->max_bands - 1 > last ? po[c]->max_bands - 1 : last;
  }
  int64_t sum = 0;
  int32_t count = 0, emin = 1;
  for (int c = 0; c < channels; c++)
    each_band(po[c], [&](int i) {
      int b = i % po[c]->bands_per_group;
      if (b >= first && flags[c][i] && po[c]->thr[i] < po[c]->energy[i]) {
        sum += po[c]->energy[i];
        count++;
        if (po[c]->energy[i] < emin)
          emin = po[c]->energy[i];
      }
    });
  if (!count)
    return;
  int32_t mean = static_cast<int32_t>(sum / count);
  int32_t span = aacenc_ld4(mean) - aacenc_ld4(emin > 0 ? emin : 1);
  // The limit rises to the mean over four rounds, so weak bands go first, from the highest down. A
  // span of 56 gives 1/8, 1/4, 1/2 and 1 times the mean. Bands at or above the mean stay, so the
  // PE can still end above the target.
  for (int k = 0; k < 4; k++) {
    int32_t limit = aacenc_mul_q31(mean, pow2_q31(-span * (6 - 2 * k), 4 * 28));
    for (int b = last; b >= first; b--) {
      bool done = each_group_of_band(po, channels, b, [&](int c, aacenc_psy_out_ch_t *p, int i) {
        if (!flags[c][i] || p->energy[i] >= limit)
          return false;
        make_hole(c, i);
        return pd->pe < target;
      });
      if (done)
        return;
    }
  }
}

void adapt_thresholds_to_pe(aacenc_psy_out_ch_t *const *po, const aacenc_psy_out_elem_t *eo,
                            aacenc_pe_data_t *pd, int channels, int32_t desired,
                            const aacenc_adj_thr_elem_t *ae)
{
  int32_t thr_exp[2][AACENC_MAX_BANDS] = {};
  int32_t spread[2][AACENC_MAX_BANDS];
  int8_t flags[2][AACENC_MAX_BANDS];
  for (int c = 0; c < channels; c++)
    each_band(po[c], [&](int i) {
      if (po[c]->thr[i] < po[c]->energy[i])
        thr_exp[c][i] = root4(po[c]->thr[i]);
    });
  adapt_min_snr(po, channels, ae);
  init_avoid_holes(po, eo, channels, ae, spread, flags);
  if (pd->active <= 0)
    return;
  int32_t a4 = 4 * pd->active;
  // The PE formula solved for the threshold gives a mean fourth root of 2^((const_part - PE) / (4
  // * active)); r is that root for the desired PE minus the one for the present PE.
  int32_t r = aacenc_sub_sat(pow2_q31(pd->const_part - desired, a4), pow2_q31(pd->const_part - pd->pe, a4));
  reduce_thresholds(po, channels, thr_exp, flags, r);
  aacenc_pe_calc(pd, po, channels);
  for (int pass = 0; pass < 2; pass++) {
    if (pass == 1 && static_cast<int64_t>(pd->pe > desired ? pd->pe - desired : desired - pd->pe) * 100 <=
                         5 * static_cast<int64_t>(desired))
      break;
    int32_t p = 0, cp = 0, act = 0;
    for (int c = 0; c < channels; c++)
      each_band(po[c], [&](int i) {
        if (flags[c][i] < 2) {
          p += pd->ch[c].pe[i];
          cp += pd->ch[c].const_part[i];
          act += pd->ch[c].active[i];
        }
      });
    if (act <= 0)
      break;
    // Capped bands no longer move, so the free ones must make up the whole difference: desired
    // 3000, pe 3600 and p 2000 leave them 1400. The new step is added to r.
    int32_t want = desired + p - pd->pe;
    r = aacenc_add_sat(
        r, aacenc_sub_sat(pow2_q31(cp - (want > 0 ? want : 0), 4 * act), pow2_q31(cp - p, 4 * act)));
    reduce_thresholds(po, channels, thr_exp, flags, r);
    aacenc_pe_calc(pd, po, channels);
  }
  if (static_cast<int64_t>(pd->pe) * 100 < static_cast<int64_t>(desired) * 115) {
    // Close enough: the remaining difference is shared out by band, weighted
    // by the band's active lines over its threshold root.
    int32_t delta = desired - pd->pe;
    int64_t w[2][AACENC_MAX_BANDS] = {};
    int64_t total = 1;
    for (int c = 0; c < channels; c++)
      each_band(po[c], [&](int i) {
        int32_t base = aacenc_add_sat(thr_exp[c][i], r);
        // Capped bands join in only when delta is positive, because their thresholds then fall.
        if ((flags[c][i] < 2 || delta > 0) && base > 0 && pd->ch[c].active[i] > 0) {
          w[c][i] = static_cast<int64_t>(INT32_MAX / base) * pd->ch[c].active[i];
          total += w[c][i];
        }
      });
    for (int c = 0; c < channels; c++)
      each_band(po[c], [&](int i) {
        int32_t m = pd->ch[c].active[i];
        if (m <= 0 || !w[c][i] || po[c]->thr[i] >= po[c]->energy[i])
          return;
        // Threshold x 2^(-x / (W m)), in 1/64 octaves: x < 0 raises it.
        int64_t k = -64 * w[c][i] * delta / (total * m);
        k = k > 64 * 31 ? 64 * 31 : k < -64 * 31 ? -64 * 31 : k;
        // Rounded up because the factor from pow2_q31 is at most 1. k = 70 becomes a shift of 2
        // with a rest of -58, and k = -70 a shift of -1 with -6.
        int32_t whole = k >= 0 ? static_cast<int32_t>((k + 63) / 64) : -static_cast<int32_t>(-k / 64);
        int32_t rest = static_cast<int32_t>(k) - 64 * whole;  // -63..0
        int32_t t = aacenc_mul_q31(aacenc_shl_sat(po[c]->thr[i], whole), pow2_q31(rest, 64));
        int32_t cap = aacenc_mul_q31(po[c]->energy[i], po[c]->min_snr[i]);
        if (t > cap && flags[c][i] == 1) {
          flags[c][i] = 2;
          t = cap > po[c]->thr[i] ? cap : po[c]->thr[i];
        }
        po[c]->thr[i] = t;
      });
    aacenc_pe_calc(pd, po, channels);
  } else {
    int32_t target = static_cast<int32_t>(static_cast<int64_t>(desired) * 105 / 100);
    // Minimum SNR down to 0.8 from the highest band, then holes.
    for (int b = AACENC_MAX_BANDS - 1; b >= 0 && pd->pe > target; b--) {
      each_group_of_band(po, channels, b, [&](int c, aacenc_psy_out_ch_t *p, int i) {
        if (flags[c][i] && p->min_snr[i] < SNR_MAX) {
          p->min_snr[i] = SNR_MAX;
          int32_t cap = aacenc_mul_q31(p->energy[i], SNR_MAX);
          // Only bands stopped by the old cap are lifted to the new one. Returning false lets
          // every channel and group of the band follow before the PE is summed again.
          if (flags[c][i] == 2 && p->thr[i] < cap)
            p->thr[i] = cap;
        }
        return false;
      });
      aacenc_pe_calc(pd, po, channels);
    }
    if (pd->pe > target)
      allow_more_holes(po, eo, channels, ae, flags, pd, target);
  }
}

}  // namespace

void aacenc_adjust_thresholds(aacenc_adj_thr_t *a, aacenc_adj_thr_elem_t *ae, aacenc_psy_out_ch_t *const *po,
                              const aacenc_psy_out_elem_t *eo, int32_t *shares,
                              const int32_t (*lines)[AACENC_MAX_BANDS], int channels,
                              aacenc_qc_out_elem_t *oe, int32_t average_bits, int32_t reservoir_level,
                              int32_t max_bits, int32_t max_bit_factor, int32_t side_bits,
                              aacenc_pe_data_t *pd)
{
  aacenc_pe_prepare(pd, po, lines, channels, ae->pe_offset);
  aacenc_pe_calc(pd, po, channels);
  int32_t pe = pd->pe;
  int32_t P = pe + 5 * side_bits;
  bool is_short = false;
  for (int c = 0; c < channels; c++)
    is_short |= po[c]->window_sequence == AACENC_SHORT;
  const int32_t *rp = is_short ? a->res_short : a->res_long;
  int32_t fill = max_bits > 0 ? static_cast<int32_t>(static_cast<int64_t>(reservoir_level) * 100 / max_bits)
                              : 0;
  // Words 0 to 3 of the table shape save and 4 to 7 spend, both over the fill percentage. A long
  // window at 50 % gives save = 30 - 35 * 30 / 75 = 16 and spend = -10 + 60 * 40 / 85 = 18, so the
  // factor runs from 84 at pe_min to 118 at pe_max.
  int32_t save = rp[3] - (rp[3] - rp[2]) * (clamp(fill, rp[0], rp[1]) - rp[0]) / (rp[1] - rp[0]);
  int32_t spend = rp[6] + (rp[7] - rp[6]) * (clamp(fill, rp[4], rp[5]) - rp[4]) / (rp[5] - rp[4]);
  int32_t span = ae->pe_max - ae->pe_min;
  int32_t factor = 100 - save +
                   (span > 0 ? static_cast<int32_t>(static_cast<int64_t>(spend + save) *
                                                    (clamp(P, ae->pe_min, ae->pe_max) - ae->pe_min) / span)
                             : 0);
  if (average_bits > 0) {
    int32_t lim = static_cast<int32_t>(static_cast<int64_t>(reservoir_level) * 100 / average_bits) + 70;
    factor = factor < lim ? factor : lim;
  }
  factor = factor < max_bit_factor ? factor : max_bit_factor;
  // The PE window follows the element's PE.
  int32_t lo = ae->pe_min, hi = ae->pe_max;
  // The window moves only after the factor was read from it. hi follows a higher P at once and a
  // lower one slowly: 5944 to 8916 becomes 6244 to 9916 for P = 9916.
  if (P > hi) {
    lo += (P - hi) * 30 / 100;
    hi = P;
  } else if (P < lo) {
    int32_t d = lo - P;
    lo -= d * 14 / 100;
    hi -= d * 7 / 100;
  } else {
    lo += (P - lo) * 30 / 100;
    hi -= (hi - P) * 7 / 100;
  }
  // Widened to a sixth of P, split by the distances to the edges: P = 6000 in 5900 to 6100 gives
  // 5500 to 6500.
  if (hi - lo < P / 6) {
    int32_t l = P - lo > 0 ? P - lo : 0, h = hi - P > 0 ? hi - P : 0;
    if (l + h > 0) {
      hi = P + static_cast<int32_t>(static_cast<int64_t>(P / 6) * h / (l + h));
      lo = P - static_cast<int32_t>(static_cast<int64_t>(P / 6) * l / (l + h));
      lo = lo > 0 ? lo : 0;
    }
  }
  ae->pe_min = lo;
  ae->pe_max = hi;
  // Bits become PE at 1.18 per bit: 2000 average bits at factor 118 give 2360, then 2784.
  int32_t bits = static_cast<int32_t>(static_cast<int64_t>(average_bits * 118 / 100) * factor / 100);
  // Correction from how far the last frame's estimate was from its bits.
  int32_t L = ae->bits_for_pe_last, D = ae->dyn_bits_last * 118 / 100;
  int32_t M = bits < pe ? bits : pe;
  // A frame unlike the last, or a last grant far from the bits it took, resets the correction to
  // 100. So does dyn_bits_last = 0, as init leaves it.
  if (ae->dyn_bits_last > 0 && 10 * static_cast<int64_t>(M) > 7 * static_cast<int64_t>(L) &&
      10 * static_cast<int64_t>(M) < 15 * static_cast<int64_t>(L) &&
      100 * static_cast<int64_t>(L) > 65 * static_cast<int64_t>(D) &&
      10 * static_cast<int64_t>(L) < 12 * static_cast<int64_t>(D)) {
    int32_t c = static_cast<int32_t>(100 * static_cast<int64_t>(L) / D);
    if (c < 100) {
      c = c * 110 / 100 >= 100 ? 100 : c * 110 / 100;
      c = c < 85 ? 85 : c;
    } else {
      c = c * 90 <= 10099 ? 100 : c * 90 / 100;
      c = c > 115 ? 115 : c;
    }
    int32_t old = ae->pe_correction;
    if ((c < 100 && old > 100) || (c > 100 && old < 100))
      old = 100;
    // Moving further from 100 takes 15 % of the new value, any other move 30 %. L = 2000 and D =
    // 2500 give 80, eased to 88; from 100 that makes 96, and the same again 94.
    bool further = (old < 100 && c < old) || (old > 100 && c > old);
    int32_t v = further ? (85 * old + 15 * c) / 100 : (70 * old + 30 * c) / 100;
    ae->pe_correction = clamp(v, 85, 115);
  } else {
    ae->pe_correction = 100;
  }
  int32_t desired = static_cast<int32_t>(static_cast<int64_t>(bits) * ae->pe_correction / 100);
  if (desired < pe && ae->pe_offset < pe)
    adapt_thresholds_to_pe(po, eo, pd, channels, desired, ae);
  // Shares in thousandths from the PE after the reduction: 200 fixed per channel, the rest in
  // proportion. Sums of 300 and 100 give 650 and 350.
  for (int c = 0; c < channels; c++)
    shares[c] = pe == ae->pe_offset
                    ? 200
                    : 200 + static_cast<int32_t>(static_cast<int64_t>(1000 - 200 * channels) *
                                                 pd->ch[c].pe_sum /
                                                 (pd->pe - ae->pe_offset > 0 ? pd->pe - ae->pe_offset : 1));
  // This is the PE before the reduction. The grant is stored uncorrected, so the next frame
  // measures the plain estimate against the bits spent.
  oe->pe = pe;
  ae->bits_for_pe_last = bits;
}
