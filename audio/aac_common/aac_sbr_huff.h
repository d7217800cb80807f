// SBR envelope and noise-floor Huffman code books (code word and length per
// value + LAV): level and balance at 1.5 dB and 3.0 dB, time (t_) and
// frequency (f_) direction, noise level and balance in time direction (the
// noise floor in frequency direction uses the 3.0 dB envelope books).
#pragma once

#include <cstdint>

#define AAC_SBR_BOOK(name, n)                     \
  extern const uint32_t aac_sbr_##name##_code[n]; \
  extern const uint8_t aac_sbr_##name##_len[n];

AAC_SBR_BOOK(t_env_15, 121)
AAC_SBR_BOOK(f_env_15, 121)
AAC_SBR_BOOK(t_bal_15, 49)
AAC_SBR_BOOK(f_bal_15, 49)
AAC_SBR_BOOK(t_env_30, 63)
AAC_SBR_BOOK(f_env_30, 63)
AAC_SBR_BOOK(t_noise_30, 63)
AAC_SBR_BOOK(t_nbal_30, 25)

#undef AAC_SBR_BOOK
