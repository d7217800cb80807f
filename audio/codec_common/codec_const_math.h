// Compile-time mathematics for the codecs' constant tables: the tables are
// computed by the compiler, so the codecs carry no floating point at run time.
#pragma once

#include <cstdint>

namespace codec_cm {

constexpr double PI = 3.14159265358979323846264338327950288;

constexpr double fabs(double x) { return x < 0 ? -x : x; }

// sin and cos by range reduction to [-pi, pi] and a Taylor series.
constexpr double sin(double x)
{
  double k = x / (2 * PI);
  long long n = static_cast<long long>(k >= 0 ? k + 0.5 : k - 0.5);
  x -= double(n) * 2 * PI;
  double term = x, sum = x;
  for (int i = 1; i < 30; i++) {
    term *= -x * x / double((2 * i) * (2 * i + 1));
    sum += term;
  }
  return sum;
}
constexpr double cos(double x) { return sin(x + PI / 2); }
constexpr double tan(double x) { return sin(x) / cos(x); }

constexpr double sqrt(double x)
{
  if (x <= 0)
    return 0;
  double r = x > 1 ? x : 1;
  for (int i = 0; i < 200; i++) {
    double n = 0.5 * (r + x / r);
    if (n == r)
      break;
    r = n;
  }
  return r;
}

constexpr double cbrt(double x)
{
  if (x == 0)
    return 0;
  double r = x > 1 ? x / 3 + 1 : 1;
  for (int i = 0; i < 300; i++) {
    double n = r - (r * r * r - x) / (3 * r * r);
    if (n == r)
      break;
    r = n;
  }
  return r;
}

// e^x by halving the argument until small, a series, and squaring back.
constexpr double exp(double x)
{
  int halvings = 0;
  while (fabs(x) > 0.5) {
    x /= 2;
    halvings++;
  }
  double term = 1, sum = 1;
  for (int i = 1; i < 25; i++) {
    term *= x / i;
    sum += term;
  }
  for (int i = 0; i < halvings; i++)
    sum *= sum;
  return sum;
}
constexpr double LN2 = 0.693147180559945309417232121458176568;
constexpr double LN10 = 2.30258509299404568401799145468436421;
constexpr double exp2(double x) { return exp(x * LN2); }
constexpr double pow10(double x) { return exp(x * LN10); }

// Round to the nearest integer and saturate to the 32-bit range.
constexpr int32_t to_fixed(double v, int frac_bits)
{
  double s = v * double(int64_t(1) << frac_bits);
  s = s >= 0 ? s + 0.5 : s - 0.5;
  if (s >= 2147483647.0)
    return INT32_MAX;
  if (s <= -2147483648.0)
    return INT32_MIN;
  return int32_t(s);
}

}  // namespace codec_cm
