// The AC-3 transform window (Kaiser-Bessel derived, alpha 5): its rising
// half as 256 Q31 values, computed at compile time, shared by the decoder's
// and the encoder's transforms.
#pragma once

#include <array>
#include <cstdint>

#include "audio/codec_common/codec_const_math.h"

namespace ac3_window_detail {

constexpr double bessel_i0(double x)
{
  double sum = 1, term = 1;
  for (int k = 1; k < 60; k++) {
    term *= (x / 2) / k;
    sum += term * term;
  }
  return sum;
}

constexpr std::array<int32_t, 256> make()
{
  std::array<int32_t, 256> w{};
  double kaiser[257] = {};
  double total = 0;
  for (int j = 0; j <= 256; j++) {
    double r = j / 128.0 - 1;
    kaiser[j] = bessel_i0(codec_cm::PI * 5 * codec_cm::sqrt(1 - r * r));
    total += kaiser[j];
  }
  double run = 0;
  for (int n = 0; n < 256; n++) {
    run += kaiser[n];
    w[n] = codec_cm::to_fixed(codec_cm::sqrt(run / total), 31);
  }
  return w;
}

}  // namespace ac3_window_detail

inline constexpr std::array<int32_t, 256> ac3_window = ac3_window_detail::make();
