// Display manager commands (family 0xb7), sent through mw_display_cmd, and
// the records they carry: an output's device configuration, the display
// listeners, an output's device record and its OSD record.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

constexpr mw_cmd_t MW_DISP_REGISTER = 0xb7000001u;  // the display table
constexpr mw_cmd_t MW_DISP_ENABLE = 0xb7000002u;
constexpr mw_cmd_t MW_DISP_DISABLE = 0xb7000003u;
constexpr mw_cmd_t MW_DISP_SET_PARAM = 0xb7000004u;  // id, value
constexpr mw_cmd_t MW_DISP_GET_PARAM = 0xb7000005u;  // id, address of the answer
constexpr mw_cmd_t MW_DISP_OP6 = 0xb7000006u;
constexpr mw_cmd_t MW_DISP_RESERVED_07 = 0xb7000007u;          // -1
constexpr mw_cmd_t MW_DISP_GET_VOUT_STATE = 0xb7000008u;       // vout, layer (1, 2 or 0x10)
constexpr mw_cmd_t MW_DISP_NOP_09 = 0xb7000009u;               // 0
constexpr mw_cmd_t MW_DISP_CONFIG_DEVICE = 0xb700000au;        // vout, vout_dev_cfg_t
constexpr mw_cmd_t MW_DISP_ENABLE_LAYER = 0xb700000bu;         // vout, layer mask
constexpr mw_cmd_t MW_DISP_DISABLE_LAYER = 0xb700000cu;        // vout, layer mask (0x10: the output)
constexpr mw_cmd_t MW_DISP_SET_PALETTE = 0xb700000du;          // 256 RGB triplets, 256 blend values
constexpr mw_cmd_t MW_DISP_FILL_OSD = 0xb700000eu;             // vout, fill byte
constexpr mw_cmd_t MW_DISP_FLIP_OSD = 0xb700000fu;             // vout
constexpr mw_cmd_t MW_DISP_SIZE_OSD = 0xb7000010u;             // vout, {width, height}
constexpr mw_cmd_t MW_DISP_SET_WINDOW = 0xb7000011u;           // display_win_req_t
constexpr mw_cmd_t MW_DISP_REMOVE_WINDOW = 0xb7000012u;        // display_win_del_t
constexpr mw_cmd_t MW_DISP_SET_MULTI_WINDOW = 0xb7000013u;     // display_multi_req_t
constexpr mw_cmd_t MW_DISP_REMOVE_MULTI_WINDOW = 0xb7000014u;  // cfg
constexpr mw_cmd_t MW_DISP_SET_FORMAT = 0xb7000015u;           // vout, format
constexpr mw_cmd_t MW_DISP_RELEASE_DEVICE = 0xb7000016u;       // vout
constexpr mw_cmd_t MW_DISP_HDMI_CHECK = 0xb7000017u;           // address of the status word
constexpr mw_cmd_t MW_DISP_SET_BLEND = 0xb7000018u;            // vout, level
constexpr mw_cmd_t MW_DISP_SET_SCAN = 0xb7000019u;             // selector
constexpr mw_cmd_t MW_DISP_SET_ROTATION = 0xb700001au;         // flag
constexpr mw_cmd_t MW_DISP_ADD_LISTENER = 0xb700001bu;
constexpr mw_cmd_t MW_DISP_REMOVE_LISTENER = 0xb700001cu;
constexpr mw_cmd_t MW_DISP_GET_DEVICE = 0xb700001du;       // vout, display_dev_rec_t
constexpr mw_cmd_t MW_DISP_RESEND_FORMAT = 0xb700001eu;    // vout
constexpr mw_cmd_t MW_DISP_SEND_FORMAT = 0xb700001fu;      // vout, format
constexpr mw_cmd_t MW_DISP_APPLY_SIZE = 0xb7000020u;       // vout, selector
constexpr mw_cmd_t MW_DISP_APPLY_DSP_SIZE = 0xb7000021u;   // vout, selector
constexpr mw_cmd_t MW_DISP_RESTART = 0xb7000022u;          // vout
constexpr mw_cmd_t MW_DISP_NOP_23 = 0xb7000023u;           // 0
constexpr mw_cmd_t MW_DISP_SET_OSD_SIZE = 0xb7000024u;     // vout, display_osd_size_req_t
constexpr mw_cmd_t MW_DISP_REMOVE_OSD_SIZE = 0xb7000025u;  // vout, cfg
constexpr mw_cmd_t MW_DISP_GET_OSD_SIZE = 0xb7000026u;     // vout, {width, height}
constexpr mw_cmd_t MW_DISP_HAS_OUTPUT = 0xb7000027u;       // vout
constexpr mw_cmd_t MW_DISP_RECOVER_VOUT0 = 0xb7000028u;
constexpr mw_cmd_t MW_DISP_GET_OSD = 0xb7000029u;      // vout: address of display_osd_t
constexpr mw_cmd_t MW_DISP_GET_OSD_BUF = 0xb700002au;  // vout: address of buffer A
constexpr mw_cmd_t MW_DISP_LOAD_CSC = 0xb700002bu;     // matrix, clamp
constexpr mw_cmd_t MW_DISP_SELECT_CSC = 0xb700002cu;   // vout, source << 16 | target

// Parameters.
constexpr uint32_t MW_DISP_PARAM_DOUBLE_BUF = 0xb7008001u;
constexpr uint32_t MW_DISP_PARAM_DUAL = 0xb7008002u;  // read-only
constexpr uint32_t MW_DISP_PARAM_BACK_INDEX = 0xb7008003u;
constexpr uint32_t MW_DISP_PARAM_HDMI_CHECKS = 0xb7008004u;

// Device kinds of vout_dev_cfg_t.type.
enum {
  VOUT_DEV_LCD = 0,
  VOUT_DEV_TV = 1,
  VOUT_DEV_HDMI = 2,
  VOUT_DEV_3 = 3,
  VOUT_DEV_ANY = 0xfe,
  VOUT_DEV_NONE = 0xff
};

typedef struct vout_dev_cfg {
  uint32_t type;
  uint32_t mode;
  uint32_t format;  // 0: unspecified in comparisons
  uint32_t extra;   // 0xfe: any in comparisons
} vout_dev_cfg_t;

// Every function is called with the output number.
typedef struct display_listener {
  void (*pre_change)(uint32_t vout);
  uint32_t pre_change_cfg, pre_change_restart;
  void (*post_change)(uint32_t vout);
  uint32_t post_change_cfg, post_change_restart;
  void (*pre_layer)(uint32_t vout);
  uint32_t pre_layer_enable, pre_layer_disable;
  void (*post_layer)(uint32_t vout);
  uint32_t post_layer_enable, post_layer_disable;
  uint32_t selector;  // what the post-change calls must match
} display_listener_t;
static_assert(sizeof(display_listener_t) == 13 * 4, "a display listener is 13 words");

typedef struct display_rect {
  uint16_t x, y, w, h;
} display_rect_t;

#define DISPLAY_RECTS 32
#define DISPLAY_TABLE 16

typedef struct display_win {
  uint8_t taken;  // from a window-table entry
  display_rect_t r;
} display_win_t;

// An output's device record.
typedef struct display_dev_rec {
  vout_dev_cfg_t cfg;
  uint16_t full_w, full_h;
  uint16_t act_w, act_h;
  uint16_t act_x, act_y;
  uint8_t fmt1, fmt2;  // primary and secondary OSD format (2 progressive, 1 interlaced)
  uint8_t fmt_cur;     // DSP format in force: 0/1 shown, 2/3 hidden, 6 idle
  uint8_t pix;         // horizontal pixel factor
  uint16_t layers;     // bit 0 video, bit 1 OSD
  uint8_t on;
  uint8_t scan;  // 3 bits
  uint8_t rot;
  uint8_t pad[3];
  display_win_t win[2];
  uint32_t clock_mode;
  uint32_t rect_count;
  display_rect_t rect[DISPLAY_RECTS];
} display_dev_rec_t;

typedef struct display_osd_size {
  vout_dev_cfg_t cfg;
  uint16_t w, h;
} display_osd_size_t;

// An output's OSD record.
typedef struct display_osd {
  uint16_t width, height;
  uint32_t pitch;
  uint32_t size;  // allocated bytes
  uint8_t back;   // 0 single buffer, 1 buffer B is drawn, 2 buffer A is drawn
  uint8_t fill;
  uint8_t clear_pending;
  uint8_t blend;    // 0..15
  uint32_t offset;  // display offset into the buffer
  void *raw;        // the block's release address
  uint8_t *buf_a, *buf_b;
  uint8_t hzoom, vzoom;
  uint16_t size_count;
  display_osd_size_t sizes[DISPLAY_TABLE];
  uint8_t *palette;             // VOUT 0: 256 Y, Cb, Cr triplets in a 3072-byte block
  const uint8_t *user_palette;  // the caller's 256 R, G, B triplets
  const uint8_t *values;        // the caller's 256 blend values (null: all 15)
} display_osd_t;

typedef struct display_wh {
  uint32_t w, h;
} display_wh_t;

typedef struct display_win_req {
  const vout_dev_cfg_t *cfg;
  uint32_t win;  // 0 or 1
  const display_rect_t *rect;
  uint32_t selector;
} display_win_req_t;

typedef struct display_win_del {
  const vout_dev_cfg_t *cfg;
  uint32_t win;
  uint32_t selector;
} display_win_del_t;

typedef struct display_multi_req {
  const vout_dev_cfg_t *cfg;
  uint32_t count;
  const display_rect_t *rects;
} display_multi_req_t;

typedef struct display_osd_size_req {
  const vout_dev_cfg_t *cfg;
  uint32_t w, h;
} display_osd_size_req_t;

struct mw_ops7;

extern "C" int mw_display_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

inline int mw_disp_cmd_register(const struct mw_ops7 *ops)
{
  return mw_display_cmd(MW_DISP_REGISTER, mw_cmd_arg(ops), 0);
}
inline int mw_disp_cmd_config(uint32_t vout, const vout_dev_cfg_t *cfg)
{
  return mw_display_cmd(MW_DISP_CONFIG_DEVICE, int32_t(vout), mw_cmd_arg(cfg));
}
inline int mw_disp_cmd_size_osd(uint32_t vout, const display_wh_t *wh)
{
  return mw_display_cmd(MW_DISP_SIZE_OSD, int32_t(vout), mw_cmd_arg(wh));
}
inline int mw_disp_cmd_set_palette(const uint8_t *rgb, const uint8_t *values)
{
  return mw_display_cmd(MW_DISP_SET_PALETTE, mw_cmd_arg(rgb), mw_cmd_arg(values));
}
inline display_osd_t *mw_disp_cmd_get_osd(uint32_t vout)
{
  return mw_cmd_ptr<display_osd_t>(uint32_t(mw_display_cmd(MW_DISP_GET_OSD, int32_t(vout), 0)));
}
inline int mw_disp_cmd_get_param(uint32_t id, int32_t *out)
{
  return mw_display_cmd(MW_DISP_GET_PARAM, int32_t(id), mw_cmd_arg(out));
}
inline int mw_disp_cmd_get_device(uint32_t vout, display_dev_rec_t *rec)
{
  return mw_display_cmd(MW_DISP_GET_DEVICE, int32_t(vout), mw_cmd_arg(rec));
}
