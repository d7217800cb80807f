// Fixed-point primitives of the AAC encoder on Q31 values: saturation,
// products, and the division, power, logarithm and root helpers.
#pragma once

#include <cstdint>

static inline int32_t aacenc_sat32(int64_t v)
{
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
static inline int32_t aacenc_add_sat(int32_t a, int32_t b)
{
  return aacenc_sat32(static_cast<int64_t>(a) + b);
}
static inline int32_t aacenc_sub_sat(int32_t a, int32_t b)
{
  return aacenc_sat32(static_cast<int64_t>(a) - b);
}
// Upper word of the 64-bit product.
static inline int32_t aacenc_mul_hi(int32_t a, int32_t b)
{
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}
// Q31 product: upper word doubled with saturation.
static inline int32_t aacenc_mul_q31(int32_t a, int32_t b)
{
  return aacenc_sat32((static_cast<int64_t>(a) * b) >> 31);
}
static inline int32_t aacenc_abs_sat(int32_t a) { return a == INT32_MIN ? INT32_MAX : a < 0 ? -a : a; }
// Shift left with saturation (n may be negative: arithmetic shift right).
static inline int32_t aacenc_shl_sat(int32_t a, int n)
{
  if (n <= 0)
    return n <= -31 ? (a < 0 ? -1 : 0) : a >> -n;
  if (n > 31)
    n = 31;
  return aacenc_sat32(static_cast<int64_t>(a) << n);
}
// Leading zeros of a 32-bit value (32 for 0).
static inline int aacenc_clz(uint32_t x) { return x ? __builtin_clz(x) : 32; }
// Leading zeros of a 64-bit value (64 for 0).
static inline int aacenc_clz64(uint64_t x) { return x ? __builtin_clzll(x) : 64; }
// Redundant sign bits: leading zeros of x xor its sign, minus 1 (31 for 0).
static inline int aacenc_norm(int32_t x)
{
  return x == 0 ? 31 : aacenc_clz(static_cast<uint32_t>(x ^ (x >> 31))) - 1;
}

int32_t aacenc_div_frac(int32_t a, int32_t b);
int32_t aacenc_pow2_neg_frac(int32_t a, int32_t b);
int32_t aacenc_ld4(int32_t x);
int32_t aacenc_inv_sqrt(int32_t x);
int32_t aacenc_sqrt_norm(int32_t x);
