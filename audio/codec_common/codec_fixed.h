// Fixed-point helpers shared by the audio codecs: saturation to the 32- and
// 16-bit ranges, saturating sums and shifts, the Q31 product and the integer
// square root.
#pragma once

#include <cstdint>

// In range when the upper word is the sign of the lower one.
constexpr int32_t codec_sat32(int64_t v)
{
  int32_t lo = int32_t(v);
  if (int32_t(v >> 32) == (lo >> 31))
    return lo;
  return v < 0 ? INT32_MIN : INT32_MAX;
}

constexpr int16_t codec_sat16(int32_t v)
{
  return v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : int16_t(v);
}

// Saturating sum and difference: an overflow goes the way of a's sign.
constexpr int32_t codec_add_sat(int32_t a, int32_t b)
{
  int32_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return a < 0 ? INT32_MIN : INT32_MAX;
  return r;
}
constexpr int32_t codec_sub_sat(int32_t a, int32_t b)
{
  int32_t r = 0;
  if (__builtin_sub_overflow(a, b, &r))
    return a < 0 ? INT32_MIN : INT32_MAX;
  return r;
}

// a << n (n >= 0) saturated to the 32-bit range: it fits while a is within
// [-(INT32_MAX >> n) - 1, INT32_MAX >> n].
constexpr int32_t codec_shl_sat(int32_t a, int n)
{
  if (n >= 32)
    return a > 0 ? INT32_MAX : a < 0 ? INT32_MIN : 0;
  int32_t lim = INT32_MAX >> n;
  if (a > lim)
    return INT32_MAX;
  if (a < -lim - 1)
    return INT32_MIN;
  return int32_t(uint32_t(a) << n);
}

// a << n for n >= 0, arithmetic a >> -n for n < 0 (0 past 31 bits).
constexpr int32_t codec_shift_sat(int32_t a, int n)
{
  if (n >= 0)
    return codec_shl_sat(a, n);
  return -n > 31 ? (a < 0 ? -1 : 0) : a >> -n;
}

// Upper word of the 64-bit product.
constexpr int32_t codec_mulhi(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); }

// Q31 product: the upper word doubled, saturated (only -1 x -1 saturates,
// so that case is taken first and the rest needs no 64-bit compare).
constexpr int32_t codec_mul_q31(int32_t a, int32_t b)
{
  if (a == INT32_MIN && b == INT32_MIN)
    return INT32_MAX;
  return int32_t((int64_t(a) * b) >> 31);
}

// Redundant sign bits of a 32-bit value (0 for 0 and -1 is 31).
constexpr int codec_norm(int32_t v)
{
  if (v == 0)
    return 0;
  uint32_t x = uint32_t(v < 0 ? ~v : v);
  return x == 0 ? 31 : __builtin_clz(x) - 1;
}

// floor(sqrt(v)) of a 32-bit value, digit by digit.
constexpr uint32_t codec_isqrt32(uint32_t v)
{
  uint32_t r = 0, bit = 1u << 30;
  while (bit > v)
    bit >>= 2;
  for (; bit; bit >>= 2) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

// floor(sqrt(v)) of a 64-bit value. v is first scaled by 4^k to a top bit
// at 62 or 63, so that the root of the upper word gives the top 16 bits of
// the root; one integer Newton step (which never lands below the root)
// gives the rest within a unit or two, the square settles it, and the
// root of v is that root shifted down by k.
constexpr uint32_t codec_isqrt64(uint64_t v)
{
  if (v >> 32 == 0)
    return codec_isqrt32(uint32_t(v));
  int k = __builtin_clzll(v) >> 1;
  v <<= 2 * k;
  uint64_t x = uint64_t(codec_isqrt32(uint32_t(v >> 32))) << 16;
  x = (x + v / x) >> 1;
  if (x > 0xffffffffu)
    x = 0xffffffffu;
  while (x * x > v)
    x--;
  return uint32_t(x >> k);
}
