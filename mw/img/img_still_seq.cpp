// The still capture hook and the steps its sequences share: the choice of
// the sequence by the sensor kind, the sensor operation record, the shot's
// exposure and colour set-up, the recorder's handshake, the flash pulse,
// the raw-capture check and the end of a shot or of the burst.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_adj.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_colour.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_exif.h"
#include "mw/img/img_still.h"
#include "mw/img/img_vignette.h"
#include "mw/mw.h"
#include "peripheral/hmi.h"
#include "peripheral/ov5653.h"
#include "peripheral/vin.h"
#include "platform/kernel/itron.h"

img_still_cap_t img_still_cap;

namespace {

// This board's sensor has no trigger line, no mechanical shutter and no
// strobe: every slot empty.
constexpr img_still_sensor_ops_t OWN_OPS = {};

const img_still_board_t *board_cur = &img_still_board_own;

constexpr uint32_t STILL_READY_TRIES = 5;  // the recorder answers busy while its capture runs

// Sensor kinds of the sequences.
constexpr uint8_t KIND_A = 4, KIND_SIMPLE = 6, KIND_B = 7, KIND_SSG = 13;

// The raw-capture check's memory.
struct raw_check {
  uint32_t last_jpeg;
  uint32_t prev_state;
  uint8_t seen;
} raw;

const img_still_sensor_ops_t &ops() { return *board_cur->ops; }

// The exposure lines of a shutter index (its table entry / 512).
uint32_t lines_of(uint16_t shutter)
{
  uint32_t entry = 0;
  return ov5653_get_table_entry(shutter, &entry) == 0 ? entry / 512 : 0;
}

// The capture window of the sensor's current mode, moved by the
// stabiliser's last applied offsets while it is active: 0, 1 for no
// window, -1 for one the offsets take off the sensor.
int set_still_window()
{
  const ov5653_mode_win_t *w = ov5653_mode_win(ov5653_state.cur_mode);
  if (!w || !w->out_w || !w->out_h)
    return 1;
  int32_t dx = eis_win.active ? eis_win.last[0] : 0, dy = eis_win.active ? eis_win.last[1] : 0;
  int32_t x = int32_t(w->win_x) + dx, y = int32_t(w->win_y) + dy;
  if (x < 0 || y < 0)
    return -1;
  return vin_set_capture_window(uint16_t(x), uint16_t(y), uint16_t(x + w->out_w - 1),
                                uint16_t(y + w->out_h - 1));
}

}  // namespace

extern "C" {

// (The board's sensor keeps the capture window its mode set-up gave: the
// DSP reads the still from it.)
const img_still_board_t img_still_board_own = {&OWN_OPS, 0, 0, 0, 0, 0, 0, 0, 0};

int img_still_set_board(const img_still_board_t *b)
{
  board_cur = b && b->ops ? b : &img_still_board_own;
  return 0;
}

const img_still_board_t *img_still_board(void) { return board_cur; }

int img_still_op_set_mode(uint32_t mode) { return ops().set_mode ? ops().set_mode(mode) : -1; }

int img_still_op_trigger(uint8_t on, uint16_t start, uint16_t end)
{
  img_still_trigger_t t = {on, 1, start, end};
  return ops().trigger ? ops().trigger(&t) : -1;
}

int img_still_op_trigger_pin(int on) { return ops().set_trigger_pin ? ops().set_trigger_pin(on) : -1; }
int img_still_op_trigger_enable(int on) { return ops().trigger_enable ? ops().trigger_enable(on) : -1; }
int img_still_op_shutter(int close) { return ops().shutter ? ops().shutter(close) : -1; }

uint32_t img_still_now_ms(void)
{
  SYSTIM t = {};
  (void)get_tim(&t);
  return uint32_t(t.ltime);
}

int img_still_seq_for(uint8_t kind, uint16_t still_flags, const img_ae_info_t *still)
{
  uint16_t flash = still ? still->flash : 0;
  bool flash_seq = flash >= 1 && flash <= IMG_STILL_FLASH_TRIGGER_ABOVE;
  bool mech = (still_flags & IMG_STILL_FLAG_MSHUTTER) && still &&
              lines_of(still->shutter_index) > board_cur->mshutter_lines;
  switch (kind) {
  case OV5653_KIND: return IMG_SEQ_ESHUTTER;
  case 16:
  case 17:
  case 18:
  case 23:
  case 27:
  case 31: return IMG_SEQ_ESHUTTER_B;
  case KIND_SIMPLE: return IMG_SEQ_SIMPLE;
  case KIND_A: return mech ? IMG_SEQ_MS_A : flash_seq ? IMG_SEQ_ES_FLASH_A : IMG_SEQ_ES_A;
  case KIND_B:
    if (mech)
      return flash_seq ? IMG_SEQ_MS_FLASH_B : IMG_SEQ_MS_B;
    return flash_seq ? IMG_SEQ_ES_FLASH_B : IMG_SEQ_ES_B;
  case KIND_SSG:
    return still && lines_of(still->shutter_index) > board_cur->mshutter_lines ? IMG_SEQ_SSG_LONG
                                                                               : IMG_SEQ_SSG;
  default: return IMG_SEQ_NONE;
  }
}

void img_still_begin(const img_config_t *cfg, uint8_t seq)
{
  img_still_cap_t &c = img_still_cap;
  uint32_t shots = c.shots;
  c = {};
  c.shots = shots;
  c.seq = seq;
  c.first = 1;
  c.shots_left = 1;
  if ((cfg->still_flags & IMG_STILL_FLAG_CONTINUOUS) && img_param.burst_count > 1)
    c.shots_left = img_param.burst_count;
  img_param.shots_left = c.shots_left;
  c.start_ms = img_still_now_ms();
  c.start_jpeg = iav_get_total_jpeg_encoded();
  raw.prev_state = iav_get_enc_state();
}

img_ae_info_t img_still_shot_exposure(const img_config_t *cfg, const aaa_result_t *res)
{
  img_ae_info_t e = res->still_exposure;
  const img_ae_info_t *recs = nullptr;
  int n = aaa_still_records(&recs);
  uint32_t shot = aaa_still_shot();
  if ((img_state.mode_option & 0x8) && n > 1)
    e = recs[shot < uint32_t(n) ? shot : uint32_t(n - 1)];
  if (e.shutter_index == 0 || e.agc_index == 0)
    e = cfg->ae[0];
  return e;
}

void img_still_apply_exposure(img_config_t *cfg, const aaa_result_t *res)
{
  (void)img_bpc_unpack_mask(IMG_MODE_STILL);
  img_ae_info_t e = img_still_shot_exposure(cfg, res);
  (void)img_set_frame_rate_exposure(IMG_MODE_STILL, &e);
  cfg->ae[1] = e;
  img_still_cap.shutter_lines = lines_of(e.shutter_index);
}

void img_still_colour(const img_config_t *cfg)
{
  const img_ae_info_t &e = cfg->ae[1];
  uint32_t g[3];
  aaa_still_wb_gains(g);
  (void)aaa_adj_still_noise(aaa_total_gain(&e), cfg->color_mode);
  (void)aaa_adj_still_color(g[0], g[1], g[2], cfg->color_mode);
  (void)img_set_wb_gain(IMG_MODE_STILL, g);
  img_still_flash_colour(cfg);
}

void img_still_flash_colour(const img_config_t *cfg)
{
  img_still_cap_t &c = img_still_cap;
  uint8_t parts = img_state.color_parts;
  if (cfg->ae[1].flash == 0 || parts == 0)
    return;
  int16_t base[IMG_STATE_COLOR_VALUES];
  if (img_get_rgb_to_yuv_matrix(IMG_MODE_STILL, base) != 0)
    return;
  if (!c.colour_saved) {
    memcpy(c.colour_base, base, sizeof base);
    c.colour_saved = 1;
  }
  int16_t rec[IMG_STATE_COLOR_VALUES];
  memcpy(rec, c.colour_base, sizeof rec);
  if (parts & IMG_STATE_COLOR_MATRIX)
    memcpy(rec, img_state.color, 9 * sizeof rec[0]);
  if (parts & IMG_STATE_COLOR_OFFSETS)
    memcpy(rec + 9, img_state.color + 9, 3 * sizeof rec[0]);
  (void)img_apply_rgb_to_yuv(IMG_MODE_STILL, rec);
}

void img_still_vignette(void)
{
  vig_comp_t v{};
  // No still tables computed yet: nothing to compensate with.
  if (img_get_vignette(IMG_MODE_STILL, &v) != 0 || v.table[0] == 0)
    return;
  (void)img_apply_vignette(IMG_MODE_STILL, &v);
}

int img_still_eis_window(void)
{
  if (!eis_win.active)
    return 0;
  return set_still_window() < 0 ? -1 : 0;
}

void img_still_copy_tiles(const img_config_t *cfg)
{
  if (!(cfg->still_flags & IMG_STILL_FLAG_COPY_TILES))
    return;
  (void)img_aaa_default_tiles();
  // The statistics set-up goes out again with the tiles while it is on.
  if (img_param.aaa_active)
    (void)img_set_aaa_stats_enable(1);
}

void img_still_post_event(uint8_t n)
{
  img_still_cap_t &c = img_still_cap;
  if (c.nevents < IMG_STILL_EVENTS)
    c.events[c.nevents++] = n;
}

int img_still_handshake(int event)
{
  img_still_cap_t &c = img_still_cap;
  if (mw_rec_cmd(MW_REC_IS_ACTIVE, 0, 0) != 0 && ++c.retries < STILL_READY_TRIES)
    return -1;
  if (ops().get_flag)
    (void)ops().get_flag(1);
  if (event >= 0)
    img_still_post_event(uint8_t(event));
  if (board_cur->set_window)
    (void)set_still_window();
  return 0;
}

void img_still_busy_wait(uint32_t loops)
{
  volatile uint32_t spin = 0;
  for (uint32_t i = 0; i < loops; i++)
    spin = i;
  (void)spin;
}

void img_still_flash_pulse(uint32_t loops)
{
  (void)img_still_op_trigger_pin(1);
  (void)img_still_op_trigger_enable(1);
  img_still_busy_wait(loops);
  (void)img_still_op_trigger_enable(0);
}

int img_raw_capture_done(void)
{
  uint32_t count = iav_get_total_jpeg_encoded();
  uint32_t state = iav_get_enc_state(), mode = iav_get_enc_op_mode();
  if ((count && !raw.last_jpeg) || count > raw.last_jpeg)
    raw.seen = 1;
  raw.last_jpeg = count;
  bool done = mode == RJPEG_MODE && state == 0 && count != 0 && raw.prev_state != 0;
  raw.prev_state = state;
  return done ? 1 : 0;
}

int img_still_raw_ready(const img_config_t *cfg)
{
  bool done = img_still_cap.raw_done || img_raw_capture_done() == 1;
  // A capture the recorder has already taken and asked to leave (next mode
  // photo preview with a new JPEG encoded) is complete too.
  if (!done && cfg->next_mode == IMG_MODE_PREVIEW && iav_get_total_jpeg_encoded() != img_still_cap.start_jpeg)
    done = true;
  return done ? 1 : 0;
}

int img_still_finish(img_config_t *cfg, const aaa_result_t *res)
{
  img_still_cap_t &c = img_still_cap;
  (void)res;
  aaa_still_shot_done();
  c.shots++;
  if (c.shots_left > 1 && cfg->next_mode == IMG_MODE_STILL) {
    c.shots_left--;
    img_param.shots_left = c.shots_left;
    c.raw_done = 0;
    c.retries = 0;
    c.start_jpeg = iav_get_total_jpeg_encoded();
    return 0;
  }
  if (c.colour_saved) {
    // The still set's own colour again after the flash shots.
    (void)img_apply_rgb_to_yuv(IMG_MODE_STILL, c.colour_base);
    c.colour_saved = 0;
  }
  printk("Consumption time is %d", int(img_still_now_ms() - c.start_ms));
  c.start_ms = img_still_now_ms();
  c.complete = 1;
  (void)img_still_op_trigger(0, c.trig_start, c.trig_end);
  c.flash_trigger = 0;
  c.step = 0;
  c.period = 0;
  return 1;
}

uint32_t img_still_step(void) { return img_still_cap.step; }

int img_still_flash_trigger(void) { return img_still_cap.flash_trigger; }

void img_still_reset(void)
{
  img_still_cap = {};
  raw = {};
}

int img_still_capture_hook(img_config_t *cfg, aaa_result_t *res)
{
  img_snapshot_vdsp_mark();
  if (img_state.sensor_kind == 0) {
    // Not read yet (the Image Manager reads it at its start).
    ov5653_status_t st{};
    (void)ov5653_get_status(&st);
    img_state.sensor_kind = st.kind;
  }
  if (img_state.frames_in_mode <= 1) {
    img_ae_info_t e = img_still_shot_exposure(cfg, res);
    img_still_begin(cfg, uint8_t(img_still_seq_for(img_state.sensor_kind, cfg->still_flags, &e)));
  }
  switch (img_still_cap.seq) {
  case IMG_SEQ_ESHUTTER: return img_still_seq_eshutter(cfg, res);
  case IMG_SEQ_ESHUTTER_B: return img_still_seq_eshutter_b(cfg, res);
  case IMG_SEQ_SIMPLE: return img_still_seq_simple(cfg, res);
  case IMG_SEQ_ES_A: return img_still_seq_es_a(cfg, res);
  case IMG_SEQ_ES_FLASH_A: return img_still_seq_es_flash_a(cfg, res);
  case IMG_SEQ_MS_A: return img_still_seq_ms_a(cfg, res);
  case IMG_SEQ_ES_B: return img_still_seq_es_b(cfg, res);
  case IMG_SEQ_ES_FLASH_B: return img_still_seq_es_flash_b(cfg, res);
  case IMG_SEQ_MS_B: return img_still_seq_ms_b(cfg, res);
  case IMG_SEQ_MS_FLASH_B: return img_still_seq_ms_flash_b(cfg, res);
  case IMG_SEQ_SSG: return img_still_seq_ssg(cfg, res);
  case IMG_SEQ_SSG_LONG: return img_still_seq_ssg_long(cfg, res);
  default:
    // A sensor kind without a sequence: nothing to step, the capture ends.
    printk("img_still_capture_hook: no still sequence for sensor kind %d", int(img_state.sensor_kind));
    img_still_cap.complete = 1;
    return 1;
  }
}

}  // extern "C"
