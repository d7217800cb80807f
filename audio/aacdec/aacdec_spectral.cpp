// Spectral processing: noise substitution, M/S and intensity stereo, block
// exponent per window and the TNS filter.
#include <cstring>
#include "aacdec.h"
#include "aacdec_tables.h"
#include "audio/codec_common/codec_fixed.h"

namespace {

inline int32_t sat32(int64_t v)
{
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

inline int32_t shr(int32_t v, int s) { return s >= 31 ? (v < 0 ? -1 : 0) : s <= 0 ? v : v >> s; }

int16_t lcg(int16_t *seed)
{
  *seed = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(*seed) * 1321u + 14975u));
  return *seed;
}

// Scales a band of random lines to energy 2^(nrg/2).
void noise_scale(int32_t *x, int n, int nrg, int16_t *bexp)
{
  uint64_t e = 0;
  uint32_t m = 0;  // the largest magnitude
  for (int i = 0; i < n; i++) {
    e += static_cast<uint64_t>(static_cast<int64_t>(x[i]) * x[i]);
    uint32_t a = static_cast<uint32_t>(x[i] < 0 ? -static_cast<int64_t>(x[i]) : x[i]);
    m = a > m ? a : m;
  }
  uint32_t r = codec_isqrt64(e);
  if (!r) {
    *bexp = -128;
    return;
  }
  int64_t g = aacdec_pow2_quarter[nrg & 3] >> 1;  // Q29
  if (m > 1u << 15) {
    for (int i = 0; i < n; i++)
      x[i] = static_cast<int32_t>((static_cast<int64_t>(x[i]) * g) / r);
  } else {
    // |x| <= r, so the quotient is below 2^30. g / r as a 32.32 fraction
    // gives it within one below, and the remainder settles it: the same
    // quotient as the 64-bit division, without one per line.
    uint32_t gu = static_cast<uint32_t>(g), gi = gu / r;
    uint32_t gf = static_cast<uint32_t>((static_cast<uint64_t>(gu % r) << 32) / r);
    for (int i = 0; i < n; i++) {
      uint32_t a = static_cast<uint32_t>(x[i] < 0 ? -x[i] : x[i]);
      uint32_t q = a * gi + static_cast<uint32_t>((static_cast<uint64_t>(a) * gf) >> 32);
      // The remainder a g - q r is in [0, 2r), so its low 32 bits are it.
      q += a * gu - q * r >= r;
      x[i] = x[i] < 0 ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
    }
  }
  *bexp = static_cast<int16_t>((nrg >> 2) - 29);
}

// Fills one noise band with random lines of energy 2^(nrg/2).
void noise_band(int32_t *x, int n, int nrg, int16_t *seed, int16_t *bexp)
{
  for (int i = 0; i < n; i++)
    x[i] = lcg(seed);
  noise_scale(x, n, nrg, bexp);
}

}  // namespace

// Noise for every band in the channel's noise map; bands marked in `corr`
// take the left channel's noise lines (already made) at their own energy.
void aacdec_noise_bands(aacdec_t *d, aacdec_channel_t *ch, const aacdec_channel_t *left, const uint8_t *corr)
{
  const aacdec_ics_info_t &ics = ch->ics;
  const int16_t *off = aacdec_swb_offsets(&ics);
  int is_short = ics.window_sequence == AACDEC_EIGHT_SHORT;
  int w0 = 0;
  for (int g = 0; g < ics.num_groups; g++) {
    for (int b = 0; b < ics.max_sfb; b++) {
      int i = g * 16 + b;
      if (!aacdec_map_get(ch->noise_map, i))
        continue;
      int n = off[b + 1] - off[b];
      for (int k = 0; k < ics.group_len[g]; k++) {
        int w = w0 + k;
        int o = w * 128 * is_short + off[b];
        int16_t *be = &ch->bexp[w * 16 + b];
        if (corr && aacdec_map_get(corr, i)) {
          for (int j = 0; j < n; j++)
            ch->spectrum[o + j] = left->spectrum[o + j];
          noise_scale(ch->spectrum + o, n, ch->sf[i], be);
        } else {
          noise_band(ch->spectrum + o, n, ch->sf[i], &d->noise_seed, be);
        }
      }
    }
    w0 += ics.group_len[g];
  }
  // The generator moves on between channels, and by a step that grows by
  // one every first channel, so that channels and frames draw apart.
  d->noise_seed = static_cast<int16_t>(
      static_cast<uint16_t>(static_cast<uint16_t>(d->noise_seed) + static_cast<uint16_t>(d->noise_inc)));
  if (ch == &d->channel[0])
    d->noise_inc = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(d->noise_inc) + 1u));
}

namespace {

// Calls fn(lines, n, window, band) for every window band below max_sfb.
template <typename F>
void for_bands(const aacdec_ics_info_t &ics, F fn)
{
  const int16_t *off = aacdec_swb_offsets(&ics);
  int is_short = ics.window_sequence == AACDEC_EIGHT_SHORT;
  int w0 = 0;
  for (int g = 0; g < ics.num_groups; g++) {
    for (int k = 0; k < ics.group_len[g]; k++) {
      int w = w0 + k;
      for (int b = 0; b < ics.max_sfb; b++)
        fn(w * 128 * is_short + off[b], off[b + 1] - off[b], w, g, b);
    }
    w0 += ics.group_len[g];
  }
}

}  // namespace

void aacdec_ms_stereo(aacdec_channel_t *pair)
{
  aacdec_channel_t &l = pair[0], &r = pair[1];
  const aacdec_ms_t *ms = l.ms;
  if (!ms->present)
    return;
  for_bands(l.ics, [&](int o, int n, int w, int g, int b) {
    if (!(ms->used[b] & (1u << g)))
      return;
    if (l.cb[g * 16 + b] >= 13 || r.cb[g * 16 + b] >= 13)
      return;
    int el = l.bexp[w * 16 + b], er = r.bexp[w * 16 + b];
    if (el == -128 && er == -128)
      return;
    int e = (el > er ? el : er) + 1;
    for (int i = 0; i < n; i++) {
      int32_t a = shr(l.spectrum[o + i], e - el), c = shr(r.spectrum[o + i], e - er);
      l.spectrum[o + i] = sat32(static_cast<int64_t>(a) + c);
      r.spectrum[o + i] = sat32(static_cast<int64_t>(a) - c);
    }
    l.bexp[w * 16 + b] = r.bexp[w * 16 + b] = static_cast<int16_t>(e);
  });
}

void aacdec_is_stereo(aacdec_channel_t *pair, int ms_applies)
{
  aacdec_channel_t &l = pair[0], &r = pair[1];
  const aacdec_ms_t *ms = l.ms;
  for_bands(r.ics, [&](int o, int n, int w, int g, int b) {
    int c = r.cb[g * 16 + b];
    if (c != 14 && c != 15)
      return;
    int a = -(r.sf[g * 16 + b] + 100);
    int neg = c == 14;
    if (ms_applies && ms->present == 1 && (ms->used[b] & (1u << g)))
      neg = !neg;
    // right = left x 2^(a/4): the mantissa 2^((a&3)/4) (Q30) as a Q31
    // product halves the value, which the exponent takes back.
    int32_t m = aacdec_pow2_quarter[a & 3];
    if (neg)
      m = -m;
    for (int i = 0; i < n; i++)
      r.spectrum[o + i] = static_cast<int32_t>((static_cast<int64_t>(l.spectrum[o + i]) * m) >> 31);
    int el = l.bexp[w * 16 + b];
    int e = el + (a >> 2) + 1;
    r.bexp[w * 16 + b] = el == -128 ? static_cast<int16_t>(-128) : static_cast<int16_t>(e);
  });
}

namespace {

// Brings each window to one exponent; two more bits of headroom with TNS.
void block_exponent(aacdec_channel_t *ch)
{
  const aacdec_ics_info_t &ics = ch->ics;
  const int16_t *off = aacdec_swb_offsets(&ics);
  int nw = aacdec_ics_num_windows(&ics);
  for (int w = 0; w < nw; w++) {
    int emax = -128;
    for (int b = 0; b < ics.num_swb && b < 16 * (nw == 8) + 64 * (nw == 1); b++)
      if (ch->bexp[w * 16 + b] > emax)
        emax = ch->bexp[w * 16 + b];
    if (emax == -128)
      emax = 0;
    if (ch->tns_present)
      emax += 2;
    ch->wexp[w] = static_cast<int16_t>(emax);
    int32_t *x = ch->spectrum + w * 128;
    for (int b = 0; b < ics.num_swb; b++) {
      int be = ch->bexp[w * 16 + b];
      int s = be == -128 ? 32 : emax - be;
      if (s == 0)
        continue;
      if (s >= 32 || s <= 0) {
        for (int i = off[b]; i < off[b + 1]; i++)
          x[i] = s >= 32 ? 0 : shr(x[i], s);
        continue;
      }
      for (int i = off[b]; i < off[b + 1]; i++)
        x[i] >>= s;
    }
  }
}

}  // namespace

void aacdec_tns_filter(aacdec_channel_t *ch)
{
  if (!ch->tns_present)
    return;
  const aacdec_ics_info_t &ics = ch->ics;
  const int16_t *off = aacdec_swb_offsets(&ics);
  int nw = aacdec_ics_num_windows(&ics);
  int tmax = aacdec_tns_max_band(&ics);
  int lim = tmax < ics.max_sfb ? tmax : ics.max_sfb;
  for (int w = 0; w < nw; w++) {
    int32_t *x = ch->spectrum + w * 128;
    for (int f = 0; f < ch->tns.n_filt[w]; f++) {
      const aacdec_tns_filt_t &t = ch->tns.f[w][f];
      if (!t.order)
        continue;
      int sb = t.start < lim ? t.start : lim, tb = t.top < lim ? t.top : lim;
      int start = off[sb], end = off[tb];
      if (end <= start)
        continue;
      // Reflection to direct-form coefficients (Q20, 64-bit).
      int64_t a[13] = {0}, tmp[13];
      a[0] = 1 << 20;
      for (int m = 1; m <= t.order; m++) {
        int idx = t.coef[m - 1];
        int32_t k = t.coef_bits == 4 ? aacdec_tns_coef4[idx + 8] : aacdec_tns_coef3[idx + 4];
        for (int i = 1; i < m; i++)
          tmp[i] = a[i] + ((a[m - i] * k) >> 31);
        for (int i = 1; i < m; i++)
          a[i] = tmp[i];
        a[m] = (static_cast<int64_t>(k)) >> 11;
      }
      int64_t state[12] = {0};
      int n = end - start;
      for (int j = 0; j < n; j++) {
        int i = t.dir > 0 ? start + j : end - 1 - j;
        int64_t acc = static_cast<int64_t>(x[i]) << 20;
        for (int m = 0; m < t.order; m++)
          acc -= a[m + 1] * state[m];
        int32_t y = sat32(acc >> 20);
        for (int m = t.order - 1; m > 0; m--)
          state[m] = state[m - 1];
        state[0] = y;
        x[i] = y;
      }
    }
  }
}

void aacdec_reconstruct_single(aacdec_t *d, aacdec_channel_t *ch)
{
  aacdec_noise_bands(d, ch, nullptr, nullptr);
  block_exponent(ch);
  aacdec_tns_filter(ch);
}

void aacdec_reconstruct_pair(aacdec_t *d, aacdec_channel_t *pair)
{
  aacdec_ms_t *ms = pair[0].ms;
  // Noise in both channels of an M/S band: the right reuses the left's
  // noise, and M/S leaves the band alone.
  uint8_t corr[16] = {};
  if (pair[0].common_window && ms->present) {
    for (int g = 0; g < pair[0].ics.num_groups; g++) {
      for (int b = 0; b < pair[0].ics.max_sfb; b++) {
        int i = g * 16 + b;
        if (!(ms->used[b] & (1u << g)))
          continue;
        if (aacdec_map_get(pair[0].noise_map, i) && aacdec_map_get(pair[1].noise_map, i)) {
          aacdec_map_set(corr, i);
          ms->used[b] = static_cast<uint8_t>(ms->used[b] & ~(1u << g));
        }
      }
    }
  }
  aacdec_noise_bands(d, &pair[0], nullptr, nullptr);
  aacdec_noise_bands(d, &pair[1], &pair[0], corr);
  if (pair[0].common_window)
    aacdec_ms_stereo(pair);
  aacdec_is_stereo(pair, pair[0].common_window);
  block_exponent(&pair[0]);
  aacdec_tns_filter(&pair[0]);
  block_exponent(&pair[1]);
  aacdec_tns_filter(&pair[1]);
}
