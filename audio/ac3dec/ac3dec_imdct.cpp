// AC-3 inverse transform (512-point, or two 256-point for switched blocks)
// into the folded form T, accumulation of channels into the outputs, and
// windowing with overlap into 256 PCM samples.
#include "audio/ac3_bitalloc/ac3_window.h"
#include "audio/codec_common/codec_const_math.h"
#include "audio/codec_common/codec_fft.h"
#include "ac3dec_internal.h"

namespace {

using codec_cm::PI;

struct tables_t {
  int32_t c1[128], s1[128];  // -cos, -sin (2 pi (8k + 1) / 4096)
  int32_t c2[64], s2[64];    // -cos, -sin (2 pi (8k + 1) / 2048)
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

// Half a Q31 product: the upper word alone, no shift.
int32_t hmul(int32_t a, int32_t b) { return codec_mulhi(a, b); }

}  // namespace

void ac3dec_imdct_long(int32_t *x)
{
  int32_t re[128], im[128];
  for (int k = 0; k < 128; k++) {
    // Half of the rotated pair, from the products' upper words.
    int32_t a = x[255 - 2 * k], b = x[2 * k];
    int r = tab.rev128[k];
    re[r] = hmul(a, tab.c1[k]) - hmul(b, tab.s1[k]);
    im[r] = hmul(b, tab.c1[k]) + hmul(a, tab.s1[k]);
  }
  // The pre-rotated values are below 2^30.5 in magnitude.
  codec_fft<1, false>(re, im, 128);
  // y = the post-rotated value carries 1/256 of its value, and its upper
  // words half of that; T = y / 4. The first half of y gives x[n] and
  // x[192 + n], the second x[n] and x[64 + n].
  auto yr = [&](int n) { return hmul(re[n], tab.c1[n]) - hmul(im[n], tab.s1[n]); };
  auto yi = [&](int n) { return hmul(im[n], tab.c1[n]) + hmul(re[n], tab.s1[n]); };
  for (int n = 0; n < 64; n++) {
    x[n] = codec_shl_sat(yr(n), 7);
    x[192 + n] = codec_shl_sat(yi(n), 7);
  }
  for (int n = 64; n < 128; n++) {
    x[n] = codec_shl_sat(yi(n), 7);
    x[64 + n] = codec_shl_sat(yr(n), 7);
  }
}

void ac3dec_imdct_short(int32_t *x)
{
  int32_t yr[2][64], yi[2][64];
  for (int h = 0; h < 2; h++) {
    int32_t re[64], im[64];
    for (int k = 0; k < 64; k++) {
      // X1[k] = X[2k], X2[k] = X[2k + 1]
      int32_t a = x[2 * (127 - 2 * k) + h], b = x[2 * (2 * k) + h];
      int r = tab.rev64[k];
      re[r] = hmul(a, tab.c2[k]) - hmul(b, tab.s2[k]);
      im[r] = hmul(b, tab.c2[k]) + hmul(a, tab.s2[k]);
    }
    codec_fft<1, false>(re, im, 64);
    for (int n = 0; n < 64; n++) {
      yr[h][n] = hmul(re[n], tab.c2[n]) - hmul(im[n], tab.s2[n]);
      yi[h][n] = hmul(im[n], tab.c2[n]) + hmul(re[n], tab.s2[n]);
    }
  }
  for (int k = 0; k < 64; k++) {
    x[64 + k] = codec_shl_sat(yi[0][k], 6);
    x[63 - k] = codec_shl_sat(yr[0][63 - k], 6);
    x[128 + k] = codec_shl_sat(yr[1][k], 6);
    x[255 - k] = codec_shl_sat(yi[1][63 - k], 6);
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
    // Only -1.0 x -1.0 saturates: without a coefficient of -1.0 the
    // products are plain.
    auto prod = [](int32_t c, int32_t v) { return int32_t((int64_t(c) * v) >> 31); };
    if (!s->written[o]) {
      if (c != INT32_MIN)
        for (int i = 0; i < 256; i++)
          a[i] = prod(c, t[i]);
      else
        for (int i = 0; i < 256; i++)
          a[i] = mul(c, t[i]);
      s->written[o] = 1;
    } else {
      if (c != INT32_MIN)
        for (int i = 0; i < 256; i++)
          a[i] = codec_add_sat(a[i], prod(c, t[i]));
      else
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
  // Each upper word is within [-2^30, 2^30); the two window values of a sum
  // are a power-complementary pair (their squares add to one), so the sum
  // stays within (-2^31, 2^31) and is formed in 32 bits.
  auto h = [](int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); };
  auto fin = [](int32_t v) { return codec_shl_sat(v, 4); };
  for (int k = 0; k < 64; k++) {
    out[2 * k] = fin(-(h(D[k], w[255 - 2 * k]) + h(A[64 + k], w[2 * k])));
    out[255 - 2 * k] = fin(h(A[64 + k], w[255 - 2 * k]) - h(D[k], w[2 * k]));
    out[2 * k + 1] = fin(h(D[127 - k], w[254 - 2 * k]) + h(A[63 - k], w[2 * k + 1]));
    out[254 - 2 * k] = fin(h(D[127 - k], w[2 * k + 1]) - h(A[63 - k], w[254 - 2 * k]));
  }
}
