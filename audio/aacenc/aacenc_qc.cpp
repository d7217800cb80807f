// Quantisation and coding of one element: static bits, scale-factor
// estimation from the masking thresholds, the |x|^(3/4) quantiser and the
// global-gain search that fits every channel into its share of the bits.
#include <cstdio>
#include <cstring>

#include "aacenc_core.h"
#include "aacenc_fixed.h"
#include "aacenc_tables.h"
#include "audio/codec_common/codec_fixed.h"

enum { NO_SCF = -32768 };

namespace {

// |v|^(3/4) in Q7 (at most 2^30.25).
int32_t pow34_q7(int32_t v)
{
  uint64_t a = static_cast<uint64_t>(static_cast<uint32_t>(aacenc_abs_sat(v)));
  if (a == 0)
    return 0;
  uint64_t s1 = codec_isqrt64(a << 16);        // sqrt(a) x 2^8
  uint64_t s2 = codec_isqrt64((a * s1) << 6);  // a^(3/4) x 2^7
  return static_cast<int32_t>(s2);
}

// Decision levels of the magnitudes 0 to 3 in the |x|^(3/4) domain (Q16):
// the midpoints between neighbouring reconstruction levels k^(4/3), so that
// small values take the level nearest to them.
const int32_t small_levels[4] = {38968, 100138, 164935, 230157};

// Quantises from |x|^(3/4) values (Q7) at a gain g: the nearest level for
// magnitudes up to 3, above them x^(3/4) 2^(-3(g + 124)/16) + 0.4054 truncated.
inline int32_t quant_one(int32_t p, int32_t g)
{
  int32_t t = 372 + 3 * g + 7 * 16 - 16 * 16;  // result in Q16
  if (p == 0)
    return 0;
  int e = t >> 4, f = t & 15;
  int64_t v = static_cast<int64_t>(p) * aacenc_pow2_frac16[f];  // Q31 factor
  int sh = 31 + e;
  if (sh >= 63)
    return 0;
  if (sh < 0)
    return 0x7fff;
  int64_t q16 = sh >= 0 ? v >> sh : v << -sh;
  if (q16 < small_levels[3]) {
    int32_t k = 0;
    while (q16 >= small_levels[k])
      k++;
    return k;
  }
  int64_t q = (q16 + 26568) >> 16;
  return q > 0x7fff ? 0x7fff : static_cast<int32_t>(q);
}

}  // namespace

int aacenc_quantise_band(int32_t gain, int lines, const int32_t *p34, int16_t *q)
{
  (void)p34;
  int mx = 0;
  for (int i = 0; i < lines; i++) {
    int32_t a = quant_one(p34[i] < 0 ? -p34[i] : p34[i], gain);
    q[i] = static_cast<int16_t>(p34[i] < 0 ? -a : a);
    if (a > mx)
      mx = a;
  }
  return mx;
}

int32_t aacenc_static_bits(const aacenc_psy_out_ch_t *const *po, const aacenc_psy_out_elem_t *eo,
                           int channels)
{
  auto ics_info = [](const aacenc_psy_out_ch_t *p) { return p->window_sequence == AACENC_SHORT ? 15 : 11; };
  if (channels == 1)
    return 18 + ics_info(po[0]) + aacenc_tns_side_bits(&po[0]->tns, po[0]->window_sequence);
  if (channels != 2)
    return 0;
  int32_t bits;
  if (eo->common_window) {
    bits = 32 + ics_info(po[0]);
    if (eo->ms_digest == 1)
      bits += po[0]->max_bands * (po[0]->band_count / po[0]->bands_per_group);
  } else {
    bits = 30 + ics_info(po[0]) + ics_info(po[1]);
  }
  return bits + aacenc_tns_side_bits(&po[0]->tns, po[0]->window_sequence) +
         aacenc_tns_side_bits(&po[1]->tns, po[1]->window_sequence);
}

namespace {

// Integer cube root of a 64-bit value (floor).
uint32_t icbrt64(uint64_t x)
{
  uint64_t lo = 0, hi = 2097152;  // 2^21: (2^21)^3 = 2^63
  while (lo + 1 < hi) {
    uint64_t m = (lo + hi) / 2;
    if (m * m * m <= x)
      lo = m;
    else
      hi = m;
  }
  return static_cast<uint32_t>(lo);
}

// q^(4/3) in Q13 for a quantised magnitude of 0..8191.
int64_t pow43_q13(int32_t q)
{
  if (q < 16)
    return aacenc_pow43_small[q];
  return static_cast<int64_t>(q) * icbrt64(static_cast<uint64_t>(q) << 39);  // q x q^(1/3)
}

}  // namespace

int32_t aacenc_band_distortion(const int32_t *spectrum, const int32_t *p34, int lines, int32_t gain)
{
  if (lines <= 0)
    return INT32_MAX;
  // 2^(r/4) in Q30 for the quarter steps of the gain.
  static const int64_t quarter[4] = {1073741824, 1276901417, 1518500250, 1805811301};
  int32_t k = gain + 124;
  int32_t e = k >= 0 ? k / 4 : -((-k + 3) / 4);
  int32_t shift = 43 - e;  // Q13 x Q30 back to the spectrum's scale
  int64_t sum = 0;
  for (int i = 0; i < lines; i++) {
    int64_t x = aacenc_abs_sat(spectrum[i]);
    int32_t q = quant_one(p34[i] < 0 ? -p34[i] : p34[i], gain);
    if (q > 8191)
      q = 8191;  // beyond the largest magnitude: the quantiser refuses the gain anyway
    int64_t rec = 0;
    if (q) {
      int64_t v = pow43_q13(q) * quarter[k & 3];
      rec = shift >= 63 ? 0 : shift > 0 ? v >> shift : static_cast<int64_t>(1) << 40;
    }
    int64_t d = x - rec;
    if (d > INT32_MAX)
      d = INT32_MAX;
    if (d < -static_cast<int64_t>(INT32_MAX))
      d = -static_cast<int64_t>(INT32_MAX);
    sum += (d * d) >> 31;
    if (sum >= INT32_MAX)
      return INT32_MAX;
  }
  return static_cast<int32_t>(sum);
}

namespace {

// 0.8 x a distortion (the margin between a band's distortion and its threshold).
inline int32_t margin(int32_t d) { return aacenc_mul_q31(d, 0x66666666); }

// Length of a scale-factor difference; differences beyond the code's range
// (gains are capped to 60 steps only after the search) count as the longest.
inline int32_t scf_len(int32_t d)
{
  if (d < -60)
    d = -60;
  if (d > 60)
    d = 60;
  return aacenc_scf_delta_bits(d);
}

// Distortion of band i at gain g.
int32_t distortion(const aacenc_scf_search_t &s, int i, int32_t g)
{
  int lo = s.po->band_offsets[i];
  return aacenc_band_distortion(s.po->spectrum + lo, s.p34 + lo, s.po->band_offsets[i + 1] - lo, g);
}

// Spectral bits of band i at gain g before the final x 7 / 80.
int32_t raw_bits(const aacenc_scf_search_t &s, int i, int32_t g)
{
  int32_t o = 8 * s.r[i] - 3 * g;
  return o < 24 ? s.lines[i] * ((o + 21) >> 1) : o * s.lines[i];
}

int32_t spec_bits(const aacenc_scf_search_t &s, int i, int32_t g) { return raw_bits(s, i, g) * 7 / 80; }

// Distortion check of one band (search level 1 and above): a few coarser
// gains and one finer one are tried and the least distorting is kept.
void check_distortion(aacenc_scf_search_t &s, int i, int32_t thr)
{
  int32_t g = s.gain[i];
  int32_t d0 = distortion(s, i, g);
  int32_t best = g, best_d = d0;
  s.lowest[i] = g;
  if (margin(d0) > thr) {
    int32_t latest = d0;
    for (int k = 1; k <= 3 && margin(latest) > thr; k++) {
      latest = distortion(s, i, g + k);
      if (latest < best_d) {
        best = g + k;
        best_d = latest;
      }
    }
    if (margin(best_d) > thr && g > s.gmin[i]) {
      int32_t d = distortion(s, i, g - 1);
      s.lowest[i] = g - 1;
      if (d < best_d) {
        best = g - 1;
        best_d = d;
      }
    }
  } else {
    int32_t allowed = margin(thr) < d0 ? margin(thr) : d0;
    for (int k = 1; k <= 3; k++) {
      int32_t d = distortion(s, i, g + k);
      if (margin(d) < allowed) {
        s.lowest[i] = best + 1;
        best = g + k;
        best_d = d;
      }
    }
  }
  s.gain[i] = best;
  s.dist[i] = best_d;
}

// Single-band assimilation: a band's gain is lowered towards its
// neighbours' when that saves scale-factor bits without more distortion.
void assimilate_single(aacenc_scf_search_t &s)
{
  for (int pass = 0; pass < 4 * AACENC_MAX_BANDS; pass++) {
    bool changed = false;
    for (int j = 0; j < s.count && !changed; j++) {
      int i = s.order[j];
      int p = j > 0 ? s.order[j - 1] : -1, n = j + 1 < s.count ? s.order[j + 1] : -1;
      if (p < 0 && n < 0)
        continue;
      int32_t gp = p >= 0 ? s.gain[p] : s.gain[n], gn = n >= 0 ? s.gain[n] : s.gain[p];
      int32_t target = gp < gn ? gp : gn;
      if (target < s.gmin[i])
        target = s.gmin[i];
      if (target >= s.gain[i])
        continue;
      if (s.seen[i] && s.seen_prev[i] == gp && s.seen_next[i] == gn && s.acc[i] >= s.seen_acc[i])
        continue;
      s.seen[i] = true;
      s.seen_prev[i] = gp;
      s.seen_next[i] = gn;
      s.seen_acc[i] = s.acc[i];
      auto bits_at = [&](int32_t g) {
        return spec_bits(s, i, g) + (p >= 0 ? scf_len(g - gp) : 0) + (n >= 0 ? scf_len(gn - g) : 0);
      };
      int32_t before = bits_at(s.gain[i]);
      bool track = true;
      for (int32_t c = s.gain[i] - 1; c >= target; c--) {
        if (c >= s.lowest[i])
          continue;
        int32_t change = bits_at(c) + s.acc[i] - before;
        if (change >= 10) {
          track = false;
          continue;
        }
        int32_t d = distortion(s, i, c);
        if (d < s.dist[i]) {
          s.gain[i] = c;
          s.dist[i] = d;
          s.acc[i] = change;
          changed = true;
        }
        if (track)
          s.lowest[i] = c;
      }
    }
    if (!changed)
      return;
  }
}

// Multiple-band assimilation: runs of bands above a falling level take that
// level together when it costs no more bits and no band gets audible noise.
void assimilate_runs(aacenc_scf_search_t &s)
{
  const int32_t *thr = s.po->thr;
  if (s.count < 2)
    return;
  int32_t gmx = INT32_MIN, gmn = INT32_MAX;
  for (int j = 0; j < s.count; j++) {
    int32_t g = s.gain[s.order[j]];
    gmx = g > gmx ? g : gmx;
    gmn = g < gmn ? g : gmn;
  }
  for (int32_t f = gmx - 1; f >= gmn; f--) {
    for (int j = 0; j < s.count;) {
      if (s.gain[s.order[j]] <= f) {
        j++;
        continue;
      }
      int k = j;
      while (k < s.count && s.gain[s.order[k]] > f)
        k++;
      // Run j .. k - 1.
      bool ok = true;
      for (int m = j; m < k && ok; m++)
        ok = s.gmin[s.order[m]] <= f;
      if (ok) {
        int32_t before = 0, after = 0, raw = 0, acc = 0;
        int32_t gp = j > 0 ? s.gain[s.order[j - 1]] : 0;
        int32_t gn = k < s.count ? s.gain[s.order[k]] : 0;
        if (j > 0) {
          before += scf_len(s.gain[s.order[j]] - gp);
          after += scf_len(f - gp);
        }
        for (int m = j; m + 1 < k; m++) {
          before += scf_len(s.gain[s.order[m + 1]] - s.gain[s.order[m]]);
          after += scf_len(0);
        }
        if (k < s.count) {
          before += scf_len(gn - s.gain[s.order[k - 1]]);
          after += scf_len(gn - f);
        }
        for (int m = j; m < k; m++) {
          int i = s.order[m];
          raw += raw_bits(s, i, f) - raw_bits(s, i, s.gain[i]);
          acc += s.acc[i];
        }
        int32_t change = after - before + raw * 7 / 80 + acc;
        if (change < 10) {
          int32_t nd[AACENC_MAX_BANDS];
          int64_t sum_old = 0, sum_new = 0;
          for (int m = j; m < k && ok; m++) {
            int i = s.order[m];
            nd[m] = distortion(s, i, f);
            ok = nd[m] <= thr[i];
            sum_old += s.dist[i];
            sum_new += nd[m];
          }
          if (ok && sum_new < sum_old)
            for (int m = j; m < k; m++) {
              s.gain[s.order[m]] = f;
              s.dist[s.order[m]] = nd[m];
            }
        }
      }
      j = k;
    }
  }
}

}  // namespace

int aacenc_estimate_scale_factors(aacenc_scf_search_t *search, const aacenc_psy_out_ch_t *po,
                                  const int32_t *p34, const int32_t *relevant, int level, int16_t *scf,
                                  int32_t *global_gain, int32_t *gains, int32_t lowest)
{
  int n = po->band_count, per = po->bands_per_group;
  int gmn = 0x7fff, gmx = -0x7fff, any = 0;
  aacenc_scf_search_t &s = *search;
  s.po = po;
  s.p34 = p34;
  s.gain = gains;
  s.count = 0;
  for (int g0 = 0; g0 < n; g0 += per) {
    for (int b = 0; b < per; b++) {
      int i = g0 + b;
      gains[i] = NO_SCF;
      if (b >= po->max_bands)
        continue;
      int32_t m = 0;
      int64_t ff = 0;
      for (int k = po->band_offsets[i]; k < po->band_offsets[i + 1]; k++) {
        int32_t a = aacenc_abs_sat(po->spectrum[k]);
        if (a > m)
          m = a;
        ff += codec_isqrt64(static_cast<uint64_t>(a));
      }
      if (m == 0 || po->energy[i] <= po->thr[i] || ff == 0)
        continue;
      int32_t ffv = ff > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ff);
      int32_t gmin = aacenc_ld4(m) - 68;
      int32_t g = (aacenc_ld4(po->thr[i]) - aacenc_ld4(ffv) - 51) * 2 / 3;
      if (g < gmin)
        g = gmin;
      if (g < lowest)
        g = lowest;
      if (gmin < lowest)
        gmin = lowest;
      gains[i] = g;
      s.gmin[i] = gmin;
      s.r[i] = (aacenc_ld4(po->energy[i]) - aacenc_ld4(ffv) - 51) / 4;
      s.lines[i] = relevant ? relevant[i] : po->band_offsets[i + 1] - po->band_offsets[i];
      s.acc[i] = 0;
      s.seen[i] = false;
      s.order[s.count++] = i;
      any = 1;
    }
  }
  if (level >= 1)
    for (int j = 0; j < s.count; j++)
      check_distortion(s, s.order[j], po->thr[s.order[j]]);
  if (level >= 2) {
    assimilate_single(s);
    assimilate_runs(s);
  }
  for (int j = 0; j < s.count; j++) {
    int32_t g = gains[s.order[j]];
    gmn = g < gmn ? g : gmn;
    gmx = g > gmx ? g : gmx;
  }
  if (!any) {
    *global_gain = 0;
    for (int i = 0; i < n; i++)
      scf[i] = 0;
    return 0;
  }
  int32_t gg = gmx < gmn + 60 ? gmx : gmn + 60;
  int16_t last = 0;
  for (int i = 0; i < n; i++) {
    if (gains[i] != NO_SCF) {
      if (gains[i] > gmn + 60)
        gains[i] = gmn + 60;
      last = static_cast<int16_t>(gg - gains[i]);
      scf[i] = last;
    } else {
      scf[i] = last;
    }
  }
  *global_gain = gg;
  return s.count;
}

namespace {

int32_t quantise_channel(const aacenc_psy_out_ch_t *po, const int32_t *p34, const int32_t *gains, int32_t gg,
                         const int16_t *scf, int16_t *q, uint16_t *maxv)
{
  int n = po->band_count, per = po->bands_per_group;
  int32_t mx = 0;
  memset(q, 0, 1024 * sizeof(int16_t));
  for (int g0 = 0; g0 < n; g0 += per) {
    for (int b = 0; b < per; b++) {
      int i = g0 + b;
      maxv[i] = 0;
      if (b >= po->max_bands || gains[i] == NO_SCF)
        continue;
      int lo = po->band_offsets[i], hi = po->band_offsets[i + 1];
      int m = aacenc_quantise_band(gg - scf[i], hi - lo, p34 + lo, q + lo);
      maxv[i] = static_cast<uint16_t>(m);
      if (m > mx)
        mx = m;
    }
  }
  return mx;
}

// Relevant lines of each band above its threshold: the sum of sqrt|x|
// over the band against the root of its mean line amplitude, i.e. about
// the number of lines that carry the band's energy.
void relevant_lines(const aacenc_psy_out_ch_t *po, int32_t *lines)
{
  int n = po->band_count, per = po->bands_per_group;
  for (int i = 0; i < n; i++)
    lines[i] = 0;
  for (int g0 = 0; g0 < n; g0 += per)
    for (int b = 0; b < po->max_bands; b++) {
      int i = g0 + b;
      if (po->energy[i] <= po->thr[i])
        continue;
      int width = po->band_offsets[i + 1] - po->band_offsets[i];
      uint64_t ff = 0;
      for (int k = po->band_offsets[i]; k < po->band_offsets[i + 1]; k++)
        ff += codec_isqrt64(static_cast<uint64_t>(aacenc_abs_sat(po->spectrum[k])));
      uint64_t rms = codec_isqrt64((static_cast<uint64_t>(po->energy[i]) << 31) /
                                   static_cast<uint64_t>(width));
      uint64_t root = codec_isqrt64(rms << 16);  // sqrt(rms) x 2^8
      uint64_t v = root ? (ff << 8) / root : 0;
      lines[i] = v > static_cast<uint64_t>(width) ? width : static_cast<int32_t>(v);
    }
}

}  // namespace

int aacenc_qc_element(aacenc_core_t *core, int ei, const aacenc_element_t *el, int32_t fill_bytes)
{
  aacenc_element_bits_t *eb = &core->qc.element_bits[ei];
  aacenc_qc_out_elem_t *oe = &core->qc_out.elem[ei];
  if (eb->reservoir_level < 0 || eb->reservoir_level > eb->reservoir_max)
    return -1;
  int nch = el->channel_count;
  const aacenc_psy_out_ch_t *po[2] = {nullptr, nullptr};
  for (int c = 0; c < nch; c++)
    po[c] = &core->psy_out[el->channel_index[c]];
  oe->static_bits = aacenc_static_bits(po, &core->psy_out_elem[ei], nch);
  oe->payload_bits = fill_bytes ? 7 + 8 * fill_bytes + (fill_bytes >= 15 ? 8 : 0) : 0;
  aacenc_psy_out_ch_t *pw[2] = {nullptr, nullptr};
  int32_t lines[2][AACENC_MAX_BANDS];
  for (int c = 0; c < nch; c++) {
    pw[c] = &core->psy_out[el->channel_index[c]];
    relevant_lines(po[c], lines[c]);
  }
  int32_t shares[2] = {1000, 0};
  aacenc_adj_thr_elem_t *ae = &core->qc.adj_thr.elem[ei];
  aacenc_adjust_thresholds(&core->qc.adj_thr, ae, pw, &core->psy_out_elem[ei], shares, lines, nch, oe,
                           eb->average_bits - oe->static_bits - oe->payload_bits, eb->reservoir_level,
                           eb->max_bits, core->qc.max_bit_factor, oe->static_bits + oe->payload_bits,
                           &core->pe_data);
  int32_t avail = eb->average_bits + eb->reservoir_level - oe->static_bits - oe->payload_bits - 7;
  oe->dynamic_bits = 0;
  for (int c = 0; c < nch; c++) {
    int ch = el->channel_index[c];
    const aacenc_psy_out_ch_t *p = po[c];
    aacenc_qc_out_ch_t *qo = &core->qc_out.ch[ch];
    int32_t share = shares[c];
    int32_t budget = static_cast<int32_t>(static_cast<int64_t>(share) * avail / 1000);
    // |x|^(3/4) of every line, computed once for all gain trials.
    int32_t *p34 = core->work_spectrum;
    for (int k = 0; k < 1024; k++) {
      int32_t v = pow34_q7(p->spectrum[k]);
      p34[k] = p->spectrum[k] < 0 ? -v : v;
    }
    int32_t gains[AACENC_MAX_BANDS];
    int32_t lowest = -(4 * (p->mdct_scale + 15) + 100);
    int32_t gg;
    aacenc_estimate_scale_factors(&core->scf_search, p, p34, lines[c], core->qc.scf_search_level, qo->scf,
                                  &gg, gains, lowest);
    for (int i = 0; i < p->band_count; i++)
      if (gains[i] == NO_SCF)
        for (int k = p->band_offsets[i]; k < p->band_offsets[i + 1]; k++)
          p34[k] = 0;
    // Smallest global gain (by steps of 8, then back by 1) at which the
    // channel fits its budget with no magnitude above 8191.
    int32_t top = 255 - (4 * (p->mdct_scale + 15) + 100);
    auto fits = [&](int32_t g, int32_t *bits) {
      int32_t mx = quantise_channel(p, p34, gains, g, qo->scf, qo->quant, qo->max_value);
      *bits = aacenc_count_channel_bits(qo->quant, qo->max_value, qo->scf, p->window_sequence, p->band_count,
                                        p->max_bands, p->bands_per_group, p->band_offsets, &qo->section);
      return *bits < budget && mx < 8192;
    };
    int32_t bits = 0, trials = 0;
    bool ok = false;
    int32_t g = gg;
    while (trials++ < AACENC_MAX_GAIN_TRIALS && g <= top) {
      if (fits(g, &bits)) {
        ok = true;
        break;
      }
      g += 8;
    }
    if (!ok && g > top && trials < AACENC_MAX_GAIN_TRIALS) {
      g = top;
      ok = fits(g, &bits);
    }
    if (!ok) {
      printf("[aacenc] channel %d does not fit %d bits\n", static_cast<int>(ch), static_cast<int>(budget));
      return -2;
    }
    for (int32_t k = 1; k < 8 && g - 1 >= gg; k++) {
      int32_t b2;
      if (!fits(g - 1, &b2))
        break;
      g--;
      bits = b2;
    }
    if (!fits(g, &bits))
      return -2;
    qo->global_gain = g;
    qo->mdct_scale = p->mdct_scale;
    qo->grouping_mask = p->grouping_mask;
    qo->window_shape = p->window_shape;
    oe->dynamic_bits += bits;
  }
  ae->dyn_bits_last = oe->dynamic_bits;
  int32_t fill = eb->average_bits + eb->reservoir_level - oe->static_bits - oe->dynamic_bits -
                 oe->payload_bits - eb->reservoir_max;
  oe->fill_bits = fill > 0 ? fill : 0;
  return 0;
}
