// The display implementation d1: device configuration of the two video
// outputs with the listeners' events, layer enable and disable, the HDMI
// start-up check, colour-space selection and the recovery of VOUT 0. The
// OSD buffers, palette, windows and sizes are in d1_osd.cpp.
#include <string.h>

#include "chip/dsp.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "iav/vout/dsp_vout.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/display/d1_internal.h"
#include "mw/display/display.h"
#include "mw/mw_util.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_dev.h"
#include "platform/bus/io.h"
#include "comsvc/rct/rct.h"

namespace d1 {

// Drives the two video outputs from one shared record: d1_func takes each display command, changes
// the layer mask, device record or listener table in ctx, and passes the result on to the device
// drivers and the DSP. ctx is read and changed in short guarded sections, while listener calls and
// the long DSP waits run between them, so a value copied in one section may be out of date in the
// next. Configure, restart and the last step of the VOUT 0 recovery meet in reconfigure. d1_init
// has to run first, as it clears ctx and creates the mutex.
context ctx;

// Works on the signed value, so a negative parameter is refused as well as 2 and above.
bool bad_vout(int32_t vout) { return vout < 0 || vout > 1; }

// A match with wildcards, not plain equality: a set VOUT_DEV_ANY, a format of 0 or an extra of
// 0xfe on either side fits what the other side holds. Two unset devices do not match. Because of
// the wildcards, a matching b and b matching c does not mean that a matches c.
bool cfg_equal(const vout_dev_cfg_t &a, const vout_dev_cfg_t &b)
{
  if (a.type == VOUT_DEV_NONE || b.type == VOUT_DEV_NONE)
    return false;
  if (a.type != b.type && a.type != VOUT_DEV_ANY && b.type != VOUT_DEV_ANY)
    return false;
  if (a.mode != b.mode)
    return false;
  if (a.format && b.format && a.format != b.format)
    return false;
  return a.extra == 0xfe || b.extra == 0xfe || a.extra == b.extra;
}

// Waits for a number of flag 1 events, bounded by ms. The callers here drop the result, so a wait
// that fails delays a sequence but does not stop it.
int vdsp_wait(int32_t events, int32_t ms) { return VXP_system_cmd(MW_SYS_VDSP_WAIT_FLAG1, events, ms); }

// Sends the format and records it in fmt_cur, which later decides whether the video counts as
// shown (0, 1), hidden (2, 3) or off (6). Callers hold the mutex so that the DSP and the record
// change together.
void set_dsp_format(uint32_t vout, uint8_t fmt)
{
  const vout_mode_info_t *c = vout_get_channel(vout);
  // Without a channel mode the rate code falls back to 1, the same value d1_init sends.
  dsp_set_vout_format(fmt, c ? c->rate_code : 1, vout);
  ctx.dev[vout].fmt_cur = fmt;
}

// fmt2 picks the pair: with fmt2 equal to 2 the video switches between 0 (shown) and 2 (hidden),
// otherwise between 1 and 3.
void show_video(uint32_t vout) { set_dsp_format(vout, ctx.dev[vout].fmt2 == 2 ? 0 : 1); }
void hide_video(uint32_t vout) { set_dsp_format(vout, ctx.dev[vout].fmt2 == 2 ? 2 : 3); }

}  // namespace d1

using namespace d1;

namespace {

// The PRE and POST pairs that notify maps to listener callbacks. The CFG and RESTART events share
// the pre_change and post_change functions, and the ENABLE and DISABLE events share the layer
// functions; a flag in the listener record selects which of them it receives.
enum event {
  EV_PRE_CFG,
  EV_PRE_RESTART,
  EV_POST_CFG,
  EV_POST_RESTART,
  EV_PRE_ENABLE,
  EV_PRE_DISABLE,
  EV_POST_ENABLE,
  EV_POST_DISABLE
};

// Listener functions run in the caller's task outside the mutex.
void notify(event ev, uint32_t vout, uint32_t sel = 0)
{
  // The table is copied under the mutex and walked without it, so a callback may itself call
  // display functions that lock, such as adding or removing a listener.
  const display_listener_t *copy[LISTENERS];
  {
    guard g;
    memcpy(copy, ctx.listener, sizeof copy);
  }
  for (const display_listener_t *l : copy) {
    if (!l)
      continue;
    switch (ev) {
    case EV_PRE_CFG:
      if (l->pre_change && l->pre_change_cfg)
        l->pre_change(vout);
      break;
    case EV_PRE_RESTART:
      if (l->pre_change && l->pre_change_restart)
        l->pre_change(vout);
      break;
    case EV_POST_CFG:
      // The selector counts for the two post-change events alone. reconfigure sends these twice,
      // with 0 before the DSP restart and 1 after it, and a listener is called in the pass its
      // selector names.
      if (l->post_change && l->post_change_cfg && l->selector == sel)
        l->post_change(vout);
      break;
    case EV_POST_RESTART:
      if (l->post_change && l->post_change_restart && l->selector == sel)
        l->post_change(vout);
      break;
    case EV_PRE_ENABLE:
      if (l->pre_layer && l->pre_layer_enable)
        l->pre_layer(vout);
      break;
    case EV_PRE_DISABLE:
      if (l->pre_layer && l->pre_layer_disable)
        l->pre_layer(vout);
      break;
    case EV_POST_ENABLE:
      if (l->post_layer && l->post_layer_enable)
        l->post_layer(vout);
      break;
    case EV_POST_DISABLE:
      if (l->post_layer && l->post_layer_disable)
        l->post_layer(vout);
      break;
    }
  }
}

// Picks the driver by device type. A type without a driver here, VOUT_DEV_NONE included, gives -1,
// which reconfigure treats like a failed configuration.
int dev_config(uint32_t vout, const vout_dev_cfg_t &c)
{
  switch (c.type) {
  case VOUT_DEV_LCD: return lcd_op_config(vout, c.mode, c.format);
  case VOUT_DEV_TV: return tve_op_config(vout, c.mode, c.format);
  case VOUT_DEV_HDMI: return hdmi_vout_config(vout, c.mode, c.format);
  case VOUT_DEV_3: return vout_dev3_op_config(vout, c.mode, c.format);
  default: printk("Unsupported VOUT device"); return -1;
  }
}

int dev_start(uint32_t vout, uint32_t type)
{
  switch (type) {
  // The LCD is the one type that has control bit 4 cleared before its driver call.
  case VOUT_DEV_LCD: vout_set_control_bit4(vout, 0); return lcd_op_start(vout);
  case VOUT_DEV_TV: return tve_op_start(vout);
  case VOUT_DEV_HDMI: return hdmi_op_setup(vout);
  case VOUT_DEV_3: return vout_dev3_op_start(vout);
  default: printk("Unsupported VOUT device"); return -1;
  }
}

int dev_set_value(uint32_t vout, uint32_t type, uint32_t value)
{
  switch (type) {
  case VOUT_DEV_LCD: return lcd_op_set_value(vout, value);
  case VOUT_DEV_TV: return tve_op_set_value(vout, value);
  case VOUT_DEV_HDMI: return hdmi_op_set_value(vout, value);
  case VOUT_DEV_3: return vout_dev3_op_set(vout, value);
  default: printk("Unsupported VOUT device"); return -1;
  }
}

// Changes the format without a reset or restart. The driver is called outside the mutex and its
// result dropped, so the new format is stored in either case; the return value is that of
// apply_size.
int set_format(uint32_t vout, uint32_t format)
{
  uint32_t type;
  {
    guard g;
    type = ctx.dev[vout].cfg.type;
  }
  (void)dev_set_value(vout, type, format);
  {
    guard g;
    ctx.dev[vout].cfg.format = format;
    // The windows are recomputed under the same lock as the format change and before apply_size,
    // which sends the sizes on.
    compute_windows(vout);
  }
  return apply_size(vout, 0);
}

// With mark false the recorded type stays, as configure needs when it is about to set another
// device. With mark true the output counts as having no device, and a later disable or restart
// finds nothing to do.
int release_device(uint32_t vout, bool mark)
{
  uint32_t type = ctx.dev[vout].cfg.type;
  if (type != VOUT_DEV_NONE)
    (void)dev_start(vout, type);
  if (mark) {
    guard g;
    ctx.dev[vout].cfg.type = VOUT_DEV_NONE;
  }
  return 0;
}

// Packs the output's state into 12 bytes, the 16-bit sizes low byte first: a full_w of 1920
// (0x780) becomes 0x80, 0x07. The full size goes in twice, at bytes 2 to 5 and again at bytes 6 to
// 9.
void send_osd_description(uint32_t vout)
{
  const display_dev_rec_t &d = ctx.dev[vout];
  const vout_mode_info_t *c = vout_get_channel(vout);
  uint8_t cfg[12] = {};
  cfg[0] = d.fmt_cur;
  cfg[1] = c ? c->rate_code : 1;
  cfg[2] = uint8_t(d.full_w), cfg[3] = uint8_t(d.full_w >> 8);
  cfg[4] = uint8_t(d.full_h), cfg[5] = uint8_t(d.full_h >> 8);
  cfg[6] = uint8_t(d.full_w), cfg[7] = uint8_t(d.full_w >> 8);
  cfg[8] = uint8_t(d.full_h), cfg[9] = uint8_t(d.full_h >> 8);
  cfg[10] = uint8_t(vout);
  cfg[11] = d.fmt2;
  dsp_set_vout_mode(cfg);
}

// Steps 5 to 9 of a configuration: reset, configure the device (falling
// back to the previous configuration), windows, layers, and the restart.
int reconfigure(uint32_t vout, const vout_dev_cfg_t &want, const vout_dev_cfg_t &prev, bool restart)
{
  (void)dsp_reset_vout(vout);
  (void)vdsp_wait(2, 100);
  (void)vout_channel_reset(vout);
  {
    guard g;
    // Set back to 1 together with clock source 0 below, as recover_vout0 does too. The value is
    // read again near the end, so a change to 2 during the steps between reaches the frame-end
    // disable.
    ctx.dev[vout].clock_mode = 1;
  }
  (void)set_hd_echo(0);
  rct_set_vout_clk_src(0);
  vout_write_control(vout, 0);
  int rc = dev_config(vout, want);
  // When the new device fails, the previous one is configured instead, but rc keeps the first
  // error. The caller therefore gets a negative result even if the fallback worked, and the
  // sequence still runs to its end.
  if (rc < 0) {
    printk("Config new VOUT device fail.");
    if (prev.type == VOUT_DEV_NONE || dev_config(vout, prev) < 0)
      printk("Fatal error: Config device fail");
  }
  bool osd_on;
  {
    guard g;
    display_dev_rec_t &d = ctx.dev[vout];
    // Type and format are taken over on success only, so after a failure the record still names
    // the device that was there before.
    if (rc >= 0) {
      d.cfg.type = want.type;
      d.cfg.format = want.format;
    }
    compute_windows(vout);
    // The OSD is programmed only if its layer bit (2) is set, a buffer is present and the output
    // has a device; program_osd then runs outside the mutex.
    osd_on = (d.layers & 2) && ctx.osd[vout].buf_a && d.cfg.type != VOUT_DEV_NONE;
  }
  vout_set_reg428(vout, 16, 128, 128);
  if (osd_on)
    program_osd(vout);
  uint32_t mask;
  {
    guard g;
    display_dev_rec_t &d = ctx.dev[vout];
    // An output that is on gets its video shown or hidden by layer bit 1, and nothing is sent when
    // it has no layer. One that is off is marked on; VOUT 0 also leaves format 6 here, the format
    // d1_init and a whole-output disable put it in.
    if (d.on && d.layers) {
      if (d.layers & 1)
        show_video(vout);
      else
        hide_video(vout);
    } else if (!d.on) {
      if (vout == 0 && d.fmt_cur == 6) {
        if (d.layers & 1)
          show_video(vout);
        else
          hide_video(vout);
      }
      d.on = 1;
    }
    // The video bit is enabled even if the layer is off, since hiding is done through the DSP
    // format: layers of 2 give a mask of 3, layers of 0 a mask of 1.
    mask = d.layers | 1u;
  }
  vout_set_output_enables(vout, mask);
  set_blend(vout, ctx.osd[vout].blend);
  (void)apply_size(vout, 0);
  // The commit comes after format, enables, blend and size have been set, and the description
  // after it, so that it carries the fmt_cur chosen above.
  dsp_commit_vout_setting(vout);
  send_osd_description(vout);
  (void)vdsp_wait(1, 50);
  // First post-change pass, for listeners with selector 0, while the DSP side has not been
  // restarted. Those with selector 1 are called after dsp_restart_vout.
  notify(restart ? EV_POST_RESTART : EV_POST_CFG, vout, 0);
  (void)vdsp_wait(1, 50);
  uint32_t cm = ctx.dev[vout].clock_mode;
  (void)vout_disable_at_frame_end(vout, cm == 2 ? 1 : 0);
  // The same mask once more, as the frame-end disable has come between the first write and the
  // restart.
  vout_set_output_enables(vout, mask);
  (void)dsp_restart_vout(vout);
  notify(restart ? EV_POST_RESTART : EV_POST_CFG, vout, 1);
  (void)vdsp_wait(2, 100);
  return rc;
}

// Returns 1 when type, mode and extra already fit, -1 for a null request, 0 when the device is
// merely cleared, and otherwise the result of reconfigure. The request is read again after the
// resource wait and the listeners, so the caller must keep it valid until the call returns.
int configure(uint32_t vout, const vout_dev_cfg_t *want)
{
  if (!want)
    return -1;
  vout_dev_cfg_t cur;
  {
    guard g;
    cur = ctx.dev[vout].cfg;
  }
  if (cur.type != VOUT_DEV_NONE && want->type == cur.type && want->mode == cur.mode &&
      want->extra == cur.extra) {
    // A difference in format alone takes the short way through set_format, with no reset and no
    // listener event.
    if (want->format != cur.format)
      (void)set_format(vout, want->format);
    return 1;
  }
  // Asking for no device changes the record only; the hardware is left as it is.
  if (want->type == VOUT_DEV_NONE) {
    guard g;
    ctx.dev[vout].cfg.type = VOUT_DEV_NONE;
    return 0;
  }
  // Must come before the new type is stored, because release_device takes the type of the old
  // device from the record.
  if (cur.type != VOUT_DEV_NONE && cur.type != want->type)
    (void)release_device(vout, false);
  (void)mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(MW_RES_VOUT), -1);
  // Listeners run while the VOUT resource is held, so a callback must not wait for another task
  // that needs that resource.
  notify(EV_PRE_CFG, vout);
  {
    guard g;
    // Mode and extra are stored ahead of the reconfiguration, type and format inside it once the
    // driver has accepted them.
    ctx.dev[vout].cfg.mode = want->mode;
    ctx.dev[vout].cfg.extra = want->extra;
  }
  int rc = reconfigure(vout, *want, cur, false);
  (void)mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(MW_RES_VOUT), 0);
  return rc;
}

// Runs the full sequence with the current configuration as both the wanted and the previous one,
// so a driver failure leads to a second try with the same values. An output without a device gives
// -1 before the resource is requested.
int restart(uint32_t vout)
{
  vout_dev_cfg_t cur;
  {
    guard g;
    cur = ctx.dev[vout].cfg;
  }
  if (cur.type == VOUT_DEV_NONE)
    return -1;
  (void)mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(MW_RES_VOUT), -1);
  notify(EV_PRE_RESTART, vout);
  int rc = reconfigure(vout, cur, cur, true);
  (void)mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(MW_RES_VOUT), 0);
  return rc;
}

// Accepts bits 0 to 3 but stores bits 0 (video) and 1 (OSD) only. A mask of 4 thus passes the
// checks, adds no layer, and still has the enables written again. The result is 0 when done, 1
// when there was nothing to do and -1 for a bad mask.
int enable_layers(uint32_t vout, uint32_t mask)
{
  if (mask & ~0xfu) {
    printk("Enable display layer : does not support layer %d", int(mask & ~0xfu));
    return -1;
  }
  if (!mask) {
    printk("Enable display layer : no parameter");
    return -1;
  }
  uint32_t before, after;
  {
    guard g;
    display_dev_rec_t &d = ctx.dev[vout];
    // With layers equal to 2 this holds for a mask of 2 only, that is, an OSD-only output asked
    // for its OSD again. Asking for the OSD while layers is 3 goes on and rewrites the enables.
    if (d.on && (mask & ~uint32_t(d.layers)) == 0 && mask != 1 && d.layers == 2) {
      printk("Enable display layer : no corresponding layer needs to be enable");
      return 1;
    }
    before = d.layers;
  }
  // The layer events are tied to the video bit; enabling the OSD alone calls no listener.
  if (mask & 1)
    notify(EV_PRE_ENABLE, vout);
  bool osd_new, video_new;
  {
    guard g;
    display_dev_rec_t &d = ctx.dev[vout];
    d.layers = uint16_t(d.layers | (mask & 3));
    after = d.layers;
    if (after)
      d.on = 1;
    // Compares the mask from before the listeners ran with the one just stored, so program_osd and
    // show_video run for newly added layers and not for those already on.
    osd_new = !(before & 2) && (after & 2) && ctx.osd[vout].buf_a && d.cfg.type != VOUT_DEV_NONE;
    video_new = !(before & 1) && (after & 1);
  }
  if (osd_new)
    program_osd(vout);
  if (video_new) {
    {
      guard g;
      show_video(vout);
    }
    dsp_commit_vout_setting(vout);
    (void)vdsp_wait(1, 50);
  }
  {
    // The enables follow the mask as it is now: a disable in another task
    // may have changed it during the device calls above.
    guard g;
    vout_set_output_enables(vout, ctx.dev[vout].layers);
  }
  if (mask & 1)
    notify(EV_POST_ENABLE, vout);
  return 0;
}

// Waits for the frame event of a whole output being disabled: a stalled
// output must not hang the caller, so each wait is bounded.
constexpr int32_t FRAME_EVENT_MS = 1000;

void wait_frame_event(uint32_t vout)
{
  // A failed wait is logged and the disable goes on.
  mw_cmd_t cmd = vout == 0 ? MW_SYS_VDSP_WAIT_FLAG1 : MW_SYS_VDSP_WAIT_RESERVED;
  if (VXP_system_cmd(cmd, 1, FRAME_EVENT_MS) < 0)
    printk("Disable display layer : no frame event of VOUT%d in %d ms, going on", int(vout),
           int(FRAME_EVENT_MS));
}

// The output enables of the layers that remain; the video bit alone when
// none does. Called under the mutex.
void write_remaining_enables(uint32_t vout, uint32_t remain)
{
  remain &= 0xf;
  vout_set_output_enables(vout, remain ? remain : 1);
}

// Takes layer bits 0 to 3 and 0x10 for the whole output. 0x10 by itself leaves the layer bits in
// the record, so the next configuration of VOUT 0 shows the video again if it was enabled. Returns
// 0 when done, 1 when there was nothing to disable and -1 for a bad mask.
int disable_layers(uint32_t vout, uint32_t mask)
{
  if (mask & ~0x1fu) {
    printk("Disable display layer : does not support layer %d", int(mask & ~0x1fu));
    return -1;
  }
  if (!mask) {
    printk("Disable display layer : no parameter");
    return -1;
  }
  uint32_t cur;
  bool video_was_on;
  {
    guard g;
    display_dev_rec_t &d = ctx.dev[vout];
    if (d.cfg.type == VOUT_DEV_NONE)
      return 1;
    if (!(mask & 0x10) && !(mask & d.layers)) {
      printk("Disable display layer : no corresponding layer to be disable");
      return 1;
    }
    if ((mask & 0x10) && !d.on) {
      printk("Disable display layer : vout had been disabled");
      return 1;
    }
    cur = d.layers;
    // Judged before any format is changed below, since hide_video overwrites fmt_cur.
    video_was_on = (d.layers & 1) && d.fmt_cur != 2 && d.fmt_cur != 3 && d.fmt_cur != 6;
  }
  bool notify_layer = mask & 0x11;
  if (notify_layer)
    notify(EV_PRE_DISABLE, vout);
  bool hide;
  {
    guard g;
    // True when no video layer is left after the request. Layers 3 with mask 1 leave 2, so the
    // video is hidden; layers 3 with mask 2 leave 1, so it stays. With 0x10 alone the video bit
    // survives, and format 6 below takes the picture away instead.
    hide = !(ctx.dev[vout].layers & ~mask & 1);
    if (hide)
      hide_video(vout);
  }
  if (hide) {
    dsp_commit_vout_setting(vout);
    (void)vdsp_wait(1, 50);
  }
  if (mask & 0x10) {
    {
      // The lock covers both reading the mask and writing the enables, so no other task can change
      // the layers in between.
      guard g;
      write_remaining_enables(vout, ctx.dev[vout].layers & ~mask);
    }
    if (video_was_on || (cur & 1)) {
      wait_frame_event(vout);
      {
        guard g;
        // Format 6 is the off state that reconfigure looks for on VOUT 0. It is sent and committed
        // between two frame waits, before the DSP and channel resets.
        set_dsp_format(vout, 6);
      }
      dsp_commit_vout_setting(vout);
      wait_frame_event(vout);
      (void)vdsp_wait(2, 50);
    }
    (void)dsp_reset_vout(vout);
    (void)vout_channel_reset(vout);
    (void)release_device(vout, true);
    guard g;
    // Cleared last, after the device has been released and its type set to none; a second disable
    // is then answered with 1 by the device check at the top.
    ctx.dev[vout].on = 0;
  }
  {
    // The request leaves the mask as it is now (an enable in another task
    // may have added a layer meanwhile), and the enables follow it.
    guard g;
    display_dev_rec_t &d = ctx.dev[vout];
    // The & 0xf drops the whole-output bit, so only layer bits are ever stored here. In the 0x10
    // case the enables were written before the reset and are not touched again.
    d.layers = uint16_t(d.layers & ~mask & 0xf);
    if (!(mask & 0x10))
      write_remaining_enables(vout, d.layers);
  }
  if (notify_layer)
    notify(EV_POST_DISABLE, vout);
  return 0;
}

// Answers with the layer's own bit, so an active OSD gives 2 and not 1; callers should test for
// non-zero. A layer that is set on an output that is off counts as inactive.
int check_state(uint32_t vout, int32_t layer)
{
  guard g;
  const display_dev_rec_t &d = ctx.dev[vout];
  switch (layer) {
  case 1: return (d.layers & 1) && d.on ? 1 : 0;
  case 2: return (d.layers & 2) && d.on ? 2 : 0;
  case 0x10: return d.on;
  default: printk("d1_check_vout_state: unsupport layer"); return -1;
  }
}

// Tries to start the HDMI output up to hdmi_checks times. It returns 0 once the start succeeds
// with a non-zero status word, and 1 if the start fails but a status is there. After the last try
// the final start result is returned, which can be 0 or more with a zero status, so the caller
// should look at the word too.
int hdmi_check(uint32_t *status)
{
  int32_t n;
  {
    guard g;
    // Read once, so a parameter change during the tries does not alter the number of rounds.
    n = ctx.hdmi_checks;
  }
  int rc = -1;
  for (int32_t i = 0; i < n; i++) {
    printk("HDMI check %d times", int(i + 1));
    rc = hdmi_op_start_output(0);
    uint32_t st[4] = {};
    uint32_t word = hdmi_op_get_status(st) < 0 ? 0 : st[0];
    if (status)
      *status = word;
    if (rc >= 0 && word)
      return 0;
    if (rc < 0 && word)
      return 1;
    // The device is set up again only if both the start and the status failed; a start that worked
    // without a status is simply tried again.
    if (rc < 0 && !word)
      (void)hdmi_op_setup(0);
  }
  // A count of zero or less means that no try was made, and *status has not been written.
  return n <= 0 ? -1 : rc;
}

// Keeps the pointer and not a copy, so the record must stay valid while registered. Null, a
// duplicate and a full table all give -1.
int add_listener(const display_listener_t *l)
{
  guard g;
  int free_slot = -1;
  // The loop goes on after finding a free slot, because removals leave gaps and a duplicate may
  // sit behind one.
  for (int i = 0; i < LISTENERS; i++) {
    if (ctx.listener[i] == l)
      return -1;
    if (!ctx.listener[i] && free_slot < 0)
      free_slot = i;
  }
  if (!l || free_slot < 0)
    return -1;
  ctx.listener[free_slot] = l;
  return 0;
}

int remove_listener(const display_listener_t *l)
{
  guard g;
  // The test for null matters: without it a null argument would match an empty slot and report
  // success.
  for (const display_listener_t *&s : ctx.listener)
    if (l && s == l) {
      s = nullptr;
      return 0;
    }
  return -1;
}

// ---- Colour spaces ----------------------------------------------------------------------------

// A matrix record from coefficients in thousandths and offsets: 13-bit
// coefficients with 10 fraction bits, 15-bit offsets, two fields a word.
struct csc_rec {
  uint32_t w[6];
};

// Rounds to the nearest 1/1024, halves away from zero, and keeps 13 bits of two's complement: 1164
// gives 1192 (0x4a8), and -344 gives -352, stored as 0x1ea0.
constexpr uint32_t coef(int milli)
{
  return uint32_t((milli * 1024 + (milli < 0 ? -500 : 500)) / 1000) & 0x1fff;
}
// Negative offsets wrap into 15 bits: -227 becomes 0x7f1d.
constexpr uint32_t offs(int v) { return uint32_t(v) & 0x7fff; }
// Arguments go output by output (G, B, R), each with its Y, Cb and Cr factors, then the three
// offsets. The first field of a pair takes the low half, so for CSC_601_EQ the first word is
// 0x1ea00400.
constexpr csc_rec csc(int gy, int gb, int gr, int by, int bb, int br, int ry, int rb, int rr, int og, int ob,
                      int orr)
{
  return {{coef(gy) | coef(gb) << 16, coef(gr) | coef(by) << 16, coef(bb) | coef(br) << 16,
           coef(ry) | coef(rb) << 16, coef(rr) | offs(og) << 16, offs(ob) | offs(orr) << 16}};
}
// The BT.601 limited-to-full record as stored.
constexpr csc_rec CSC_601_L2F = {{0x4a8u | 0x1e6fu << 16, 0x1cbfu | 0x4a8u << 16, 0x812u | 0x1fffu << 16,
                                  0x4a8u | 0x1ffeu << 16, 0x662u | 0x88u << 16, 0x7eebu | 0x7f21u << 16}};
// The offsets take the chroma midpoint of 128 out again: B has 1.772 * 128 = 226.8, hence -227.
// The limited-to-full tables also remove the scaled black level (1.164 * 16 = 18.6), and the
// full-to-limited ones add 16. A changed factor needs its offset worked out anew.
constexpr csc_rec CSC_601_EQ = csc(1000, -344, -714, 1000, 1772, 0, 1000, 0, 1402, 135, -227, -179);
constexpr csc_rec CSC_601_F2L = csc(858, -295, -613, 858, 1520, 0, 858, 0, 1203, 132, -179, -138);
constexpr csc_rec CSC_709_L2F = csc(1164, -213, -533, 1164, 2112, 0, 1164, 0, 1793, 77, -289, -248);
constexpr csc_rec CSC_709_EQ = csc(1000, -187, -468, 1000, 1856, 0, 1000, 0, 1575, 84, -238, -202);
constexpr csc_rec CSC_709_F2L = csc(858, -161, -402, 858, 1592, 0, 858, 0, 1351, 88, -188, -157);
// Indexed by the target code less 2. All three outputs get luma alone, so the picture is grey:
// unchanged, expanded from limited range (16 becomes about 0) or reduced to it (0 becomes 16, 255
// about 235).
constexpr csc_rec CSC_TV_EXTRA[3] = {
    csc(1000, 0, 0, 1000, 0, 0, 1000, 0, 0, 0, 0, 0),
    csc(1164, 0, 0, 1164, 0, 0, 1164, 0, 0, -19, -19, -19),
    csc(858, 0, 0, 858, 0, 0, 858, 0, 0, 16, 16, 16),
};
constexpr uint32_t CLAMP_FULL[3] = {0xff0000u, 0xff0000u, 0xff0000u};

const csc_rec *pick_table(uint32_t f, uint32_t t, bool hd)
{
  if (f == t)
    return hd ? &CSC_709_EQ : &CSC_601_EQ;
  if (f == 0)
    return hd ? &CSC_709_L2F : &CSC_601_L2F;
  return hd ? &CSC_709_F2L : &CSC_601_F2L;
}

void csc_print(uint32_t vout, uint32_t f, uint32_t t)
{
  printk("======> csc ch:%d f_cs:%d t_cs:%d", int(vout), int(f), int(t));
}

}  // namespace

// The source code is in bits 16 to 23 of packed and the target in bits 0 to 7: 0x00010000 means
// from 1 to 0. A return of 0 does not prove that a matrix was written; an output without video, or
// with a type above HDMI, is passed over.
int d1_select_csc(uint32_t vout, uint32_t packed)
{
  if (bad_vout(int32_t(vout)))
    return -1;
  uint32_t type;
  bool hd;
  {
    guard g;
    const display_dev_rec_t &d = ctx.dev[vout];
    if (!(d.layers & 1) || d.cfg.type > VOUT_DEV_HDMI)
      return 0;
    type = d.cfg.type;
    // HD is judged by the height of the output, 720 lines or more, and not by the device mode.
    hd = d.full_h >= 720;
  }
  uint32_t f = (packed >> 16) & 0xff, t = packed & 0xff;
  csc_print(vout, f, t);
  if (type == VOUT_DEV_HDMI) {
    vout_set_csc_matrix(vout, type, pick_table(f, t, hd)->w, nullptr);
  } else if (type == VOUT_DEV_TV) {
    // Targets 2 to 4 use the luma-only tables and anything higher the plain BT.601 one, which
    // keeps the index within the three entries.
    if (t >= 2 && t <= 4)
      vout_set_csc_matrix(vout, type, CSC_TV_EXTRA[t - 2].w, nullptr);
    else if (t > 4)
      vout_set_csc_matrix(vout, type, CSC_601_EQ.w, nullptr);
    else
      vout_set_csc_matrix(vout, type, pick_table(f, t, hd)->w, nullptr);
  } else if (!hd) {
    vout_set_csc_matrix(vout, type, pick_table(f, t, false)->w, CLAMP_FULL);
  }
  return 0;
}

namespace {

// Recovery of a stalled VOUT 0: a restart of the DSP side, then the VOUT
// block's wake-up, then a full reconfiguration with the current device.
bool vout0_advances()
{
  // Unsigned subtraction keeps the test right when the counter wraps: from 0xffffffff to 1 is
  // still 2 steps.
  uint32_t start = iav_ctx.vout_count;
  for (int i = 0; i < 67; i++) {
    (void)dly_tsk(1);
    if (iav_ctx.vout_count - start >= 2)
      return true;
  }
  return false;
}

// Goes from the mildest step to the strongest and returns 0 as soon as the frame counter moves.
// Only the last step needs a device, so -1 for none comes after the first two have been tried; the
// result of that last step is not checked against the counter.
int recover_vout0()
{
  (void)set_hd_echo(0);
  (void)dsp_reset_vout(0);
  (void)dly_tsk(33);
  vout_write_control(0, 0);
  rct_set_vout_clk_src(0);
  {
    guard g;
    ctx.dev[0].clock_mode = 1;
  }
  (void)dsp_restart_vout(0);
  if (vout0_advances())
    return 0;
  writel(DSP_RUN_CTRL_BASE, DSP_RUN_WAKE);
  if (vout0_advances())
    return 0;
  vout_dev_cfg_t cur;
  {
    guard g;
    cur = ctx.dev[0].cfg;
  }
  if (cur.type == VOUT_DEV_NONE)
    return -1;
  return reconfigure(0, cur, cur, true);
}

int d1_init()
{
  // Wipes the listener table and the mutex id as well, so listeners can be added only after this
  // call.
  memset(&ctx, 0, sizeof ctx);
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("Display d1_init: cannot create mutex");
    return -1;
  }
  // The id has to be stored before the first guard below can lock.
  ctx.mutex = m;
  guard g;
  ctx.osd[0].blend = ctx.osd[1].blend = 15;
  void *aligned = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &aligned, nullptr, PALETTE_BLOCK) < 0 || !aligned) {
    printk("Display d1_init: allocate yuv table fail");
    return -1;
  }
  ctx.palette_raw = aligned;
  ctx.osd[0].palette = static_cast<uint8_t *>(aligned);
  memset(aligned, 0, PALETTE_BLOCK);
  ctx.dev[0].cfg.type = VOUT_DEV_NONE;
  ctx.dev[0].clock_mode = 1;
  dsp_set_vout_format(6, 1, 0);
  // Kept in step with the format just sent, so the first configuration of VOUT 0 sees 6 and sends
  // a show or hide format.
  ctx.dev[0].fmt_cur = 6;
  ctx.hdmi_checks = 5;
  ctx.dbuf = 0;
  return 0;
}

// Sets a flag under the mutex and touches no hardware; both parameters are ignored.
int d1_enable(int32_t, int32_t)
{
  guard g;
  ctx.enabled = 1;
  return 0;
}

int d1_disable(int32_t, int32_t)
{
  guard g;
  ctx.enabled = 0;
  return 0;
}

int d1_set_param(int32_t id, int32_t value)
{
  guard g;
  switch (uint32_t(id)) {
  case MW_DISP_PARAM_DOUBLE_BUF: ctx.dbuf = uint32_t(value); return 0;
  // Stored as given: zero or a negative number makes hdmi_check return -1 without a try.
  case MW_DISP_PARAM_HDMI_CHECKS: ctx.hdmi_checks = value; return 0;
  default: return -1;
  }
}

// The second parameter carries the address for the result, and null gives -1. The ids differ from
// those of d1_set_param: the dual flag and back index can only be read, the HDMI check count only
// set.
int d1_get_param(int32_t id, int32_t out)
{
  int32_t *p = mw_cmd_ptr<int32_t>(uint32_t(out));
  if (!p)
    return -1;
  guard g;
  switch (uint32_t(id)) {
  case MW_DISP_PARAM_DOUBLE_BUF: *p = int32_t(ctx.dbuf); return 0;
  case MW_DISP_PARAM_DUAL: *p = int32_t(ctx.dual); return 0;
  case MW_DISP_PARAM_BACK_INDEX: *p = ctx.osd[0].back; return 0;
  default: return -1;
  }
}

int d1_op6(int32_t, int32_t) { return 0; }

// Gives the caller a snapshot taken under the mutex. For a rotated LCD, x and y as well as w and h
// of window 1 are swapped in the copy alone: 10, 20, 320, 240 is handed out as 20, 10, 240, 320.
void copy_device(uint32_t vout, display_dev_rec_t *dst)
{
  guard g;
  *dst = ctx.dev[vout];
  if (dst->cfg.type == VOUT_DEV_LCD && dst->rot) {
    display_rect_t &r = dst->win[1].r;
    uint16_t t = r.x;
    r.x = r.y, r.y = t;
    t = r.w;
    r.w = r.h, r.h = t;
  }
}

void send_osd_byte(uint32_t vout);

int d1_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  uint32_t vout = uint32_t(p1);
  // Commands whose first parameter is not checked here as an output number come first. Several
  // carry a pointer or a mode there, which the range check further down would refuse, so a new
  // command of that kind belongs in this switch.
  switch (cmd) {
  case MW_DISP_RESERVED_07: return -1;
  case MW_DISP_NOP_09:
  case MW_DISP_NOP_23: return 0;
  case MW_DISP_HDMI_CHECK: return hdmi_check(mw_cmd_ptr<uint32_t>(uint32_t(p1)));
  case MW_DISP_ADD_LISTENER: return add_listener(mw_cmd_ptr<const display_listener_t>(uint32_t(p1)));
  case MW_DISP_REMOVE_LISTENER: return remove_listener(mw_cmd_ptr<const display_listener_t>(uint32_t(p1)));
  case MW_DISP_RECOVER_VOUT0: return recover_vout0();
  case MW_DISP_SET_PALETTE:
  case MW_DISP_SET_WINDOW:
  case MW_DISP_REMOVE_WINDOW:
  case MW_DISP_SET_MULTI_WINDOW:
  case MW_DISP_REMOVE_MULTI_WINDOW: return osd_func(cmd, p1, p2);
  case MW_DISP_LOAD_CSC:
    vout_set_csc_matrix(0, VOUT_DEV_LCD, mw_cmd_ptr<const uint32_t>(uint32_t(p1)),
                        mw_cmd_ptr<const uint32_t>(uint32_t(p2)));
    return 0;
  case MW_DISP_SET_SCAN:
    for (uint32_t v = 0; v < 2; v++) {
      {
        guard g;
        // Outputs that are off are skipped and do not remember the scan mode. The guard ends
        // before the DSP and driver calls that follow.
        if (!ctx.dev[v].on)
          continue;
        ctx.dev[v].scan = uint8_t(p1 & 7);
      }
      send_osd_byte(v);
      (void)vout_set_scan_mode(v, uint32_t(p1 & 7));
    }
    return 0;
  case MW_DISP_SET_ROTATION:
    for (uint32_t v = 0; v < 2; v++) {
      {
        guard g;
        display_dev_rec_t &d = ctx.dev[v];
        // An unchanged rotation is skipped too, so the recorder command and the OSD update are
        // sent only on a real change.
        if (!d.on || d.cfg.type != VOUT_DEV_LCD || d.rot == (p1 & 1))
          continue;
        d.rot = uint8_t(p1 & 1);
      }
      (void)mw_rec_cmd(MW_REC_SET_LCD_ROTATION, p1 & 1, 0);
      send_osd_byte(v);
    }
    return 0;
  default: break;
  }
  // From here on p1 is 0 or 1, which the code below relies on when it indexes ctx.dev.
  if (bad_vout(p1))
    return -1;
  switch (cmd) {
  case MW_DISP_GET_VOUT_STATE: return check_state(vout, p2);
  case MW_DISP_CONFIG_DEVICE: return configure(vout, mw_cmd_ptr<const vout_dev_cfg_t>(uint32_t(p2)));
  case MW_DISP_ENABLE_LAYER: return enable_layers(vout, uint32_t(p2));
  case MW_DISP_DISABLE_LAYER: return disable_layers(vout, uint32_t(p2));
  case MW_DISP_SET_FORMAT: return set_format(vout, uint32_t(p2));
  case MW_DISP_RELEASE_DEVICE: return release_device(vout, true);
  case MW_DISP_GET_DEVICE:
    if (display_dev_rec_t *d = mw_cmd_ptr<display_dev_rec_t>(uint32_t(p2))) {
      copy_device(vout, d);
      return 0;
    }
    return -1;
  case MW_DISP_RESEND_FORMAT: {
    guard g;
    display_dev_rec_t &d = ctx.dev[vout];
    if (d.layers & 1) {
      dsp_set_vout_format(d.fmt1, 1, vout);
      d.fmt_cur = d.fmt2 == 2 ? 0 : 1;
    }
    return 0;
  }
  case MW_DISP_SEND_FORMAT: {
    guard g;
    display_dev_rec_t &d = ctx.dev[vout];
    // A hidden video (2 or 3) keeps its format, since sending another one would make it visible
    // again.
    if ((d.layers & 1) && d.fmt_cur != 2 && d.fmt_cur != 3)
      set_dsp_format(vout, uint8_t(p2));
    return 0;
  }
  case MW_DISP_RESTART: return restart(vout);
  case MW_DISP_HAS_OUTPUT: {
    guard g;
    const display_dev_rec_t &d = ctx.dev[vout];
    // Needs a device and a non-zero active size; the layer mask and the on flag play no part.
    return d.cfg.type != VOUT_DEV_NONE && d.act_w && d.act_h ? 1 : 0;
  }
  case MW_DISP_SELECT_CSC: return d1_select_csc(vout, uint32_t(p2));
  default: return osd_func(cmd, p1, p2);
  }
}

// Sends the whole OSD plane record again to change its scan and rotation byte. Address, size and
// pitch come from the DSP shadow if there is one, so they stay as last set; without it the buffer
// address from ctx is used and the sizes are 0.
void send_osd_byte(uint32_t vout)
{
  const display_osd_t &o = ctx.osd[vout];
  const display_dev_rec_t &d = ctx.dev[vout];
  uint8_t cfg[12] = {};
  uint32_t a = o.buf_a ? uint32_t(reinterpret_cast<uintptr_t>(o.buf_a)) : 0;
  cfg[0] = uint8_t(a), cfg[1] = uint8_t(a >> 8), cfg[2] = uint8_t(a >> 16), cfg[3] = uint8_t(a >> 24);
  const dsp_vout_set_t *s = dsp_vout_shadow(vout);
  if (s) {
    uint32_t addr = s->OSD2_addr;
    cfg[0] = uint8_t(addr), cfg[1] = uint8_t(addr >> 8), cfg[2] = uint8_t(addr >> 16),
    cfg[3] = uint8_t(addr >> 24);
    cfg[4] = uint8_t(s->OSD2_width), cfg[5] = uint8_t(s->OSD2_width >> 8);
    cfg[6] = uint8_t(s->OSD2_height), cfg[7] = uint8_t(s->OSD2_height >> 8);
    cfg[8] = uint8_t(s->OSD2_pitch), cfg[9] = uint8_t(s->OSD2_pitch >> 8);
  }
  // Scan mode in bits 0 to 2 and rotation in bit 3: scan 5 on a rotated panel gives 0x0d.
  cfg[10] = uint8_t((d.scan & 7) | (d.rot ? 8 : 0));
  cfg[11] = uint8_t(vout);
  dsp_set_vout_osd_plane(1, cfg);
}

}  // namespace

const mw_display_ops_t display_ops = {
    d1_init, {d1_enable, d1_disable, d1_set_param, d1_get_param}, d1_func, d1_op6};
