// Fixed-point complex FFT of up to 128 points shared by the codecs'
// transforms: separate real and imaginary arrays, input in bit-reversed
// order, the result divided by the length (no value can overflow), by
// radix-4 stages after one radix-2 stage for the odd powers of two.
#pragma once

#include <cstdint>

#include "codec_const_math.h"
#include "codec_fixed.h"

namespace codec_fft_detail {

// exp(j 2 pi m / 128) in Q31 for m = 0..95: a radix-4 stage's three twiddles.
struct twiddles_t {
  int32_t c[96], s[96];
};
constexpr twiddles_t make_twiddles()
{
  twiddles_t t{};
  for (int m = 0; m < 96; m++) {
    t.c[m] = codec_cm::to_fixed(codec_cm::cos(2 * codec_cm::PI * m / 128), 31);
    t.s[m] = codec_cm::to_fixed(codec_cm::sin(2 * codec_cm::PI * m / 128), 31);
  }
  return t;
}
inline constexpr twiddles_t twiddles = make_twiddles();

// A quarter of (re + j im) exp(dir j 2 pi m / 128), from the 64-bit sums.
template <int Dir>
inline void rot4(int32_t re, int32_t im, int m, int32_t &ore, int32_t &oim)
{
  int64_t c = twiddles.c[m], s = Dir > 0 ? twiddles.s[m] : -int64_t(twiddles.s[m]);
  ore = int32_t((re * c - im * s) >> 33);
  oim = int32_t((im * c + re * s) >> 33);
}

}  // namespace codec_fft_detail

// In-place FFT of n points (a power of two up to 128) in the exp(Dir j)
// direction (Dir +1 or -1), the input in bit-reversed order, the output in
// natural order divided by n. Without Sat every input's magnitude (as a
// complex value) must stay below 2^31 - 8, and then no value can overflow;
// with Sat any input is taken, the radix-4 sums are formed in 64 bits and
// saturated.
template <int Dir, bool Sat>
void codec_fft(int32_t *re, int32_t *im, int n)
{
  using codec_fft_detail::rot4;
  using codec_fft_detail::twiddles;
  int len = 4;
  if ((n & 0x55555555) == 0) {
    // An odd power of two: a first radix-2 stage, twiddle 1.
    for (int a = 0; a < n; a += 2) {
      int64_t ar = re[a], ai = im[a], br = re[a + 1], bi = im[a + 1];
      re[a] = int32_t((ar + br) >> 1);
      im[a] = int32_t((ai + bi) >> 1);
      re[a + 1] = int32_t((ar - br) >> 1);
      im[a + 1] = int32_t((ai - bi) >> 1);
    }
    len = 8;
  }
  // Radix-4 over groups of len = 4M: in bit-reversed order the quarters of
  // a group hold the transforms Y0, Y2, Y1, Y3 of the samples 4r, 4r + 2,
  // 4r + 1 and 4r + 3, and X[k + qM] = sum_p w^(pk) Y_p[k] (Dir j)^(pq).
  for (; len <= n; len *= 4) {
    const int M = len / 4, tstep = 128 / len;
    for (int g = 0; g < n; g += len) {
      for (int k = 0; k < M; k++) {
        const int i0 = g + k, i2 = i0 + M, i1 = i2 + M, i3 = i1 + M;
        if constexpr (Sat) {
          int64_t b1r = re[i1], b1i = im[i1], b2r = re[i2], b2i = im[i2], b3r = re[i3], b3i = im[i3];
          if (k) {
            auto rot = [](int64_t &r, int64_t &i, int m) {
              int64_t c = twiddles.c[m], sn = Dir > 0 ? twiddles.s[m] : -int64_t(twiddles.s[m]);
              int64_t t = (r * c - i * sn) >> 31;
              i = (i * c + r * sn) >> 31;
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
          continue;
        }
        int32_t a0r = re[i0] >> 2, a0i = im[i0] >> 2, a1r, a1i, a2r, a2i, a3r, a3i;
        if (k == 0) {
          a1r = re[i1] >> 2;
          a1i = im[i1] >> 2;
          a2r = re[i2] >> 2;
          a2i = im[i2] >> 2;
          a3r = re[i3] >> 2;
          a3i = im[i3] >> 2;
        } else {
          rot4<Dir>(re[i1], im[i1], k * tstep, a1r, a1i);
          rot4<Dir>(re[i2], im[i2], 2 * k * tstep, a2r, a2i);
          rot4<Dir>(re[i3], im[i3], 3 * k * tstep, a3r, a3i);
        }
        int32_t s02r = a0r + a2r, s02i = a0i + a2i, d02r = a0r - a2r, d02i = a0i - a2i;
        int32_t s13r = a1r + a3r, s13i = a1i + a3i, d13r = a1r - a3r, d13i = a1i - a3i;
        // Dir j d13 = Dir (-d13i + j d13r).
        if (Dir < 0) {
          d13r = -d13r;
          d13i = -d13i;
        }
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
}
