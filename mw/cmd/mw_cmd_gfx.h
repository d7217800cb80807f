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

// The commands inside the wrappers' range and their arguments.
constexpr mw_cmd_t MW_GFX_RESOURCES = 0xb5000007u;    // gfx_res_req_t: the resources to load
constexpr mw_cmd_t MW_GFX_SET_LAYOUTS = 0xb5000008u;  // count, gfx_layout_t array
constexpr mw_cmd_t MW_GFX_LANGUAGE = 0xb5000009u;
constexpr mw_cmd_t MW_GFX_FONT_PAGES = 0xb500000au;
constexpr mw_cmd_t MW_GFX_SELECT_LAYOUT = 0xb500000bu;  // ch, layout
constexpr mw_cmd_t MW_GFX_SHOW = 0xb500000cu;           // ch, id
constexpr mw_cmd_t MW_GFX_HIDE = 0xb500000du;           // ch, id
constexpr mw_cmd_t MW_GFX_MOVE = 0xb500000eu;           // ch, {id, &x, &y}
constexpr mw_cmd_t MW_GFX_RESIZE = 0xb500000fu;         // ch, {id, &w, &h}
constexpr mw_cmd_t MW_GFX_SET_TEXT = 0xb5000010u;       // id, value
constexpr mw_cmd_t MW_GFX_GET_STRING = 0xb5000011u;
constexpr mw_cmd_t MW_GFX_SET_BITMAP = 0xb5000012u;   // id, value
constexpr mw_cmd_t MW_GFX_SET_COLOUR = 0xb5000013u;   // id, {foreground, background}
constexpr mw_cmd_t MW_GFX_CLEAR = 0xb5000014u;        // ch
constexpr mw_cmd_t MW_GFX_HIDE_LAYER = 0xb5000015u;   // ch, layer
constexpr mw_cmd_t MW_GFX_SHOW_LAYER = 0xb5000016u;   // ch, layer
constexpr mw_cmd_t MW_GFX_CLEAR_LAYER = 0xb5000017u;  // ch, layer
constexpr mw_cmd_t MW_GFX_HIT_TEST = 0xb5000018u;     // ch, {x, y}
constexpr mw_cmd_t MW_GFX_DISPLAY_INIT = 0xb5000019u;
constexpr mw_cmd_t MW_GFX_SET_FILL = 0xb500001au;         // fill value
constexpr mw_cmd_t MW_GFX_SET_TRANSPARENT = 0xb500001bu;  // index
constexpr mw_cmd_t MW_GFX_DOUBLE_BUF_ON = 0xb500001cu;
constexpr mw_cmd_t MW_GFX_DOUBLE_BUF = 0xb500001du;    // on/off
constexpr mw_cmd_t MW_GFX_MOVE_OUT = 0xb500001fu;      // ch, {id, x values, y values}
constexpr mw_cmd_t MW_GFX_RESIZE_OUT = 0xb5000020u;    // ch, {id, width values, height values}
constexpr mw_cmd_t MW_GFX_SET_STYLE = 0xb5000021u;     // id, style
constexpr mw_cmd_t MW_GFX_SET_ATTR = 0xb5000022u;      // id, value
constexpr mw_cmd_t MW_GFX_ROTATE = 0xb5000023u;        // ch, {angle, mode, value 1, value 2}
constexpr mw_cmd_t MW_GFX_SAVE_BMP = 0xb5000024u;      // ch
constexpr mw_cmd_t MW_GFX_BLEND_OP = 0xb5000025u;      // count, gb_config_t array: the areas' planes
constexpr mw_cmd_t MW_GFX_BLEND_CREATE = 0xb5000026u;  // pool size: the area table and the pool
constexpr mw_cmd_t MW_GFX_BLEND_DRAW = 0xb5000027u;    // area, gfx_blend_draw_req
constexpr mw_cmd_t MW_GFX_BLEND_HANDLE = 0xb5000028u;  // index, address of the answer

// The blending draw's request: an object of channel 0's current layout by
// id, and the area's size (used as it stands when fixed is set, else the
// larger of it and the object's).
struct gfx_blend_draw_req {
  int32_t object;
  int32_t width, height;
  int32_t fixed;
};

// Settings (parameters) of the graphics implementation, set with MW_GFX_SET.
// The resource command's record: the mask selects fonts, strings and
// bitmaps, the source says where from (only the ROM file system and the
// pack file are loaded; a record of where they come from is refused).
constexpr uint32_t MW_GFX_RES_FONTS = 0x1000u, MW_GFX_RES_STRINGS = 0x2000u, MW_GFX_RES_BITMAPS = 0x4000u;
constexpr int32_t MW_GFX_RES_FROM_ROM = 4, MW_GFX_RES_FROM_PACK = 3, MW_GFX_RES_RECORD = 1;
struct gfx_res_req_t {
  uint32_t mask;
  int32_t source;
  const uint32_t *words;
};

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
