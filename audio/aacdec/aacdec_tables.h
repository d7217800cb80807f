// Constant tables of the AAC decoder (aacdec_tables.cpp is generated).
#pragma once
#include <cstdint>

extern const uint16_t aacdec_hcb1[], aacdec_hcb2[], aacdec_hcb3[], aacdec_hcb4[], aacdec_hcb5[],
    aacdec_hcb6[], aacdec_hcb7[], aacdec_hcb8[], aacdec_hcb9[], aacdec_hcb10[], aacdec_hcb11[],
    aacdec_hcb_sf[];
// First-level lookups of the trees by the next 8 bits (see aacdec_huff_decode).
extern const uint16_t aacdec_hlut1[256], aacdec_hlut2[256], aacdec_hlut3[256], aacdec_hlut4[256],
    aacdec_hlut5[256], aacdec_hlut6[256], aacdec_hlut7[256], aacdec_hlut8[256], aacdec_hlut9[256],
    aacdec_hlut10[256], aacdec_hlut11[256], aacdec_hlut_sf[256];
extern const int32_t aacdec_sine_long[1024], aacdec_sine_short[128];
extern const int32_t aacdec_kbd_long[1024], aacdec_kbd_short[128];
extern const int32_t aacdec_imdct_tw_long[1024], aacdec_imdct_tw_short[128];
extern const int32_t aacdec_pow43_tab[257];
extern const int32_t aacdec_pow2_quarter[4];
// pow43's mantissa and exponent for q = 0..63, b = 0..3 (index 64 b + q).
extern const int32_t aacdec_pow43_small_m[256];
extern const int8_t aacdec_pow43_small_e[256];
extern const int32_t aacdec_tns_coef3[8], aacdec_tns_coef4[16];
extern const int32_t aacdec_sbr_fft_tw[32];
extern const int32_t aacdec_dct4_rot16[32], aacdec_dct4_rot32[64], aacdec_dct4_rot64[128];
extern const int32_t aacdec_cos256[256];
extern const int32_t aacdec_ps_g8[13], aacdec_ps_g2[6], aacdec_ps_rot[32];
