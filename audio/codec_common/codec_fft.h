// Fixed-point complex FFT of up to 512 points shared by the codecs'
// transforms: separate real and imaginary arrays, input in bit-reversed
// order, the result divided by the length (no value can overflow), by
// radix-4 stages after one radix-2 stage for the odd powers of two.
#pragma once

#include <cstdint>
#include <utility>

#include "codec_const_math.h"
#include "codec_fixed.h"

namespace codec_fft_detail {

inline constexpr int max_points = 512, max_bits = 9;

// exp(j 2 pi m / 512) in Q31 for m = 0..383: a radix-4 stage's three
// twiddles.
struct twiddles_t {
  int32_t c[384], s[384];
};
constexpr twiddles_t make_twiddles()
{
  twiddles_t t{};
  for (int m = 0; m < 384; m++) {
    t.c[m] = codec_cm::to_fixed(codec_cm::cos(2 * codec_cm::PI * m / max_points), 31);
    t.s[m] = codec_cm::to_fixed(codec_cm::sin(2 * codec_cm::PI * m / max_points), 31);
  }
  return t;
}
inline constexpr twiddles_t twiddles = make_twiddles();

// The 9-bit reversal of 0..511.
struct rev_t {
  uint16_t r[max_points];
};
constexpr rev_t make_rev()
{
  rev_t t{};
  for (int i = 0; i < max_points; i++)
    for (int b = 0; b < max_bits; b++)
      t.r[i] = uint16_t(t.r[i] | ((i >> b) & 1) << (max_bits - 1 - b));
  return t;
}
inline constexpr rev_t rev = make_rev();

// A quarter of (re + j im) (c + Dir j s): each product's upper word (a
// half of it, rounded down), the sum halved. The sine's sign goes into the
// sums; no 64-bit sum is formed, so that the parts stay in single
// registers.
template <int Dir>
inline void rot4(int32_t re, int32_t im, int32_t c, int32_t s, int32_t &ore, int32_t &oim)
{
  if (Dir > 0) {
    ore = (codec_mulhi(re, c) - codec_mulhi(im, s)) >> 1;
    oim = (codec_mulhi(im, c) + codec_mulhi(re, s)) >> 1;
  } else {
    ore = (codec_mulhi(re, c) + codec_mulhi(im, s)) >> 1;
    oim = (codec_mulhi(im, c) - codec_mulhi(re, s)) >> 1;
  }
}

// A quarter of (re + j im) (Dir j), as rot4 gives it with the table's
// twiddle at a quarter turn (cosine 0, sine 2^31 - 1) without products: the
// product's upper word floor(x (2^31 - 1) / 2^32) is (x - 1) >> 1 for x > 0
// and x >> 1 otherwise; the difference or sum is then halved as in rot4.
inline int32_t half_of_nearly(int32_t x) { return (x - (x > 0)) >> 1; }
template <int Dir>
inline void rotj4(int32_t re, int32_t im, int32_t &ore, int32_t &oim)
{
  if (Dir > 0) {
    ore = (-half_of_nearly(im)) >> 1;
    oim = half_of_nearly(re) >> 1;
  } else {
    ore = half_of_nearly(im) >> 1;
    oim = (-half_of_nearly(re)) >> 1;
  }
}
static_assert(twiddles.c[max_points / 4] == 0 && twiddles.s[max_points / 4] == INT32_MAX,
              "the quarter-turn twiddle is not (0, 2^31 - 1)");

// The plain radix-4 butterfly of the quarters r[0], r[M], r[2M], r[3M]
// (Y0, Y2, Y1, Y3), given a quarter of each twiddled value.
template <int Dir>
inline void butterfly4(int32_t *r, int32_t *i, int M, int32_t a0r, int32_t a0i, int32_t a1r, int32_t a1i,
                       int32_t a2r, int32_t a2i, int32_t a3r, int32_t a3i)
{
  int32_t s02r = a0r + a2r, s02i = a0i + a2i, d02r = a0r - a2r, d02i = a0i - a2i;
  int32_t s13r = a1r + a3r, s13i = a1i + a3i, d13r = a1r - a3r, d13i = a1i - a3i;
  // Dir j d13 = Dir (-d13i + j d13r).
  if (Dir < 0) {
    d13r = -d13r;
    d13i = -d13i;
  }
  r[0] = s02r + s13r;
  i[0] = s02i + s13i;
  r[M] = d02r - d13i;
  i[M] = d02i + d13r;
  r[2 * M] = s02r - s13r;
  i[2 * M] = s02i - s13i;
  r[3 * M] = d02r + d13i;
  i[3 * M] = d02i - d13r;
}

// One plain radix-4 stage over groups of 4M points, each twiddle once
// over all the groups; M is a constant, so that the quarters are reached by
// fixed displacements and no register holds their offsets.
template <int Dir, int M>
void stage4m(int32_t *re, int32_t *im, int n)
{
  constexpr int len = 4 * M, tstep = max_points / len;
  for (int g = 0; g < n; g += len) {
    int32_t *r = re + g, *i = im + g;
    butterfly4<Dir>(r, i, M, r[0] >> 2, i[0] >> 2, r[2 * M] >> 2, i[2 * M] >> 2, r[M] >> 2, i[M] >> 2,
                    r[3 * M] >> 2, i[3 * M] >> 2);
  }
  if constexpr (M >= 2) {
    // The middle twiddle of k = M / 2 is a quarter turn: the same values
    // without its products.
    constexpr int mh = M / 2 * tstep;
    const int32_t c1 = twiddles.c[mh], s1 = twiddles.s[mh], c3 = twiddles.c[3 * mh], s3 = twiddles.s[3 * mh];
    for (int g = M / 2; g < n; g += len) {
      int32_t *r = re + g, *i = im + g;
      int32_t a1r, a1i, a2r, a2i, a3r, a3i;
      rot4<Dir>(r[2 * M], i[2 * M], c1, s1, a1r, a1i);
      rotj4<Dir>(r[M], i[M], a2r, a2i);
      rot4<Dir>(r[3 * M], i[3 * M], c3, s3, a3r, a3i);
      butterfly4<Dir>(r, i, M, r[0] >> 2, i[0] >> 2, a1r, a1i, a2r, a2i, a3r, a3i);
    }
  }
  for (int k = 1; k < M; k++) {
    if (2 * k == M)
      continue;
    const int m = k * tstep;
    const int32_t c1 = twiddles.c[m], s1 = twiddles.s[m], c2 = twiddles.c[2 * m], s2 = twiddles.s[2 * m];
    const int32_t c3 = twiddles.c[3 * m], s3 = twiddles.s[3 * m];
    for (int g = k; g < n; g += len) {
      int32_t *r = re + g, *i = im + g;
      int32_t a1r, a1i, a2r, a2i, a3r, a3i;
      rot4<Dir>(r[2 * M], i[2 * M], c1, s1, a1r, a1i);
      rot4<Dir>(r[M], i[M], c2, s2, a2r, a2i);
      rot4<Dir>(r[3 * M], i[3 * M], c3, s3, a3r, a3i);
      butterfly4<Dir>(r, i, M, r[0] >> 2, i[0] >> 2, a1r, a1i, a2r, a2i, a3r, a3i);
    }
  }
}

// One plain radix-4 stage over groups of len points (4 to max_points).
template <int Dir>
void stage4(int32_t *re, int32_t *im, int n, int len)
{
  switch (len) {
  case 4: stage4m<Dir, 1>(re, im, n); break;
  case 8: stage4m<Dir, 2>(re, im, n); break;
  case 16: stage4m<Dir, 4>(re, im, n); break;
  case 32: stage4m<Dir, 8>(re, im, n); break;
  case 64: stage4m<Dir, 16>(re, im, n); break;
  case 128: stage4m<Dir, 32>(re, im, n); break;
  case 256: stage4m<Dir, 64>(re, im, n); break;
  default: stage4m<Dir, 128>(re, im, n); break;
  }
}
static_assert(max_points == 512, "stage4 dispatches the group lengths up to 512");

// floor((x + y) / 2) = (x & y) + ((x ^ y) >> 1) without overflow.
inline int32_t floor_avg(int32_t x, int32_t y) { return (x & y) + ((x ^ y) >> 1); }

// The first radix-2 stage and the radix-4 stage over groups of 8 in one
// pass, the radix-2 sums held in locals: the same operations as the two
// stages one after the other, without storing and reloading between them.
// The plain range lets the second value of a pair be negated; with Small
// (every input part below 2^30 in magnitude) the pair's sum cannot overflow
// and is halved directly (the same floor).
template <int Dir, bool Small = false>
void first8(int32_t *re, int32_t *im, int n)
{
  auto avg = [](int32_t x, int32_t y) { return Small ? (x + y) >> 1 : floor_avg(x, y); };
  auto hdiff = [](int32_t x, int32_t y) { return Small ? (x - y) >> 1 : floor_avg(x, -y); };
  const int m = max_points / 8;  // the twiddles of k = 1
  const int32_t c1 = twiddles.c[m], s1 = twiddles.s[m], c3 = twiddles.c[3 * m], s3 = twiddles.s[3 * m];
  for (int g = 0; g < n; g += 8) {
    int32_t *r = re + g, *i = im + g;
    int32_t tr[8], ti[8];
    for (int a = 0; a < 8; a += 2) {
      int32_t ar = r[a], ai = i[a], br = r[a + 1], bi = i[a + 1];
      tr[a] = avg(ar, br);
      ti[a] = avg(ai, bi);
      tr[a + 1] = hdiff(ar, br);
      ti[a + 1] = hdiff(ai, bi);
    }
    butterfly4<Dir>(r, i, 2, tr[0] >> 2, ti[0] >> 2, tr[4] >> 2, ti[4] >> 2, tr[2] >> 2, ti[2] >> 2,
                    tr[6] >> 2, ti[6] >> 2);
    int32_t a1r, a1i, a2r, a2i, a3r, a3i;
    rot4<Dir>(tr[5], ti[5], c1, s1, a1r, a1i);
    rotj4<Dir>(tr[3], ti[3], a2r, a2i);
    rot4<Dir>(tr[7], ti[7], c3, s3, a3r, a3i);
    butterfly4<Dir>(r + 1, i + 1, 2, tr[1] >> 2, ti[1] >> 2, a1r, a1i, a2r, a2i, a3r, a3i);
  }
}

// The radix-4 stage over the one group of 32 points, butterfly k with its
// twiddles as constants: stage4m<Dir, 8> on 32 points, the same operations.
template <int Dir, int K>
[[gnu::always_inline]] inline void last32_butterfly(int32_t *re, int32_t *im)
{
  constexpr int M = 8, m = K * (max_points / 32);
  int32_t *r = re + K, *i = im + K;
  if constexpr (K == 0) {
    butterfly4<Dir>(r, i, M, r[0] >> 2, i[0] >> 2, r[2 * M] >> 2, i[2 * M] >> 2, r[M] >> 2, i[M] >> 2,
                    r[3 * M] >> 2, i[3 * M] >> 2);
  } else {
    int32_t a1r, a1i, a2r, a2i, a3r, a3i;
    rot4<Dir>(r[2 * M], i[2 * M], twiddles.c[m], twiddles.s[m], a1r, a1i);
    if constexpr (2 * K == M)
      rotj4<Dir>(r[M], i[M], a2r, a2i);
    else
      rot4<Dir>(r[M], i[M], twiddles.c[2 * m], twiddles.s[2 * m], a2r, a2i);
    rot4<Dir>(r[3 * M], i[3 * M], twiddles.c[3 * m], twiddles.s[3 * m], a3r, a3i);
    butterfly4<Dir>(r, i, M, r[0] >> 2, i[0] >> 2, a1r, a1i, a2r, a2i, a3r, a3i);
  }
}
template <int Dir, int... K>
[[gnu::always_inline]] inline void last32(int32_t *re, int32_t *im, std::integer_sequence<int, K...>)
{
  (last32_butterfly<Dir, K>(re, im), ...);
}

}  // namespace codec_fft_detail

// codec_fft<Dir, false> of 32 points, for inputs whose real and imaginary
// parts are all below 2^30 in magnitude: the same result, with the length
// known to the compiler (the groups' loops unrolled, the twiddles taken as
// constants) and the first stage's sums halved without overflow guards.
template <int Dir>
inline void codec_fft32(int32_t *re, int32_t *im)
{
  codec_fft_detail::first8<Dir, true>(re, im, 32);
  codec_fft_detail::last32<Dir>(re, im, std::make_integer_sequence<int, 8>{});
}

// The place of input i of an FFT of 2^bits points (bits <= 9) in its
// bit-reversed order.
inline int codec_fft_bitrev(int i, int bits)
{
  return codec_fft_detail::rev.r[i] >> (codec_fft_detail::max_bits - bits);
}

// In-place FFT of n points (a power of two up to 512) in the exp(Dir j)
// direction (Dir +1 or -1), the input in bit-reversed order, the output in
// natural order divided by n. Without Sat every input's magnitude (as a
// complex value) must stay below 2^31 - 8, and then no value can overflow;
// with Sat any input is taken, the radix-4 sums are formed in 64 bits and
// saturated.
template <int Dir, bool Sat>
void codec_fft(int32_t *re, int32_t *im, int n)
{
  using codec_fft_detail::twiddles;
  int len = 4;
  if (!Sat && n >= 8 && (n & 0x55555555) == 0) {
    // An odd power of two: a first radix-2 stage, twiddle 1, taken with the
    // first radix-4 stage.
    codec_fft_detail::first8<Dir>(re, im, n);
    len = 32;
  } else if ((n & 0x55555555) == 0) {
    // An odd power of two: a first radix-2 stage, twiddle 1.
    for (int a = 0; a < n; a += 2) {
      if constexpr (Sat) {
        int64_t ar = re[a], ai = im[a], br = re[a + 1], bi = im[a + 1];
        re[a] = int32_t((ar + br) >> 1);
        im[a] = int32_t((ai + bi) >> 1);
        re[a + 1] = int32_t((ar - br) >> 1);
        im[a + 1] = int32_t((ai - bi) >> 1);
      } else {
        // The plain range lets b be negated.
        int32_t ar = re[a], ai = im[a], br = re[a + 1], bi = im[a + 1];
        re[a] = codec_fft_detail::floor_avg(ar, br);
        im[a] = codec_fft_detail::floor_avg(ai, bi);
        re[a + 1] = codec_fft_detail::floor_avg(ar, -br);
        im[a + 1] = codec_fft_detail::floor_avg(ai, -bi);
      }
    }
    len = 8;
  }
  // Radix-4 over groups of len = 4M: in bit-reversed order the quarters of
  // a group hold the transforms Y0, Y2, Y1, Y3 of the samples 4r, 4r + 2,
  // 4r + 1 and 4r + 3, and X[k + qM] = sum_p w^(pk) Y_p[k] (Dir j)^(pq).
  for (; len <= n; len *= 4) {
    if constexpr (!Sat) {
      codec_fft_detail::stage4<Dir>(re, im, n, len);
      continue;
    }
    const int M = len / 4, tstep = codec_fft_detail::max_points / len;
    for (int g = 0; g < n; g += len) {
      for (int k = 0; k < M; k++) {
        const int i0 = g + k, i2 = i0 + M, i1 = i2 + M, i3 = i1 + M;
        int64_t b1r = re[i1], b1i = im[i1], b2r = re[i2], b2i = im[i2], b3r = re[i3], b3i = im[i3];
        if (k) {
          auto rot = [](int64_t &r, int64_t &i, int m) {
            int64_t c = twiddles.c[m], sn = twiddles.s[m];
            int64_t t = Dir > 0 ? (r * c - i * sn) >> 31 : (r * c + i * sn) >> 31;
            i = Dir > 0 ? (i * c + r * sn) >> 31 : (i * c - r * sn) >> 31;
            r = t;
          };
          rot(b1r, b1i, k * tstep);
          rot(b2r, b2i, 2 * k * tstep);
          rot(b3r, b3i, 3 * k * tstep);
        }
        int64_t s02r = re[i0] + b2r, s02i = im[i0] + b2i, d02r = re[i0] - b2r, d02i = im[i0] - b2i;
        int64_t s13r = b1r + b3r, s13i = b1i + b3i, d13r = b1r - b3r, d13i = b1i - b3i;
        if (Dir < 0) {
          d13r = -d13r;
          d13i = -d13i;
        }
        re[i0] = codec_sat32((s02r + s13r) >> 2);
        im[i0] = codec_sat32((s02i + s13i) >> 2);
        re[i2] = codec_sat32((d02r - d13i) >> 2);
        im[i2] = codec_sat32((d02i + d13r) >> 2);
        re[i1] = codec_sat32((s02r - s13r) >> 2);
        im[i1] = codec_sat32((s02i - s13i) >> 2);
        re[i3] = codec_sat32((d02r + d13i) >> 2);
        im[i3] = codec_sat32((d02i - d13r) >> 2);
      }
    }
  }
}
