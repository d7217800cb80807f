// Parametric-stereo encoder: per parameter band the power of both input
// channels and their cross product over the QMF slots, the intensity
// difference (IID) and coherence (ICC) indices on the standard's coarse
// grids, and the parametric-stereo data with frequency or time delta coding.
#include <cstring>

#include "audio/aac_common/aac_ps_huff.h"
#include "aacenc_core.h"
#include "aacenc_fixed.h"
#include "aacenc_sbr.h"

namespace {

// QMF bands of parameter bands 8..19 (from band 48 up none); bands 0..7
// come from the hybrid split of QMF bands 0, 1 and 2.
constexpr int kQmfBorders[13] = {3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 48};

// Power ratio left / right (Q23) at 1, 3, 5.5, 8.5, 12, 16 and 21.5 dB and
// their reciprocals: the decisions between the IID grid's 0, 2, 4, 7, 10, 14,
// 18 and 25 dB.
constexpr int64_t kIidPos[7] = {10560687, 16737722, 29762647, 59385187, 132958430, 333983116, 1184967216};
constexpr int64_t kIidNeg[7] = {6663274, 4204200, 2364331, 1184955, 529254, 210695, 59385};

constexpr int64_t q31(double v) { return static_cast<int64_t>(v * 2147483648.0); }

// Hybrid prototypes (13 taps, symmetric): the 8-band one of QMF band 0 and
// the 2-band one (odd taps; the centre tap is 0.5) of QMF bands 1 and 2.
constexpr int64_t kG8[7] = {q31(0.00746082949812),
                            q31(0.02270420949825),
                            q31(0.04546865930473),
                            q31(0.07266113929591),
                            q31(0.09885108575264),
                            q31(0.11793710567217),
                            q31(0.125)};
constexpr int64_t kG2[3] = {q31(0.01899487526049), q31(-0.07293139167538), q31(0.30596630545168)};
// cos(m pi / 8), m = 0..4.
constexpr int64_t kCos8[5] = {q31(1.0) - 1, q31(0.92387953251129), q31(0.70710678118655),
                              q31(0.38268343236509), 0};

int64_t cos8(int m)
{
  m &= 15;
  if (m > 8)
    m = 16 - m;
  return m <= 4 ? kCos8[m] : -kCos8[8 - m];
}

int64_t sin8(int m) { return cos8(m - 4); }

int64_t mul31(int64_t a, int64_t b) { return (a * b + (1 << 30)) >> 31; }

// The hybrid filters take the QMF samples 2^4 up, for precision in weak
// bands; their products come down by as much more.
constexpr int kHybridUp = 4;

// Signed squared coherence (Q31) from which each ICC index holds.
constexpr int64_t kIcc[8] = {q31(0.9686), q31(0.7999),  q31(0.5397),  q31(0.2410),
                             q31(0.0374), q31(-0.0777), q31(-0.6217), q31(-1.0)};

int32_t bits_of(uint64_t x) { return 64 - aacenc_clz64(x); }

int64_t sat_add(int64_t a, int64_t b)
{
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return a < 0 ? INT64_MIN : INT64_MAX;
  return r;
}

int8_t iid_index(uint64_t l, uint64_t r)
{
  int32_t sh = bits_of(l > r ? l : r) - 31;
  if (sh > 0) {
    l >>= sh;
    r >>= sh;
  }
  if (l == r)
    return 0;
  uint64_t lq = l << 23;
  int8_t idx = 0;
  for (int i = 0; i < 7; i++) {
    if (lq > static_cast<uint64_t>(kIidPos[i]) * r)
      idx = static_cast<int8_t>(i + 1);
    if (lq < static_cast<uint64_t>(kIidNeg[i]) * r)
      idx = static_cast<int8_t>(-(i + 1));
  }
  return idx;
}

// Coherence index of one band: the real cross product's square with its
// sign in the low bands (where a decoder's phase is that of the real
// part), the squared magnitude of the cross product above.
int8_t icc_index(int64_t l, int64_t r, int64_t re, int64_t im, bool low)
{
  if (l <= 0 || r <= 0)
    return 0;
  int32_t sh = bits_of(static_cast<uint64_t>(l > r ? l : r)) - 31;
  if (sh > 0) {
    l >>= sh;
    r >>= sh;
    re >>= sh;
    im >>= sh;
  }
  if (l == 0 || r == 0)
    return 0;
  uint64_t den = static_cast<uint64_t>(l) * static_cast<uint64_t>(r);
  uint64_t num = static_cast<uint64_t>(re * re);
  if (!low)
    num += static_cast<uint64_t>(im * im);
  if (num > den)
    num = den;
  // den into [2^62, 2^63): the quotient keeps 31 bits.
  int32_t up = 63 - bits_of(den);
  den <<= up;
  num <<= up;
  int64_t c = static_cast<int64_t>(num / (den >> 31));
  if (c > INT32_MAX)
    c = INT32_MAX;
  if (low && re < 0)
    c = -c;
  for (int8_t i = 0; i < 7; i++)
    if (c >= kIcc[i])
      return i;
  return 7;
}

struct ps_book_t {
  const uint32_t *code;
  const uint8_t *len;
  int32_t offset;
};

const ps_book_t kIidF = {aac_ps_iid_df_code, aac_ps_iid_df_len, 14};
const ps_book_t kIidT = {aac_ps_iid_dt_code, aac_ps_iid_dt_len, 14};
const ps_book_t kIccF = {aac_ps_icc_df_code, aac_ps_icc_df_len, 7};
const ps_book_t kIccT = {aac_ps_icc_dt_code, aac_ps_icc_dt_len, 7};

int32_t code_bits(const int8_t *v, const int8_t *prev, int n, int dt, const ps_book_t *bk)
{
  int32_t bits = 0;
  for (int b = 0; b < n; b++) {
    int d = dt ? v[b] - prev[b] : v[b] - (b ? v[b - 1] : 0);
    bits += bk->len[d + bk->offset];
  }
  return bits;
}

void write_codes(aacenc_bitbuf_t *bb, const int8_t *v, const int8_t *prev, int n, int dt, const ps_book_t *bk)
{
  for (int b = 0; b < n; b++) {
    int d = dt ? v[b] - prev[b] : v[b] - (b ? v[b - 1] : 0);
    aacenc_write_bits(bb, bk->code[d + bk->offset], bk->len[d + bk->offset]);
  }
}

bool all_zero(const int8_t *v, int n)
{
  for (int b = 0; b < n; b++)
    if (v[b])
      return false;
  return true;
}

}  // namespace

namespace {

// One channel's hybrid split of this slot: eight bands of QMF band 0 paired
// by frequency distance from the band's edge (the pairs meet where the
// analysis folds negative frequencies), two halves of bands 1 and 2.
// Results are the parameter bands 0..7, as power-ready complex samples.
void hybrid_slot(int64_t (*h_re)[12], int64_t (*h_im)[12], const int64_t *re, const int64_t *im,
                 int64_t out_re[8][2], int64_t out_im[8][2])
{
  int64_t x_re[3][13], x_im[3][13];
  for (int k = 0; k < 3; k++) {
    memcpy(x_re[k], h_re[k], 12 * sizeof(int64_t));
    memcpy(x_im[k], h_im[k], 12 * sizeof(int64_t));
    x_re[k][12] = re[k] * (1 << kHybridUp);
    x_im[k][12] = im[k] * (1 << kHybridUp);
    memcpy(h_re[k], x_re[k] + 1, 12 * sizeof(int64_t));
    memcpy(h_im[k], x_im[k] + 1, 12 * sizeof(int64_t));
  }
  // X_q = sum g8[i] x[i] exp(-j pi (2q + 1)(i - 6) / 8).
  int64_t q_re[8], q_im[8];
  for (int q = 0; q < 8; q++) {
    int64_t sr = 0, si = 0;
    for (int i = 0; i < 13; i++) {
      int64_t g = kG8[i < 7 ? i : 12 - i];
      int64_t xr = mul31(x_re[0][i], g), xi = mul31(x_im[0][i], g);
      int m = (2 * q + 1) * (i - 6);
      int64_t c = cos8(m), s = sin8(m);
      sr += mul31(xr, c) + mul31(xi, s);
      si += mul31(xi, c) - mul31(xr, s);
    }
    q_re[q] = sr;
    q_im[q] = si;
  }
  for (int b = 0; b < 4; b++) {
    out_re[b][0] = q_re[b];
    out_im[b][0] = q_im[b];
    out_re[b][1] = q_re[7 - b];
    out_im[b][1] = q_im[7 - b];
  }
  for (int k = 1; k < 3; k++) {
    int64_t sr = 0, si = 0;
    for (int i = 0; i < 3; i++) {
      sr += mul31(x_re[k][2 * i + 1] + x_re[k][11 - 2 * i], kG2[i]);
      si += mul31(x_im[k][2 * i + 1] + x_im[k][11 - 2 * i], kG2[i]);
    }
    int64_t cr = x_re[k][6] >> 1, ci = x_im[k][6] >> 1;
    // The lower half of an odd QMF band lies on the filter's high side.
    int lo = k == 1 ? 1 : 0;
    int b = 4 + 2 * (k - 1);
    out_re[b + lo][0] = cr + sr;
    out_im[b + lo][0] = ci + si;
    out_re[b + 1 - lo][0] = cr - sr;
    out_im[b + 1 - lo][0] = ci - si;
    out_re[b][1] = out_im[b][1] = out_re[b + 1][1] = out_im[b + 1][1] = 0;
  }
}

// Products scaled down by 2^down (8 for QMF samples) keep full-scale
// input inside 64 bits.
void add_products(aacenc_ps_sums_t *h, int b, int64_t lr, int64_t li, int64_t rr, int64_t ri, int down)
{
  h->l[b] = sat_add(h->l[b], (lr * lr + li * li) >> down);
  h->r[b] = sat_add(h->r[b], (rr * rr + ri * ri) >> down);
  h->re[b] = sat_add(h->re[b], (lr * rr + li * ri) >> down);
  h->im[b] = sat_add(h->im[b], (li * rr - lr * ri) >> down);
}

}  // namespace

void aacenc_ps_accumulate(aacenc_ps_t *ps, int32_t slot, const int64_t *l_re, const int64_t *l_im,
                          const int64_t *r_re, const int64_t *r_im)
{
  aacenc_ps_sums_t *h = &ps->half[slot >= 16 ? 1 : 0];
  if (slot == 0 || slot == 16)
    memset(h, 0, sizeof(*h));
  for (int b = 8; b < AACENC_PS_BANDS; b++)
    for (int k = kQmfBorders[b - 8]; k < kQmfBorders[b - 7]; k++)
      add_products(h, b, l_re[k], l_im[k], r_re[k], r_im[k], 8);
  // The hybrid filters delay by 6 slots: their output belongs to the slot
  // 6 earlier, the first 6 to the last frame's second half.
  int64_t lr[8][2], li[8][2], rr[8][2], ri[8][2];
  hybrid_slot(ps->hist_re[0], ps->hist_im[0], l_re, l_im, lr, li);
  hybrid_slot(ps->hist_re[1], ps->hist_im[1], r_re, r_im, rr, ri);
  aacenc_ps_sums_t *hh = slot < 6 ? &ps->kept : &ps->half[slot < 22 ? 0 : 1];
  for (int b = 0; b < 8; b++)
    for (int j = 0; j < 2; j++)
      add_products(hh, b, lr[b][j], li[b][j], rr[b][j], ri[b][j], 8 + 2 * kHybridUp);
}

void aacenc_ps_analyse(aacenc_ps_t *ps)
{
  // The parameters describe the time around the frame's start: the last
  // frame's second half with this frame's first.
  aacenc_ps_sums_t sum;
  for (int g = 0; g < AACENC_PS_BANDS; g++) {
    sum.l[g] = sat_add(ps->kept.l[g], ps->half[0].l[g]);
    sum.r[g] = sat_add(ps->kept.r[g], ps->half[0].r[g]);
    sum.re[g] = sat_add(ps->kept.re[g], ps->half[0].re[g]);
    sum.im[g] = sat_add(ps->kept.im[g], ps->half[0].im[g]);
  }
  ps->kept = ps->half[1];
  int step = ps->band_count == 10 ? 2 : 1;
  for (int b = 0; b < ps->band_count; b++) {
    int64_t l = 0, r = 0, re = 0, im = 0;
    for (int j = 0; j < step; j++) {
      int g = b * step + j;
      l = sat_add(l, sum.l[g]);
      r = sat_add(r, sum.r[g]);
      re = sat_add(re, sum.re[g]);
      im = sat_add(im, sum.im[g]);
    }
    ps->iid[b] = iid_index(static_cast<uint64_t>(l), static_cast<uint64_t>(r));
    ps->icc[b] = icc_index(l, r, re, im, b * step < 12);
  }
}

int32_t aacenc_ps_write(aacenc_ps_t *ps, aacenc_bitbuf_t *b, int32_t header_forced)
{
  int32_t at = b->bits_written;
  int n = ps->band_count;
  aacenc_write_bits(b, 2, 2);  // extension identifier: parametric stereo
  // Indices of a frame's first data go in frequency direction: a decoder
  // has no earlier ones to add time steps to.
  bool may_dt = !header_forced && ps->frames > 0;
  int iid_dt = may_dt && code_bits(ps->iid, ps->prev_iid, n, 1, &kIidT) <
                             code_bits(ps->iid, ps->prev_iid, n, 0, &kIidF);
  int icc_dt = may_dt && code_bits(ps->icc, ps->prev_icc, n, 1, &kIccT) <
                             code_bits(ps->icc, ps->prev_icc, n, 0, &kIccF);
  int32_t iid_zero = all_zero(ps->iid, n), icc_zero = all_zero(ps->icc, n);
  bool changed = memcmp(ps->iid, ps->prev_iid, static_cast<size_t>(n)) != 0 ||
                 memcmp(ps->icc, ps->prev_icc, static_cast<size_t>(n)) != 0;
  bool header = header_forced || ps->frames == 0 || iid_zero != ps->prev_iid_zero ||
                icc_zero != ps->prev_icc_zero;
  aacenc_write_bits(b, header ? 1 : 0, 1);
  if (header) {
    uint32_t mode = ps->band_mode ? 1 : 0;
    aacenc_write_bits(b, iid_zero ? 0 : 1, 1);
    if (!iid_zero)
      aacenc_write_bits(b, mode, 3);
    aacenc_write_bits(b, icc_zero ? 0 : 1, 1);
    if (!icc_zero)
      aacenc_write_bits(b, mode, 3);
    aacenc_write_bits(b, 0, 1);  // no extension
  }
  aacenc_write_bits(b, 0, 1);  // frame class: fixed borders
  // Envelope count index 0: the decoder keeps the last parameters.
  bool send = header || changed;
  aacenc_write_bits(b, send ? 1 : 0, 2);
  if (send) {
    if (!iid_zero) {
      aacenc_write_bits(b, static_cast<uint32_t>(iid_dt), 1);
      write_codes(b, ps->iid, ps->prev_iid, n, iid_dt, iid_dt ? &kIidT : &kIidF);
    }
    if (!icc_zero) {
      aacenc_write_bits(b, static_cast<uint32_t>(icc_dt), 1);
      write_codes(b, ps->icc, ps->prev_icc, n, icc_dt, icc_dt ? &kIccT : &kIccF);
    }
  }
  memcpy(ps->prev_iid, ps->iid, static_cast<size_t>(n));
  memcpy(ps->prev_icc, ps->icc, static_cast<size_t>(n));
  ps->prev_iid_zero = iid_zero;
  ps->prev_icc_zero = icc_zero;
  ps->frames++;
  return b->bits_written - at;
}

void aacenc_ps_save_history(const aacenc_ps_t *ps, aacenc_ps_history_t *h)
{
  memcpy(h->iid, ps->prev_iid, sizeof(h->iid));
  memcpy(h->icc, ps->prev_icc, sizeof(h->icc));
  h->iid_zero = ps->prev_iid_zero;
  h->icc_zero = ps->prev_icc_zero;
  h->frames = ps->frames;
}

void aacenc_ps_restore_history(aacenc_ps_t *ps, const aacenc_ps_history_t *h)
{
  memcpy(ps->prev_iid, h->iid, sizeof(h->iid));
  memcpy(ps->prev_icc, h->icc, sizeof(h->icc));
  ps->prev_iid_zero = h->iid_zero;
  ps->prev_icc_zero = h->icc_zero;
  ps->frames = h->frames;
}
