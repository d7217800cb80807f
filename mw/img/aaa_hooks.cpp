// The 3A hooks of the per-frame image kernel: the init hook that sets up AE
// and AWB, the control hook that runs them each 3A step and turns their
// answers into the 3A result record (including the rule that decides when a
// still capture may start), and what the still sequences take of the AE
// and AWB: the still gains and the records of a bracketed burst.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "iav/img/img_dsp.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_adj.h"
#include "mw/img/aaa_af.h"
#include "mw/img/aaa_still.h"
#include "mw/img/aaa_tune.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_exif.h"
#include "mw/img/img_snapshot.h"
#include "mw/img/img_still.h"
#include "mw/mw.h"
#include "peripheral/ov5653.h"

namespace {

struct status {
  uint8_t ae_settled, awb_settled, af_busy;
} st3a;

aaa_ae_ctrl_t ae_io;
aaa_awb_ctrl_t awb_io;
aaa_af_io_t af_io;
uint16_t af_tiles[6];
uint32_t still_run;
uint16_t still_gains[3] = {1024, 1024, 1024};
bool initialised;
uint32_t shot;  // the shot of a bracketed burst

}  // namespace

extern "C" {

int aaa_af_dispatch_init(void)
{
  uint8_t kind = img_state.lens_kind;
  af_io = {};
  af_io.lens_kind = kind;
  af_io.in[AAA_AF_IN_PARAM] = AAA_AF_PARAM_DEFAULT;
  af_io.in[AAA_AF_IN_SPEED] = AAA_AF_SPEED_DEFAULT;
  if (kind >= 64 && kind <= 127)
    aaa_af_init(&af_io);
  else if (kind >= 5 && kind <= 63)
    aaa_af_init_lens_b(&af_io);
  else
    return 0;
  return 1;
}

void aaa_af_collect_state(const img_config_t *cfg)
{
  const img_aaa_setup_t &u = img_stat_ctx.setup;
  af_tiles[0] = u.af_col_start, af_tiles[1] = u.af_row_start;
  af_tiles[2] = u.af_w, af_tiles[3] = u.af_h;
  af_tiles[4] = u.af_cols, af_tiles[5] = u.af_rows;
  af_io.tiles = af_tiles;
  af_io.stats = img_aaa_stat_block();
  af_io.mode = cfg->mode;
  af_io.next_mode = cfg->next_mode;
  // The AF statistics set-up's signature: it changes when the tiles do.
  af_io.stat_seq = uint16_t(u.af_w ^ (u.af_h << 3) ^ (u.af_cols << 7) ^ (u.af_rows << 10) ^ u.af_col_start);
  af_io.fine_gain = uint16_t(cfg->ae[0].agc_index);
  af_io.fps = uint8_t(ov5653_state.cur_fps ? ov5653_state.cur_fps : 30);
  af_io.dzoom = uint16_t(img_dzoom_ratio() > 1000 ? 1 : 0);
  (void)lens_get_zoom_status(&af_io.zoom);
  (void)lens_get_focus_status(&af_io.focus);
}

int aaa_af_step(const img_config_t *cfg)
{
  uint8_t kind = af_io.lens_kind;
  aaa_af_collect_state(cfg);
  af_io.focus_target = af_io.focus.point;  // a move only when AF asks for one
  if (kind >= 64 && kind <= 127)
    aaa_af_control(&af_io);
  else if (kind >= 5 && kind <= 63)
    aaa_af_control_lens_b(&af_io);
  else
    return -1;
  if (af_io.focus_target != af_io.focus.point) {
    img_lens_req_t r{0, af_io.focus_speed, af_io.focus_target};
    (void)img_lens_request(&r);
  }
  return 0;
}

aaa_af_io_t *aaa_af_exchange(void) { return &af_io; }

void aaa_lib_reset(void)
{
  st3a = {};
  ae_io = {};
  awb_io = {};
  af_io = {};
  still_run = 0;
  img_still_reset();
  initialised = false;
  ae_state = {};
  ae_state.slow_fps = AAA_SLOW_FPS_MIN;
  aaa_ae_settings_reset();
  aaa_region_reset();
  awb_state = {};
  aaa_flicker_lib_reset();
  aaa_still_defaults();
  shot = 0;
  still_gains[0] = still_gains[1] = still_gains[2] = 1024;
}

int img_aaa_init_hook(void)
{
  img_param.ae_enable = img_param.awb_enable = 1;
  img_param.af_enable = 1;
  img_param.aaa_flags[0] = img_param.aaa_flags[1] = 1;
  img_param.aaa_flags[3] = 1;  // the adjustment stage
  // AF only for a lens kind with an AF family (the board's fixed lens has
  // none).
  img_param.aaa_flags[2] = uint8_t(aaa_af_dispatch_init());
  img_param.aaa_active = 1;
  int rc = 0;
  if (img_param.ae_enable && aaa_ae_init() != 0)
    rc = -1;
  if (img_param.awb_enable && aaa_awb_init() != 0)
    rc = -1;
  ae_io.video = *aaa_ae_current();
  awb_io.video[0] = awb_io.video[1] = awb_io.video[2] = 1024;
  initialised = true;
  return rc;
}

int32_t aaa_total_gain(const img_ae_info_t *e)
{
  // The sensor's current fine gain (milli-EV), as the driver's fine-gain
  // getter gives it.
  return aaa_ae_gain_level(*e, ov5653_state.gain_ev);
}

// The adjustment stage: the noise entry of the total gain and the colour
// matrix of the white balance in force, from the still tables while a still
// is prepared (and in the video-input modes 11 and 12), else from the video
// table of the colour mode.
void aaa_adj_step(const img_config_t *cfg)
{
  uint8_t nm = cfg->next_mode, cm = cfg->color_mode;
  bool still = nm == IMG_MODE_STILL || nm == IMG_MODE_CAPTURE_READY || nm == IMG_MODE_PREFLASH ||
               cfg->vin_mode == 11 || cfg->vin_mode == 12;
  int32_t g = aaa_total_gain(&cfg->ae[0]);
  const uint16_t *wb = awb_io.video;
  if (still) {
    (void)aaa_adj_still_noise(g, cm);
    (void)aaa_adj_still_color(wb[0], wb[1], wb[2], cm);
    (void)aaa_adj_still_noise2(g);
  } else {
    (void)aaa_adj_video_noise(g, cm);
    (void)aaa_adj_video_color(wb[0], wb[1], wb[2], cm);
    (void)aaa_adj_video_noise2(g);
  }
}

int img_aaa_control_hook(img_config_t *cfg, aaa_result_t *res)
{
  if (!initialised)
    (void)img_aaa_init_hook();
  const uint8_t *f = img_param.aaa_flags;
  bool ae_on = f[0], awb_on = f[1], af_on = f[2], adj_on = f[3];
  uint8_t m = cfg->mode, nm = cfg->next_mode;
  // No 3A runs for a raw capture.
  if (m != IMG_MODE_STILL && nm == IMG_MODE_STILL && (cfg->still_flags & 0x2)) {
    res->settled = 1;
    return 0;
  }
  bool still_next = nm == IMG_MODE_STILL || nm == IMG_MODE_CAPTURE_READY || nm == IMG_MODE_PREFLASH;
  if (adj_on)
    aaa_adj_step(cfg);
  if (ae_on) {
    ae_io.updated = 0;
    if (img_param.ae_enable)
      aaa_ae_control(&ae_io);
    st3a.ae_settled = ae_io.still_done;
    if (ae_io.updated) {
      res->exposure_changed = 1;
      res->exposure = ae_io.video;
    }
    if (ae_io.still_done)
      res->still_exposure = ae_io.still[0];
  }
  if (awb_on) {
    awb_io.updated = 0;
    if (img_param.awb_enable)
      aaa_awb_control(&awb_io);
    st3a.awb_settled = awb_io.still_done;
    if (awb_io.updated) {
      res->exposure_pending = 1;
      for (int i = 0; i < 3; i++)
        res->wb_gain[i] = awb_io.video[i];
    }
    if (awb_io.still_done)
      memcpy(still_gains, awb_io.still, sizeof still_gains);
  }
  if (af_on && img_param.af_enable) {
    (void)aaa_af_step(cfg);
    st3a.af_busy = af_io.busy;
  }
  if (!still_next && m != IMG_MODE_STILL)
    shot = 0;
  if (still_next) {
    if (st3a.ae_settled && st3a.awb_settled)
      printk(" ---- still_ae_awb_finished----");
    else
      printk(" ---- still_ae_awb_run : %3d----", int(++still_run));
  } else {
    still_run = 0;
  }
  res->settled = 0;
  if (m == IMG_MODE_PREVIEW && (nm == IMG_MODE_STILL || nm == IMG_MODE_CAPTURE_READY)) {
    if (!af_on)
      st3a.af_busy = 0;
    if (!awb_on)
      st3a.awb_settled = 1;
    if (!ae_on)
      st3a.ae_settled = 1;
    if (!(st3a.ae_settled && st3a.awb_settled && !st3a.af_busy))
      return 0;
    res->still_exposure = ae_io.still[0];
    res->settled = 1;
    st3a.af_busy = af_on ? 1 : 0;
  } else if (m != nm) {
    res->settled = 1;
  }
  return 0;
}

int img_capture_info_hook(void) { return img_collect_capture_info(); }

void aaa_still_wb_gains(uint32_t *out3)
{
  for (int i = 0; i < 3; i++)
    out3[i] = still_gains[i];
}

int aaa_still_records(const img_ae_info_t **recs)
{
  *recs = ae_io.still;
  return ae_io.still_done ? int(aaa_still_set.shots) : 0;
}

uint32_t aaa_still_shot(void) { return shot; }

void aaa_still_shot_done(void) { shot++; }

const aaa_hooks_t aaa_lib_hooks = {img_aaa_init_hook, img_aaa_control_hook, img_snapshot_init,
                                   img_still_capture_hook, img_capture_info_hook};

}  // extern "C"
