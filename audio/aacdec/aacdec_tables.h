// Constant tables of the AAC decoder (aacdec_tables.cpp is generated).
#pragma once
#include <cstdint>

extern const uint16_t aacdec_hcb1[], aacdec_hcb2[], aacdec_hcb3[], aacdec_hcb4[], aacdec_hcb5[], aacdec_hcb6[],
    aacdec_hcb7[], aacdec_hcb8[], aacdec_hcb9[], aacdec_hcb10[], aacdec_hcb11[], aacdec_hcb_sf[];
extern const int32_t aacdec_sine_long[1024], aacdec_sine_short[128];
extern const int32_t aacdec_kbd_long[1024], aacdec_kbd_short[128];
extern const int32_t aacdec_imdct_tw_long[1024], aacdec_imdct_tw_short[128];
extern const int32_t aacdec_fft_tw[512];
extern const int32_t aacdec_pow43_tab[257];
extern const int32_t aacdec_pow2_quarter[4];
extern const int32_t aacdec_tns_coef3[8], aacdec_tns_coef4[16];
