// Display manager commands (family 0xb7), sent through mw_display_cmd.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

constexpr mw_cmd_t MW_DISP_REGISTER = 0xb7000001u;  // the display table

// The video output state the VOUT monitor asks for: output, kind.
constexpr mw_cmd_t MW_DISP_VOUT_STATE = 0xb7000008u;

struct mw_ops7;

extern "C" int mw_display_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

inline int mw_disp_cmd_register(const struct mw_ops7 *ops)
{
  return mw_display_cmd(MW_DISP_REGISTER, mw_cmd_arg(ops), 0);
}
