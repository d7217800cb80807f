// The DCF media-file implementation as the middleware registers it (twice).
#pragma once

#include "mw/mw_dmf.h"

extern const mw_dmf_ops_t dmf_dcf_ops;

// The settings record of 0xbc000034 (set) and 0xbc000035 (get); its first
// 14 bytes are read and written.
typedef struct dcf_setting {
  uint32_t options;
  uint16_t max_file_num, max_dir_count, max_dir_num, min_dir_num;
  uint8_t num_mode, file_pfix_mode;
} dcf_setting_t;

// The board fact the date sort asks: the DRAM size (a test stands for a
// smaller board by setting it).
uint32_t dcf_dram_size(void);
void dcf_set_dram_size(uint32_t bytes);
