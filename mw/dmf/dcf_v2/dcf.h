// The DCF media-file implementation as the middleware registers it (twice).
#pragma once

#include "mw/mw_dmf.h"

extern const mw_dmf_ops_t dmf_dcf_ops;

// The board fact the date sort asks: the DRAM size (a test stands for a
// smaller board by setting it).
uint32_t dcf_dram_size(void);
void dcf_set_dram_size(uint32_t bytes);
