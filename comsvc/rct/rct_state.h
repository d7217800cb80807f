// State shared by the parts of the RCT driver.
#pragma once

#include <stdint.h>

#include "comsvc/rct/rct.h"
#include "chip/rct.h"

// Clock-source table (Hz), all 27 MHz at start.
extern uint32_t rct_clk_src[RCT_SRC_COUNT];

inline constexpr uint32_t rct_reg(uint32_t off) { return RCT_BASE + off; }
