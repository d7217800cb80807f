// The codecs' shared fixed-point helpers: the saturating shift, sum and
// difference at the borders of their range and the complex FFT against the
// discrete transform and its 32-point form against the general one.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>
#include "audio/codec_common/codec_fft.h"
#include "audio/codec_common/codec_fixed.h"

namespace {

TEST(CodecFixed, ShiftSaturatesAtTheBordersOfTheRange)
{
  struct Case {
    int32_t a;
    int n;
    int32_t want;
  } cases[] = {
      {3, 0, 3},
      {(1 << 25) - 1, 6, INT32_MAX - 63},
      {1 << 25, 6, INT32_MAX},
      {-(1 << 25), 6, INT32_MIN},
      {-(1 << 25) - 1, 6, INT32_MIN},
      {-(1 << 24), 6, -(1 << 30)},
      {-1, 31, INT32_MIN},
      {1, 31, INT32_MAX},
      {-2, 31, INT32_MIN},
      {0, 31, 0},
      {0, 40, 0},
      {5, 32, INT32_MAX},
      {-5, 40, INT32_MIN},
      {INT32_MIN, 0, INT32_MIN},
      {INT32_MIN, 1, INT32_MIN},
      {INT32_MAX, 1, INT32_MAX},
  };
  for (const auto &c : cases)
    EXPECT_EQ(codec_shl_sat(c.a, c.n), c.want) << c.a << " << " << c.n;
}

TEST(CodecFixed, SumsAndDifferencesSaturateAtTheBorders)
{
  struct Case {
    int32_t a, b, sum, dif;
  } cases[] = {
      {1, 2, 3, -1},
      {INT32_MAX, 1, INT32_MAX, INT32_MAX - 1},
      {INT32_MAX, -1, INT32_MAX - 1, INT32_MAX},
      {INT32_MIN, -1, INT32_MIN, INT32_MIN + 1},
      {INT32_MIN, 1, INT32_MIN + 1, INT32_MIN},
      {INT32_MIN, INT32_MIN, INT32_MIN, 0},
      {INT32_MAX, INT32_MAX, INT32_MAX, 0},
      {0, INT32_MIN, INT32_MIN, INT32_MAX},
      {-1, INT32_MIN, INT32_MIN, INT32_MAX},
      {INT32_MAX, INT32_MIN, -1, INT32_MAX},
      {1 << 30, 1 << 30, INT32_MAX, 0},
      {-(1 << 30), -(1 << 30), INT32_MIN, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(codec_add_sat(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(codec_sub_sat(c.a, c.b), c.dif) << c.a << " - " << c.b;
  }
}

// The Q31 product at the borders: only -1 x -1 saturates; its neighbours and
// the other extreme products keep the floor of the exact value.
TEST(CodecFixed, Q31ProductSaturatesOnlyMinusOneSquared)
{
  struct Case {
    int32_t a, b, want;
  } cases[] = {
      {INT32_MIN, INT32_MIN, INT32_MAX},
      {INT32_MIN, INT32_MIN + 1, INT32_MAX},
      {INT32_MIN, INT32_MAX, INT32_MIN + 1},
      {INT32_MAX, INT32_MAX, INT32_MAX - 1},
      {INT32_MIN, 1, -1},
      {INT32_MIN, -1, 1},
      {1 << 30, 1 << 30, 1 << 29},
      {-3, 1 << 30, -2},
      {0, INT32_MIN, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(codec_mul_q31(c.a, c.b), c.want) << c.a << " x " << c.b;
}

// The integer root against its definition, r^2 <= v < (r + 1)^2: squares and
// their neighbours near every power of two and at the top of the range, and
// random values of every size.
TEST(CodecFixed, IntegerSquareRootIsTheFloorOfTheRoot)
{
  auto check = [](uint64_t v) {
    uint64_t r = codec_isqrt64(v);
    bool below = r * r <= v, above = r == 0xffffffffu || (r + 1) * (r + 1) > v;
    return below && above;
  };
  std::vector<uint64_t> values = {
      0, 1, 2, 3, 4, ~0ull, ~0ull - 1, 0xfffffffe00000001ull, 0xfffffffe00000000ull};
  for (int b = 0; b < 32; b++)
    for (uint64_t s : {(1ull << b) - 1, 1ull << b, (1ull << b) + 1, (3ull << b) / 2})
      for (uint64_t d : {0ull, 1ull, ~0ull})
        values.push_back(s * s + d);
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200000; i++)
    values.push_back(rng() >> (rng() % 64));
  int bad = 0;
  for (uint64_t v : values)
    if (!check(v) && bad++ < 5)
      ADD_FAILURE() << "root of " << v << " is " << codec_isqrt64(v);
  EXPECT_EQ(bad, 0);
}

// Every length and direction of both forms against the transform in double
// precision divided by the length: the plain form on input of magnitude
// below 2^30.5, the saturating one at full scale in both parts.
TEST(CodecFft, MatchesTheDiscreteTransform)
{
  std::mt19937 rng(5);
  for (int n = 2; n <= 512; n *= 2)
    for (int dir : {1, -1})
      for (bool sat : {false, true}) {
        double amp = sat ? 2147483647.0 : 1518500249.0;  // 2^31 - 1, 2^30.5
        std::uniform_real_distribution<double> u(-amp, amp);
        std::vector<int32_t> xr(n), xi(n), re(n), im(n);
        for (int i = 0; i < n; i++) {
          xr[i] = int32_t(u(rng));
          xi[i] = sat ? int32_t(u(rng))
                      : int32_t(u(rng) * std::sqrt(std::max(0.0, 1 - (xr[i] / amp) * (xr[i] / amp))));
        }
        int bits = 0;
        while ((1 << bits) < n)
          bits++;
        for (int i = 0; i < n; i++) {
          int r = 0;
          for (int b = 0; b < bits; b++)
            r |= ((i >> b) & 1) << (bits - 1 - b);
          re[r] = xr[i];
          im[r] = xi[i];
        }
        if (dir > 0)
          sat ? codec_fft<1, true>(re.data(), im.data(), n) : codec_fft<1, false>(re.data(), im.data(), n);
        else
          sat ? codec_fft<-1, true>(re.data(), im.data(), n) : codec_fft<-1, false>(re.data(), im.data(), n);
        double worst = 0;
        for (int k = 0; k < n; k++) {
          double sr = 0, si = 0;
          for (int i = 0; i < n; i++) {
            double a = dir * 2 * M_PI * i * k / n;
            sr += xr[i] * std::cos(a) - xi[i] * std::sin(a);
            si += xi[i] * std::cos(a) + xr[i] * std::sin(a);
          }
          worst = std::max(worst, std::max(std::fabs(re[k] - sr / n), std::fabs(im[k] - si / n)));
        }
        EXPECT_LT(worst, 4.0 * (bits + 1))
            << "n " << n << ", direction " << dir << (sat ? ", saturating" : "");
      }
}

// The quarter-turn shortcut must give the general product's values with the
// table's twiddle at a quarter turn, bit for bit, in both directions: the
// borders of the plain range, small values of both signs (where the
// rounding differs between x / 4 and the product) and random ones.
TEST(CodecFft, QuarterTurnShortcutEqualsTheTwiddleProduct)
{
  using namespace codec_fft_detail;
  const int64_t c = twiddles.c[max_points / 4], s = twiddles.s[max_points / 4];
  std::vector<int32_t> v = {0, 1,  -1, 2,  -2,      3,          -3,         4,          -4,
                            5, -5, 8,  -8, 1 << 30, -(1 << 30), 2147483639, -2147483639};
  std::mt19937 rng(9);
  std::uniform_int_distribution<int32_t> u(-2147483639, 2147483639);
  for (int i = 0; i < 2000; i++)
    v.push_back(u(rng));
  for (int32_t re : v)
    for (int32_t im : {re, -re, int32_t(3), int32_t(-4), int32_t(7), u(rng)}) {
      int32_t wr, wi, gr, gi;
      rot4<1>(re, im, c, s, wr, wi);
      rotj4<1>(re, im, gr, gi);
      ASSERT_TRUE(gr == wr && gi == wi) << "+j, " << re << " " << im;
      rot4<-1>(re, im, c, s, wr, wi);
      rotj4<-1>(re, im, gr, gi);
      ASSERT_TRUE(gr == wr && gi == wi) << "-j, " << re << " " << im;
    }
}

// The 32-point form for parts below 2^30 must give the general plain
// form's values bit for bit in both directions: at the borders of its
// range (where a pair's sum is largest), with small values of both signs
// (the halving's rounding) and on random blocks.
TEST(CodecFft, ThirtyTwoPointFormEqualsTheGeneralOne)
{
  const int32_t top = (1 << 30) - 1;
  std::mt19937 rng(13);
  std::uniform_int_distribution<int32_t> full(-top, top), small(-3, 3);
  for (int t = 0; t < 400; t++) {
    std::vector<int32_t> re(32), im(32);
    for (int i = 0; i < 32; i++) {
      if (t < 4) {  // every part at a border: all +, all -, alternating
        int32_t v = t == 0 ? top : t == 1 ? -top : (i + t) & 1 ? top : -top;
        re[i] = v;
        im[i] = t == 3 ? -v : v;
      } else {
        re[i] = t < 100 ? small(rng) : full(rng);
        im[i] = t < 100 ? small(rng) : full(rng);
      }
    }
    for (int dir : {1, -1}) {
      std::vector<int32_t> wr = re, wi = im, fr = re, fi = im;
      if (dir > 0) {
        codec_fft<1, false>(wr.data(), wi.data(), 32);
        codec_fft32<1>(fr.data(), fi.data());
      } else {
        codec_fft<-1, false>(wr.data(), wi.data(), 32);
        codec_fft32<-1>(fr.data(), fi.data());
      }
      ASSERT_TRUE(fr == wr && fi == wi) << "block " << t << ", direction " << dir;
    }
  }
}

}  // namespace
