// The sensor-synchronised trigger sequences of sensor kind 13: the
// trigger and exposure-end lines' handlers installed again, colour and
// white balance first, then the still mode with the exposure handed to the
// sensor's trigger timing and the recorder's handshake, and the trigger
// fired two steps later. The long form (an exposure above the lens's line
// limit) has the "Snapshot" task end the exposure on timer 2 and waits for
// it before it looks for the raw picture.
#include "comsvc/print/printk.h"
#include "mw/img/aaa.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_snapshot.h"
#include "mw/img/img_still.h"
#include "peripheral/hmi.h"

namespace {

constexpr uint32_t FIRE_STEP = 4, EVENT_STEP = 6, RAW_STEP = 7;

int ssg_family(img_config_t *cfg, aaa_result_t *res, bool long_exposure)
{
  img_still_cap_t &c = img_still_cap;
  c.step++;
  if (c.step >= 2 && img_raw_capture_done() == 1)
    c.raw_done = 1;
  const img_still_board_t *b = img_still_board();
  switch (c.step) {
  case 1:
    c.complete = 0;
    (void)img_snapshot_install_lines();
    c.start_ms = img_still_now_ms();
    (void)img_bpc_unpack_mask(IMG_MODE_STILL);
    img_still_colour(cfg);
    img_still_vignette();
    return 0;
  case 2: {
    (void)img_still_op_set_mode(IMG_SENSOR_MODE_STILL);
    img_still_apply_exposure(cfg, res);
    uint16_t shutter = cfg->ae[1].shutter_index;
    printk("shutter_index = %d, delay_us = %d", int(shutter), int(b->trigger_delay_us));
    if (b->ops->trigger_timing)
      (void)b->ops->trigger_timing(shutter, b->trigger_delay_us);
    img_still_colour(cfg);
    img_still_copy_tiles(cfg);
    if (img_still_handshake(0) != 0)
      c.step = 1;  // the step again
    return 0;
  }
  case FIRE_STEP:
    printk("---- Trigger SSG ----");
    (void)img_still_op_trigger_enable(1);
    (void)img_still_op_trigger_enable(0);
    if (long_exposure)
      (void)img_mshutter_arm(&cfg->ae[1]);
    return 0;
  case EVENT_STEP: (void)hmi_post_event(IMG_STILL_EVENT_SHOT); return 0;
  default: break;
  }
  if (c.step < RAW_STEP || (long_exposure && img_mshutter.armed) || !img_still_raw_ready(cfg))
    return 0;
  if (img_still_finish(cfg, res) == 0) {
    c.step = 0;
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int img_still_seq_ssg(img_config_t *cfg, aaa_result_t *res) { return ssg_family(cfg, res, false); }

int img_still_seq_ssg_long(img_config_t *cfg, aaa_result_t *res) { return ssg_family(cfg, res, true); }

}  // extern "C"
