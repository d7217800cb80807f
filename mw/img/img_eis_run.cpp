// The stabiliser's set-up, enable and start: the variant from the board's
// gyro kind (0xff none, 0 the DSP's motion data, 1 and above a gyro), the
// modes each variant refuses, and the gyro's samples per frame.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/img/img_dsp.h"
#include "iav/img/img_vdsp.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_eis.h"
#include "comsvc/timer/timer.h"
#include "mw/img/calib_mgr.h"
#include "mw/img/img_eis_dis.h"
#include "mw/img/img_eis_filter.h"
#include "mw/img/img_eis_gyro.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_pipe.h"
#include "mw/img/img_slowshutter.h"
#include "mw/mw.h"
#include "mw/mw_transit.h"
#include "peripheral/adc.h"
#include "peripheral/gyro.h"
#include "peripheral/ov5653.h"

eis_run_t eis_run;
img_eis_task_t img_eis_task;

namespace {

constexpr uint8_t KIND_NONE = 0xff, KIND_DIS = 0;
constexpr uint8_t DIS_SKIP = 10;
constexpr uint8_t START_PERIOD_MS = 5;
constexpr uint32_t GYRO_SITE = 2;  // the calibration site of the gyro's parameters

uint8_t fps_now()
{
  uint16_t f = ov5653_state.cur_fps;
  return uint8_t(f ? f : 30);
}

// Samples per frame and the rest of the frame, for the sample period (the
// slow shutter's frame time while it runs).
void frame_counts(eis_run_t &r)
{
  uint32_t fps = img_eis_frame_fps(), period = r.period_ms ? r.period_ms : 1;
  uint32_t frame = 1000 / fps, settle = 60 / fps * r.settle;
  uint32_t n = frame > settle ? (frame - settle) / period : 0;
  r.samples = uint16_t(n ? n : 1);
  r.skip = uint16_t(frame > r.samples * period ? frame - r.samples * period : 0);
}

}  // namespace

extern "C" {

uint8_t img_eis_frame_fps(void)
{
  uint8_t f = fps_now();
  const img_slowshutter_ctl_t &s = img_slowshutter_ctl;
  return s.divisor > 1 && s.current && s.current < f ? s.current : f;
}

void img_eis_frame_counts(void) { frame_counts(eis_run); }

void img_eis_init(uint8_t kind)
{
  eis_run = {};
  eis_win = {};
  eis_run.kind = kind;
  if (kind == KIND_NONE)
    return;
  eis_win.gyro = kind != KIND_DIS ? 1 : 0;
  if (kind == KIND_DIS) {
    // The DSP's motion: whole pixels of even parity (the Bayer pattern
    // stays), both axes in the picture's directions, the filter's margins.
    eis_win.sign[0] = eis_win.sign[1] = 1;
    eis_gyro.param = *eis_filter_tuning();
    (void)dis_algo_init();
    return;
  }
  // The gyro: the window follows it to the pixel (capture-window mode),
  // both axes in the picture's directions.
  eis_win.flags = EIS_FLAG_CAPWIN;
  eis_win.sign[0] = eis_win.sign[1] = 1;
  eis_run.config[1] = 1;
  gyro_config_t cfg{};
  gyro_default_config(&cfg);
  eis_run.board_period_ms = cfg.period_ms;
  if (eis_gyro_setup() != 0)
    eis_run.no_memory = 1;
  eis_gyro_init(calib_site_area(GYRO_SITE));
}

int img_eis_enable(void)
{
  eis_run_t &r = eis_run;
  if (r.kind == KIND_NONE || r.no_memory || eis_win.active || eis_win.lock)
    return eis_win.active ? 0 : -1;
  uint8_t mode = ov5653_state.cur_mode;
  if (r.kind != KIND_DIS) {
    if (mode == 8 || mode == 9) {
      printk("current mode doesn't support EIS!");
      r.refused = 1;
      return -1;
    }
    r.period_ms = r.board_period_ms ? r.board_period_ms : 1;
    frame_counts(r);
    eis_gyro_begin(r.period_ms);
    eis_win.gyro = 1;
  } else {
    if (fps_now() != 30 || mode == 0 || mode == 4 || mode == 8 || mode == 9) {
      printk("current mode doesn't support DIS!");
      r.refused = 1;
      return -1;
    }
    r.dis_skip = DIS_SKIP;
    eis_win.gyro = 0;
    (void)dis_algo_init();
    (void)hw_timer_set(HW_TIMER_ID_2, DIS_TIMER_COUNT, DIS_TIMER_COUNT);
    (void)hw_timer_enable(HW_TIMER_ID_2);
    eis_window_take();
  }
  r.refused = 0;
  r.rec_handle = mw_cur_rec;
  eis_win.active = 1;
  return 0;
}

int img_eis_disable(void)
{
  if (eis_win.active && eis_win.gyro)
    eis_gyro_end();
  else if (eis_win.active)
    eis_window_restore();
  eis_win.active = 0;
  return 0;
}

int img_eis_start(void)
{
  eis_run_t &r = eis_run;
  r.refused = 0;
  if (!eis_win.active || eis_win.lock)
    return -1;
  if (eis_win.gyro) {
    r.period_ms = START_PERIOD_MS;
    frame_counts(r);
    eis_gyro_begin(r.period_ms);
    img_eis_enable_no_delay();
  } else {
    const uint8_t modes[2] = {0, 0};
    (void)mw_rec_cmd(MW_REC_SET_PREVIEW_MODES, mw_cmd_arg(modes), 0);
    // The DSP measures the motion while the stabiliser's no-delay bit is on.
    img_eis_enable_no_delay();
    eis_window_take();
    (void)dis_algo_init();
  }
  eis_filter_reset();
  r.runs++;
  return 0;
}

void img_eis_enable_no_delay(void)
{
  if (!eis_win.active)
    return;
  eis_run.no_delay = img_dsp_enable_no_delay(IMG_ND_BAYER | IMG_ND_EIS) == 0 ? 1 : 0;
}

void img_eis_set_config(const uint8_t cfg[12])
{
  if (cfg)
    memcpy(eis_run.config, cfg, sizeof eis_run.config);
}

void img_eis_get_config(uint8_t out[12])
{
  if (out)
    memcpy(out, eis_run.config, sizeof eis_run.config);
}

int img_eis_config_on(void) { return eis_run.config[0]; }

int img_eis_for_current_recorder(void) { return eis_win.active && eis_run.rec_handle == mw_cur_rec ? 1 : 0; }

void img_eis_step(void)
{
  if (eis_run.kind == KIND_DIS)
    eis_dis_step();
  else if (eis_run.kind != KIND_NONE)
    eis_gyro_step();
}

int img_set_mctf_strength(uint8_t a, uint8_t b)
{
  const uint8_t rec[18] = {64, 110, 170, 210, 6,  6,  8,  8,  50,
                           50, 45,  40,  a,   32, 39, 46, 54, uint8_t(b | 0xf0)};
  return dsp_cmd_mctf_strength(rec);
}

void img_eis_mctf_step(void)
{
  // The stabiliser switched on by its configuration without a gyro: the
  // temporal filter's strength 30 periods after the stabiliser's value.
  if (!eis_win.active || eis_run.config[0] != 1 || eis_run.config[1] != 0)
    return;
  uint8_t flag = 0;
  uint32_t value = img_eis_get_param(&flag);
  if (img_vdsp_count != value + 30)
    return;
  (void)img_set_mctf_strength(3, 7);
  img_eis_set_param(flag, value - 100);
}

int img_eis_set_adc_rate(uint32_t ms)
{
  if (ms == 0 || ms > 255)
    return -1;
  eis_run_t &r = eis_run;
  r.board_period_ms = uint8_t(ms);
  if (eis_win.active && eis_win.gyro) {
    r.period_ms = uint8_t(ms);
    frame_counts(r);
    adc_set_sample_period(ms);
  }
  return 0;
}

void img_eis_capwin_off(void) { eis_win.flags = uint8_t(eis_win.flags & ~EIS_FLAG_CAPWIN); }

}  // extern "C"
