// The electronic-shutter sequences, one step per period: this board's
// (sensor kind 28), the second form of kinds 16, 17, 18, 23, 27 and 31 (its
// own trigger values, exposure and colour a step earlier) and the simple
// one of kind 6 (no trigger record, everything set up in step 2). A flash
// byte above 50 fires the flash on the trigger line in step 5; a smaller
// non-zero one is a busy-waited pulse in step 8.
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "mw/img/aaa.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_exif.h"
#include "mw/img/img_still.h"
#include "peripheral/hmi.h"
#include "peripheral/ov5653.h"

namespace {

// The board's sensor takes the shot's exposure as a normal (group 0)
// shutter as soon as the sequence starts, so that it is in force when the
// recorder starts the capture and the still's header has it.
void write_exposure(const img_ae_info_t &e)
{
  if (e.shutter_index == 0 || e.agc_index == 0)
    return;
  if (e.shutter_index != ov5653_state.shutter_index)
    (void)ov5653_set_shutter(0, e.shutter_index);
  if (e.agc_index != ov5653_state.gain_entry)
    (void)ov5653_set_agc_index(e.agc_index);
}

// Step 1 of the triggered sequences: the trigger record (off) with the
// sequence's values, the flash path of the shot, the still sensor mode.
void first_step(img_config_t *cfg, const aaa_result_t *res, uint16_t start, uint16_t end)
{
  img_still_cap_t &c = img_still_cap;
  c.trig_start = start, c.trig_end = end;
  (void)img_still_op_trigger(0, start, end);
  c.complete = 0;
  img_ae_info_t e = img_still_shot_exposure(cfg, res);
  c.flash_trigger = e.flash > IMG_STILL_FLASH_TRIGGER_ABOVE ? 1 : 0;
  img_still_vignette();
  (void)img_still_op_set_mode(IMG_SENSOR_MODE_STILL);
}

// The shot's exposure, its colour and the stabiliser's window.
void exposure_and_colour(img_config_t *cfg, const aaa_result_t *res)
{
  img_still_apply_exposure(cfg, res);
  img_still_colour(cfg);
  (void)img_still_eis_window();
}

// The steps after the handshake, the same in every electronic sequence:
// the flash, the application's event, the wait for the raw picture and
// the end of the shot. The flash sequences fire their flash with the
// sensor's trigger: no pulse of their own.
int later_steps(img_config_t *cfg, const aaa_result_t *res, bool pulse = true)
{
  img_still_cap_t &c = img_still_cap;
  if (c.step == 5 && c.flash_trigger)
    img_still_flash_pulse(0);
  if (c.step == 6)
    (void)hmi_post_event(IMG_STILL_EVENT_SHOT);
  if (pulse && c.step == 8 && !c.flash_trigger && cfg->ae[1].flash)
    img_still_flash_pulse(uint32_t(cfg->ae[1].flash) * IMG_STILL_FLASH_LOOP);
  if (c.step < 7 || !img_still_raw_ready(cfg))
    return 0;
  if (img_still_finish(cfg, res) == 0) {
    c.step = 0;  // the next shot of the burst
    return 0;
  }
  return 1;
}

// One period: the step advances and the raw-capture check follows the DSP
// from step 2 on, so that a capture whose busy periods and end fall
// between step 1 and step 7 is seen ending all the same.
void advance()
{
  img_still_cap_t &c = img_still_cap;
  c.step++;
  if (c.step >= 2 && img_raw_capture_done() == 1)
    c.raw_done = 1;
}

// Step 4: the recorder's handshake; refused, the step is repeated.
bool handshake_step()
{
  if (img_still_handshake(1) != 0) {
    img_still_cap.step = 3;
    return false;
  }
  return true;
}

// The electronic sequences of the kinds 4 and 7 without a flash of their
// own timing: their family's trigger values, the exposure and colour in
// step 3.
int es_family(img_config_t *cfg, aaa_result_t *res, uint16_t start, uint16_t end)
{
  img_still_cap_t &c = img_still_cap;
  advance();
  switch (c.step) {
  case 1: first_step(cfg, res, start, end); return 0;
  case 3: exposure_and_colour(cfg, res); return 0;
  case 4: (void)handshake_step(); return 0;
  default: return later_steps(cfg, res);
  }
}

// The flash sequences: the start value synchronised with the flicker of
// the lights (the alternative one while the digital zoom exceeds the
// sensor's limit), the end by the flash byte, and exposure and trigger in
// step 4 above a core clock of 162 MHz, else in step 3.
int es_flash_family(img_config_t *cfg, aaa_result_t *res, const char *invalid)
{
  img_still_cap_t &c = img_still_cap;
  advance();
  const img_still_board_t *b = img_still_board();
  if (c.step == 1) {
    uint16_t start = b->flash_start;
    img_still_shutter_param_t p = {};
    const img_still_sensor_ops_t *o = b->ops;
    if (!o->get_shutter_param || o->get_shutter_param(img_param.flicker_sel, &p) != 0 || !p.valid) {
      printk("%s", invalid);
    } else {
      start = p.start;
      if (p.dzoom_limit && img_dzoom_ratio() > uint32_t(p.dzoom_limit) * 100u) {
        img_still_post_event(2);
        start = p.alt_start;
      }
    }
    img_ae_info_t e = img_still_shot_exposure(cfg, res);
    uint16_t end = uint16_t(start + (e.flash == 1 ? 1 : e.flash == 2 ? 2 : 13));
    first_step(cfg, res, start, end);
    return 0;
  }
  uint32_t issue = get_core_freq() > IMG_STILL_CORE_FAST_HZ ? 4 : 3;
  if (c.step == issue) {
    exposure_and_colour(cfg, res);
    (void)img_still_op_trigger(1, c.trig_start, c.trig_end);
  }
  if (c.step == 4) {
    (void)handshake_step();
    return 0;
  }
  if (c.step < 5)
    return 0;
  return later_steps(cfg, res, false);
}

}  // namespace

extern "C" {

int img_still_seq_eshutter(img_config_t *cfg, aaa_result_t *res)
{
  img_still_cap_t &c = img_still_cap;
  advance();
  switch (c.step) {
  case 1: {
    const img_still_board_t *b = img_still_board();
    first_step(cfg, res, b->trig_start, b->trig_end);
    img_ae_info_t e = img_still_shot_exposure(cfg, res);
    cfg->ae[1] = e;
    write_exposure(e);
    // The still's header takes this shot's exposure and white balance.
    (void)img_collect_capture_info();
    return 0;
  }
  case 3: {
    // (The still's bad-pixel mask is set up by the kernel as the still
    // begins, before the recorder starts the capture.)
    uint32_t g[3];
    aaa_still_wb_gains(g);
    (void)img_set_wb_gain(IMG_MODE_STILL, g);
    img_still_flash_colour(cfg);
    (void)img_still_eis_window();
    return 0;
  }
  case 4: (void)handshake_step(); return 0;
  default: break;
  }
  int done = later_steps(cfg, res);
  if (done)
    write_exposure(cfg->ae[0]);  // preview goes on with the video exposure
  return done;
}

int img_still_seq_eshutter_b(img_config_t *cfg, aaa_result_t *res)
{
  img_still_cap_t &c = img_still_cap;
  advance();
  switch (c.step) {
  case 1: {
    const img_still_board_t *b = img_still_board();
    first_step(cfg, res, b->trig_start_b, b->trig_end_b);
    return 0;
  }
  case 2: exposure_and_colour(cfg, res); return 0;
  case 4: (void)handshake_step(); return 0;
  default: return later_steps(cfg, res);
  }
}

int img_still_seq_simple(img_config_t *cfg, aaa_result_t *res)
{
  img_still_cap_t &c = img_still_cap;
  advance();
  switch (c.step) {
  case 1: c.complete = 0; return 0;
  case 2:
    img_still_vignette();
    (void)img_still_op_set_mode(IMG_SENSOR_MODE_STILL);
    exposure_and_colour(cfg, res);
    return 0;
  case 4: (void)handshake_step(); return 0;
  default: return later_steps(cfg, res);
  }
}

int img_still_seq_es_a(img_config_t *cfg, aaa_result_t *res)
{
  const img_still_board_t *b = img_still_board();
  return es_family(cfg, res, b->trig_start, b->trig_end);
}

int img_still_seq_es_b(img_config_t *cfg, aaa_result_t *res)
{
  const img_still_board_t *b = img_still_board();
  return es_family(cfg, res, b->trig_start_b, b->trig_end_b);
}

int img_still_seq_es_flash_a(img_config_t *cfg, aaa_result_t *res)
{
  return es_flash_family(cfg, res, "mt9p001_e_shutter_with_flash is INVALID!!!!");
}

int img_still_seq_es_flash_b(img_config_t *cfg, aaa_result_t *res)
{
  return es_flash_family(cfg, res, "mt9p401_e_shutter_with_flash is INVALID!!!!");
}

}  // extern "C"
