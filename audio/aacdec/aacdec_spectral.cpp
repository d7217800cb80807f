// Spectral processing: noise substitution, M/S and intensity stereo, block
// exponent per window and the TNS filter.
#include <cstring>
#include "aacdec.h"
#include "aacdec_tables.h"

static inline int32_t sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

static inline int32_t shr(int32_t v, int s) {
  return s >= 31 ? (v < 0 ? -1 : 0) : s <= 0 ? v : v >> s;
}

static uint32_t isqrt64(uint64_t v) {
  uint64_t r = 0, bit = (uint64_t)1 << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) { v -= r + bit; r = (r >> 1) + bit; } else { r >>= 1; }
    bit >>= 2;
  }
  return (uint32_t)r;
}

static int16_t lcg(int16_t* seed) {
  *seed = (int16_t)(uint16_t)((uint16_t)*seed * 1321u + 14975u);
  return *seed;
}

// Fills one noise band with random lines of energy 2^(nrg/2).
static void noise_band(int32_t* x, int n, int nrg, int16_t* seed, int16_t* bexp) {
  uint64_t e = 0;
  for (int i = 0; i < n; i++) {
    x[i] = lcg(seed);
    e += (uint64_t)((int64_t)x[i] * x[i]);
  }
  uint32_t r = isqrt64(e);
  if (!r) { *bexp = -128; return; }
  int64_t g = aacdec_pow2_quarter[nrg & 3] >> 1;  // Q29
  for (int i = 0; i < n; i++) x[i] = (int32_t)(((int64_t)x[i] * g) / r);
  *bexp = (int16_t)((nrg >> 2) - 29);
}

void aacdec_noise_bands(aacdec_t* d, aacdec_channel_t* ch, const aacdec_channel_t* corr_src) {
  const aacdec_ics_info_t& ics = ch->ics;
  const int16_t* off = aacdec_swb_offsets(&ics);
  int w0 = 0;
  for (int g = 0; g < ics.num_groups; g++) {
    for (int b = 0; b < ics.max_sfb; b++) {
      if (!(ch->noise_map[g] & (1u << b))) continue;
      int n = off[b + 1] - off[b];
      for (int k = 0; k < ics.group_len[g]; k++) {
        int w = w0 + k;
        int32_t* x = ch->spec + w * 128 * (ics.window_sequence == AACDEC_EIGHT_SHORT) + off[b];
        int16_t* be = &ch->bexp[w * 16 + b];
        if (corr_src && (corr_src->noise_map[g] & (1u << b))) {
          // Correlated noise: the same random lines as the left channel.
          const int32_t* src = corr_src->spec + (x - ch->spec);
          int16_t seed = 0;
          for (int i = 0; i < n; i++) x[i] = src[i];
          uint64_t e = 0;
          for (int i = 0; i < n; i++) e += (uint64_t)((int64_t)x[i] * x[i]);
          uint32_t r = isqrt64(e);
          (void)seed;
          if (!r) { *be = -128; continue; }
          int nrg = ch->sf[g * 16 + b];
          int64_t gq = aacdec_pow2_quarter[nrg & 3] >> 1;
          for (int i = 0; i < n; i++) x[i] = (int32_t)(((int64_t)x[i] * gq) / r);
          *be = (int16_t)((nrg >> 2) - 29);
        } else {
          noise_band(x, n, ch->sf[g * 16 + b], &d->noise_seed, be);
        }
      }
    }
    w0 += ics.group_len[g];
  }
}

// Calls fn(lines, n, window, band) for every window band below max_sfb.
template <typename F>
static void for_bands(const aacdec_ics_info_t& ics, F fn) {
  const int16_t* off = aacdec_swb_offsets(&ics);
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

void aacdec_ms_stereo(aacdec_channel_t* pair) {
  aacdec_channel_t &l = pair[0], &r = pair[1];
  const aacdec_ms_t* ms = l.ms;
  if (!ms->present) return;
  for_bands(l.ics, [&](int o, int n, int w, int g, int b) {
    if (!(ms->used[b] & (1u << g))) return;
    if (l.cb[g * 16 + b] >= 13 || r.cb[g * 16 + b] >= 13) return;
    int el = l.bexp[w * 16 + b], er = r.bexp[w * 16 + b];
    if (el == -128 && er == -128) return;
    int e = (el > er ? el : er) + 1;
    for (int i = 0; i < n; i++) {
      int32_t a = shr(l.spec[o + i], e - el), c = shr(r.spec[o + i], e - er);
      l.spec[o + i] = sat32((int64_t)a + c);
      r.spec[o + i] = sat32((int64_t)a - c);
    }
    l.bexp[w * 16 + b] = r.bexp[w * 16 + b] = (int16_t)e;
  });
}

void aacdec_is_stereo(aacdec_channel_t* pair, int ms_applies) {
  aacdec_channel_t &l = pair[0], &r = pair[1];
  const aacdec_ms_t* ms = l.ms;
  for_bands(r.ics, [&](int o, int n, int w, int g, int b) {
    int c = r.cb[g * 16 + b];
    if (c != 14 && c != 15) return;
    int a = -(r.sf[g * 16 + b] + 100);
    int neg = c == 14;
    if (ms_applies && ms->present == 1 && (ms->used[b] & (1u << g))) neg = !neg;
    int64_t m = aacdec_pow2_quarter[a & 3];  // 2^((a&3)/4), Q30
    int32_t ml = (int32_t)(m >> 1);          // Q29: keeps the product below 2^31
    if (neg) ml = -ml;
    for (int i = 0; i < n; i++) r.spec[o + i] = (int32_t)(((int64_t)l.spec[o + i] * ml) >> 29);
    int el = l.bexp[w * 16 + b];
    // right = left x 2^(-a/4): mantissa scale 2^(-(a&3)/4) is applied as
    // 2^((4 - (a&3))/4) / 2 when (a & 3) != 0.
    int e = el - (a >> 2);
    if (a & 3) {
      int64_t m2 = aacdec_pow2_quarter[(4 - (a & 3)) & 3];
      int32_t ml2 = (int32_t)(m2 >> 1);
      if (neg) ml2 = -ml2;
      for (int i = 0; i < n; i++) r.spec[o + i] = (int32_t)(((int64_t)l.spec[o + i] * ml2) >> 29);
      e -= 1;
    }
    r.bexp[w * 16 + b] = el == -128 ? (int16_t)-128 : (int16_t)e;
  });
}

// Brings each window to one exponent; two more bits of headroom with TNS.
static void block_exponent(aacdec_channel_t* ch) {
  const aacdec_ics_info_t& ics = ch->ics;
  const int16_t* off = aacdec_swb_offsets(&ics);
  int nw = ics.window_sequence == AACDEC_EIGHT_SHORT ? 8 : 1;
  for (int w = 0; w < nw; w++) {
    int emax = -128;
    for (int b = 0; b < ics.num_swb && b < 16 * (nw == 8) + 64 * (nw == 1); b++)
      if (ch->bexp[w * 16 + b] > emax) emax = ch->bexp[w * 16 + b];
    if (emax == -128) emax = 0;
    if (ch->tns_present) emax += 2;
    ch->wexp[w] = (int16_t)emax;
    int32_t* x = ch->spec + w * 128;
    for (int b = 0; b < ics.num_swb; b++) {
      int be = ch->bexp[w * 16 + b];
      int s = be == -128 ? 32 : emax - be;
      for (int i = off[b]; i < off[b + 1]; i++) x[i] = s >= 32 ? 0 : shr(x[i], s);
    }
  }
}

void aacdec_tns_filter(aacdec_channel_t* ch) {
  if (!ch->tns_present) return;
  const aacdec_ics_info_t& ics = ch->ics;
  const int16_t* off = aacdec_swb_offsets(&ics);
  int is_short = ics.window_sequence == AACDEC_EIGHT_SHORT;
  int nw = is_short ? 8 : 1;
  int tmax = aacdec_tns_max_band(&ics);
  int lim = tmax < ics.max_sfb ? tmax : ics.max_sfb;
  for (int w = 0; w < nw; w++) {
    int32_t* x = ch->spec + w * 128;
    for (int f = 0; f < ch->tns.n_filt[w]; f++) {
      const aacdec_tns_filt_t& t = ch->tns.f[w][f];
      if (!t.order) continue;
      int sb = t.start < lim ? t.start : lim, tb = t.top < lim ? t.top : lim;
      int start = off[sb], end = off[tb];
      if (end <= start) continue;
      // Reflection to direct-form coefficients (Q20, 64-bit).
      int64_t a[13] = {0}, tmp[13];
      a[0] = 1 << 20;
      for (int m = 1; m <= t.order; m++) {
        int idx = t.coef[m - 1];
        int32_t k = t.coef_bits == 4 ? aacdec_tns_coef4[idx + 8] : aacdec_tns_coef3[idx + 4];
        for (int i = 1; i < m; i++) tmp[i] = a[i] + ((a[m - i] * k) >> 31);
        for (int i = 1; i < m; i++) a[i] = tmp[i];
        a[m] = ((int64_t)k) >> 11;
      }
      int64_t state[12] = {0};
      int n = end - start;
      for (int j = 0; j < n; j++) {
        int i = t.dir > 0 ? start + j : end - 1 - j;
        int64_t acc = (int64_t)x[i] << 20;
        for (int m = 0; m < t.order; m++) acc -= a[m + 1] * state[m];
        int32_t y = sat32(acc >> 20);
        for (int m = t.order - 1; m > 0; m--) state[m] = state[m - 1];
        state[0] = y;
        x[i] = y;
      }
    }
  }
}

void aacdec_reconstruct_single(aacdec_t* d, aacdec_channel_t* ch) {
  aacdec_noise_bands(d, ch, nullptr);
  block_exponent(ch);
  aacdec_tns_filter(ch);
}

void aacdec_reconstruct_pair(aacdec_t* d, aacdec_channel_t* pair) {
  aacdec_ms_t* ms = pair[0].ms;
  int corr = 0;
  if (pair[0].common_window && ms->present) {
    // Noise in both channels of an M/S band: the right reuses the left's noise.
    for (int g = 0; g < pair[0].ics.num_groups; g++) {
      uint16_t both = pair[0].noise_map[g] & pair[1].noise_map[g];
      for (int b = 0; b < pair[0].ics.max_sfb; b++)
        if ((both & (1u << b)) && (ms->used[b] & (1u << g))) corr = 1;
    }
  }
  aacdec_noise_bands(d, &pair[0], nullptr);
  if (corr) {
    aacdec_channel_t tmp_src = pair[0];
    for (int g = 0; g < 8; g++) {
      uint16_t m = 0;
      for (int b = 0; b < pair[0].ics.max_sfb; b++)
        if ((pair[0].noise_map[g] & pair[1].noise_map[g] & (1u << b)) && (ms->used[b] & (1u << g)))
          m |= (uint16_t)(1u << b);
      tmp_src.noise_map[g] = m;
    }
    aacdec_noise_bands(d, &pair[1], &tmp_src);
  } else {
    aacdec_noise_bands(d, &pair[1], nullptr);
  }
  if (pair[0].common_window) aacdec_ms_stereo(pair);
  aacdec_is_stereo(pair, pair[0].common_window);
  block_exponent(&pair[0]);
  aacdec_tns_filter(&pair[0]);
  block_exponent(&pair[1]);
  aacdec_tns_filter(&pair[1]);
}
