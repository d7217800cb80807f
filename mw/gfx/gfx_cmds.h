// The OSD graphics implementation's commands (family 0xb5) and their
// argument records.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_gfx.h"

constexpr mw_cmd_t GFX_CMD_RESOURCES = 0xb5000007u;
constexpr mw_cmd_t GFX_CMD_SET_LAYOUTS = 0xb5000008u;  // count, gfx_layout_t array
constexpr mw_cmd_t GFX_CMD_LANGUAGE = 0xb5000009u;
constexpr mw_cmd_t GFX_CMD_FONT_PAGES = 0xb500000au;
constexpr mw_cmd_t GFX_CMD_SELECT_LAYOUT = 0xb500000bu;  // ch, layout
constexpr mw_cmd_t GFX_CMD_SHOW = 0xb500000cu;           // ch, id
constexpr mw_cmd_t GFX_CMD_HIDE = 0xb500000du;           // ch, id
constexpr mw_cmd_t GFX_CMD_MOVE = 0xb500000eu;           // ch, {id, &x, &y}
constexpr mw_cmd_t GFX_CMD_RESIZE = 0xb500000fu;         // ch, {id, &w, &h}
constexpr mw_cmd_t GFX_CMD_SET_TEXT = 0xb5000010u;       // id, value
constexpr mw_cmd_t GFX_CMD_GET_STRING = 0xb5000011u;
constexpr mw_cmd_t GFX_CMD_SET_BITMAP = 0xb5000012u;   // id, value
constexpr mw_cmd_t GFX_CMD_SET_COLOUR = 0xb5000013u;   // id, {foreground, background}
constexpr mw_cmd_t GFX_CMD_CLEAR = 0xb5000014u;        // ch
constexpr mw_cmd_t GFX_CMD_HIDE_LAYER = 0xb5000015u;   // ch, layer
constexpr mw_cmd_t GFX_CMD_SHOW_LAYER = 0xb5000016u;   // ch, layer
constexpr mw_cmd_t GFX_CMD_CLEAR_LAYER = 0xb5000017u;  // ch, layer
constexpr mw_cmd_t GFX_CMD_HIT_TEST = 0xb5000018u;     // ch, {x, y}
constexpr mw_cmd_t GFX_CMD_DISPLAY_INIT = 0xb5000019u;
constexpr mw_cmd_t GFX_CMD_SET_FILL = 0xb500001au;         // fill value
constexpr mw_cmd_t GFX_CMD_SET_TRANSPARENT = 0xb500001bu;  // index
constexpr mw_cmd_t GFX_CMD_DOUBLE_BUF_ON = 0xb500001cu;
constexpr mw_cmd_t GFX_CMD_DOUBLE_BUF = 0xb500001du;  // on/off
constexpr mw_cmd_t GFX_CMD_STRING_WIDTH = 0xb500001eu;
constexpr mw_cmd_t GFX_CMD_MOVE_OUT = 0xb500001fu;    // ch, {id, x values, y values}
constexpr mw_cmd_t GFX_CMD_RESIZE_OUT = 0xb5000020u;  // ch, {id, width values, height values}
constexpr mw_cmd_t GFX_CMD_SET_STYLE = 0xb5000021u;   // id, style
constexpr mw_cmd_t GFX_CMD_SET_ATTR = 0xb5000022u;    // id, value
constexpr mw_cmd_t GFX_CMD_ROTATE = 0xb5000023u;      // ch, {angle, mode, value 1, value 2}
constexpr mw_cmd_t GFX_CMD_SAVE_BMP = 0xb5000024u;    // ch
constexpr mw_cmd_t GFX_CMD_BLEND_OP = 0xb5000025u;
constexpr mw_cmd_t GFX_CMD_BLEND_CREATE = 0xb5000026u;
constexpr mw_cmd_t GFX_CMD_BLEND_DRAW = 0xb5000027u;
constexpr mw_cmd_t GFX_CMD_BLEND_HANDLE = 0xb5000028u;  // index, address of the answer

constexpr mw_cmd_t GFX_CMD_SET_PARAM = 0xb5000004u;  // id, value


// The rotation angle a channel keeps (0, 90, 180 or 270); -1 for a bad channel.
int gfx_rotation_angle(int ch);
