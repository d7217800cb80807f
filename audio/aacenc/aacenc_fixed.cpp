// Division, power of two, quarter-step logarithm and roots on Q31 values.
#include "aacenc_fixed.h"

#include "aacenc_tables.h"

// Approximates division, exponentials, logarithms and roots in integer arithmetic. Division and
// the inverse root refine a coarse first estimate in a fixed number of passes, and the square root
// builds on the inverse root.
int32_t aacenc_div_frac(int32_t a, int32_t b)
{
  static const int16_t seed[8] = {29127, 26214, 23831, 21845, 20164, 18724, 17476, 16384};
  if (b == 0)
    return a == 0 ? 0 : INT32_MAX;
  int32_t A = aacenc_abs_sat(a), B = aacenc_abs_sat(b);
  int s = aacenc_clz(static_cast<uint32_t>(B)) - 1;
  B <<= s;
  // The same shift as B keeps the quotient, which fits Q31 only while |a| is below |b|.
  A = static_cast<int32_t>(static_cast<uint32_t>(A) << s);
  int32_t y = seed[(B >> 27) & 7];
  int32_t n = static_cast<int32_t>(((static_cast<int64_t>(A) * y) >> 16) << 2);
  int32_t d = static_cast<int32_t>(((static_cast<int64_t>(B) * y) >> 16) << 2);
  // Each pass scales n and d by 2 - d, driving d to 1: for 1/4, n goes 0.222, 0.247, 0.25.
  for (int i = 0; i < 4; i++) {
    int32_t f = 0x7FFFFFFF - (d >> 1);
    n = static_cast<int32_t>(static_cast<uint32_t>(aacenc_mul_hi(n, f)) << 2);
    if (i < 3)
      d = static_cast<int32_t>(static_cast<uint32_t>(aacenc_mul_hi(d, f)) << 2);
  }
  return ((a ^ b) < 0) ? -n : n;
}

int32_t aacenc_pow2_neg_frac(int32_t a, int32_t b)
{
  if (b <= 0 || a > 0)
    return INT32_MAX;
  int32_t i = (-a) / b;
  int32_t r = -a - i * b;
  int32_t k = static_cast<int32_t>((static_cast<int64_t>(r) << 8) / b);
  if (i > 31)
    return 0;
  // For a = -5, b = 2, entry 128 is shifted right by 2.
  return aacenc_pow2_frac256[k] >> i;
}

int32_t aacenc_ld4(int32_t x)
{
  if (x <= 0)
    return -128;
  int n = aacenc_clz(static_cast<uint32_t>(x)) - 1;
  int32_t m = x << n;
  int32_t m2 = static_cast<int32_t>(static_cast<uint32_t>(aacenc_mul_hi(m, m)) << 1);
  int32_t m4 = static_cast<int32_t>(static_cast<uint32_t>(aacenc_mul_hi(m2, m2)) << 1);
  // The fourth power turns quarter octaves into leading zeros: 0x40000000 gives n = 0, m4 = 2^27
  // and -4.
  return -(4 * n + aacenc_clz(static_cast<uint32_t>(m4)));
}

// Yields 1 / (2 sqrt(x)) in Q31 by Newton steps; x below 0.25 would exceed the range.
int32_t aacenc_inv_sqrt(int32_t x)
{
  int32_t t = static_cast<int32_t>((static_cast<int64_t>(x) * 14809) >> 16);
  int32_t u = static_cast<int32_t>(0x900EBEE0u + 2u * static_cast<uint32_t>(t));
  int32_t v = static_cast<int32_t>((static_cast<int64_t>(x) * (u >> 16)) >> 16);
  int32_t y = static_cast<int32_t>((0x573B645Au + 2u * static_cast<uint32_t>(v)) * 2u);
  for (int i = 0; i < 3; i++) {
    int32_t p = static_cast<int32_t>(static_cast<uint32_t>(aacenc_mul_hi(x, y)) << 1);
    int32_t q = aacenc_mul_hi(p, y);
    int32_t e = static_cast<int32_t>(0x40000000u - (static_cast<uint32_t>(q) << 2));
    y = aacenc_sat32(static_cast<int64_t>(y) + 2 * static_cast<int64_t>(aacenc_mul_hi(e, y)));
  }
  return y;
}

int32_t aacenc_sqrt_norm(int32_t x)
{
  if (x <= 0)
    return 0;
  // An even shift halves exactly under the root and leaves m at 0.25 or more.
  int s = (aacenc_clz(static_cast<uint32_t>(x)) - 1) & ~1;
  int32_t m = x << s;
  int32_t y = aacenc_inv_sqrt(m);
  int32_t r = aacenc_sat32(2 * static_cast<int64_t>(aacenc_mul_hi(y, m)));
  // One shift less, because r is half the root: x = 0.125 gives s = 2, r = 0.354, k = 0.
  int k = s / 2 - 1;
  return k >= 0 ? r >> k : aacenc_sat32(2 * static_cast<int64_t>(r));
}
