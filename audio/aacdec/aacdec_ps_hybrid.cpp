// Parametric-stereo hybrid filterbank: QMF subband 0 split into 8 bands
// (merged to 6), subbands 1 and 2 into 2 each; synthesis sums them back.
#include <cstring>
#include "aacdec_sbr.h"
#include "aacdec_tables.h"

namespace {

inline int32_t sat32(int64_t v)
{
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
inline int32_t shr(int32_t v, int s)
{
  return s >= 0 ? (s > 31 ? (v < 0 ? -1 : 0) : v >> s)
                : sat32(static_cast<int64_t>(v) << (-s > 31 ? 31 : -s));
}

}  // namespace

int aacdec_ps_hybrid_init(aacdec_ps_hybrid_t **state, uint8_t **run)
{
  uintptr_t p = (reinterpret_cast<uintptr_t>(*run) + 3) & ~static_cast<uintptr_t>(3);
  aacdec_ps_hybrid_t *st = reinterpret_cast<aacdec_ps_hybrid_t *>(p);
  memset(st, 0, sizeof *st);
  st->proto = aacdec_ps_g8;
  st->delay_len = 12;
  *state = st;
  *run = reinterpret_cast<uint8_t *>(p + sizeof *st);
  return 0;
}

namespace {

// Work buffer: the 12 delayed samples, oldest first, then the new one.
void push(aacdec_ps_hybrid_t *st, int band, int32_t re, int32_t im, int shift)
{
  memcpy(st->work_re, st->delay_re[band], 12 * sizeof(int32_t));
  memcpy(st->work_im, st->delay_im[band], 12 * sizeof(int32_t));
  st->work_re[12] = shr(re, shift);
  st->work_im[12] = shr(im, shift);
  memcpy(st->delay_re[band], st->work_re + 1, 12 * sizeof(int32_t));
  memcpy(st->delay_im[band], st->work_im + 1, 12 * sizeof(int32_t));
}

}  // namespace

// X_k = sum g8[q] x[q] exp(-j 2 pi / 8 (k + 1/2)(q - 6)), k = 0..7: taps q and
// q + 8 share the phase of the 8-point transform; each tap is first turned
// by exp(-j pi (q - 6) / 8), then one 8-point FFT gives the eight bands.
void aacdec_ps_hybrid_filter8(const int32_t *buf_re, const int32_t *buf_im, int32_t *out_re, int32_t *out_im)
{
  int64_t ur[8] = {}, ui[8] = {};
  for (int q = 0; q < 13; q++) {
    int64_t xr = (static_cast<int64_t>(buf_re[q]) * aacdec_ps_g8[q]) >> 31;
    int64_t xi = (static_cast<int64_t>(buf_im[q]) * aacdec_ps_g8[q]) >> 31;
    int m = (q - 6 + 16) & 15;  // angle m pi / 8
    int64_t c = aacdec_ps_rot[2 * m], s = aacdec_ps_rot[2 * m + 1];
    int p = (q - 6 + 8) & 7;
    ur[p] += (xr * c + xi * s) >> 31;
    ui[p] += (xi * c - xr * s) >> 31;
  }
  // The forward transform through the saturating (exp(+j)) one: conjugate in and out.
  int32_t z[16];
  for (int p = 0; p < 8; p++) {
    z[2 * p] = sat32(ur[p]);
    z[2 * p + 1] = sat32(-ui[p]);
  }
  aacdec_cfft(z, 8, 0, 0);
  for (int k = 0; k < 8; k++) {
    out_re[k] = z[2 * k];
    out_im[k] = z[2 * k + 1] == INT32_MIN ? INT32_MAX : -z[2 * k + 1];
  }
}

void aacdec_ps_hybrid_band0(const int32_t *re, const int32_t *im, int32_t *out_re, int32_t *out_im,
                            aacdec_ps_hybrid_t *st, int shift)
{
  push(st, 0, re[0], im[0], shift);
  aacdec_ps_hybrid_filter8(st->work_re, st->work_im, st->out_re, st->out_im);
  static const int8_t a[6] = {0, 1, 2, 3, 6, 7}, b[6] = {-1, -1, 5, 4, -1, -1};
  for (int i = 0; i < 6; i++) {
    int64_t r = st->out_re[a[i]], m = st->out_im[a[i]];
    if (b[i] >= 0) {
      r += st->out_re[b[i]];
      m += st->out_im[b[i]];
    }
    out_re[i] = sat32(r);
    out_im[i] = sat32(m);
  }
}

namespace {

// Two bands: the centre tap (0.5) and the six odd taps, summed and differenced.
void filter2(const int32_t *x, int32_t *lo, int32_t *hi)
{
  int32_t c = x[6] >> 1;
  int64_t s = 0;
  for (int i = 0; i < 6; i++)
    s += (static_cast<int64_t>(aacdec_ps_g2[i]) * x[2 * i + 1]) >> 32;
  int32_t s2 = sat32(2 * s);
  *lo = sat32(static_cast<int64_t>(c) + s2);
  *hi = sat32(static_cast<int64_t>(c) - s2);
}

}  // namespace

void aacdec_ps_hybrid_analysis(const int32_t *re, const int32_t *im, int32_t *out_re, int32_t *out_im,
                               aacdec_ps_hybrid_t *st, int shift)
{
  aacdec_ps_hybrid_band0(re, im, out_re, out_im, st, shift);
  for (int band = 1; band < 3; band++) {
    push(st, band, re[band], im[band], shift);
    int o = 6 + 2 * (band - 1);
    filter2(st->work_re, &out_re[o], &out_re[o + 1]);
    filter2(st->work_im, &out_im[o], &out_im[o + 1]);
  }
}

void aacdec_ps_hybrid_synthesis(const int32_t *h_re, const int32_t *h_im, int32_t *q_re, int32_t *q_im,
                                const int8_t *resolution)
{
  int k = 0;
  for (int band = 0; band < 3; band++) {
    int n = resolution[band] < 6 ? resolution[band] : 6;
    int32_t r = 0, m = 0;
    for (int i = 0; i < n && k < 10; i++, k++) {
      r = sat32(static_cast<int64_t>(r) + h_re[k]);
      m = sat32(static_cast<int64_t>(m) + h_im[k]);
    }
    q_re[band] = r;
    q_im[band] = m;
  }
}
