// The mechanical-shutter sequences of the sensor kinds 4 and 7 (the
// second family also with a flash), by their own period counter: the
// first period arms the shutter timer of the "Snapshot" task, the period
// of the exposure's end (2 or 3, chosen by the task) takes the recorder's
// handshake, two periods later the exposure and the application's event,
// then the wait for the raw picture and the end of the shot.
#include "mw/img/aaa.h"
#include "mw/img/img_snapshot.h"
#include "mw/img/img_still.h"
#include "peripheral/hmi.h"

namespace {

constexpr uint32_t RAW_FROM = 3, FINISH_FROM = 6;  // periods after the exposure's end

int ms_family(img_config_t *cfg, aaa_result_t *res, bool flash)
{
  img_still_cap_t &c = img_still_cap;
  c.period++;
  c.step = c.period;
  if (c.period == 1) {
    c.start_ms = img_still_now_ms();
    img_snapshot_expo_end_rearm();
    img_ae_info_t e = img_still_shot_exposure(cfg, res);
    if (c.first) {
      c.complete = 0;
      img_still_vignette();
      (void)img_still_op_set_mode(IMG_SENSOR_MODE_MSHUTTER);
      const img_still_sensor_ops_t *o = img_still_board()->ops;
      if (o->mshutter_op)
        (void)o->mshutter_op(IMG_SENSOR_MODE_MSHUTTER);
      c.first = 0;
    }
    cfg->ae[1] = e;
    (void)img_mshutter_arm(&e);
    return 0;
  }
  uint32_t end = img_mshutter.expo_end_step ? img_mshutter.expo_end_step : 2;
  if (c.period == end) {
    if (img_still_handshake(-1) != 0) {
      c.period--;  // again next period
      return 0;
    }
    c.long_exposure = c.shutter_lines > img_still_board()->mshutter_lines ? 1 : 0;
    img_still_colour(cfg);
    return 0;
  }
  if (flash && c.period == end + 1 && cfg->ae[1].flash)
    img_still_flash_pulse(0);
  if (c.period == end + 2) {
    img_still_apply_exposure(cfg, res);
    (void)img_still_eis_window();
    (void)hmi_post_event(IMG_STILL_EVENT_SHOT);
    return 0;
  }
  if (c.period >= end + RAW_FROM && img_raw_capture_done() == 1)
    c.raw_done = 1;
  if (c.period < end + FINISH_FROM || !img_still_raw_ready(cfg))
    return 0;
  if (img_still_finish(cfg, res) == 0) {
    // The next shot: the counters again from the first period, the
    // shutter closed meanwhile.
    c.period = 0;
    (void)img_still_op_shutter(1);
    return 0;
  }
  (void)img_still_op_shutter(1);
  return 1;
}

}  // namespace

extern "C" {

int img_still_seq_ms_a(img_config_t *cfg, aaa_result_t *res) { return ms_family(cfg, res, false); }

int img_still_seq_ms_b(img_config_t *cfg, aaa_result_t *res) { return ms_family(cfg, res, false); }

int img_still_seq_ms_flash_b(img_config_t *cfg, aaa_result_t *res) { return ms_family(cfg, res, true); }

}  // extern "C"
