// The RGB-to-YUV matrix the DSP stand-in took last (0x2007), as its twelve
// 16-bit words: nine coefficients, then the Y, U and V offsets.
#pragma once

#include <array>
#include <cstdint>

namespace plyrtest {
std::array<uint16_t, 12> dsp_rgb2yuv_words();
}
