// The image control interface's exposure operations beside the frame-rate
// exposure: the frame-rate decision without programming the sensor, the
// exposure applied in step with a slow-shutter change, the exposure report
// of the still manual exposure, the AGC state and the EV limit.
#include "mw/img/aaa.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_slowshutter.h"
#include "peripheral/ov5653.h"
#include "peripheral/ov5653_ops.h"

namespace {

bool still_mode(uint8_t mode) { return mode == IMG_MODE_CAPTURE_READY || mode == IMG_MODE_STILL; }

// The EV bookkeeping of a video exposure: the current EV index and the
// mode's.
void note_ev(uint8_t mode, const img_ae_info_t *e)
{
  if (!still_mode(mode))
    img_config.ae[0].ev_index = e->ev_index;
}

// The rate a video shutter needs (60, 30 or 15), 0 for none.
uint8_t rate_for(uint16_t s, uint16_t fps)
{
  if (s >= OV5653_SHUTTER_T60 && fps >= 60)
    return 60;
  if (s >= OV5653_SHUTTER_T30 && fps >= 30)
    return 30;
  if (s >= OV5653_SHUTTER_T15)
    return 15;
  return 0;
}

// The exposure copied into the mode's manual and current records.
void keep(uint8_t mode, const img_ae_info_t *e) { img_config.ae[mode == IMG_MODE_STILL ? 1 : 0] = *e; }

}  // namespace

extern "C" {

int img_set_frame_rate_exposure_still(uint8_t mode, const img_ae_info_t *e)
{
  if (img_param.ae_enable == 0 || e == nullptr)
    return -1;
  note_ev(mode, e);
  uint16_t fps = ov5653_state.cur_fps, s = e->shutter_index;
  const ae_line_t &line = ae_lines[ae_state.line ? 1 : 0];
  if (!still_mode(mode) && ae_state.built && line.shutter[0] != 0) {
    uint8_t want = rate_for(s, fps);
    if (want != 0)
      (void)img_set_slowshutter(ov5653_state.cur_mode, want);
  }
  int8_t &cls = img_ctrl_recs.fps_class;
  if (cls != IMG_FPS_CLASS_LOCKED) {
    if (fps >= 60)
      cls = s >= OV5653_SHUTTER_T60 ? 0 : s >= OV5653_SHUTTER_T30 ? 1 : s >= OV5653_SHUTTER_T15 ? 2 : cls;
    else if (fps >= 30)
      cls = s >= OV5653_SHUTTER_T30 ? 0 : s >= OV5653_SHUTTER_T15 ? 1 : cls;
    if (e->ev_index > int(ae_state.ev_max))
      cls = int8_t(IMG_FPS_CLASS_ABOVE_MAX);
  }
  return 0;
}

int img_apply_exposure_slowshutter(uint8_t mode, const img_ae_info_t *e)
{
  if (img_param.ae_enable == 0 || e == nullptr)
    return -1;
  note_ev(mode, e);
  img_slowshutter_report_t r{};
  (void)img_get_slowshutter_state(&r);
  uint32_t c = r.count, p = r.apply_period;
  uint32_t kind = still_mode(mode) ? 1 : 0;
  if ((c == 0 || c >= p) && e->shutter_index)
    (void)ov5653_set_shutter(kind, e->shutter_index);
  if (c == 0 || c >= p + 1) {
    if (e->agc_index)
      (void)ov5653_set_agc_index(e->agc_index);
    img_config.dgain = e->dgain ? e->dgain : 1024;
  }
  // (The board's lens has a fixed iris: nothing to write.)
  keep(mode, e);
  return 0;
}

int img_get_exposure_report(img_expo_report_t *out)
{
  if (out == nullptr)
    return -1;
  const img_ae_info_t &e = img_config.ae[1];
  uint32_t num = 0, den = 0;
  if (ov5653_calc_line_time(e.shutter_index, &num, &den) != 0)
    return -1;
  *out = {};
  out->num = uint16_t(num);
  out->den = uint16_t(den);
  out->iso = e.iso;
  out->flash = uint8_t(e.flash);
  const uint8_t ae[6] = {ae_state.flicker_sel, ae_state.fps, ae_state.line,
                         ae_state.fast_mode,   ae_state.tol, ae_state.changed};
  for (int i = 0; i < 6; i++)
    out->ae[i] = ae[i];
  return 0;
}

int img_get_agc_state(uint8_t *ev, uint16_t *shutter)
{
  const img_ae_info_t &e = img_config.ae[img_config.mode == IMG_MODE_STILL ? 1 : 0];
  if (ev != nullptr)
    *ev = uint8_t(e.ev_index);
  uint16_t code = 0;
  int16_t apex = 0;
  const ae_line_t &line = ae_lines[ae_state.line ? 1 : 0];
  int i = e.ev_index;
  if (i >= 0 && i < AAA_LINE_MAX && ov5653_display_code(line.shutter[i], &code, &apex) != 0)
    code = 0;
  if (shutter != nullptr)
    *shutter = code;
  return 0;
}

int img_get_ev_limit(uint16_t *ev, uint16_t *ceiling) { return aaa_ae_get_ev_limit(ev, ceiling); }

}  // extern "C"
