// The gyro stabiliser's ADC capture, its per-frame angular rates and the
// frame step that moves the capture window against the shake.
#include "mw/img/img_eis_gyro.h"

#include <string.h>

#include "chip/adc.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_mgr.h"
#include "peripheral/adc.h"
#include "peripheral/gyro.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "peripheral/vin.h"
#include "platform/kernel/itron.h"

eis_gyro_t eis_gyro;

namespace {

// The sample rings of both axes in the first buffer; the other two hold
// the debug copy of the raw samples.
constexpr uint32_t BUF_SIZES[3] = {2112, 528, 528};
// Settle: five times the gyro's settle time after power-up.
constexpr uint32_t SETTLE_TIMES = 5;

struct gyro_capture {
  void *buf[3], *raw[3];
  adc_capture_t cap;
  bool ready;
};
gyro_capture gc;

// The debug copy and its log.
struct gyro_debug {
  bool on;
  uint16_t *log;
  uint32_t cap, n;
  uint32_t frame_n;  // samples of the last frame in the debug buffers
};
gyro_debug dbg;

// The frame's last n samples of both axes into the debug buffers and the log.
void debug_copy(uint32_t n)
{
  if (!dbg.on || !gc.ready)
    return;
  const int chans[2] = {ADC_GYRO_X_CH, ADC_GYRO_Y_CH};
  for (int a = 0; a < 2; a++) {
    const adc_capture_ch_t &c = gc.cap.ch[chans[a]];
    auto *out = static_cast<uint16_t *>(gc.buf[1 + a]);
    for (uint32_t k = 0; k < n; k++)
      out[k] = c.buf[(c.wr + c.size - n + k) % c.size];
  }
  dbg.frame_n = n;
  const auto *x = static_cast<const uint16_t *>(gc.buf[1]), *y = static_cast<const uint16_t *>(gc.buf[2]);
  for (uint32_t k = 0; k < n && dbg.log && dbg.n < dbg.cap; k++, dbg.n++) {
    dbg.log[2 * dbg.n] = x[k];
    dbg.log[2 * dbg.n + 1] = y[k];
  }
}

uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

uint16_t even(uint32_t v) { return uint16_t(v & ~1u); }

// The zoom's current window, or the sensor mode's without a zoom table.
void zoom_window(uint16_t out[4])
{
  memcpy(out, dzoom_state.window, 4 * sizeof *out);
  if (out[2] && out[3])
    return;
  const ov5653_mode_win_t *m = ov5653_mode_win(ov5653_state.cur_mode);
  out[0] = m ? m->win_x : 0, out[1] = m ? m->win_y : 0;
  out[2] = m ? m->out_w : 0, out[3] = m ? m->out_h : 0;
}

int32_t clamp(int32_t v, int32_t lim) { return v > lim ? lim : v < -lim ? -lim : v; }

}  // namespace

extern "C" {

// The window the offsets move: the zoom's, less a margin on each side as
// wide as the filter's largest offset (the vertical one in proportion).
void eis_window_take(void)
{
  eis_gyro_t &g = eis_gyro;
  zoom_window(g.zoom);
  uint32_t mx = uint32_t(g.param.axis[0].limit_q8 / 256);
  uint32_t my = g.zoom[2] ? uint32_t(uint64_t(mx) * g.zoom[3] / g.zoom[2]) : 0;
  if (2 * mx + 2 > g.zoom[2] || 2 * my + 2 > g.zoom[3])
    mx = my = 0;
  g.margin[0] = even(mx), g.margin[1] = even(my);
  eis_win.x = uint16_t(g.zoom[0] + g.margin[0]), eis_win.y = uint16_t(g.zoom[1] + g.margin[1]);
  eis_win.w = uint16_t(g.zoom[2] - 2 * g.margin[0]), eis_win.h = uint16_t(g.zoom[3] - 2 * g.margin[1]);
  eis_filter_reset();
  g.have_prev = 0;
}

int eis_window_apply(const int32_t off_q8[2])
{
  const eis_gyro_t &g = eis_gyro;
  return img_eis_change_capwin(clamp(off_q8[0], g.margin[0] * 256), clamp(off_q8[1], g.margin[1] * 256));
}

int eis_window_moved(void)
{
  uint16_t z[4];
  zoom_window(z);
  return memcmp(z, eis_gyro.zoom, sizeof z) != 0;
}

void eis_window_restore(void)
{
  const uint16_t *z = eis_gyro.zoom;
  if (z[2] && z[3])
    (void)vin_set_capture_window(z[0], z[1], uint16_t(z[0] + z[2] - 1), uint16_t(z[1] + z[3] - 1));
}


int eis_gyro_setup(void)
{
  if (gc.ready)
    return 0;
  for (int i = 0; i < 3; i++) {
    if (get_align_buf(&gc.buf[i], &gc.raw[i], BUF_SIZES[i], 8, 1) != 0) {
      for (int j = 0; j < i; j++)
        (void)rel_align_buf(gc.raw[j], 1);
      printk("----- img_eis_init: memory allocate fail! -----\n");
      return -1;
    }
  }
  auto *ring = static_cast<uint16_t *>(gc.buf[0]);
  gc.cap = adc_capture_t{};
  gc.cap.ch[ADC_GYRO_X_CH] = {ring, EIS_GYRO_SAMPLES, 0};
  gc.cap.ch[ADC_GYRO_Y_CH] = {ring + EIS_GYRO_SAMPLES, EIS_GYRO_SAMPLES, 0};
  gc.ready = true;
  return 0;
}

int eis_gyro_rates(uint32_t n, const int32_t mean_q8[2], int32_t rate[2])
{
  if (!gc.ready || n == 0 || n > EIS_GYRO_SAMPLES || !mean_q8 || !rate)
    return -1;
  adc_capture_add(&gc.cap);
  int rc = adc_capture_wait(&gc.cap, n);
  adc_capture_remove(&gc.cap);
  if (rc != 0)
    return -1;
  const int chans[2] = {ADC_GYRO_X_CH, ADC_GYRO_Y_CH};
  for (int a = 0; a < 2; a++) {
    const adc_capture_ch_t &c = gc.cap.ch[chans[a]];
    uint32_t sum = 0;
    // The last n samples, ending before the write index.
    for (uint32_t k = 1; k <= n; k++)
      sum += c.buf[(c.wr + c.size - k) % c.size];
    rate[a] = int32_t(sum * 256 / n) - mean_q8[a];
  }
  return 0;
}

void eis_gyro_debug(int on, uint16_t *log_pairs, uint32_t capacity)
{
  dbg.on = on != 0;
  dbg.log = on ? log_pairs : nullptr;
  dbg.cap = on && log_pairs ? capacity : 0;
  dbg.n = 0;
}

uint32_t eis_gyro_debug_count(void) { return dbg.n; }

uint32_t eis_gyro_debug_frame(const uint16_t **x, const uint16_t **y)
{
  if (x)
    *x = static_cast<const uint16_t *>(gc.buf[1]);
  if (y)
    *y = static_cast<const uint16_t *>(gc.buf[2]);
  return gc.ready ? dbg.frame_n : 0;
}

void eis_gyro_init(const void *cal_area)
{
  eis_gyro_t &g = eis_gyro;
  g = eis_gyro_t{};
  g.param = *eis_filter_tuning();
  gyro_config_t cfg{};
  gyro_default_config(&cfg);
  // An uncalibrated gyro (no valid record in the area) takes the middle of
  // the board's zero-rate window: that of an empty record.
  gyro_cal_t cal{}, empty{};
  if (cal_area != nullptr)
    memcpy(&cal, cal_area, sizeof cal);
  if (init_gyro_params(GYRO_MODE_MEAN, &cal) != 0)
    (void)init_gyro_params(GYRO_MODE_MEAN, &empty);
  (void)init_gyro_params(GYRO_MODE_SENSE, &empty);
  gyro_params_t p{};
  gyro_get_params(&p);
  g.mean_q8[0] = int32_t(p.mean_x), g.mean_q8[1] = int32_t(p.mean_y);
  // The filter turns Q8 counts into Q8 degrees a second by sense / 256:
  // the inverse of the gyro's Q8 counts a degree a second.
  const uint32_t sense[2] = {p.sense_x, p.sense_y};
  for (int a = 0; a < 2; a++)
    if (sense[a])
      g.param.sense[a] = 65536u / sense[a];
  g.settle_ms = uint32_t(cfg.settle) * 10;
  // The gyro's power and enable lines, where the settings name them.
  gyro_drive_lines(&cfg, 1);
  g.settle_times = SETTLE_TIMES;
  g.start_ms = now_ms();
}

void eis_gyro_begin(uint32_t period_ms)
{
  adc_set_sample_period(period_ms ? period_ms : 1);
  adc_start_sampling();
  eis_window_take();
}

void eis_gyro_end(void)
{
  adc_set_sample_period(ADC_DEFAULT_PERIOD_MS);
  eis_window_restore();
}

void eis_gyro_step(void)
{
  eis_gyro_t &g = eis_gyro;
  if (!eis_win.active || eis_win.lock || !gc.ready)
    return;
  // A zoom step moved the window: the run starts again on the new one,
  // and the gyro restarts (its enable line low) and settles again.
  if (eis_window_moved()) {
    eis_window_take();
    gyro_config_t cfg{};
    gyro_default_config(&cfg);
    gyro_drive_lines(&cfg, 0);
    g.settled = 0;
    g.settle_times = 1;
    g.start_ms = now_ms();
  }
  if (!g.settled) {
    if (now_ms() - g.start_ms < uint32_t(g.settle_times) * g.settle_ms)
      return;
    g.settled = 1;
    if (g.settle_times == 1) {
      gyro_config_t cfg{};
      gyro_default_config(&cfg);
      gyro_drive_lines(&cfg, 1);
    }
  }
  // With slow shutter the frames are longer: their sample counts follow.
  img_eis_frame_counts();
  int32_t rate[2];
  uint32_t picture_ms = img_sync.code_time;
  if (eis_gyro_rates(eis_run.samples, g.mean_q8, rate) != 0)
    return;
  debug_copy(eis_run.samples);
  lens_zoom_status_t zs{};
  (void)lens_get_zoom_status(&zs);
  uint8_t fps = img_eis_frame_fps();
  // The samples' middle lies before the middle of the frame by the lead
  // (their count and period leave the frame's end unsampled): the rate at
  // the frame's middle follows from the change since the last frame.
  int32_t frame_ms = int32_t(1000 / fps), period = eis_run.period_ms ? eis_run.period_ms : 1;
  int32_t centre = int32_t(now_ms() - picture_ms) - (int32_t(eis_run.samples) - 1) * period / 2;
  int32_t lead = frame_ms / 2 - centre;
  lead = lead < -period ? -period : lead > period ? period : lead;
  for (int a = 0; a < 2; a++) {
    int32_t r = rate[a];
    if (g.have_prev)
      rate[a] += (r - g.prev_rate[a]) * lead / frame_ms;
    g.prev_rate[a] = r;
  }
  g.have_prev = 1;
  int32_t off[2];
  eis_filter(rate, zs.focal_length, fps, &g.param, off);
  if (eis_window_apply(off) == 0)
    g.frames++;
}

}  // extern "C"
