// AC-3 inverse transform (512-point, or two 256-point for switched blocks)
// into the folded form T, accumulation of channels into the outputs, and
// windowing with overlap into 256 PCM samples.
#include "audio/ac3_bitalloc/ac3_window.h"
#include "audio/codec_common/codec_const_math.h"
#include "ac3dec_internal.h"

namespace {

using codec_cm::PI;

struct tables_t {
  int32_t c1[128], s1[128];  // -cos, -sin (2 pi (8k + 1) / 4096)
  int32_t c2[64], s2[64];    // -cos, -sin (2 pi (8k + 1) / 2048)
  int32_t wc[64], ws[64];    // cos, sin (2 pi m / 128)
  uint8_t rev128[128], rev64[64];
};

constexpr tables_t make_tables()
{
  tables_t t{};
  for (int k = 0; k < 128; k++) {
    t.c1[k] = codec_cm::to_fixed(-codec_cm::cos(2 * PI * (8 * k + 1) / 4096), 31);
    t.s1[k] = codec_cm::to_fixed(-codec_cm::sin(2 * PI * (8 * k + 1) / 4096), 31);
  }
  for (int k = 0; k < 64; k++) {
    t.c2[k] = codec_cm::to_fixed(-codec_cm::cos(2 * PI * (8 * k + 1) / 2048), 31);
    t.s2[k] = codec_cm::to_fixed(-codec_cm::sin(2 * PI * (8 * k + 1) / 2048), 31);
    t.wc[k] = codec_cm::to_fixed(codec_cm::cos(2 * PI * k / 128), 31);
    t.ws[k] = codec_cm::to_fixed(codec_cm::sin(2 * PI * k / 128), 31);
  }
  for (int i = 0; i < 128; i++) {
    int r = 0;
    for (int b = 0; b < 7; b++)
      r |= ((i >> b) & 1) << (6 - b);
    t.rev128[i] = uint8_t(r);
  }
  for (int i = 0; i < 64; i++) {
    int r = 0;
    for (int b = 0; b < 6; b++)
      r |= ((i >> b) & 1) << (5 - b);
    t.rev64[i] = uint8_t(r);
  }
  return t;
}
constexpr tables_t tab = make_tables();

int32_t mul(int32_t a, int32_t b) { return codec_mul_q31(a, b); }

// No entry of the transform's tables is -1.0, so a Q31 product with one of
// them cannot overflow and needs no saturation.
constexpr bool no_minus_one(const tables_t &t)
{
  for (int k = 0; k < 128; k++)
    if (t.c1[k] == INT32_MIN || t.s1[k] == INT32_MIN)
      return false;
  for (int k = 0; k < 64; k++)
    if (t.c2[k] == INT32_MIN || t.s2[k] == INT32_MIN || t.wc[k] == INT32_MIN || t.ws[k] == INT32_MIN)
      return false;
  return true;
}
static_assert(no_minus_one(tab), "a transform table holds -1.0");
int32_t tmul(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 31); }

// exp(j 2 pi m / 128) for m = 0..95 (the radix-4 stages' three twiddles).
inline void twiddle(int m, int32_t &c, int32_t &s)
{
  if (m < 64) {
    c = tab.wc[m];
    s = tab.ws[m];
  } else {
    c = -tab.wc[m - 64];
    s = -tab.ws[m - 64];
  }
}

// One radix-4 stage over groups of len = 4M points: the four quarters of a
// group hold (in bit-reversed order) the transforms Y0, Y2, Y1, Y3 of the
// samples 4r, 4r + 2, 4r + 1, 4r + 3; X[k + mM] = sum_q w^(qk) Y_q[k] j^(qm).
// Each value is taken a quarter down first: the stage divides by 4.
void radix4(int32_t *re, int32_t *im, int n, int len)
{
  const int M = len / 4, tstep = 128 / len;
  for (int g = 0; g < n; g += len) {
    for (int k = 0; k < M; k++) {
      int i0 = g + k, i2 = i0 + M, i1 = i2 + M, i3 = i1 + M;
      int32_t a0r = re[i0] >> 2, a0i = im[i0] >> 2, a1r, a1i, a2r, a2i, a3r, a3i;
      if (k == 0) {
        a1r = re[i1] >> 2;
        a1i = im[i1] >> 2;
        a2r = re[i2] >> 2;
        a2i = im[i2] >> 2;
        a3r = re[i3] >> 2;
        a3i = im[i3] >> 2;
      } else {
        int32_t c, s;
        twiddle(k * tstep, c, s);
        a1r = (tmul(re[i1], c) - tmul(im[i1], s)) >> 2;
        a1i = (tmul(im[i1], c) + tmul(re[i1], s)) >> 2;
        twiddle(2 * k * tstep, c, s);
        a2r = (tmul(re[i2], c) - tmul(im[i2], s)) >> 2;
        a2i = (tmul(im[i2], c) + tmul(re[i2], s)) >> 2;
        twiddle(3 * k * tstep, c, s);
        a3r = (tmul(re[i3], c) - tmul(im[i3], s)) >> 2;
        a3i = (tmul(im[i3], c) + tmul(re[i3], s)) >> 2;
      }
      int32_t s02r = a0r + a2r, s02i = a0i + a2i, d02r = a0r - a2r, d02i = a0i - a2i;
      int32_t s13r = a1r + a3r, s13i = a1i + a3i, d13r = a1r - a3r, d13i = a1i - a3i;
      // Outputs k, k + M, k + 2M, k + 3M at the group's quarters in order;
      // j (d13) = -d13i + j d13r.
      re[i0] = s02r + s13r;
      im[i0] = s02i + s13i;
      re[i2] = d02r - d13i;
      im[i2] = d02i + d13r;
      re[i1] = s02r - s13r;
      im[i1] = s02i - s13i;
      re[i3] = d02r + d13i;
      im[i3] = d02i - d13r;
    }
  }
}

// In-place inverse complex FFT of n (64 or 128) points, input in
// bit-reversed order, dividing by n: a halving radix-2 stage when n is 128,
// then radix-4 stages, each dividing by 4.
void fft(int32_t *re, int32_t *im, int n)
{
  int len = 4;
  if (n == 128) {
    // The twiddle is 1 (2^31 - 1 in the table), b less one when positive.
    for (int a = 0; a < n; a += 2) {
      int32_t tr = (re[a + 1] - (re[a + 1] > 0)) >> 1;
      int32_t ti = (im[a + 1] - (im[a + 1] > 0)) >> 1;
      int32_t ar = re[a] >> 1, ai = im[a] >> 1;
      re[a] = ar + tr;
      im[a] = ai + ti;
      re[a + 1] = ar - tr;
      im[a + 1] = ai - ti;
    }
    len = 8;
  }
  for (; len <= n; len *= 4)
    radix4(re, im, n, len);
}

}  // namespace

void ac3dec_imdct_long(int32_t *x)
{
  int32_t re[128], im[128];
  for (int k = 0; k < 128; k++) {
    int32_t a = x[255 - 2 * k] >> 1, b = x[2 * k] >> 1;
    int r = tab.rev128[k];
    re[r] = tmul(a, tab.c1[k]) - tmul(b, tab.s1[k]);
    im[r] = tmul(b, tab.c1[k]) + tmul(a, tab.s1[k]);
  }
  fft(re, im, 128);
  int32_t yr[128], yi[128];
  for (int n = 0; n < 128; n++) {
    yr[n] = tmul(re[n], tab.c1[n]) - tmul(im[n], tab.s1[n]);
    yi[n] = tmul(im[n], tab.c1[n]) + tmul(re[n], tab.s1[n]);
  }
  // y carries 1/256 of its value; T = y / 4.
  for (int k = 0; k < 64; k++) {
    x[64 + k] = codec_shl_sat(yi[64 + k], 6);
    x[63 - k] = codec_shl_sat(yr[63 - k], 6);
    x[128 + k] = codec_shl_sat(yr[64 + k], 6);
    x[255 - k] = codec_shl_sat(yi[63 - k], 6);
  }
}

void ac3dec_imdct_short(int32_t *x)
{
  int32_t yr[2][64], yi[2][64];
  for (int h = 0; h < 2; h++) {
    int32_t re[64], im[64];
    for (int k = 0; k < 64; k++) {
      // X1[k] = X[2k], X2[k] = X[2k + 1]
      int32_t a = x[2 * (127 - 2 * k) + h] >> 1, b = x[2 * (2 * k) + h] >> 1;
      int r = tab.rev64[k];
      re[r] = tmul(a, tab.c2[k]) - tmul(b, tab.s2[k]);
      im[r] = tmul(b, tab.c2[k]) + tmul(a, tab.s2[k]);
    }
    fft(re, im, 64);
    for (int n = 0; n < 64; n++) {
      yr[h][n] = tmul(re[n], tab.c2[n]) - tmul(im[n], tab.s2[n]);
      yi[h][n] = tmul(im[n], tab.c2[n]) + tmul(re[n], tab.s2[n]);
    }
  }
  for (int k = 0; k < 64; k++) {
    x[64 + k] = codec_shl_sat(yi[0][k], 5);
    x[63 - k] = codec_shl_sat(yr[0][63 - k], 5);
    x[128 + k] = codec_shl_sat(yr[1][k], 5);
    x[255 - k] = codec_shl_sat(yi[1][63 - k], 5);
  }
}

void ac3dec_accumulate(const int32_t *t, int ch)
{
  ac3dec_state_t *s = &ac3dec_st;
  int in = ac3dec_position(s->acmod, ch);
  for (int o = 0; o < s->nout; o++) {
    int c = s->matrix[ac3dec_position(s->outmode, o)][in];
    if (o >= ac3dec_front_count(s->outmode) + ac3dec_rear_count(s->outmode))
      c = s->matrix[AC3_POS_LFE][in];
    if (!c)
      continue;
    int32_t *a = s->accum[o];
    if (!s->written[o]) {
      for (int i = 0; i < 256; i++)
        a[i] = mul(c, t[i]);
      s->written[o] = 1;
    } else {
      for (int i = 0; i < 256; i++)
        a[i] = codec_add_sat(a[i], mul(c, t[i]));
    }
  }
}

void ac3dec_zero_unwritten()
{
  ac3dec_state_t *s = &ac3dec_st;
  for (int o = 0; o < s->nout; o++)
    if (!s->written[o])
      for (int i = 0; i < 256; i++)
        s->accum[o][i] = 0;
}

void ac3dec_window_overlap(int o)
{
  ac3dec_state_t *s = &ac3dec_st;
  const int32_t *A = s->accum[o];
  const int32_t *D = s->delay[o];
  const int32_t *w = ac3_window.data();
  int pos = o < ac3dec_front_count(s->outmode) + ac3dec_rear_count(s->outmode)
                ? ac3dec_position(s->outmode, o)
                : AC3_POS_LFE;
  int32_t *out = s->req->out[pos];
  auto h = [](int32_t a, int32_t b) { return int64_t((int64_t(a) * b) >> 32); };
  auto fin = [](int64_t v) { return codec_sat32(v * 16); };
  for (int k = 0; k < 64; k++) {
    out[2 * k] = fin(-(h(D[k], w[255 - 2 * k]) + h(A[64 + k], w[2 * k])));
    out[255 - 2 * k] = fin(h(A[64 + k], w[255 - 2 * k]) - h(D[k], w[2 * k]));
    out[2 * k + 1] = fin(h(D[127 - k], w[254 - 2 * k]) + h(A[63 - k], w[2 * k + 1]));
    out[254 - 2 * k] = fin(h(D[127 - k], w[2 * k + 1]) - h(A[63 - k], w[254 - 2 * k]));
  }
}
