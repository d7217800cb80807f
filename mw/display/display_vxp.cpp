// The public display calls.
#include "mw/display/display_vxp.h"

#include "comsvc/print/printk.h"

namespace {

constexpr int32_t CURRENT = 0;

int cmd(mw_cmd_t c, int32_t p1 = 0, int32_t p2 = 0) { return mw_display_cmd(c, p1, p2); }

// The request lives on this function's stack, and the command gets its address, so that address is
// good only until cmd returns. The rectangle is passed by pointer too, and set_window rounds its
// own copy.
int window(const vout_dev_cfg_t *cfg, uint32_t win, const display_rect_t *rect, uint32_t sel)
{
  display_win_req_t q = {cfg, win, rect, sel};
  return cmd(MW_DISP_SET_WINDOW, mw_cmd_arg(&q));
}

int unwindow(const vout_dev_cfg_t *cfg, uint32_t win, uint32_t sel)
{
  display_win_del_t q = {cfg, win, sel};
  return cmd(MW_DISP_REMOVE_WINDOW, mw_cmd_arg(&q));
}

}  // namespace

int VXP_display_get_vout_state(uint32_t vout, uint32_t layer)
{
  return cmd(MW_DISP_GET_VOUT_STATE, int32_t(vout), int32_t(layer));
}

int VXP_display_cmd05(void)
{
  // The parameter comes back through v, and the result carries either it or the error: a negative
  // return is a failure, anything else the value.
  int32_t v = 0;
  int rc = mw_disp_cmd_get_param(MW_DISP_PARAM_DUAL, &v);
  return rc < 0 ? rc : v;
}

int VXP_display_cmd09(void) { return cmd(MW_DISP_NOP_09); }

int VXP_display_set_device(uint32_t type, uint32_t mode, uint32_t format, uint32_t extra)
{
  printk("set_device");
  vout_dev_cfg_t c = {type, mode, format, extra};
  return mw_disp_cmd_config(CURRENT, &c);
}

int VXP_display_enable_layer(uint32_t mask) { return cmd(MW_DISP_ENABLE_LAYER, CURRENT, int32_t(mask)); }
int VXP_display_disable_layer(uint32_t mask) { return cmd(MW_DISP_DISABLE_LAYER, CURRENT, int32_t(mask)); }
int VXP_display_cmd0d(const uint8_t *palette, const uint8_t *values)
{
  return mw_disp_cmd_set_palette(palette, values);
}
int VXP_display_cmd0e(int32_t skip, uint8_t fill)
{
  // A skip of 1 is reported as a failure here, while the sizing and buffer calls below answer it
  // with 0.
  return skip == 1 ? -1 : cmd(MW_DISP_FILL_OSD, CURRENT, fill);
}
// size_osd reserves room for a second picture only if double buffering is on when it runs, and
// returns early for an unchanged size, so this call belongs before the first sizing.
int VXP_display_cmd04(void) { return cmd(MW_DISP_SET_PARAM, int32_t(MW_DISP_PARAM_DOUBLE_BUF), 1); }
int VXP_display_cmd0f(void) { return cmd(MW_DISP_FLIP_OSD, CURRENT); }

int VXP_display_cmd10(int32_t skip, uint32_t width, uint32_t height)
{
  if (skip == 1)
    return 0;
  display_wh_t wh = {width, height};
  return mw_disp_cmd_size_osd(CURRENT, &wh);
}

// A result of 0 means either that the call was skipped or that no OSD buffer exists yet.
int VXP_display_cmd2a(int32_t skip) { return skip == 1 ? 0 : cmd(MW_DISP_GET_OSD_BUF, CURRENT); }
int VXP_display_cmd11_a(const vout_dev_cfg_t *cfg, uint32_t win, const display_rect_t *rect)
{
  return window(cfg, win, rect, 0);
}
int VXP_display_cmd11_b(const vout_dev_cfg_t *cfg, uint32_t win, const display_rect_t *rect)
{
  return window(cfg, win, rect, 1);
}
int VXP_display_cmd12_a(const vout_dev_cfg_t *cfg, uint32_t win) { return unwindow(cfg, win, 0); }
int VXP_display_cmd12_b(const vout_dev_cfg_t *cfg, uint32_t win) { return unwindow(cfg, win, 1); }
int VXP_display_cmd12(const vout_dev_cfg_t *cfg, uint32_t win) { return unwindow(cfg, win, 1); }

int VXP_display_cmd13(const vout_dev_cfg_t *cfg, uint32_t count, const display_rect_t *rects)
{
  // A single rectangle becomes window 0 instead of a multi-window entry, so it is rounded as
  // set_window does: a width of 1277 becomes 1280. Other counts, zero included, go to the
  // multi-window table with their rectangles unrounded.
  if (count == 1)
    return window(cfg, 0, rects, 1);
  display_multi_req_t q = {cfg, count, rects};
  return cmd(MW_DISP_SET_MULTI_WINDOW, mw_cmd_arg(&q));
}

int VXP_display_cmd24(const vout_dev_cfg_t *cfg, uint32_t width, uint32_t height)
{
  display_osd_size_req_t q = {cfg, width, height};
  return cmd(MW_DISP_SET_OSD_SIZE, CURRENT, mw_cmd_arg(&q));
}

int VXP_display_cmd25(const vout_dev_cfg_t *cfg)
{
  // The configuration itself is the argument; a null one is refused by remove_osd_size.
  return cmd(MW_DISP_REMOVE_OSD_SIZE, CURRENT, mw_cmd_arg(cfg));
}
int VXP_display_cmd15(uint32_t format) { return cmd(MW_DISP_SET_FORMAT, CURRENT, int32_t(format)); }
int VXP_display_cmd16(void) { return cmd(MW_DISP_RELEASE_DEVICE, CURRENT); }
int VXP_display_cmd18(int32_t level) { return cmd(MW_DISP_SET_BLEND, CURRENT, level); }
int VXP_display_hdmi_check(uint32_t *status) { return cmd(MW_DISP_HDMI_CHECK, mw_cmd_arg(status)); }
int VXP_display_cmd19_1a(uint32_t scan) { return cmd(MW_DISP_SET_SCAN, int32_t(scan)); }
int VXP_display_cmd1a(uint32_t rotation) { return cmd(MW_DISP_SET_ROTATION, int32_t(rotation)); }

int VXP_display_get_window(uint16_t *x, uint16_t *y, uint16_t *width, uint16_t *height)
{
  // Works on a local copy of output 0's device record. If reading it fails, the caller's variables
  // stay untouched; null pointers are passed over, so a caller may ask for the width alone.
  display_dev_rec_t d{};
  int rc = mw_disp_cmd_get_device(0, &d);
  if (rc < 0)
    return rc;
  if (x)
    *x = d.act_x;
  if (y)
    *y = d.act_y;
  if (width)
    *width = d.act_w;
  if (height)
    *height = d.act_h;
  return 0;
}
