// SBR signal path of one channel and frame: QMF analysis of the core
// output, HF generation from the low band with the covariance-method
// predictor and chirp factors, HF adjustment to the transmitted envelopes
// (gains, limiter, boost, smoothing, noise and sinusoids), QMF synthesis at
// twice the core rate. QMF values are kept at 2^9 per step of 16-bit PCM;
// energies, gains and levels are pseudo-floats in 16-bit PCM units.
#include <cstring>
#include <type_traits>
#include "audio/codec_common/codec_fft.h"
#include "aacdec_sbr.h"
#include "aacdec_sbr_dec.h"

namespace {

inline int32_t sat32(int64_t v)
{
  // In range when the upper word is the sign of the lower one.
  int32_t lo = static_cast<int32_t>(v);
  if (static_cast<int32_t>(v >> 32) == (lo >> 31))
    return lo;
  return v < 0 ? INT32_MIN : INT32_MAX;
}
// The 64-bit product of two 32-bit values (one multiply on a 32-bit machine).
inline int64_t mul(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }
// The upper word of the product (one multiply on a 32-bit machine). The
// windowing sums them in 32 bits: the magnitudes of the prototype's taps of
// one output sum to below 2 (in Q31), so for any values of the delay lines
// the sum stays below 2^31.
inline int32_t mulhi(int32_t a, int32_t b) { return static_cast<int32_t>(mul(a, b) >> 32); }
// A block's values shifted right by s, or left by -s with saturation:
// body(u) runs with u(x) the shifted x, the choice of the shift's
// direction made once for the block.
struct right_shift_t {
  int s;
  int32_t operator()(int32_t x) const { return x >> s; }
};
struct left_shift_sat_t {
  int s;
  int32_t lim;
  int32_t operator()(int32_t x) const
  {
    return x > lim ? INT32_MAX : x < ~lim ? INT32_MIN : static_cast<int32_t>(static_cast<uint32_t>(x) << s);
  }
};
template <typename Body>
inline void with_unshift(int s, Body body)
{
  if (s >= 0)
    body(right_shift_t{s});
  else
    body(left_shift_sat_t{-s, INT32_MAX >> -s});
}
inline int32_t cos512(int j) { return aacdec_sbr_cos512[j & 511]; }
inline int32_t sin512(int j) { return aacdec_sbr_cos512[(j - 128) & 511]; }
// The same values where the index's range is known, so that the banks'
// loops step through the table: cos at |j| < 512 (the table is even,
// entry 512 - j equals entry j) and sin at 0 <= j < 128 (the cosine 384 on).
inline int32_t cos_near(int j) { return aacdec_sbr_cos512[j < 0 ? -j : j]; }
inline int32_t sin_low(int j) { return aacdec_sbr_cos512[384 + j]; }

const int kInShift = 6;  // core samples (2^15 per PCM step) to QMF scale (2^9)
const int kQmfBits = 9;  // QMF values per PCM step, as a power of two
// The 64-band synthesis line holds its values this many bits above the QMF
// scale (8 times full scale fit), for the precision of its windowing.
const int kLineBits = 4;

// x multiplied by a pseudo-float, saturating.
inline int32_t scale(int32_t x, aacdec_sbr_pf_t g, int extra)
{
  if (!g.m || !x)
    return 0;
  int sh = -(g.e + extra);
  if (sh >= 32 && sh < 63)
    return mulhi(x, g.m) >> (sh - 32);  // the same floor, from the upper word
  int64_t p = static_cast<int64_t>(x) * g.m;
  if (sh >= 63)
    return 0;
  if (sh >= 0)
    return sat32(p >> sh);
  if (sh < -32)
    return x > 0 ? INT32_MAX : INT32_MIN;
  return sat32(p > (INT64_MAX >> -sh) ? INT64_MAX : p < (INT64_MIN >> -sh) ? INT64_MIN : p << -sh);
}

// |n / d| < 4 as a Q29 value in *q; 0 when d is 0 or the ratio is too large.
int div_q29(int64_t n, int64_t d, int32_t *q)
{
  *q = 0;
  if (d == 0)
    return 0;
  int neg = (n < 0) != (d < 0);
  uint64_t un = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  uint64_t ud = d < 0 ? static_cast<uint64_t>(-(d + 1)) + 1 : static_cast<uint64_t>(d);
  while (ud >= (1ull << 31)) {
    ud >>= 1;
    un >>= 1;
  }
  if (ud == 0)
    return 0;
  if (un >= 4 * ud)
    return -1;
  int64_t r = static_cast<int64_t>((un << 29) / ud);
  *q = static_cast<int32_t>(neg ? -r : r);
  return 0;
}

// Smoothing filter taps, oldest first (Q31); they sum to one.
const int32_t kSmooth[5] = {68355480, 247312451, 468515432, 647472402, 715827883};

// Chirp targets (Q31) by the current and previous inverse-filtering mode.
int32_t chirp_target(int mode, int prev)
{
  switch (mode) {
  case 0: return prev == 1 ? 1288490189 : 0;           // 0.6 after mode 1
  case 1: return prev == 0 ? 1288490189 : 1610612736;  // 0.6 after mode 0, else 0.75
  case 2: return 1932735283;                           // 0.9
  default: return 2104533975;                          // 0.98
  }
}

inline int32_t mulq31(int32_t a, int32_t b)
{
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 31);
}

}  // namespace

namespace {

// 5-bit reversal: the banks write their transform's input straight to its
// bit-reversed place.
struct rev32_t {
  uint8_t r[32];
};
constexpr rev32_t make_rev32()
{
  rev32_t t{};
  for (int i = 0; i < 32; i++) {
    int r = 0;
    for (int b = 0; b < 5; b++)
      r |= ((i >> b) & 1) << (4 - b);
    t.r[i] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr rev32_t kRev32 = make_rev32();

// Left shift that keeps one spare bit over a block with headroom h (0 when
// it has none).
int spare_bit_shift(int h) { return h > 1 ? h - 1 : 0; }

// The 32-point transform of a bank: values below 2^30 in magnitude (a block
// with headroom left, shifted or not, halved by a rotation) take the fast
// form; a block at full scale the general one.
void bank_fft(int32_t *re, int32_t *im, int headroom)
{
  if (headroom > 0)
    codec_fft32<1>(re, im);
  else
    codec_fft<1, false>(re, im, 32);
}

}  // namespace

void aacdec_qmf_analysis(aacdec_sbr_chstate_t *c, const int32_t *in, int32_t *re, int32_t *im, int bands)
{
  // The delay line is a ring of ten blocks of 32, each value written at
  // its place and 320 further on, so that the line's 320 values lie in
  // order from the newest block on: the newest block moves back one block
  // a slot, in place of moving the older ones on. A zeroed ring is the same
  // at any position.
  int pos = c->ana_pos >= 32 ? c->ana_pos - 32 : 288;
  c->ana_pos = static_cast<uint16_t>(pos);
  int32_t *line = c->ana + pos;
  for (int n = 0; n < 32; n++)
    line[n] = line[320 + n] = in[31 - n];
  // u at 2^14 per PCM step (5 bits above the QMF scale, for quiet input).
  // The taps of one u sum to below 1 in magnitude (Q31): the upper words'
  // sum stays below 2^30. It starts at 2 against the five products'
  // rounding down (a bias that the transform would gather at its low bands).
  int32_t u[64];
  for (int n = 0; n < 64; n++) {
    int32_t acc = 2;
    for (int j = 0; j < 5; j++)
      acc += mulhi(line[n + 64 * j], aacdec_sbr_qmf_c[2 * (n + 64 * j)]);
    u[n] = acc;
  }
  // X(k) = 2 exp(-j t / 4) F(k), t = pi (2k + 1) / 64, with F(k) = sum u(n)
  // exp(j t n) over the 64 real u: a 32-point transform of the pairs
  // z(m) = (u(2m) + j u(2m + 1)) exp(j pi m / 32) gives Z = E + j O, the
  // even and odd samples' sums, and F = E + exp(j t) O. With
  // P = Z(k) + conj Z(31 - k) and Q = Z(k) - conj Z(31 - k):
  // X(k) = exp(-j t / 4) P - j exp(j 3t / 4) Q.
  const int h = aacdec_headroom(u, 64), sh = spare_bit_shift(h);
  int32_t zr[32], zi[32];
  for (int m = 0; m < 32; m++) {
    // The block shift leaves a spare bit: the shifted values fit 32 bits.
    int32_t a = static_cast<int32_t>(static_cast<uint32_t>(u[2 * m]) << sh),
            b = static_cast<int32_t>(static_cast<uint32_t>(u[2 * m + 1]) << sh);
    int32_t cs = aacdec_sbr_cos512[8 * m], sn = cos_near(8 * m - 128);
    // Halved: P and Q below sum two of them (the magnitude stays below 2^30).
    int r = kRev32.r[m];
    zr[r] = static_cast<int32_t>((mul(a, cs) - mul(b, sn)) >> 32);
    zi[r] = static_cast<int32_t>((mul(b, cs) + mul(a, sn)) >> 32);
  }
  bank_fft(zr, zi, h);
  with_unshift(sh - 2, [&](auto un) {
    for (int k = 0; k < bands; k++) {
      const int m = 31 - k;
      int32_t pr = zr[k] + zr[m], pi = zi[k] - zi[m], qr = zr[k] - zr[m], qi = zi[k] + zi[m];
      // cos512(-(2k + 1)), sin512(-(2k + 1)), cos512(6k - 125), sin512(6k - 125).
      int32_t ac = aacdec_sbr_cos512[2 * k + 1], as = aacdec_sbr_cos512[383 - 2 * k],
              dc = cos_near(6 * k - 125), ds = cos_near(6 * k - 253);
      // 2 x 64 x the rotated value, back to the block's and the QMF scale:
      // P and Q are below 2^30.5 in magnitude, the sum below 2^31.
      re[k] = un(mulhi(pr, ac) - mulhi(pi, as) + mulhi(qr, dc) - mulhi(qi, ds));
      im[k] = un(mulhi(pr, as) + mulhi(pi, ac) + mulhi(qr, ds) + mulhi(qi, dc));
    }
  });
}

namespace {

// The 64-point DCT-IV y(m) = sum x(k) cos(pi / 64 (k + 1/2)(m + 1/2)) of
// x(k) = s * p[d * k] through a 32-point transform: y(2q) and y(63 - 2q)
// are the real and imaginary parts of w(q) = t(q) exp(j pi q / 32) (x 2^25
// against the input, in 64 bits) for q = 0..31; this leaves t in tr, ti.
// The input block has headroom h (sh = spare_bit_shift(h)).
template <int d>
void dct4_64(const int32_t *p, int h, int sh, int bands, int32_t *tr, int32_t *ti)
{
  // Pairs from (lo, hi) on: a part known to be zero (a band from `bands`
  // on) is left out of the sums, which are the same without it.
  auto pairs = [&](auto lo, auto hi, int n0, int n1) {
    for (int n = n0; n < n1; n++) {
      // (x(2n) - j x(63 - 2n)) exp(j pi (4n + 1) / 256), halved by the
      // product (the magnitude stays below 2^30).
      int32_t a = lo ? static_cast<int32_t>(static_cast<uint32_t>(p[d * 2 * n]) << sh) : 0,
              b = hi ? static_cast<int32_t>(static_cast<uint32_t>(p[d * (63 - 2 * n)]) << sh) : 0;
      int32_t cs = aacdec_sbr_cos512[4 * n + 1], sn = sin_low(4 * n + 1);
      int r = kRev32.r[n];
      tr[r] = (lo ? mulhi(a, cs) : 0) + (hi ? mulhi(b, sn) : 0);
      ti[r] = (lo ? mulhi(a, sn) : 0) - (hi ? mulhi(b, cs) : 0);
    }
  };
  // x(2n) is band 2n (d 1) or 63 - 2n (d -1), x(63 - 2n) the other one:
  // band 63 - 2n is zero for n below nz, band 2n from nh on (with at least
  // 32 bands in use the ranges do not meet).
  const int nz = bands >= 32 && bands < 64 ? (63 - bands) / 2 + 1 : 0;
  const int nh = bands >= 32 ? (bands + 1) / 2 : 32;
  constexpr std::true_type yes{};
  constexpr std::false_type no{};
  if (d > 0) {
    pairs(yes, no, 0, nz);
    pairs(yes, yes, nz, nh);
    pairs(no, yes, nh, 32);
  } else {
    pairs(no, yes, 0, nz);
    pairs(yes, yes, nz, nh);
    pairs(yes, no, nh, 32);
  }
  bank_fft(tr, ti, h);
}

}  // namespace

void aacdec_qmf_synthesis(aacdec_sbr_chstate_t *c, const int32_t *re, const int32_t *im, int32_t *out,
                          int bands)
{
  // The delay line is a ring of ten blocks of 128: the newest block (the
  // line's first 128 values) moves back one block a slot, in place of
  // moving the older ones on. A zeroed ring is the same at any position.
  int pos = c->syn_pos >= 128 ? c->syn_pos - 128 : 1152;
  c->syn_pos = static_cast<uint16_t>(pos);
  int32_t *v = c->syn + pos;
  // v(n) = 1/64 sum Re(X(k) exp(j pi / 256 (2k + 1)(2n - 255))). With
  // C = DCT-IV of Re X and S(m) = sum Im X(k) sin(pi / 64 (k + 1/2)(m + 1/2))
  // = (-1)^m DCT-IV of Im X reversed: v(n) = (S(n) - C(n)) / 64 for n < 64
  // and (C(127 - n) + S(127 - n)) / 64 from 64 on.
  // The zero bands add nothing to the headroom.
  int h = aacdec_headroom(re, bands), hi = aacdec_headroom(im, bands);
  if (hi < h)
    h = hi;
  const int sh = spare_bit_shift(h);
  int32_t cr[32], ci[32], sr[32], si[32];
  dct4_64<1>(re, h, sh, bands, cr, ci);
  dct4_64<-1>(im + 63, h, sh, bands, sr, si);
  // The transforms' outputs are below 2^30, the products' upper words below
  // 2^29: the sums of four stay below 2^31.
  with_unshift(sh - 1 - kLineBits, [&](auto un) {
    for (int q = 0; q < 32; q++) {
      int32_t cs = aacdec_sbr_cos512[4 * q], sn = sin_low(4 * q);
      int32_t ce = mulhi(cr[q], cs) - mulhi(ci[q], sn), co = mulhi(ci[q], cs) + mulhi(cr[q], sn);
      int32_t se = mulhi(sr[q], cs) - mulhi(si[q], sn), so = -(mulhi(si[q], cs) + mulhi(sr[q], sn));
      int m = 2 * q, mo = 63 - 2 * q;
      v[m] = un(se - ce);
      v[127 - m] = un(ce + se);
      v[mo] = un(so - co);
      v[127 - mo] = un(co + so);
    }
  });
  // Line values 256 j + k and 256 j + 192 + k (k < 64) lie within one
  // block of the ring each.
  const int32_t *b[10];
  for (int j = 0; j < 5; j++) {
    int p0 = pos + 256 * j, p1 = p0 + 192;
    b[2 * j] = c->syn + (p0 >= 1280 ? p0 - 1280 : p0);
    b[2 * j + 1] = c->syn + (p1 >= 1280 ? p1 - 1280 : p1);
  }
  // The sum starts at 5 against the ten products' rounding down.
  for (int k = 0; k < 64; k++) {
    int32_t acc = 5;
    for (int j = 0; j < 5; j++) {
      acc += mulhi(b[2 * j][k], aacdec_sbr_qmf_c[128 * j + k]);
      acc += mulhi(b[2 * j + 1][k], aacdec_sbr_qmf_c[128 * j + 64 + k]);
    }
    // Back to 2^15 per PCM step, saturating.
    const int up = kInShift + 1 - kLineBits;
    const int32_t lim = INT32_MAX >> up;
    // In range when acc + lim + 1 (taken unsigned) is at most 2 lim + 1.
    const bool fits = static_cast<uint32_t>(acc) + static_cast<uint32_t>(lim + 1) <= 2u * lim + 1;
    out[k] = fits ? acc * (1 << up) : acc < 0 ? INT32_MIN : INT32_MAX;
  }
}

// The down-sampled bank: 32 bands back to 32 samples at the core rate,
// through the prototype taken at every other tap.
void aacdec_qmf_synthesis32(aacdec_sbr_chstate_t *c, const int32_t *re, const int32_t *im, int32_t *out)
{
  int32_t *v = c->syn;
  memmove(v + 64, v, 576 * sizeof(int32_t));
  // v(n) = 1/64 sum Re(X(k) exp(j pi / 128 (k + 1/2)(4n - 255))): half the
  // taps of the prototype carry half its gain.
  for (int n = 0; n < 64; n++) {
    int64_t acc = 0;
    for (int k = 0; k < 32; k++) {
      if (!re[k] && !im[k])
        continue;
      int j = (2 * k + 1) * (4 * n - 255);
      acc += static_cast<int64_t>(re[k]) * cos512(j) - static_cast<int64_t>(im[k]) * sin512(j);
    }
    v[n] = sat32(acc >> 37);
  }
  for (int k = 0; k < 32; k++) {
    int64_t acc = 0;
    for (int j = 0; j < 5; j++) {
      acc += static_cast<int64_t>(v[128 * j + k]) * aacdec_sbr_qmf_c[2 * (64 * j + k)];
      acc += static_cast<int64_t>(v[128 * j + 96 + k]) * aacdec_sbr_qmf_c[2 * (64 * j + 32 + k)];
    }
    out[k] = sat32((acc >> 31) * (1 << kInShift));
  }
}

namespace {

// Predictor coefficients (Q29) of one low band over the 40 slots.
void predictor(const int32_t (*xr)[32], const int32_t (*xi)[32], int p, int32_t a0[2], int32_t a1[2])
{
  a0[0] = a0[1] = a1[0] = a1[1] = 0;
  int32_t mx = 0;
  for (int l = 0; l < 40; l++) {
    int32_t r = xr[l][p] < 0 ? ~xr[l][p] : xr[l][p], i = xi[l][p] < 0 ? ~xi[l][p] : xi[l][p];
    mx |= r | i;
  }
  int sh = 0;
  while ((mx >> sh) >= (1 << 15))
    sh++;
  auto R = [&](int l) { return static_cast<int64_t>(xr[l][p] >> sh); };
  auto I = [&](int l) { return static_cast<int64_t>(xi[l][p] >> sh); };
  // phi(i, j) = sum over n = 0..37 of x(n + 2 - i) conj(x(n + 2 - j)).
  // phi(1, 2), phi(2, 2) and phi(0, 0) are phi(0, 1) and phi(1, 1) over
  // the window one slot earlier or later: the same sums with the end
  // terms exchanged.
  // The shifted parts lie in [-2^15, 2^15): each product fits 32 bits and
  // so does each term of the sums, taken as follows. a b + c d lies in
  // (-2^31, 2^31] (2^31 only when all four are -2^15): it is summed less
  // one, and the 38 ones are added back. a b - c d lies within (-2^31,
  // 2^31) and |a|^2 + |b|^2 in [0, 2^31] (unsigned).
  auto dot = [](int32_t a, int32_t b, int32_t c, int32_t d) {
    return static_cast<int32_t>(static_cast<uint32_t>(a * b) + static_cast<uint32_t>(c * d) - 1u);
  };
  auto cross = [](int32_t a, int32_t b, int32_t c, int32_t d) {
    return static_cast<int32_t>(static_cast<uint32_t>(a * b) - static_cast<uint32_t>(c * d));
  };
  int64_t r01 = 38, i01 = 0, r02 = 38, i02 = 0;
  uint64_t u11 = 0;
  for (int n = 0; n < 38; n++) {
    int32_t x0r = xr[n + 2][p] >> sh, x0i = xi[n + 2][p] >> sh, x1r = xr[n + 1][p] >> sh,
            x1i = xi[n + 1][p] >> sh, x2r = xr[n][p] >> sh, x2i = xi[n][p] >> sh;
    r01 += dot(x0r, x1r, x0i, x1i);
    i01 += cross(x0i, x1r, x0r, x1i);
    r02 += dot(x0r, x2r, x0i, x2i);
    i02 += cross(x0i, x2r, x0r, x2i);
    u11 += static_cast<uint32_t>(x1r * x1r) + static_cast<uint32_t>(x1i * x1i);
  }
  int64_t r11 = static_cast<int64_t>(u11);
  int64_t r12 = r01 - (R(39) * R(38) + I(39) * I(38)) + (R(1) * R(0) + I(1) * I(0));
  int64_t i12 = i01 - (I(39) * R(38) - R(39) * I(38)) + (I(1) * R(0) - R(1) * I(0));
  int64_t r22 = r11 - (R(38) * R(38) + I(38) * I(38)) + (R(0) * R(0) + I(0) * I(0));
  int64_t r00 = r11 - (R(1) * R(1) + I(1) * I(1)) + (R(39) * R(39) + I(39) * I(39));
  // Bring the sums below 2^30 so that their products fit 64 bits.
  int64_t big = r11 > r22 ? r11 : r22;  // the energies bound every correlation
  if (r00 > big)
    big = r00;
  int s2 = 0;
  while ((big >> s2) >= (1ll << 30))
    s2++;
  r01 >>= s2;
  i01 >>= s2;
  r02 >>= s2;
  i02 >>= s2;
  r12 >>= s2;
  i12 >>= s2;
  r11 >>= s2;
  r22 >>= s2;
  int64_t m12 = r12 * r12 + i12 * i12;
  int64_t det = r22 * r11 - (m12 - (m12 >> 20));  // |phi12|^2 / (1 + 1e-6)
  if (det != 0) {
    // alpha1 = (phi01 phi12 - phi02 phi11) / det
    int64_t nr = (r01 * r12 - i01 * i12) - r02 * r11;
    int64_t ni = (r01 * i12 + i01 * r12) - i02 * r11;
    if (div_q29(nr, det, &a1[0]) || div_q29(ni, det, &a1[1])) {
      a1[0] = a1[1] = 0;
    }
  }
  if (r11 != 0) {
    // alpha0 = -(phi01 + alpha1 conj(phi12)) / phi11
    int64_t tr = r01 + ((static_cast<int64_t>(a1[0]) * r12 + static_cast<int64_t>(a1[1]) * i12) >> 29);
    int64_t ti = i01 + ((static_cast<int64_t>(a1[1]) * r12 - static_cast<int64_t>(a1[0]) * i12) >> 29);
    if (div_q29(-tr, r11, &a0[0]) || div_q29(-ti, r11, &a0[1])) {
      a0[0] = a0[1] = 0;
    }
  }
  uint64_t m0 = static_cast<uint64_t>(static_cast<int64_t>(a0[0]) * a0[0]) +
                static_cast<uint64_t>(static_cast<int64_t>(a0[1]) * a0[1]);
  uint64_t m1 = static_cast<uint64_t>(static_cast<int64_t>(a1[0]) * a1[0]) +
                static_cast<uint64_t>(static_cast<int64_t>(a1[1]) * a1[1]);
  if (m0 >= (16ull << 58) || m1 >= (16ull << 58))
    a0[0] = a0[1] = a1[0] = a1[1] = 0;
}

int noise_band(const aacdec_sbr_tables_t *t, int k)
{
  int g = 0;
  while (g + 1 < t->n_noise && t->f_noise[g + 1] <= k)
    g++;
  return g;
}

void aacdec_sbr_hf_generate(aacdec_sbr_t *s, aacdec_sbr_chstate_t *c, const aacdec_sbr_chdata_t *d)
{
  const aacdec_sbr_tables_t *t = &s->tables;
  int32_t bw[AACDEC_SBR_MAX_NOISE];
  for (int q = 0; q < t->n_noise; q++) {
    int32_t tgt = chirp_target(d->invf[q], c->last_invf[q]);
    int64_t w = tgt < c->bw[q] ? static_cast<int64_t>(mulq31(tgt, 1610612736)) + mulq31(c->bw[q], 536870912)
                               : static_cast<int64_t>(mulq31(tgt, 1946157056)) + mulq31(c->bw[q], 201326592);
    int32_t b = sat32(w);
    if (b < 33554432)
      b = 0;  // below 0.015625
    if (b >= 2139095040)
      b = 2139095040;  // at most 0.99609375
    bw[q] = b;
    c->bw[q] = b;
    c->last_invf[q] = d->invf[q];
  }
  int l0 = 2 * d->grid.border[0] + 2, l1 = 2 * d->grid.border[d->grid.n_env] + 2;
  int k = t->kx;
  for (int i = 0; i < t->n_patches; i++) {
    for (int x = 0; x < t->patch_count[i]; x++, k++) {
      int p = t->patch_start[i] + x;
      int32_t b = bw[noise_band(t, k)];
      if (b == 0) {
        // No chirp: the band is the low band's copy (the predictor unused).
        for (int l = l0; l < l1; l++) {
          s->xh_re[l][k] = c->xl_re[l][p];
          s->xh_im[l][k] = c->xl_im[l][p];
        }
        continue;
      }
      int32_t a0[2], a1[2];
      predictor(c->xl_re, c->xl_im, p, a0, a1);
      int32_t b2 = mulq31(b, b);
      int32_t c0r = mulq31(a0[0], b), c0i = mulq31(a0[1], b);
      int32_t c1r = mulq31(a1[0], b2), c1i = mulq31(a1[1], b2);
      for (int l = l0; l < l1; l++) {
        int64_t x0r = c->xl_re[l][p], x0i = c->xl_im[l][p];
        int64_t x1r = c->xl_re[l - 1][p], x1i = c->xl_im[l - 1][p];
        int64_t x2r = c->xl_re[l - 2][p], x2i = c->xl_im[l - 2][p];
        int64_t r = x0r + ((c0r * x1r - c0i * x1i + c1r * x2r - c1i * x2i) >> 29);
        int64_t m = x0i + ((c0r * x1i + c0i * x1r + c1r * x2i + c1i * x2r) >> 29);
        s->xh_re[l][k] = sat32(r);
        s->xh_im[l][k] = sat32(m);
      }
    }
  }
}

// Band index of line k (absolute) in a table of n bands.
int band_of(const uint8_t *f, int n, int k)
{
  int i = 0;
  while (i + 1 < n && f[i + 1] <= k)
    i++;
  return i;
}

void aacdec_sbr_hf_adjust(aacdec_sbr_t *s, aacdec_sbr_chstate_t *c, const aacdec_sbr_chdata_t *d,
                          const aacdec_sbr_pf_t env[][64],
                          const aacdec_sbr_pf_t noise[][AACDEC_SBR_MAX_NOISE])
{
  const aacdec_sbr_tables_t *t = &s->tables;
  const int kx = t->kx, M = t->m;
  const aacdec_sbr_grid_t *g = &d->grid;
  const aacdec_sbr_pf_t one = {1 << 30, -30}, eps = {1 << 30, -60};
  // Limiter gains in the energy domain: 0.70795^2, 1, 1.41254^2 and 2^66 (no limit).
  static const uint32_t lim_q30[3] = {538152103, 1u << 30, 2142404046};
  int lg = s->header.limiter_gains & 3;
  const aacdec_sbr_pf_t lim2 = lg == 3 ? aacdec_sbr_pf_t{1 << 30, 36} : aacdec_sbr_pf(lim_q30[lg], -30);
  const aacdec_sbr_pf_t boost_max = aacdec_sbr_pf(2697117517, -30);  // 1.584893^2 (energy)
  int la = d->la, la_prev = c->la_prev;
  uint8_t sine_idx[64] = {};
  static aacdec_sbr_pf_t G[AACDEC_SBR_MAX_ENV][64], Q[AACDEC_SBR_MAX_ENV][64], S[AACDEC_SBR_MAX_ENV][64];
  for (int l = 0; l < g->n_env; l++) {
    int res = g->freq_res[l];
    const uint8_t *ft = res ? t->f_high : t->f_low;
    int nb = res ? t->n_high : t->n_low;
    int qenv = g->n_noise > 1 && g->border[l] >= g->noise_border[1];
    int delta = !(l == la || l == la_prev);
    // Sinusoids: at the middle line of each flagged high-resolution band.
    memset(sine_idx, 0, sizeof sine_idx);
    if (d->add_harmonic_flag)
      for (int i = 0; i < t->n_high; i++) {
        int mid = ((t->f_high[i] + t->f_high[i + 1]) >> 1) - kx;
        if (d->add_harmonic[i] && (l >= la || c->sine_prev[mid]))
          sine_idx[mid] = 1;
      }
    uint8_t s_mapped[64] = {};
    for (int i = 0; i < nb; i++) {
      int any = 0;
      for (int m = ft[i]; m < ft[i + 1]; m++)
        any |= sine_idx[m - kx];
      for (int m = ft[i]; m < ft[i + 1]; m++)
        s_mapped[m - kx] = static_cast<uint8_t>(any);
    }
    // Energies of the generated band: per line or per band.
    int i0 = 2 * g->border[l], i1 = 2 * g->border[l + 1];
    aacdec_sbr_pf_t ecur[64], eorig[64], qm[64];
    for (int i = 0; i < nb; i++) {
      int lo = ft[i], hi = ft[i + 1];
      aacdec_sbr_pf_t band = {0, 0};
      for (int m = lo; m < hi; m++) {
        uint64_t e = 0;
        for (int sl = i0; sl < i1; sl++) {
          int64_t r = s->xh_re[sl + 2][m] >> 4, im = s->xh_im[sl + 2][m] >> 4;
          e += static_cast<uint64_t>(r * r + im * im);
        }
        ecur[m - kx] = aacdec_sbr_pf(e, 8 - 2 * kQmfBits);
        band = aacdec_sbr_pf_add(band, ecur[m - kx]);
      }
      if (!s->header.interpol_freq)
        for (int m = lo; m < hi; m++)
          ecur[m - kx] = aacdec_sbr_pf_div(band, aacdec_sbr_pf(static_cast<uint64_t>(hi - lo), 0));
      for (int m = lo; m < hi; m++) {
        ecur[m - kx] = aacdec_sbr_pf_div(ecur[m - kx], aacdec_sbr_pf(static_cast<uint64_t>(i1 - i0), 0));
        eorig[m - kx] = env[l][i];
        qm[m - kx] = noise[qenv][band_of(t->f_noise, t->n_noise, m)];
      }
    }
    // Gains, noise and sinusoid levels, limited per limiter band and boosted back.
    for (int b = 0; b < t->n_limit; b++) {
      int lo = t->f_limit[b] - kx, hi = t->f_limit[b + 1] - kx;
      aacdec_sbr_pf_t so = eps, sc = eps;
      for (int m = lo; m < hi; m++) {
        aacdec_sbr_pf_t tmp = aacdec_sbr_pf_div(eorig[m], aacdec_sbr_pf_add(one, qm[m]));
        Q[l][m] = aacdec_sbr_pf_sqrt(aacdec_sbr_pf_mul(tmp, qm[m]));
        S[l][m] = sine_idx[m] ? aacdec_sbr_pf_sqrt(tmp) : aacdec_sbr_pf_t{0, 0};
        aacdec_sbr_pf_t den = aacdec_sbr_pf_add(one, ecur[m]);
        if (!s_mapped[m]) {
          if (delta)
            den = aacdec_sbr_pf_mul(den, aacdec_sbr_pf_add(one, qm[m]));
          G[l][m] = aacdec_sbr_pf_sqrt(aacdec_sbr_pf_div(eorig[m], den));
        } else {
          G[l][m] = aacdec_sbr_pf_sqrt(aacdec_sbr_pf_div(
              aacdec_sbr_pf_mul(eorig[m], qm[m]), aacdec_sbr_pf_mul(den, aacdec_sbr_pf_add(one, qm[m]))));
        }
        so = aacdec_sbr_pf_add(so, eorig[m]);
        sc = aacdec_sbr_pf_add(sc, ecur[m]);
      }
      aacdec_sbr_pf_t gmax = aacdec_sbr_pf_sqrt(aacdec_sbr_pf_mul(lim2, aacdec_sbr_pf_div(so, sc)));
      const aacdec_sbr_pf_t cap = {1638400000, -14};  // 100000
      if (aacdec_sbr_pf_less(cap, gmax))
        gmax = cap;
      aacdec_sbr_pf_t sum = eps;
      for (int m = lo; m < hi; m++) {
        if (aacdec_sbr_pf_less(gmax, G[l][m])) {
          Q[l][m] = aacdec_sbr_pf_div(aacdec_sbr_pf_mul(Q[l][m], gmax), G[l][m]);
          G[l][m] = gmax;
        }
        sum = aacdec_sbr_pf_add(sum, aacdec_sbr_pf_mul(ecur[m], aacdec_sbr_pf_mul(G[l][m], G[l][m])));
        sum = aacdec_sbr_pf_add(sum, aacdec_sbr_pf_mul(S[l][m], S[l][m]));
        if (delta && !S[l][m].m)
          sum = aacdec_sbr_pf_add(sum, aacdec_sbr_pf_mul(Q[l][m], Q[l][m]));
      }
      aacdec_sbr_pf_t boost = aacdec_sbr_pf_div(so, sum);
      if (aacdec_sbr_pf_less(boost_max, boost))
        boost = boost_max;
      boost = aacdec_sbr_pf_sqrt(boost);
      for (int m = lo; m < hi; m++) {
        G[l][m] = aacdec_sbr_pf_mul(G[l][m], boost);
        Q[l][m] = aacdec_sbr_pf_mul(Q[l][m], boost);
        S[l][m] = aacdec_sbr_pf_mul(S[l][m], boost);
      }
    }
    if (l == g->n_env - 1)
      memcpy(c->sine_prev, sine_idx, sizeof sine_idx);
  }
  // Assembly: smoothed gains and noise levels, noise, sinusoids.
  if (c->gain_reset) {
    for (int h = 0; h < 4; h++)
      for (int m = 0; m < M; m++) {
        c->g_hist[h][m] = G[0][m];
        c->q_hist[h][m] = Q[0][m];
      }
    c->gain_reset = 0;
  }
  memset(c->y_re, 0, sizeof c->y_re);
  memset(c->y_im, 0, sizeof c->y_im);
  // Without smoothing the history is read by no slot of the frame: it is
  // set once from the frame's last four slots instead of moved on each slot.
  const int per_slot_hist = !s->header.smoothing_mode;
  for (int l = 0; l < g->n_env; l++) {
    int smooth = per_slot_hist && l != la && l != la_prev;
    int delta = !(l == la || l == la_prev);
    for (int sl = 2 * g->border[l]; sl < 2 * g->border[l + 1]; sl++) {
      for (int m = 0; m < M; m++) {
        aacdec_sbr_pf_t gf = G[l][m], qf = Q[l][m];
        if (smooth) {
          gf = aacdec_sbr_pf_mul(G[l][m], aacdec_sbr_pf(static_cast<uint64_t>(kSmooth[4]), -31));
          qf = aacdec_sbr_pf_mul(Q[l][m], aacdec_sbr_pf(static_cast<uint64_t>(kSmooth[4]), -31));
          for (int h = 0; h < 4; h++) {
            gf = aacdec_sbr_pf_add(
                gf,
                aacdec_sbr_pf_mul(c->g_hist[h][m], aacdec_sbr_pf(static_cast<uint64_t>(kSmooth[h]), -31)));
            qf = aacdec_sbr_pf_add(
                qf,
                aacdec_sbr_pf_mul(c->q_hist[h][m], aacdec_sbr_pf(static_cast<uint64_t>(kSmooth[h]), -31)));
          }
        }
        if (per_slot_hist) {
          for (int h = 0; h < 3; h++) {
            c->g_hist[h][m] = c->g_hist[h + 1][m];
            c->q_hist[h][m] = c->q_hist[h + 1][m];
          }
          c->g_hist[3][m] = G[l][m];
          c->q_hist[3][m] = Q[l][m];
        }
        int k = m + kx;
        int32_t yr = scale(s->xh_re[sl + 2][k], gf, 0), yi = scale(s->xh_im[sl + 2][k], gf, 0);
        c->noise_index = static_cast<uint16_t>((c->noise_index + 1) & 511);
        if (S[l][m].m) {
          static const int8_t pr[4] = {1, 0, -1, 0}, pi[4] = {0, 1, 0, -1};
          int32_t a = scale(1 << 30, S[l][m], kQmfBits - 30);
          int sgn = (k & 1) ? -1 : 1;
          yr = sat32(static_cast<int64_t>(yr) + pr[c->sine_index] * static_cast<int64_t>(a));
          yi = sat32(static_cast<int64_t>(yi) + sgn * pi[c->sine_index] * static_cast<int64_t>(a));
        } else if (delta) {
          yr = sat32(static_cast<int64_t>(yr) +
                     scale(aacdec_sbr_noise[2 * c->noise_index], qf, kQmfBits - 30));
          yi = sat32(static_cast<int64_t>(yi) +
                     scale(aacdec_sbr_noise[2 * c->noise_index + 1], qf, kQmfBits - 30));
        }
        c->y_re[sl][k] = yr;
        c->y_im[sl][k] = yi;
      }
      c->sine_index = static_cast<uint8_t>((c->sine_index + 1) & 3);
    }
  }
  if (!per_slot_hist) {
    // Entry h is the gains of slot last - 4 + h; before the frame's first
    // slot, the old entry last - first places on (not yet overwritten).
    const int first = 2 * g->border[0], last = 2 * g->border[g->n_env];
    for (int h = 0; h < 4; h++) {
      int sl = last - 4 + h, l = 0;
      if (sl < first) {
        memmove(c->g_hist[h], c->g_hist[h + last - first], M * sizeof c->g_hist[0][0]);
        memmove(c->q_hist[h], c->q_hist[h + last - first], M * sizeof c->q_hist[0][0]);
        continue;
      }
      while (2 * g->border[l + 1] <= sl)
        l++;
      memcpy(c->g_hist[h], G[l], M * sizeof c->g_hist[0][0]);
      memcpy(c->q_hist[h], Q[l], M * sizeof c->q_hist[0][0]);
    }
  }
  c->la_prev = static_cast<int8_t>(la == g->n_env ? 0 : -1);
}

}  // namespace

void aacdec_sbr_process(aacdec_sbr_t *s, int ch, const int32_t *in, int32_t *out, int valid,
                        const aacdec_sbr_chdata_t *d, const aacdec_sbr_pf_t env[][64],
                        const aacdec_sbr_pf_t noise[][AACDEC_SBR_MAX_NOISE])
{
  aacdec_sbr_chstate_t *c = &s->ch[ch];
  const aacdec_sbr_tables_t *t = &s->tables;
  if (!d)
    valid = 0;
  // Slots 0..7 of the low band are the previous frame's last 8.
  memmove(c->xl_re, c->xl_re[32], 8 * sizeof c->xl_re[0]);
  memmove(c->xl_im, c->xl_im[32], 8 * sizeof c->xl_im[0]);
  // A valid frame reads its own slots below kx only (the patches' sources
  // lie below k0 <= kx); the last 8 slots, which the next frame reads, and
  // the slots of a frame without SBR data (kx 32) take every band.
  const int used = valid && t->kx < 32 ? t->kx : 32;
  for (int l = 0; l < 32; l++)
    aacdec_qmf_analysis(c, in + 32 * l, c->xl_re[8 + l], c->xl_im[8 + l], l < 24 ? used : 32);
  // The previous frame's adjusted slots that reach into this frame.
  int32_t prev_re[6][64], prev_im[6][64];
  memcpy(prev_re, c->y_re[32], sizeof prev_re);
  memcpy(prev_im, c->y_im[32], sizeof prev_im);
  int carry = 2 * c->last_end - 32;
  if (carry < 0)
    carry = 0;
  int kx = valid ? t->kx : 32;
  if (valid) {
    aacdec_sbr_hf_generate(s, c, d);
    aacdec_sbr_hf_adjust(s, c, d, env, noise);
    c->last_end = d->grid.border[d->grid.n_env];
  } else {
    memset(c->y_re, 0, sizeof c->y_re);
    memset(c->y_im, 0, sizeof c->y_im);
    c->last_end = 16;
    c->gain_reset = 1;
  }
  // The frame's 32 slots; for parametric stereo also the low band's six
  // slots after them, which its centred hybrid filters reach.
  static int32_t xr[38][64], xi[38][64];
  for (int sl = 0; sl < 32; sl++) {
    int32_t *re = xr[sl];
    int32_t *im = xi[sl];
    // The low band below kx (at most 32 bands), the high band above it.
    const int nlow = kx < 32 ? kx : 32;
    const int32_t *hr = sl < carry ? prev_re[sl] : c->y_re[sl], *hi = sl < carry ? prev_im[sl] : c->y_im[sl];
    memcpy(re, c->xl_re[sl + 2], nlow * sizeof re[0]);
    memcpy(im, c->xl_im[sl + 2], nlow * sizeof im[0]);
    memcpy(re + nlow, hr + nlow, (64 - nlow) * sizeof re[0]);
    memcpy(im + nlow, hi + nlow, (64 - nlow) * sizeof im[0]);
  }
  int stereo = s->ps_stereo && ch == 0;
  static int32_t rr[32][64], ri[32][64];
  if (stereo) {
    for (int sl = 32; sl < 38; sl++)
      for (int k = 0; k < 3; k++) {
        xr[sl][k] = c->xl_re[sl + 2][k];
        xi[sl][k] = c->xl_im[sl + 2][k];
      }
    aacdec_ps_process(&s->ps_proc, &s->ps, xr, xi, xr, xi, rr, ri);
  }
  int stride = s->downsample ? 1024 : 2048;
  // The slots' bands from kx + M on are zero (kx 32 without SBR data),
  // except in the previous frame's slots, whose tables may differ, and
  // after parametric stereo.
  const int top = stereo ? 64 : valid ? (t->kx + t->m < 64 ? t->kx + t->m : 64) : 32;
  for (int sl = 0; sl < 32; sl++) {
    if (s->downsample)
      aacdec_qmf_synthesis32(c, xr[sl], xi[sl], out + 32 * sl);
    else
      aacdec_qmf_synthesis(c, xr[sl], xi[sl], out + 64 * sl, sl < carry ? 64 : top);
    if (!stereo)
      continue;
    // The right channel through the second channel's bank, unused by a mono core.
    if (s->downsample)
      aacdec_qmf_synthesis32(&s->ch[1], rr[sl], ri[sl], out + stride + 32 * sl);
    else
      aacdec_qmf_synthesis(&s->ch[1], rr[sl], ri[sl], out + stride + 64 * sl);
  }
}
