// Graphics manager commands (family 0xb5), sent through mw_gfx_cmd.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

constexpr mw_cmd_t MW_GFX_REGISTER = 0xb5000001u;  // the graphics table
constexpr mw_cmd_t MW_GFX_RELAYOUT = 0xb5000029u;  // lay a channel out again: ch

constexpr mw_cmd_t MW_GFX_SET = 0xb5000004u;        // parameter id, value
constexpr mw_cmd_t MW_GFX_CMD_FIRST = 0xb5000007u;  // the public wrappers' range
constexpr mw_cmd_t MW_GFX_CMD_LAST = 0xb5000028u;
constexpr mw_cmd_t MW_GFX_GET_STRING_WIDTH = 0xb500001eu;  // string id: its width in the font

// Settings (parameters) of the graphics implementation, set with MW_GFX_SET.
constexpr uint32_t MW_GFX_PARAM_BASE = 0xb5008000u;
constexpr uint32_t MW_GFX_PARAM_FIRST = 0xb5008001u;
constexpr uint32_t MW_GFX_PARAM_DOUBLE_BUF = 0xb5008005u;
constexpr uint32_t MW_GFX_PARAM_FOLDER = 0xb5008006u;  // UTF-16 string, copied in and out
constexpr uint32_t MW_GFX_PARAM_SW_SCALER = 0xb5008007u;
constexpr uint32_t MW_GFX_PARAM_NONE = 0xb5008008u;  // answers -1
constexpr uint32_t MW_GFX_PARAM_MAX_WIDTH = 0xb5008009u;
constexpr uint32_t MW_GFX_PARAM_MAX_HEIGHT = 0xb500800au;
constexpr uint32_t MW_GFX_PARAM_0B = 0xb500800bu;  // one of the ids the application sets
constexpr uint32_t MW_GFX_PARAM_ROTATE_SECOND = 0xb500800cu;
constexpr uint32_t MW_GFX_PARAM_SW_SCALER2 = 0xb500800du;
constexpr uint32_t MW_GFX_PARAM_LAST = 0xb500800eu;

struct mw_ops7;

extern "C" int mw_gfx_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

inline int mw_gfx_cmd_register(const struct mw_ops7 *ops)
{
  return mw_gfx_cmd(MW_GFX_REGISTER, mw_cmd_arg(ops), 0);
}
