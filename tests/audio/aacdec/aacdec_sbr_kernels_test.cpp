// SBR and parametric-stereo kernels against double-precision models.
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>
#include "audio/aacdec/aacdec_sbr.h"

namespace {

using cd = std::complex<double>;

// A fixed seed makes the data repeatable. Two rand() results are combined because one may carry as
// few as 15 bits; 26 bits gives values from -2^25 to 2^25 - 1.
std::vector<int32_t> random_values(int n, int bits, unsigned seed)
{
  srand(seed);
  std::vector<int32_t> v(n);
  for (auto &x : v)
    x = (int32_t)(((int64_t)rand() << 16 ^ rand()) % (1 << bits)) - (1 << (bits - 1));
  return v;
}

TEST(AacdecSbrKernels, FftsMatchTheDft)
{
  for (int n : {8, 16, 32}) {
    for (int mode : {-1, 0}) {
      // With 26-bit parts even a 32-point sum without scaling stays below 2^31, so mode 0 is
      // compared without clipping.
      auto x = random_values(2 * n, 26, (unsigned)n);
      std::vector<int32_t> y = x;
      aacdec_cfft(y.data(), n, mode, 0);
      // Mode -1 is the transform with negative exponent divided by n; mode 0 has positive exponent
      // and no scaling, hence its wider error limit below.
      double sign = mode == -1 ? -1 : 1, scale = mode == -1 ? 1.0 / n : 1.0;
      double err = 0;
      for (int m = 0; m < n; m++) {
        cd acc = 0;
        for (int i = 0; i < n; i++)
          acc += cd(x[2 * i], x[2 * i + 1]) * std::polar(1.0, sign * 2 * M_PI * m * i / n);
        acc *= scale;
        err = std::max(err, std::abs(acc - cd(y[2 * m], y[2 * m + 1])));
      }
      EXPECT_LT(err, mode == -1 ? 8.0 : 64.0) << n << " mode " << mode;
    }
  }
}

TEST(AacdecSbrKernels, FftEdgeCases)
{
  int32_t imp[64] = {};
  // An impulse spreads evenly: 2^30 / 32 = 2^25 in the real part of each bin, with zero imaginary
  // parts.
  imp[0] = 1 << 30;
  aacdec_cfft(imp, 32, -1, 0);
  for (int m = 0; m < 32; m++) {
    EXPECT_NEAR(imp[2 * m], 1 << 25, 1) << m;
    EXPECT_NEAR(imp[2 * m + 1], 0, 1) << m;
  }
  // A tone exp(+j 2 pi 3 n / 8): bin 3 of the scaled FFT, bin 5 of the saturating one.
  for (double amp : {67108864.0, 2147483647.0}) {
    int32_t a[16], b[16];
    for (int i = 0; i < 8; i++) {
      a[2 * i] = b[2 * i] = (int32_t)std::lround(amp * std::cos(2 * M_PI * 3 * i / 8));
      a[2 * i + 1] = b[2 * i + 1] = (int32_t)std::lround(amp * std::sin(2 * M_PI * 3 * i / 8));
    }
    aacdec_cfft(a, 8, -1, 0);
    aacdec_cfft(b, 8, 0, 0);
    EXPECT_NEAR(a[6], amp, 8);
    // Without scaling the peak is 8 times the amplitude: 2^29 fits for the first tone, while the
    // full-scale one exceeds 32 bits.
    if (amp < 1e9) {
      EXPECT_NEAR(b[10], 8 * amp, 64);
    } else {
      EXPECT_EQ(b[10], INT32_MAX);  // clipped, not wrapped
    }
    for (int m = 0; m < 8; m++) {
      if (m != 3) {
        EXPECT_LT(std::abs(a[2 * m]) + std::abs(a[2 * m + 1]), 16) << m;
      }
    }
  }
}

TEST(AacdecSbrKernels, DctIvAndDstIvMatchTheirFormulas)
{
  for (int n : {16, 32, 64}) {
    for (int dst : {0, 1}) {
      // The inputs reach about 2^30; the transforms divide by n, which keeps the sums in range and
      // is why the model compares acc / n.
      auto x = random_values(n, 31, (unsigned)(n + dst));
      std::vector<int32_t> y = x;
      if (dst)
        aacdec_dst4(y.data(), n);
      else
        aacdec_dct4(y.data(), n);
      double err = 0;
      for (int k = 0; k < n; k++) {
        double acc = 0;
        for (int i = 0; i < n; i++) {
          double a = M_PI * (2 * i + 1) * (2 * k + 1) / (4 * n);
          acc += x[i] * (dst ? std::sin(a) : std::cos(a));
        }
        err = std::max(err, std::fabs(acc / n - y[k]));
      }
      EXPECT_LT(err, 8.0) << n << " dst " << dst;
    }
  }
  // 48 is not a length these transforms handle, and they must then leave the data untouched.
  auto x = random_values(48, 20, 3);
  auto y = x;
  aacdec_dct4(y.data(), 48);
  aacdec_dst4(y.data(), 48);
  EXPECT_EQ(x, y);
}

// Index held by grouped slot 4r + j.
int grouped(int n, int g, int j)
{
  // Four mirrored indices share a group: n = 32 and g = 1 give 1, 31, 15, 17. For g = 0 the mirror
  // would fall on n and n / 2 would appear twice, so that group takes the multiples of n / 4.
  int v[4] = {g, n - g, n / 2 - g, n / 2 + g};
  int z[4] = {0, n / 2, n / 4, 3 * n / 4};
  return g == 0 ? z[j] : v[j];
}

TEST(AacdecSbrKernels, DctIIIAndDctIIInGroupedOrder)
{
  auto x = random_values(32, 31, 11);
  std::vector<int32_t> in(32);
  // The DCT-III reads grouped input, group 0 first, and returns natural order, so just the input
  // is shuffled.
  for (int r = 0; r < 8; r++)
    for (int j = 0; j < 4; j++)
      in[4 * r + j] = x[grouped(32, r, j)];
  aacdec_dct3_32(in.data());
  double err = 0;
  for (int k = 0; k < 32; k++) {
    double acc = 0;
    for (int m = 0; m < 32; m++)
      acc += x[m] * std::cos(M_PI * m * (2 * k + 1) / 64);
    err = std::max(err, std::fabs(acc / 32 - in[k]));
  }
  EXPECT_LT(err, 4.0);
  for (int n : {32, 64}) {
    auto v = random_values(n, 31, (unsigned)n);
    auto y = v;
    aacdec_dct2(y.data(), n);
    double e2 = 0;
    for (int r = 0; r < n / 4; r++) {
      // The DCT-II writes groups 1 to n / 4 - 1 first and group 0 last: for n = 32, r = 0 holds
      // group 1 and r = 7 holds group 0.
      int g = r + 1 < n / 4 ? r + 1 : 0;
      for (int j = 0; j < 4; j++) {
        int k = grouped(n, g, j);
        double acc = 0;
        for (int i = 0; i < n; i++)
          acc += v[i] * std::cos(M_PI * k * (2 * i + 1) / (2 * n));
        e2 = std::max(e2, std::fabs(acc / n - y[4 * r + j]));
      }
    }
    EXPECT_LT(e2, 4.0) << n;
  }
}

TEST(AacdecSbrKernels, Utilities)
{
  struct Case {
    std::vector<int32_t> v;
    int headroom;
  } cases[] = {
      {{0, 0, 0}, 31}, {{0x4000}, 16}, {{-0x4001, 3}, 16}, {{1, -1}, 30}, {{INT32_MIN}, 0},
  };
  // Headroom is the number of left shifts the largest value can take: 0x4000 needs 15 bits and
  // leaves 16. -0x4001 also gives 16, all zeros give 31, and INT32_MIN gives 0.
  for (auto &c : cases)
    EXPECT_EQ(aacdec_headroom(c.v.data(), (int)c.v.size()), c.headroom);
  int32_t v[3] = {5, -6, 7};
  aacdec_shift_array(v, 3, 0);
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(v[1], -6);
  EXPECT_EQ(v[2], 7);
  aacdec_shift_array(v, 3, 2);
  EXPECT_EQ(v[1], -24);
  // A negative count shifts right, taking 20 and -24 to 2 and -3.
  aacdec_shift_array(v, 3, -3);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], -3);
  // Tree: "0" -> -3, "10" -> 0, "11" -> 5 (leaves hold value - 64).
  static const int8_t tree[2][2] = {{-67, 1}, {-64, -59}};
  uint8_t bits[4] = {0x5C, 0, 0, 0};  // 0 10 11 1..
  aacdec_bs_t bs;
  aacdec_bs_open_counted(&bs, bits, 32);
  // The three reads continue from one another, using 1, 2 and 2 bits. The second goes through
  // tree[0][1] = 1 to the leaf tree[1][0] = -64, which is 0.
  EXPECT_EQ(aacdec_sbr_huff(tree, &bs), -3);
  EXPECT_EQ(aacdec_sbr_huff(tree, &bs), 0);
  EXPECT_EQ(aacdec_sbr_huff(tree, &bs), 5);
}

// Symmetric about index 6, so the filter's centre lies 6 slots back.
const double g8[13] = {0.00746082949812,
                       0.02270420949825,
                       0.04546865930473,
                       0.07266113929591,
                       0.09885108575264,
                       0.11793710567217,
                       0.125,
                       0.11793710567217,
                       0.09885108575264,
                       0.07266113929591,
                       0.04546865930473,
                       0.02270420949825,
                       0.00746082949812};

TEST(AacdecPsHybrid, EightBandFilterMatchesItsFormula)
{
  auto re = random_values(13, 30, 5), im = random_values(13, 30, 6);
  int32_t o_re[8], o_im[8];
  aacdec_ps_hybrid_filter8(re.data(), im.data(), o_re, o_im);
  for (int k = 0; k < 8; k++) {
    cd acc = 0;
    // The phase is counted from the centre tap, and the half in k + 0.5 puts the eight bands
    // between multiples of 1/8 cycle.
    for (int q = 0; q < 13; q++)
      acc += g8[q] * cd(re[q], im[q]) * std::polar(1.0, -2 * M_PI / 8 * (k + 0.5) * (q - 6));
    EXPECT_NEAR(o_re[k], acc.real(), 16) << k;
    EXPECT_NEAR(o_im[k], acc.imag(), 16) << k;
  }
}

TEST(AacdecPsHybrid, AnalysisAndSynthesis)
{
  static uint8_t mem[sizeof(aacdec_ps_hybrid_t) + 8];
  uint8_t *run = mem;
  aacdec_ps_hybrid_t *st = nullptr;
  ASSERT_EQ(aacdec_ps_hybrid_init(&st, &run), 0);
  // Init places the state in the caller's memory and moves run forward; run must end past the
  // whole state.
  EXPECT_GE(run, (uint8_t *)st + sizeof *st);
  // Subband 0 splits into 6 hybrid samples and subbands 1 and 2 into 2 each, which fills the 10
  // entries.
  const int8_t res[3] = {6, 2, 2};
  // An impulse in slot 0 of every subband: subband 0 answers for 13 slots;
  // subbands 1 and 2 give back the (shifted) input 6 slots later.
  int nonzero_last = -1;
  for (int slot = 0; slot < 20; slot++) {
    int32_t re[3] = {0, 0, 0}, im[3] = {0, 0, 0};
    if (slot == 0) {
      re[0] = 1 << 28;
      re[1] = 1 << 28;
      im[2] = -(1 << 28);
    }
    int32_t h_re[10], h_im[10], q_re[3], q_im[3];
    aacdec_ps_hybrid_analysis(re, im, h_re, h_im, st, 1);
    bool any = false;
    // The first 6 entries belong to subband 0. Its 13-tap filter answers an impulse in slots 0 to
    // 12, hence the last nonzero slot of 12.
    for (int i = 0; i < 6; i++)
      any |= h_re[i] != 0 || h_im[i] != 0;
    if (any)
      nonzero_last = slot;
    aacdec_ps_hybrid_synthesis(h_re, h_im, q_re, q_im, res);
    // The shift argument 1 halves the input, so 2^28 comes back as 2^27.
    EXPECT_NEAR(q_re[1], slot == 6 ? 1 << 27 : 0, 2) << slot;
    EXPECT_NEAR(q_im[2], slot == 6 ? -(1 << 27) : 0, 2) << slot;
  }
  EXPECT_EQ(nonzero_last, 12);
  // A resolution above 6 sums only 6 samples.
  int32_t h_re[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, h_im[10] = {}, q_re[3], q_im[3];
  const int8_t wide[3] = {8, 2, 2};
  aacdec_ps_hybrid_synthesis(h_re, h_im, q_re, q_im, wide);
  EXPECT_EQ(q_re[0], 6);
}

}  // namespace
