// The per-frame image kernel: the image mode machine run once per VDSP
// period, the recorder's mode milestones, the mode request and commit, and
// the 3A step around the 3A library's hooks.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "iav/img/img_dsp.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/mw.h"
#include "peripheral/ov5653.h"

img_config_t img_config;
img_param_t img_param;
img_state_t img_state;
aaa_result_t aaa_result;
aaa_hooks_t aaa_hooks;

namespace {

// img_kstate_t, the kernel's own switches.
struct kstate {
  uint8_t stats_enabled;
  uint8_t still_done, still_started, still_armed, still_prepared;
  uint8_t hooks_replaced;
  uint16_t preflash_gain, preflash_shutter;
};
kstate ks;

alignas(4) uint8_t aaa_stat[IMG_AAA_STAT_SIZE];

// The 3A library's entries until it installs its own: each answers -1.
int no_init() { return -1; }
int no_control(img_config_t *, aaa_result_t *) { return -1; }
int no_snapshot() { return -1; }
int no_still(img_config_t *, aaa_result_t *) { return -1; }
int no_info() { return -1; }
constexpr aaa_hooks_t NO_HOOKS = {no_init, no_control, no_snapshot, no_still, no_info};

bool timer_mode() { return iav_get_enc_op_mode() == TIMER_MODE; }

void rec_event(mw_cmd_t cmd) { (void)mw_rec_cmd(cmd, 0, 0); }

bool sensor_vin(uint8_t vin) { return vin >= 1 && vin <= 19; }

void enter(uint8_t mode)
{
  img_config.mode = mode;
  img_state.frames_in_mode = 0;
}

void frame_idle(uint32_t n)
{
  if (n == 2)
    (void)img_dsp_disable_no_delay(IMG_ND_WB);
  if (n >= 3) {
    (void)img_aaa_stop_vdsp_msg();
    img_send_mode_event(IMG_MODE_IDLE);
  }
}

void frame_preview(uint32_t n)
{
  if (n == 1) {
    img_send_mode_event(IMG_MODE_PREVIEW);
    (void)img_dsp_enable_no_delay(IMG_ND_WB);
    return;
  }
  if (img_param.aaa_active) {
    if (timer_mode())
      return;
    (void)img_aaa_frame();
    if (aaa_result.settled != 1)
      return;
    if (img_config.next_mode == IMG_MODE_CAPTURE_READY)
      img_send_mode_event(IMG_MODE_CAPTURE_READY);
    else if (img_config.next_mode == IMG_MODE_STILL && img_param.preflash_req)
      img_config.next_mode = IMG_MODE_PREFLASH;
    img_mode_commit();
    return;
  }
  (void)img_vdsp_skip_check();
  img_mode_commit();
}

void frame_capture_ready(uint32_t n)
{
  if (n == 1)
    img_send_mode_event(IMG_MODE_CAPTURE_READY);
  if (img_config.next_mode == IMG_MODE_STILL && img_param.preflash_req)
    img_config.next_mode = IMG_MODE_PREFLASH;
  img_mode_commit();
}

void frame_preflash(uint32_t n)
{
  if (n == 1) {
    img_state.preflash_step = 1;
    ov5653_agc_range_t range{};
    (void)ov5653_get_agc_range(&range);
    constexpr int GAIN_INFO_STEP = 128;     // gain steps per EV of the gain information
    constexpr int PREFLASH_SHUTTER = 1012;  // 1/30 s
    img_ae_info_t w = img_config.ae[0];
    ks.preflash_gain = w.agc_index;
    ks.preflash_shutter = w.shutter_index;
    w.agc_index = uint16_t(
        img_preflash_gain(w.agc_index, w.shutter_index, PREFLASH_SHUTTER, GAIN_INFO_STEP, range.step));
    w.shutter_index = PREFLASH_SHUTTER;
    img_config.ae[0] = w;
    printk("preflash time start %d", 0);
    img_mode_commit();
    return;
  }
  if (img_state.preflash_step >= 6) {
    (void)img_aaa_frame();
    img_config.next_mode = IMG_MODE_STILL;
    img_state.preflash_step = 0;
    printk("preflash time end %d", 0);
    img_config.ae[0].agc_index = ks.preflash_gain;
    img_config.ae[0].shutter_index = ks.preflash_shutter;
  }
  img_mode_commit();
}

void frame_still(uint32_t n)
{
  if (n == 1) {
    (void)img_dsp_enable_aaa_stat(0, 0, 0);
    ks.still_done = ks.still_started = ks.still_prepared = 0;
    if (img_state.still_shots == 0)
      img_state.still_shots = 1;
  }
  if (!ks.still_armed) {
    ks.still_prepared = 0;
    img_param.still_variant = (img_config.still_flags & 0x8) ? 1 : 0;
    ks.still_armed = 1;
  }
  if (ks.still_done == 1) {
    ks.still_armed = 0;
    img_mode_commit();
    return;
  }
  if (img_config.still_flags & 0x1) {
    if (n == 1 && !timer_mode()) {
      video_timer_mode_t t = {0, 0};
      (void)set_video_timer_mode(&t);
      img_state.frames_in_mode = 0;
      return;
    }
    if (n == 1)
      img_send_mode_event(IMG_MODE_STILL);
    ks.still_done = aaa_hooks.still(&img_config, &aaa_result) == 1 ? 1 : 0;
  }
}

void frame_video(uint32_t n)
{
  if (n == 1)
    img_send_mode_event(IMG_MODE_VIDEO);
  img_mode_commit();
  if (img_param.aaa_active) {
    (void)img_aaa_frame();
    if (aaa_result.settled == 1)
      img_mode_commit();
  }
}

}  // namespace

extern "C" {

// The preflash exposure: the gain index makes up for the shorter preflash
// shutter, converted from shutter steps to gain steps by the quotient of the
// two step sizes. A gain-range step larger than the gain-information step
// (or none) makes that quotient 0; the gain is then left as it is.
int img_preflash_gain(int gain, int shutter, int preflash_shutter, int info_step, int range_step)
{
  int q = range_step > 0 ? info_step / range_step : 0;
  if (q == 0)
    return gain;
  return gain + (shutter - preflash_shutter) / q;
}

const uint8_t *img_aaa_stat_block(void) { return aaa_stat; }

void img_kernel_reset(void)
{
  img_config = {};
  img_param = {};
  img_state = {};
  aaa_result = {};
  ks = {};
  aaa_hooks = NO_HOOKS;
  img_config.dgain = 1024;
}

int img_set_aaa_hooks(const aaa_hooks_t *h)
{
  if (h == nullptr || ks.hooks_replaced)
    return -1;
  ks.hooks_replaced = 1;
  if (h->init)
    aaa_hooks.init = h->init;
  if (h->control)
    aaa_hooks.control = h->control;
  if (h->snapshot_init)
    aaa_hooks.snapshot_init = h->snapshot_init;
  if (h->still)
    aaa_hooks.still = h->still;
  if (h->capture_info)
    aaa_hooks.capture_info = h->capture_info;
  return 0;
}

void img_send_mode_event(uint8_t mode)
{
  switch (mode) {
  case IMG_MODE_IDLE: rec_event(MW_REC_NOTIFY_YUV_EVENT0); break;
  case IMG_MODE_PREVIEW: rec_event(MW_REC_NOTIFY_YUV_EVENT1); break;
  case IMG_MODE_CAPTURE_READY:
    rec_event(MW_REC_NOTIFY_YUV_EVENT2);
    rec_event(MW_REC_NOTIFY_YUV_EVENT2 + 1);
    break;
  case IMG_MODE_STILL: rec_event(MW_REC_NOTIFY_YUV_EVENT4); break;
  case IMG_MODE_VIDEO: rec_event(MW_REC_NOTIFY_YUV_EVENT5); break;
  default: break;
  }
}

int img_vdsp_frame(uint32_t count)
{
  bool still_late = img_config.mode == IMG_MODE_STILL && img_state.frames_in_mode >= 3;
  if (!still_late && count != img_state.vdsp_count)
    return 0;  // a stale frame message: a newer one is queued behind it
  uint32_t n = ++img_state.frames_in_mode;
  switch (img_config.mode) {
  case IMG_MODE_IDLE: frame_idle(n); break;
  case IMG_MODE_PREVIEW: frame_preview(n); break;
  case IMG_MODE_CAPTURE_READY: frame_capture_ready(n); break;
  case IMG_MODE_PREFLASH: frame_preflash(n); break;
  case IMG_MODE_STILL: frame_still(n); break;
  case IMG_MODE_VIDEO: frame_video(n); break;
  default: break;
  }
  return 0;
}

void img_mode_commit(void)
{
  if (img_config.next_mode == img_config.mode || dzoom_state.in_progress)
    return;
  enter(img_config.next_mode);
}

int img_mode_request(uint8_t mode, uint32_t option)
{
  img_config.next_mode = mode;
  img_state.mode_option = uint8_t(option);
  if (mode == IMG_MODE_VIDEO)
    img_state.video_option = uint8_t(option);
  if (mode == IMG_MODE_STILL) {
    img_config.still_flags = uint16_t(option);
    if (img_config.mode == IMG_MODE_PREVIEW || img_config.mode == IMG_MODE_CAPTURE_READY) {
      uint8_t m = aaa_result.flash_needed ? IMG_MODE_PREFLASH : IMG_MODE_STILL;
      img_config.next_mode = m;
      enter(m);
    }
  }
  if (sensor_vin(img_config.vin_mode)) {
    if (img_config.mode == IMG_MODE_IDLE && img_config.next_mode != IMG_MODE_IDLE) {
      enter(img_config.next_mode);
      (void)img_aaa_start_vdsp_msg();
    }
    return 0;
  }
  // Not a sensor input: the mode changes at once, with no frame messages.
  enter(mode);
  img_send_mode_event(mode);
  return 0;
}

int img_set_aaa_stats_enable(uint8_t on)
{
  ks.stats_enabled = on;
  img_param.aaa_active = on;
  if (!on)
    return img_dsp_enable_aaa_stat(0, 0, 0);
  // The board's lens has no auto focus, so AF statistics stay off.
  return img_dsp_enable_aaa_stat(1, 0, 1);
}

int img_aaa_frame(void)
{
  uint8_t flash = aaa_result.flash_needed;
  aaa_result = {};
  aaa_result.flash_needed = flash;
  if (img_param.aaa_active != ks.stats_enabled)
    (void)img_set_aaa_stats_enable(img_param.aaa_active);
  if (!ks.stats_enabled)
    return 0;
  if (img_dsp_read_aaa_stat(aaa_stat) == 0)
    img_param.stat_ptr = uint32_t(reinterpret_cast<uintptr_t>(aaa_stat));
  (void)aaa_hooks.control(&img_config, &aaa_result);
  (void)img_vdsp_skip_check();
  return 0;
}

int img_get_sensor_mode(uint8_t *mode, uint8_t *next_mode, uint16_t *still_flags)
{
  if (mode)
    *mode = img_config.mode;
  if (next_mode)
    *next_mode = img_config.next_mode;
  if (still_flags)
    *still_flags = img_config.still_flags;
  return 0;
}

int img_set_vin_mode(uint8_t mode)
{
  img_config.vin_mode = mode;
  if (mode == 0)
    return 0;
  if (mode >= IMG_YUV_MODE_CODE_BASE && mode < IMG_YUV_MODE_CODE_BASE + IMG_YUV_MODES) {
    (void)img_aaa_stop_vdsp_msg();
    return 0;
  }
  if (img_vin_to_sensor_mode(mode) < 0)
    return -1;
  (void)img_aaa_start_vdsp_msg();
  return 0;
}

}  // extern "C"
