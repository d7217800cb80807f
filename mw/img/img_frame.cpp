// The per-frame image kernel: the image mode machine run once per VDSP
// period, the recorder's mode milestones, the mode request and commit, and
// the 3A step around the 3A library's hooks.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "iav/img/img_dsp.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_colour.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_filters.h"
#include "mw/img/img_pipe.h"
#include "mw/img/img_rec_hook.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/img/img_slowshutter.h"
#include "mw/img/img_vignette.h"
#include "mw/mw.h"
#include "iav/obj/iavobj.h"
#include "mw/img/aaa_tune.h"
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
  uint8_t bpc_raw_end;  // the bad-pixel sequence's raw capture has ended
  uint8_t hooks_replaced;
  uint16_t preflash_gain, preflash_shutter;
};
kstate ks;

alignas(4) uint8_t aaa_stat[IMG_AAA_STAT_SIZE];

// Exposure write-out: per item the frame (countdown value) on which it is
// written, so that gain, iris and digital gain written one frame after the
// shutter take effect with it.
enum { X_SHUTTER, X_GAIN, X_IRIS, X_DGAIN, X_ITEMS };
constexpr int8_t WRITE_DELAY[X_ITEMS] = {2, 1, 1, 1};
struct writeout {
  int8_t countdown;
  uint8_t pending[X_ITEMS];
  uint8_t count;
  uint16_t value[X_ITEMS];    // the values to write
  uint16_t written[X_ITEMS];  // the last ones written
  img_ae_info_t current;
} wo;

// The video-parameter application's switches.
struct vparams {
  uint8_t snapshot_called, applied, last_vin;
} vp;

// The 3A statistics object (whole blocks of the DSP's 3A ring).
uint32_t aaa_obj;
constexpr uint32_t AAA_RING_BLOCKS = 4;

uint32_t last_wb[3] = {1024, 1024, 1024};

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
  if (n == 2) {
    (void)img_dsp_disable_no_delay(IMG_ND_WB);
    // The stabiliser's configuration switches it on at idle, for the
    // recorder it was enabled for.
    if (img_eis_for_current_recorder() && img_eis_config_on() == 1)
      (void)img_eis_start();
  }
  if (n >= 3) {
    // Idle waits while the stabiliser runs by its configuration for the
    // current recorder.
    if (img_eis_for_current_recorder() && img_eis_config_on())
      return;
    if (img_eis_get_state())
      (void)img_dsp_disable_no_delay(IMG_ND_BAYER | IMG_ND_EIS);
    (void)img_aaa_stop_vdsp_msg();
    img_send_mode_event(IMG_MODE_IDLE);
  }
}

// The anti-flicker detector's sample of this period, while it is enabled.
void flicker_step()
{
  aaa_flicker_result_t r;
  aaa_flicker_get_result(&r);
  if (r.enabled != 1)
    return;
  if (r.measuring == 0)
    aaa_flicker_detect(0, 0);
  aaa_flicker_detect(1, 0);
}

void frame_preview(uint32_t n)
{
  img_eis_mctf_step();
  flicker_step();
  if (n == 1) {
    img_send_mode_event(IMG_MODE_PREVIEW);
    (void)img_dsp_enable_no_delay(IMG_ND_WB);
    img_eis_enable_no_delay();
    return;
  }
  if (img_param.aaa_active) {
    if (timer_mode())
      return;
    (void)img_aaa_frame();
    if (aaa_result.settled != 1)
      return;
    if (img_config.next_mode == IMG_MODE_CAPTURE_READY) {
      img_send_mode_event(IMG_MODE_CAPTURE_READY);
      // The capture-ready milestone: every active recorder's state machine
      // takes it as its move to the capture's next state.
      (void)img_stm_post(MW_REC_NOTIFY_TO_REVIEW, 0, 0);
    } else if (img_config.next_mode == IMG_MODE_STILL && img_param.preflash_req)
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

// The still flag of the bad-pixel detection's raw capture (without bit 0,
// the normal still).
constexpr uint16_t STILL_BAD_PIXEL = 0x20;

// The bad-pixel detection's raw capture of the readout in force: the DSP
// on its own timer (as for a normal still: the recorder waits for it) with
// the detection's gain and shutter from frame 2, the still event at frame 5
// and the end once the DSP has taken the picture (watched from frame 1,
// since the DSP may start and end the capture before frame 6).
void frame_bad_pixel(uint32_t n)
{
  if (n == 1 && !timer_mode()) {
    video_timer_mode_t t = {0, 0};
    (void)set_video_timer_mode(&t);
    img_state.frames_in_mode = 0;
    ks.bpc_raw_end = 0;
    return;
  }
  if (img_raw_capture_done())
    ks.bpc_raw_end = 1;
  if (n == 2 && img_bpc_detecting()) {
    const bpc_detect_param_t &r = img_bpc_detect_rec;
    (void)ov5653_set_agc_db(r.gain_db);
    (void)ov5653_set_shutter(0, r.shutter);
    printk("bad pixel detection agc:%ddb shutter idx:%d", int(r.gain_db), int(r.shutter));
  }
  if (n == 5)
    img_send_mode_event(IMG_MODE_STILL);
  if (n >= 6 && ks.bpc_raw_end) {
    img_state.still_shots = 0;
    ks.bpc_raw_end = 0;
    ks.still_done = 1;
  }
}

// The still from a raw picture in memory (still flag bit 1, the raw
// re-processing): the still pipeline's settings go to the DSP again on the
// first frame, the recorder gets the window record with the picture's
// address (it codes the picture from memory) and then the still-mode
// event on the third, and the still is done on the fifth.
constexpr uint16_t STILL_FROM_RAW = 0x2;

uint32_t raw_stills;

void frame_raw_reprocess(uint32_t n)
{
  if (n == 1) {
    raw_stills++;
    printk("=== raw encode 1st vsync ===");
    (void)img_apply_color_all(IMG_MODE_STILL);
    uint16_t sat = 0;
    uint8_t median = 0, direction = 0, cfa[IMG_CFA_NOISE_SIZE], sharp[IMG_LUMA_SHARPNESS_SIZE];
    if (img_get_digital_gain_sat_level(&sat) == 0)
      (void)img_set_digital_gain_sat_level(sat);
    if (img_get_luma_sharpness(sharp) == 0)
      (void)img_set_luma_sharpness(sharp);
    if (img_get_luma_direction_filter(&direction) == 0)
      (void)img_set_luma_direction_filter(direction);
    if (img_get_chroma_median_filter(&median) == 0)
      (void)img_set_chroma_median_filter(median);
    if (img_get_cfa_noise_filter(cfa) == 0)
      (void)img_set_cfa_noise_filter(cfa);
  }
  if (n == 3) {
    (void)mw_rec_cmd(MW_REC_STILL_FROM_PREVIEW, 0, mw_cmd_arg(img_config.window));
    img_send_mode_event(IMG_MODE_STILL);
  }
  if (n == 5)
    ks.still_done = 1;
  iav_raw_pic_info_t r{};
  iav_get_raw_pic_info(&r);
  iav_yuv_pic_info_t e{};
  iav_get_encode_pic_info(&e);
  printk("VD: %d RAW addr: 0x%08x", int(n), unsigned(r.addr));
  printk("DSP_ENC_OP_Mode is %d, DSP_ENC_STATE is %d", int(iav_get_enc_op_mode()), int(iav_get_enc_state()));
  printk("Y addr: 0x%08x", unsigned(e.y_addr));
  printk("UV addr: 0x%08x", unsigned(e.uv_addr));
  printk("YUV pitch: 0x%08x", unsigned(e.pitch));
}

void frame_still(uint32_t n)
{
  if (n == 1) {
    (void)img_dsp_enable_aaa_stat(0, 0, 0);
    ks.stats_enabled = 0;  // the next 3A step switches them on again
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
    if (n == 1) {
      // The still's bad-pixel correction (the full readout's mask over the
      // still window) reaches the DSP before the event that has the
      // recorder start the capture: set up later, the capture's picture
      // would be corrected by the preview's mask. While the sensor bins,
      // the still picture is the binned readout: the preview's class.
      (void)img_bpc_unpack_mask(img_bpc_set_mode(IMG_MODE_PREVIEW) > 0 ? IMG_MODE_PREVIEW : IMG_MODE_STILL);
      img_send_mode_event(IMG_MODE_STILL);
    }
    ks.still_done = aaa_hooks.still(&img_config, &aaa_result) == 1 ? 1 : 0;
  } else if (img_config.still_flags & STILL_FROM_RAW) {
    frame_raw_reprocess(n);
  } else if (img_config.still_flags & STILL_BAD_PIXEL) {
    frame_bad_pixel(n);
  }
  // Asked back to preview in a normal still: once more pictures were coded
  // than the first one's pair, the recorder ends the still's encoding.
  if (img_config.next_mode == IMG_MODE_PREVIEW && (img_config.still_flags & 0x1)) {
    ks.still_prepared = 1;
    uint32_t coded = iav_get_total_jpeg_encoded();
    if (img_state.still_shots > coded / 2 || ks.still_started != 1) {
      if (coded > 2) {
        (void)img_still_end();
        ks.still_done = 1;
      }
    }
    ks.still_started = 1;
  }
}

void frame_video(uint32_t n)
{
  flicker_step();
  if (n == 1) {
    img_send_mode_event(IMG_MODE_VIDEO);
    img_eis_enable_no_delay();
  }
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
  wo = {};
  vp = {};
  aaa_obj = 0;  // the objects went with the power cycle
  last_wb[0] = last_wb[1] = last_wb[2] = 1024;
  aaa_hooks = aaa_lib_hooks;
  aaa_lib_reset();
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
  (void)img_slowshutter_frame();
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
  if (!img_stat_ctx.ae_tiles_set)
    (void)img_aaa_default_tiles();
  // AF statistics only for a lens with auto focus (the board's fixed lens
  // has none).
  uint32_t af = img_lens_has_af(img_state.lens_kind) && img_aaa_default_af_tiles() == 0;
  return img_dsp_enable_aaa_stat(1, af, 1);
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
  if (img_vdsp_skip_check() != 1)
    return 0;  // too close to the last period: this frame's decisions are dropped
  if (aaa_result.exposure_changed) {
    img_config.ae[0] = aaa_result.exposure;
    // A long video exposure lowers the sensor's frame rate first.
    int sm = img_vin_to_sensor_mode(img_config.vin_mode);
    bool video = img_config.mode == IMG_MODE_PREVIEW || img_config.mode == IMG_MODE_VIDEO;
    if (video && img_param.ae_enable && sm >= 0)
      (void)img_slowshutter_for_exposure(uint8_t(sm), aaa_result.exposure.shutter_index);
  }
  if (img_capture_exposure_update(aaa_result.exposure_changed, &aaa_result.exposure) > 0)
    aaa_result.exposure_pending = 1;
  if (aaa_result.exposure_pending || aaa_result.exposure_changed) {
    if (aaa_result.wb_gain[0] && aaa_result.wb_gain[1] && aaa_result.wb_gain[2])
      memcpy(last_wb, aaa_result.wb_gain, sizeof last_wb);
    (void)img_set_wb_gain(img_config.mode, last_wb);
  }
  return 0;
}

int img_capture_exposure_update(uint8_t changed, const img_ae_info_t *e)
{
  // During a slow-shutter change the exposure follows the sensor's switch:
  // the shutter once the new frame length is in, the gain a period later.
  img_slowshutter_report_t ss;
  (void)img_get_slowshutter_state(&ss);
  if (ss.count != 0) {
    if (changed == 1)
      wo.current = *e;
    const img_ae_info_t &x = wo.current;
    if (ss.count == ss.apply_period && x.shutter_index) {
      (void)ov5653_set_shutter(0, x.shutter_index);
      wo.written[X_SHUTTER] = x.shutter_index;
    } else if (ss.count == ss.apply_period + 1 && x.agc_index) {
      (void)ov5653_set_agc_index(x.agc_index);
      wo.written[X_GAIN] = x.agc_index;
    }
    if (x.dgain)
      img_config.dgain = wo.written[X_DGAIN] = x.dgain;
    memset(wo.pending, 0, sizeof wo.pending);
    wo.count = 0;
    wo.countdown = 0;
    return 1;
  }
  if (changed == 1 && wo.countdown <= 0) {
    memset(wo.pending, 0, sizeof wo.pending);
    wo.count = 0;
    wo.countdown = 0;
    const uint16_t v[X_ITEMS] = {e->shutter_index, e->agc_index, e->iris_index, e->dgain};
    for (int i = 0; i < X_ITEMS; i++) {
      if (v[i] == wo.written[i])
        continue;
      wo.value[i] = v[i];
      wo.pending[i] = 1;
      wo.count++;
      if (i == X_SHUTTER || WRITE_DELAY[i] > wo.countdown)
        wo.countdown = WRITE_DELAY[i];
    }
    wo.current = *e;
    if (wo.count == 0)
      return 0;
  }
  if (wo.countdown <= 0)
    return 0;
  int n = 0;
  for (int i = 0; i < X_ITEMS; i++) {
    if (!wo.pending[i] || WRITE_DELAY[i] != wo.countdown)
      continue;
    switch (i) {
    case X_SHUTTER: (void)ov5653_set_shutter(0, wo.value[i]); break;
    case X_GAIN: (void)ov5653_set_agc_index(wo.value[i]); break;
    case X_IRIS: break;  // a fixed lens
    case X_DGAIN: img_config.dgain = wo.value[i]; break;
    default: break;
    }
    wo.written[i] = wo.value[i];
    wo.pending[i] = 0;
    n++;
    if (--wo.count == 0)
      wo.countdown = 1;  // cleared below
  }
  wo.countdown--;
  return n;
}

// The gains times the digital gain (this sensor's white-balance base is
// 1.0), in the DSP's units (1024 = 1.0): the RGB gain command in still
// capture, the no-delay white-balance slot otherwise.
int img_set_wb_gain(uint8_t mode, const uint32_t *g)
{
  uint32_t dg = img_config.dgain;
  if (g == nullptr || g[0] == 0 || g[1] == 0 || dg == 0) {
    printk("------Set wb gain zero!!-------");
    return -1;
  }
  uint32_t k = dg * 1024 / 1024;
  uint32_t r = g[0] * k / 1024, gg = g[1] * k / 1024, b = g[2] * k / 1024;
  memcpy(last_wb, g, sizeof last_wb);
  if (mode == IMG_MODE_STILL)
    return img_dsp_rgb_gain(r, gg, gg, b);
  return img_dsp_no_delay_wb_gain(r, gg, b);
}

void img_last_wb_gain(uint32_t *out3) { memcpy(out3, last_wb, sizeof last_wb); }

// Applies the whole video parameter set at a pipeline start: the 3A set up
// once (and again after a change of video-input mode), the white balance,
// the AE/AWB tiles over the capture window and the statistics.
int img_apply_video_params(void)
{
  if (!vp.snapshot_called) {
    vp.snapshot_called = 1;
    (void)aaa_hooks.snapshot_init();
  }
  if (img_config.vin_mode != vp.last_vin && img_param.ae_enable)
    vp.applied = 0;
  vp.last_vin = img_config.vin_mode;
  if (!sensor_vin(img_config.vin_mode))
    return 0;
  if (!vp.applied) {
    (void)aaa_hooks.init();
    img_config.dgain = 1024;
  }
  // The bad-pixel correction of the mode the pipeline starts in (its mask
  // unpacked on first use); a zoom move sets it up at its own steps.
  if (!dzoom_state.in_progress && img_config.mode != IMG_MODE_IDLE)
    (void)img_bpc_unpack_mask(img_config.mode);
  (void)img_dsp_enable_no_delay(IMG_ND_WB);
  (void)img_set_wb_gain(img_config.mode, last_wb);
  // The vignette compensation over the mode's capture window, once one is
  // in force.
  (void)img_calc_apply_vignette();
  (void)img_aaa_default_tiles();
  if (img_param.aaa_active)
    (void)img_set_aaa_stats_enable(1);
  vp.applied = 1;
  return 0;
}

}  // extern "C"

namespace {

// cols x rows tiles centred on the mode's capture window; the log2 of a
// tile's pixel count.
template <typename T>
uint32_t tile_grid(const ov5653_mode_win_t *w, uint16_t cols, uint16_t rows, T &t)
{
  t.cols = cols;
  t.rows = rows;
  t.tile_w = uint16_t(w->out_w / cols);
  t.tile_h = uint16_t(w->out_h / rows);
  t.col_start = uint16_t((w->out_w - cols * t.tile_w) / 2);
  t.row_start = uint16_t((w->out_h - rows * t.tile_h) / 2);
  uint32_t npix = uint32_t(t.tile_w) * t.tile_h, shift = 0;
  while ((2u << shift) <= npix)
    shift++;
  return shift;
}

}  // namespace

extern "C" {

// AE/AWB tiles of 12 x 8 over the capture window of the sensor's mode;
// each tile's luma is its mean 14-bit luma times about 1.3 (the shift
// is the largest power of two within its pixel count).
int img_aaa_default_tiles(void)
{
  int sm = img_vin_to_sensor_mode(img_config.vin_mode);
  const ov5653_mode_win_t *w = sm >= 0 ? ov5653_mode_win(uint32_t(sm)) : nullptr;
  if (w == nullptr)
    return -1;
  if (aaa_obj == 0) {
    aaa_obj = iavobj_create(IMG_AAA_STAT_SIZE * AAA_RING_BLOCKS, 16);
    if (aaa_obj == 0) {
      printk("ERR: img_aaa_default_tiles: no 3A data object");
      return -1;
    }
    (void)iav_set_stream_obj(IAV_SLOT_AAA, aaa_obj);  // where the statistics are read
  }
  img_aaa_tiles_t t{};
  uint32_t shift = tile_grid(w, IMG_AAA_MAX_COLS, IMG_AAA_MAX_ROWS, t);
  t.pix_min = aaa_tune.tile_pix_min;
  t.pix_max = aaa_tune.tile_pix_max;
  t.rgb_shift = uint16_t(shift);
  t.y_shift = uint16_t(shift);
  t.obj = aaa_obj;
  return img_dsp_aaa_tile_setup(&t);
}

int img_lens_has_af(uint8_t kind) { return (kind >= 5 && kind <= 63) || (kind >= 64 && kind <= 127); }

// AF tiles of 8 x 5 over the whole capture window; the luma and focus sums
// are shifted so that a tile's mean reads in the upper half of 16 bits.
int img_aaa_default_af_tiles(void)
{
  int sm = img_vin_to_sensor_mode(img_config.vin_mode);
  const ov5653_mode_win_t *w = sm >= 0 ? ov5653_mode_win(uint32_t(sm)) : nullptr;
  if (w == nullptr || aaa_obj == 0)
    return -1;
  img_af_tiles_t t{};
  uint32_t shift = tile_grid(w, IMG_AF_MAX_COLS, IMG_AF_MAX_ROWS, t);
  t.active_w = t.tile_w;
  t.active_h = t.tile_h;
  t.y_shift = uint16_t(shift > AAA_AF_Y_SHIFT_BELOW ? shift - AAA_AF_Y_SHIFT_BELOW : 0);
  t.fv_shift = uint16_t(shift > AAA_AF_FV_SHIFT_BELOW ? shift - AAA_AF_FV_SHIFT_BELOW : 0);
  t.obj = aaa_obj;
  return img_dsp_af_tile_setup(&t);
}

uint32_t img_raw_still_count(void) { return raw_stills; }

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
  img_dzoom_table_setup(mode);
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
