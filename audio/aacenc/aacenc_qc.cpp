// Quantisation and coding of one element: static bits, scale-factor
// estimation from the masking thresholds, the |x|^(3/4) quantiser and the
// global-gain search that fits every channel into its share of the bits.
#include <cstdio>
#include <cstring>

#include "aacenc_core.h"
#include "aacenc_fixed.h"
#include "aacenc_tables.h"

enum { NO_SCF = -32768 };

// floor(sqrt(x)) of a 64-bit value.
static uint64_t isqrt64(uint64_t x)
{
  uint64_t r = 0, bit = 1ull << 62;
  while (bit > x)
    bit >>= 2;
  while (bit) {
    if (x >= r + bit) {
      x -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

// |v|^(3/4) in Q7 (at most 2^30.25).
static int32_t pow34_q7(int32_t v)
{
  uint64_t a = (uint64_t)(uint32_t)aacenc_abs_sat(v);
  if (a == 0)
    return 0;
  uint64_t s1 = isqrt64(a << 16);          // sqrt(a) x 2^8
  uint64_t s2 = isqrt64((a * s1) << 6);    // a^(3/4) x 2^7
  return (int32_t)s2;
}

// Quantises from |x|^(3/4) values (Q7) at a gain g: round(x^(3/4) 2^(-3(g + 124)/16) - 0.0946).
static inline int32_t quant_one(int32_t p, int32_t g)
{
  int32_t t = 372 + 3 * g + 7 * 16 - 16 * 16;  // result in Q16
  if (p == 0)
    return 0;
  int e = t >> 4, f = t & 15;
  int64_t v = (int64_t)p * aacenc_pow2_frac16[f];  // Q31 factor
  int sh = 31 + e;
  if (sh >= 63)
    return 0;
  if (sh < 0)
    return 0x7fff;
  int64_t q16 = sh >= 0 ? v >> sh : v << -sh;
  int64_t q = (q16 + 26568) >> 16;
  return q > 0x7fff ? 0x7fff : (int32_t)q;
}

int aacenc_quantise_band(int32_t gain, int lines, const int32_t *p34, int16_t *q)
{
  (void)p34;
  int mx = 0;
  for (int i = 0; i < lines; i++) {
    int32_t a = quant_one(p34[i] < 0 ? -p34[i] : p34[i], gain);
    q[i] = (int16_t)(p34[i] < 0 ? -a : a);
    if (a > mx)
      mx = a;
  }
  return mx;
}

static int32_t tns_side_bits(void) { return 0; }

int32_t aacenc_static_bits(const aacenc_psy_out_ch_t *const *po, const aacenc_psy_out_elem_t *eo,
                           int channels)
{
  auto ics_info = [](const aacenc_psy_out_ch_t *p) { return p->window_sequence == AACENC_SHORT ? 15 : 11; };
  if (channels == 1)
    return 18 + ics_info(po[0]) + tns_side_bits();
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
  return bits + 2 * tns_side_bits();
}

// Scale factors (band gains) of one channel from its thresholds; the
// spectrum of bands without a scale factor is cleared.
static void estimate_scale_factors(const aacenc_psy_out_ch_t *po, const int32_t *p34, int16_t *scf,
                                   int32_t *global_gain, int32_t *gains, int32_t lowest)
{
  int n = po->band_count, per = po->bands_per_group;
  int gmn = 0x7fff, gmx = -0x7fff, any = 0;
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
        ff += isqrt64((uint64_t)a);
      }
      if (m == 0 || po->energy[i] <= po->thr[i] || ff == 0)
        continue;
      int32_t ffv = ff > INT32_MAX ? INT32_MAX : (int32_t)ff;
      int32_t gmin = aacenc_ld4(m) - 68;
      int32_t g = (aacenc_ld4(po->thr[i]) - aacenc_ld4(ffv) - 51) * 2 / 3;
      if (g < gmin)
        g = gmin;
      if (g < lowest)
        g = lowest;
      gains[i] = g;
      any = 1;
      if (g < gmn)
        gmn = g;
      if (g > gmx)
        gmx = g;
    }
  }
  (void)p34;
  if (!any) {
    *global_gain = 0;
    for (int i = 0; i < n; i++)
      scf[i] = 0;
    return;
  }
  int32_t gg = gmx < gmn + 60 ? gmx : gmn + 60;
  int16_t last = 0;
  for (int i = 0; i < n; i++) {
    if (gains[i] != NO_SCF) {
      if (gains[i] > gmn + 60)
        gains[i] = gmn + 60;
      last = (int16_t)(gg - gains[i]);
      scf[i] = last;
    } else {
      scf[i] = last;
    }
  }
  *global_gain = gg;
}

static int32_t quantise_channel(const aacenc_psy_out_ch_t *po, const int32_t *p34,
                                const int32_t *gains, int32_t gg, const int16_t *scf, int16_t *q,
                                uint16_t *maxv)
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
      maxv[i] = (uint16_t)m;
      if (m > mx)
        mx = m;
    }
  }
  return mx;
}

// Perceptual entropy of a channel (bands whose energy is above the threshold).
static int32_t channel_pe(const aacenc_psy_out_ch_t *po)
{
  int32_t pe = 0;
  int n = po->band_count, per = po->bands_per_group;
  for (int g0 = 0; g0 < n; g0 += per)
    for (int b = 0; b < po->max_bands; b++) {
      int i = g0 + b;
      if (po->energy[i] <= po->thr[i])
        continue;
      int32_t r = aacenc_ld4(po->energy[i]) - aacenc_ld4(po->thr[i]);
      int32_t lines = po->band_offsets[i + 1] - po->band_offsets[i];
      pe += r >= 12 ? (lines * r + 2) >> 2 : (lines * (573 * r + 5415) + 2048) >> 12;
    }
  return pe;
}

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
  int32_t pe[2] = {0, 0}, pe_sum = 0;
  for (int c = 0; c < nch; c++) {
    pe[c] = channel_pe(po[c]);
    pe_sum += pe[c];
  }
  oe->pe = pe_sum;
  int32_t avail = eb->average_bits + eb->reservoir_level - oe->static_bits - oe->payload_bits - 7;
  oe->dynamic_bits = 0;
  for (int c = 0; c < nch; c++) {
    int ch = el->channel_index[c];
    const aacenc_psy_out_ch_t *p = po[c];
    aacenc_qc_out_ch_t *qo = &core->qc_out.ch[ch];
    int32_t share = nch == 1 || pe_sum == 0 ? 1000 / nch : 200 + (1000 - 200 * nch) * (int64_t)pe[c] / pe_sum;
    int32_t budget = (int32_t)((int64_t)share * avail / 1000);
    // |x|^(3/4) of every line, computed once for all gain trials.
    int32_t *p34 = core->work_spectrum;
    for (int k = 0; k < 1024; k++) {
      int32_t v = pow34_q7(p->spectrum[k]);
      p34[k] = p->spectrum[k] < 0 ? -v : v;
    }
    int32_t gains[AACENC_MAX_BANDS];
    int32_t lowest = -(4 * (p->mdct_scale + 15) + 100);
    int32_t gg;
    estimate_scale_factors(p, p34, qo->scf, &gg, gains, lowest);
    for (int i = 0; i < p->band_count; i++)
      if (gains[i] == NO_SCF)
        for (int k = p->band_offsets[i]; k < p->band_offsets[i + 1]; k++)
          p34[k] = 0;
    // Smallest global gain (by steps of 8, then back by 1) at which the
    // channel fits its budget with no magnitude above 8191.
    int32_t top = 255 - (4 * (p->mdct_scale + 15) + 100);
    auto fits = [&](int32_t g, int32_t *bits) {
      int32_t mx = quantise_channel(p, p34, gains, g, qo->scf, qo->quant, qo->max_value);
      *bits = aacenc_count_channel_bits(qo->quant, qo->max_value, qo->scf, p->window_sequence,
                                        p->band_count, p->max_bands, p->bands_per_group,
                                        p->band_offsets, &qo->section);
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
      printf("[aacenc] channel %d does not fit %d bits\n", (int)ch, (int)budget);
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
  int32_t fill = eb->average_bits + eb->reservoir_level - oe->static_bits - oe->dynamic_bits -
                 oe->payload_bits - eb->reservoir_max;
  oe->fill_bits = fill > 0 ? fill : 0;
  return 0;
}
