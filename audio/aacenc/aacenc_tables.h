// Constant tables of the encoder: windows (rising halves, Q15), transform
// twiddles (cosine, sine pairs, Q31) and power tables (Q31).
#pragma once

#include <cstdint>

extern const int16_t aacenc_kbd_long[1024];
extern const int16_t aacenc_sine_short[128];
extern const int32_t aacenc_pre_twiddle_long[1024];
extern const int32_t aacenc_post_twiddle_long[1024];
extern const int32_t aacenc_pre_twiddle_short[128];
extern const int32_t aacenc_post_twiddle_short[128];
extern const int32_t aacenc_fft_twiddle[512];
extern const int32_t aacenc_pow2_frac16[16];    // 2^(-i/16)
extern const int32_t aacenc_pow2_frac256[256];  // 2^(-i/256)
extern const int32_t aacenc_pow43_small[16];    // i^(4/3) / 2^18
