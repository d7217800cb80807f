// Parametric-stereo Huffman code books (default IID grid and ICC): code
// word and length per step + offset, IID steps -14..14 (+14), ICC steps
// -7..7 (+7), in frequency (df) and time (dt) direction.
#pragma once

#include <cstdint>

extern const uint32_t aac_ps_iid_df_code[29], aac_ps_iid_dt_code[29];
extern const uint8_t aac_ps_iid_df_len[29], aac_ps_iid_dt_len[29];
extern const uint32_t aac_ps_icc_df_code[15], aac_ps_icc_dt_code[15];
extern const uint8_t aac_ps_icc_df_len[15], aac_ps_icc_dt_len[15];
