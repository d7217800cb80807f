// Parametric-stereo encoder: per parameter band the power of both input
// channels and their cross product over the QMF slots, the intensity
// difference (IID) and coherence (ICC) indices on the standard's coarse
// grids, and the parametric-stereo data with frequency or time delta coding.
#include <cstring>

#include "audio/aac_common/aac_ps_huff.h"
#include "aacenc_core.h"
#include "aacenc_sbr.h"

namespace {

// QMF band groups: the three lowest QMF bands on their own (they carry
// parameter bands 0-3, 4-5 and 6-7), then one group per parameter band
// 8..19. Bands from 48 up are left out.
constexpr int kGroupBorders[AACENC_PS_GROUPS + 1] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 48};
constexpr int8_t kGroupOfBand[AACENC_PS_BANDS] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// Power ratio left / right (Q23) at 1, 3, 5.5, 8.5, 12, 16 and 21.5 dB and
// their reciprocals: the decisions between the IID grid's 0, 2, 4, 7, 10, 14,
// 18 and 25 dB.
constexpr int64_t kIidPos[7] = {10560687, 16737722, 29762647, 59385187, 132958430, 333983116, 1184967216};
constexpr int64_t kIidNeg[7] = {6663274, 4204200, 2364331, 1184955, 529254, 210695, 59385};

constexpr int64_t q31(double v)
{
  return (int64_t)(v * 2147483648.0);
}

// Signed squared coherence (Q31) from which each ICC index holds.
constexpr int64_t kIcc[8] = {q31(0.9686), q31(0.7999), q31(0.5397), q31(0.2410),
                             q31(0.0374), q31(-0.0777), q31(-0.6217), q31(-1.0)};

int32_t bits_of(uint64_t x)
{
  return x ? 64 - __builtin_clzll(x) : 0;
}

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
    if (lq > (uint64_t)kIidPos[i] * r)
      idx = (int8_t)(i + 1);
    if (lq < (uint64_t)kIidNeg[i] * r)
      idx = (int8_t)-(i + 1);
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
  int32_t sh = bits_of((uint64_t)(l > r ? l : r)) - 31;
  if (sh > 0) {
    l >>= sh;
    r >>= sh;
    re >>= sh;
    im >>= sh;
  }
  if (l == 0 || r == 0)
    return 0;
  uint64_t den = (uint64_t)l * (uint64_t)r;
  uint64_t num = (uint64_t)(re * re);
  if (!low)
    num += (uint64_t)(im * im);
  if (num > den)
    num = den;
  // den into [2^62, 2^63): the quotient keeps 31 bits.
  int32_t up = 63 - bits_of(den);
  den <<= up;
  num <<= up;
  int64_t c = (int64_t)(num / (den >> 31));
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

void write_codes(aacenc_bitbuf_t *bb, const int8_t *v, const int8_t *prev, int n, int dt,
                 const ps_book_t *bk)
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

void aacenc_ps_accumulate(aacenc_ps_t *ps, int32_t slot, const int64_t *l_re, const int64_t *l_im,
                          const int64_t *r_re, const int64_t *r_im)
{
  aacenc_ps_sums_t *h = &ps->half[slot >= 16 ? 1 : 0];
  if (slot == 0 || slot == 16)
    memset(h, 0, sizeof(*h));
  for (int g = 0; g < AACENC_PS_GROUPS; g++) {
    int64_t l = 0, r = 0, re = 0, im = 0;
    for (int k = kGroupBorders[g]; k < kGroupBorders[g + 1]; k++) {
      // Products scaled down by 2^8 keep full-scale input inside 64 bits.
      l += (l_re[k] * l_re[k] + l_im[k] * l_im[k]) >> 8;
      r += (r_re[k] * r_re[k] + r_im[k] * r_im[k]) >> 8;
      re += (l_re[k] * r_re[k] + l_im[k] * r_im[k]) >> 8;
      im += (l_im[k] * r_re[k] - l_re[k] * r_im[k]) >> 8;
    }
    h->l[g] = sat_add(h->l[g], l);
    h->r[g] = sat_add(h->r[g], r);
    h->re[g] = sat_add(h->re[g], re);
    h->im[g] = sat_add(h->im[g], im);
  }
}

void aacenc_ps_analyse(aacenc_ps_t *ps)
{
  // The parameters describe the time around the frame's start: the last
  // frame's second half with this frame's first.
  aacenc_ps_sums_t sum;
  for (int g = 0; g < AACENC_PS_GROUPS; g++) {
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
      int g = kGroupOfBand[b * step + j];
      l = sat_add(l, sum.l[g]);
      r = sat_add(r, sum.r[g]);
      re = sat_add(re, sum.re[g]);
      im = sat_add(im, sum.im[g]);
    }
    ps->iid[b] = iid_index((uint64_t)l, (uint64_t)r);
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
  bool changed = memcmp(ps->iid, ps->prev_iid, (size_t)n) != 0 ||
                 memcmp(ps->icc, ps->prev_icc, (size_t)n) != 0;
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
      aacenc_write_bits(b, (uint32_t)iid_dt, 1);
      write_codes(b, ps->iid, ps->prev_iid, n, iid_dt, iid_dt ? &kIidT : &kIidF);
    }
    if (!icc_zero) {
      aacenc_write_bits(b, (uint32_t)icc_dt, 1);
      write_codes(b, ps->icc, ps->prev_icc, n, icc_dt, icc_dt ? &kIccT : &kIccF);
    }
  }
  memcpy(ps->prev_iid, ps->iid, (size_t)n);
  memcpy(ps->prev_icc, ps->icc, (size_t)n);
  ps->prev_iid_zero = iid_zero;
  ps->prev_icc_zero = icc_zero;
  ps->frames++;
  return b->bits_written - at;
}
