// AC-3 encoder window, fold and forward transform: the 512-point MDCT of a
// long block, or the two 256-point transforms of a switched block, computed
// as a DCT-IV of the folded samples through a complex FFT of a quarter of
// the transform length.
//
// Folding: with z the windowed 512 samples (previous block, then current),
// the overlap o[n] = z[n] - z[255 - n] and the current fold
// q[j] = z[256 + j] + z[511 - j] (n, j < 128) give the DCT-IV input
// (-q reversed, o) of a long block; a switched block transforms o and
// -q reversed separately.
#include "audio/ac3_bitalloc/ac3_window.h"
#include "audio/codec_common/codec_const_math.h"
#include "audio/codec_common/codec_fft.h"
#include "audio/codec_common/codec_fixed.h"
#include "ac3enc_internal.h"

namespace {

using codec_cm::PI;

struct tables_t {
  int32_t pre_c[2][128], pre_s[2][128];    // cos, sin (pi (4n + 1) / 4M); M 256, 128
  int32_t post_c[2][128], post_s[2][128];  // cos, sin (pi k / M)
};

constexpr tables_t make_tables()
{
  tables_t t{};
  for (int v = 0; v < 2; v++) {
    int m = v == 0 ? 256 : 128;
    for (int n = 0; n < m / 2; n++) {
      t.pre_c[v][n] = codec_cm::to_fixed(codec_cm::cos(PI * (4 * n + 1) / (4.0 * m)), 31);
      t.pre_s[v][n] = codec_cm::to_fixed(codec_cm::sin(PI * (4 * n + 1) / (4.0 * m)), 31);
      t.post_c[v][n] = codec_cm::to_fixed(codec_cm::cos(PI * n / m), 31);
      t.post_s[v][n] = codec_cm::to_fixed(codec_cm::sin(PI * n / m), 31);
    }
  }
  return t;
}
constexpr tables_t tab = make_tables();

// (a + ib)(c - is), each part in Q31, saturated.
void rot(int32_t a, int32_t b, int32_t c, int32_t s, int32_t *re, int32_t *im)
{
  *re = codec_sat32((int64_t(a) * c + int64_t(b) * s) >> 31);
  *im = codec_sat32((int64_t(b) * c - int64_t(a) * s) >> 31);
}

// The same without saturation, for parts whose magnitude stays below 2^31.
void rot_plain(int32_t a, int32_t b, int32_t c, int32_t s, int32_t *re, int32_t *im)
{
  *re = int32_t((int64_t(a) * c + int64_t(b) * s) >> 31);
  *im = int32_t((int64_t(b) * c - int64_t(a) * s) >> 31);
}

// Whether every value is below 2^30 in magnitude (n a multiple of 4).
bool below_2_30(const int32_t *x, int n)
{
  uint32_t m = 0;
  for (int i = 0; i < n; i += 4)
    m |= uint32_t(x[i] ^ (x[i] >> 31)) | uint32_t(x[i + 1] ^ (x[i + 1] >> 31)) |
         uint32_t(x[i + 2] ^ (x[i + 2] >> 31)) | uint32_t(x[i + 3] ^ (x[i + 3] >> 31));
  return m < (1u << 30);
}

// The FFT of pre-rotated values already in bit-reversed order; `mag` is the
// OR of their parts' magnitudes. Parts below 2^30 keep every magnitude below
// 2^31: the plain form; otherwise the saturating one.
void fft_rotated(int32_t *re, int32_t *im, int n, uint32_t mag)
{
  if (mag >> 30)
    codec_fft<-1, true>(re, im, n);
  else
    codec_fft<-1, false>(re, im, n);
}

inline uint32_t part_mag(int32_t re, int32_t im)
{
  return uint32_t(re ^ (re >> 31)) | uint32_t(im ^ (im >> 31));
}

// The DCT-IV's rotations, FFT and output; Plain when no step can saturate.
template <bool Plain>
void dct4_neg_run(const int32_t *u, int m, int32_t *re, int32_t *im, int32_t *out, int stride)
{
  int v = m == 256 ? 0 : 1;
  int h = m / 2, bits = m == 256 ? 7 : 6;
  uint32_t mag = 0;
  for (int n = 0; n < h; n++) {
    int32_t a, b;
    if constexpr (Plain)
      rot_plain(u[2 * n], u[m - 1 - 2 * n], tab.pre_c[v][n], tab.pre_s[v][n], &a, &b);
    else
      rot(u[2 * n], u[m - 1 - 2 * n], tab.pre_c[v][n], tab.pre_s[v][n], &a, &b);
    mag |= part_mag(a, b);
    int r = codec_fft_bitrev(n, bits);
    re[r] = a;
    im[r] = b;
  }
  fft_rotated(re, im, h, mag);
  for (int k = 0; k < h; k++) {
    int32_t cr, ci;
    if constexpr (Plain) {
      rot_plain(re[k], im[k], tab.post_c[v][k], tab.post_s[v][k], &cr, &ci);
      out[stride * (2 * k)] = -cr;
    } else {
      rot(re[k], im[k], tab.post_c[v][k], tab.post_s[v][k], &cr, &ci);
      out[stride * (2 * k)] = codec_sub_sat(0, cr);
    }
    out[stride * (m - 1 - 2 * k)] = ci;
  }
}

// DCT-IV of m values (256 or 128) scaled by 2 / m, negated, into out at
// the given stride. The pre-rotation writes each value to its bit-reversed
// place. Input below 2^30 keeps every rotated value and the transform's
// output below 2^31 in magnitude: no step can saturate, and none is asked to.
void dct4_neg(const int32_t *u, int m, int32_t *re, int32_t *im, int32_t *out, int stride)
{
  if (below_2_30(u, m))
    dct4_neg_run<true>(u, m, re, im, out, stride);
  else
    dct4_neg_run<false>(u, m, re, im, out, stride);
}

}  // namespace

namespace {

// The window holds no -1.0, so its Q31 products cannot overflow and need no
// saturation.
constexpr bool window_has_no_minus_one()
{
  for (int32_t v : ac3_window)
    if (v == INT32_MIN)
      return false;
  return true;
}
static_assert(window_has_no_minus_one(), "the window holds -1.0");
inline int32_t wmul(int32_t a, int32_t w) { return int32_t((int64_t(a) * w) >> 31); }

}  // namespace

void ac3enc_window(int blk, int ch)
{
  ac3enc_state_t &s = ac3enc_st;
  const int32_t *w = ac3_window.data();
  const int32_t *y = s.scratch;
  int32_t *o = s.overlap + 128 * ch;
  int32_t *u = s.work;  // u[0..127] = -q reversed, u[128..255] = o
  if (below_2_30(y, 256)) {
    // Each windowed sample is then below 2^30: their sums fit.
    for (int j = 0; j < 128; j++) {
      u[127 - j] = -(wmul(y[j], w[255 - j]) + wmul(y[255 - j], w[j]));
      u[128 + j] = o[j];
    }
    for (int n = 0; n < 128; n++)
      o[n] = wmul(y[n], w[n]) - wmul(y[255 - n], w[255 - n]);
    (void)blk;
    return;
  }
  for (int j = 0; j < 128; j++) {
    int32_t q = codec_add_sat(wmul(y[j], w[255 - j]), wmul(y[255 - j], w[j]));
    u[127 - j] = codec_sub_sat(0, q);
    u[128 + j] = o[j];
  }
  for (int n = 0; n < 128; n++)
    o[n] = codec_sub_sat(wmul(y[n], w[n]), wmul(y[255 - n], w[255 - n]));
  (void)blk;
}

void ac3enc_mdct(int blk, int ch)
{
  ac3enc_state_t &s = ac3enc_st;
  int32_t *u = s.work;
  int32_t *re = s.work + 256, *im = s.work + 384;
  int32_t *x = s.coefs + (blk * AC3ENC_MAXCH + ch) * 256;
  if (!s.bc[blk][ch].blksw) {
    dct4_neg(u, 256, re, im, x, 1);
  } else {
    dct4_neg(u + 128, 128, re, im, x, 2);
    dct4_neg(u, 128, re, im, x + 1, 2);
  }
}
