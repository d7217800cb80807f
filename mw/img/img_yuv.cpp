// VEXA_YUVIMG: the image implementation of the external YUV video input. It
// configures the video decoder for an input mode, remembers the mode,
// describes the input picture, binds the YUV signal monitor and answers the
// recorder's state events with recorder-manager commands.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/boot/dsp_boot.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img.h"
#include "peripheral/vin.h"
#include "peripheral/vout/vout_dev.h"
#include "platform/kernel/itron.h"


namespace {

// Keeps one context for the external YUV input and moves it between the video decoder, the signal
// monitor and the recorder. Commands enter through the operations table and are dispatched to the
// public functions below. Configuring an input stops the monitor, programs the decoder, stores the
// mode and parameter, derives the picture description from the stored mode, and hands parts of it
// to the video input and the DSP. The mutex guards the mode and parameter, so initialisation must
// come before any other call.
constexpr uint32_t DSP_MODE_ENCODE = 0;

struct yuv_ctx {
  ID mutex;
  uint8_t enabled;
  uint8_t mode;     // IMG_YUV_MODE_NONE: none
  uint32_t param;   // the mode's parameter
  uint8_t monitor;  // IMG_YUV_MONITOR_NONE: none bound
};

yuv_ctx ctx;

bool bound() { return ctx.monitor != IMG_YUV_MONITOR_NONE; }

void mon_cmd(mw_cmd_t cmd) { (void)mw_monitor_cmd(cmd, ctx.monitor, 0); }

void mon_set(uint32_t param, uint32_t value)
{
  // The monitor takes the parameter's id first, then its value.
  const uint32_t pair[2] = {param, value};
  (void)mw_mon_cmd_set(ctx.monitor, pair);
}

void rec_notify(mw_cmd_t cmd) { (void)mw_rec_cmd(cmd, 0, 0); }

// The mode and its parameter as one consistent pair.
void read_mode(uint8_t *mode, uint32_t *param)
{
  // The guard lasts only for the two copies, so callers talk to the monitor or decoder without
  // holding the mutex.
  mtx_guard g(ctx.mutex);
  *mode = ctx.mode;
  *param = ctx.param;
}

void set_mode(uint8_t mode, uint32_t param)
{
  mtx_guard g(ctx.mutex);
  ctx.mode = mode;
  ctx.param = param;
}

uint16_t u16_at(const uint8_t *rec, int off)
{
  uint16_t v;
  // Copied bytewise because a field inside a byte table need not be 16-bit aligned.
  memcpy(&v, rec + off, sizeof v);
  return v;
}

int yuv_init()
{
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  // The kernel returns a positive id on success and a negative error code otherwise.
  if (m <= 0) {
    printk("VEXA_YUVIMG can't create mutex");
    return -1;
  }
  ctx.mutex = ID(m);
  ctx.enabled = 1;
  ctx.mode = IMG_YUV_MODE_NONE;
  ctx.param = 0;
  ctx.monitor = IMG_YUV_MONITOR_NONE;
  printk_dsp_msg_off();
  return 0;
}

int yuv_enable(int32_t, int32_t)
{
  mtx_guard g(ctx.mutex);
  ctx.enabled = 1;
  return 0;
}

int yuv_disable(int32_t, int32_t)
{
  mtx_guard g(ctx.mutex);
  ctx.enabled = 0;
  return 0;
}

int yuv_param(int32_t id, int32_t)
{
  printk("VEXA_YUVIMG didn't have parameter %d", int(id));
  return -1;
}

int yuv_status(int32_t, int32_t)
{
  printk("VEXA_YUVIMG didn't implement status()");
  return -1;
}

int yuv_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  // Pointer arguments travel as 32-bit integers in p1; only the input configuration uses p2.
  switch (cmd) {
  case MW_IMG_YUV_BIND_MONITOR: return vexa_yuvimg_bind_monitor(p1);
  case MW_IMG_YUV_STATE_EVENT: return vexa_yuvimg_state_event(p1);
  case MW_IMG_YUV_RESET_MODE: return vexa_yuvimg_reset_mode();
  case MW_IMG_YUV_GET_MODE: return vexa_yuvimg_get_mode(mw_cmd_ptr<uint32_t>(uint32_t(p1)));
  case MW_IMG_YUV_GET_PARAM: return vexa_yuvimg_get_param(mw_cmd_ptr<uint32_t>(uint32_t(p1)));
  case MW_IMG_YUV_DESCRIBE: return vexa_yuvimg_describe(mw_cmd_ptr<img_yuv_desc_t>(uint32_t(p1)));
  case MW_IMG_CONFIG_INPUT: return vexa_yuvimg_config_input(p1, p2);
  default: printk("VEXA_YUVIMG: unknown command %X", unsigned(cmd)); return -1;
  }
}

}  // namespace

const mw_ops7_t img_yuv_ops = {
    yuv_init, {yuv_enable, yuv_disable, yuv_param, yuv_param}, yuv_func, yuv_status};

// Binding IMG_YUV_MONITOR_NONE just unbinds and sends nothing. A real monitor is stopped, given
// the stored mode and parameter, then started, so it starts with both already set.
int vexa_yuvimg_bind_monitor(int32_t id)
{
  uint8_t mode;
  uint32_t param;
  read_mode(&mode, &param);
  ctx.monitor = uint8_t(id);
  if (!bound())
    return 0;
  mon_cmd(MW_MON_STOP);
  mon_set(MW_MON_YUV_MODE, mode);
  mon_set(MW_MON_YUV_INPUT, param);
  mon_cmd(MW_MON_START);
  return 0;
}

int vexa_yuvimg_state_event(int32_t event)
{
  switch (event) {
  case 0:
    if (bound())
      mon_cmd(MW_MON_STOP);
    // Only the mode is dropped; the parameter stays readable afterwards.
    set_mode(IMG_YUV_MODE_NONE, ctx.param);
    rec_notify(MW_REC_NOTIFY_YUV_EVENT0);
    break;
  case 1:
    // The reverse order of event 0: the recorder is told first, then the monitor starts.
    rec_notify(MW_REC_NOTIFY_YUV_EVENT1);
    if (bound())
      mon_cmd(MW_MON_START);
    break;
  case 2: rec_notify(MW_REC_NOTIFY_YUV_EVENT2); break;
  case 4: rec_notify(MW_REC_NOTIFY_YUV_EVENT4); break;
  case 5: rec_notify(MW_REC_NOTIFY_YUV_EVENT5); break;
  // Other events, 3 included, are ignored and still return 0.
  default: break;
  }
  return 0;
}

int vexa_yuvimg_reset_mode(void)
{
  mtx_guard g(ctx.mutex);
  ctx.mode = IMG_YUV_MODE_NONE;
  return 0;
}

int vexa_yuvimg_get_mode(uint32_t *mode)
{
  if (mode == nullptr)
    return -1;
  mtx_guard g(ctx.mutex);
  *mode = ctx.mode;
  return 0;
}

int vexa_yuvimg_get_param(uint32_t *param)
{
  if (param == nullptr)
    return -1;
  mtx_guard g(ctx.mutex);
  *param = ctx.param;
  return 0;
}

// The current mode's record of the decoder's table; a mode outside the
// table (none configured, or a code beyond the table) describes nothing.
int vexa_yuvimg_describe(img_yuv_desc_t *desc)
{
  if (desc == nullptr)
    return -1;
  // Cleared first, so a mode outside the table yields an all-zero description with result 0.
  memset(desc, 0, sizeof *desc);
  uint8_t mode;
  uint32_t param;
  read_mode(&mode, &param);
  if (mode >= IMG_YUV_MODES)
    return 0;
  uint8_t table[IMG_YUV_MODE_TABLE_SIZE] = {};
  (void)vdec_op_get_info(table);
  const uint8_t *rec = table + mode * IMG_YUV_MODE_REC_SIZE;
  desc->format = rec[0];
  desc->b1 = rec[2];
  desc->b2 = rec[3];
  desc->b5 = rec[4];
  uint16_t width = u16_at(rec, 14);
  // A flag of 1 halves the stored width, so 1440 is reported as 720; the height is unchanged.
  if (rec[1] == 1)
    width = uint16_t(width / 2);
  for (auto &pair : desc->size) {
    pair[0] = width;
    pair[1] = u16_at(rec, 16);
  }
  desc->extra = u16_at(rec, 18);
  return 0;
}

int vexa_yuvimg_config_input(int32_t code, int32_t param)
{
  // Codes count up from the base: base + 2 is mode 2, and a code below the base goes negative and
  // counts as unknown.
  int32_t mode = code - IMG_YUV_MODE_CODE_BASE;
  // Sampled before the decoder is configured; the restart decision at the end uses this value.
  uint32_t dsp_mode = iav_get_dsp_mode() & 0xffu;
  if (bound())
    mon_cmd(MW_MON_STOP);
  int rc = vdec_op_config(mode, param);
  if (rc < 0) {
    printk("VEXA_YUVIMG: init_yuv_device() fail");
    rc = -1;
  }
  // A failed configuration still keeps the mode; a code beyond the
  // decoder's table keeps none.
  bool known = mode >= 0 && mode < IMG_YUV_MODES;
  // The range is checked on the 32-bit value, since narrowing first would turn 256 into mode 0.
  // The store must precede the describe call, which reads the mode back from the context.
  set_mode(known ? uint8_t(mode) : uint8_t(IMG_YUV_MODE_NONE), uint32_t(param));
  img_yuv_desc_t desc;
  (void)vexa_yuvimg_describe(&desc);
  (void)vin_set_reg28(0, desc.extra);
  (void)dsp_set_boot_option(desc.format);
  if (bound()) {
    mon_set(MW_MON_YUV_MODE, known ? uint32_t(mode) : IMG_YUV_MODE_NONE);
    mon_set(MW_MON_YUV_INPUT, uint32_t(param));
    // In any other DSP mode the monitor stays stopped, with its new settings loaded, until event 1
    // or a new bind starts it.
    if (dsp_mode == DSP_MODE_ENCODE)
      mon_cmd(MW_MON_START);
  }
  return rc;
}
