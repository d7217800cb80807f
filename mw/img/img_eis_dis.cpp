// The digital stabiliser: the wait for the DSP's motion record, the
// estimate and the window move.
#include "mw/img/img_eis_dis.h"

#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "comsvc/timer/timer.h"
#include "iav/cmd/dsp_cmd.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_eis_filter.h"
#include "mw/img/img_eis_gyro.h"
#include "platform/kernel/itron.h"

dis_state_t dis_state;

namespace {

// The tuning: the DSP's match of a still textured scene wanders by a few
// hundredths of a pixel, so a motion up to 0.1 pixel (26) is none; a hand
// shake moves a picture by at most a few pixels from one frame to the next,
// so a motion more than 8 pixels (2048) from the median of the last three
// is a mismatch (a passing object), replaced by the median; a match whose
// best stands less than a tenth below the mean cost (102 of 1024) is a
// scene without texture and measures nothing.
// The window follows the predicted motion of the next picture.
constexpr uint32_t TUNING[DIS_PARAM_WORDS] = {0, 3, 2048, 26, 102, 1};

uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

int32_t median(const int32_t *v, uint32_t n)
{
  int32_t s[DIS_HISTORY];
  memcpy(s, v, n * sizeof *v);
  for (uint32_t i = 1; i < n; i++)
    for (uint32_t j = i; j > 0 && s[j - 1] > s[j]; j--) {
      int32_t t = s[j];
      s[j] = s[j - 1];
      s[j - 1] = t;
    }
  return s[n / 2];
}

// The next motion from the history h (newest first, n held) by the
// predictor m' = a m0 + b m1 whose a and b fit the history best (least
// squares, in Q12); the newest motion when the fit is singular or would
// grow without bound.
int32_t predict(const int32_t *h, uint32_t n)
{
  if (n < 6)
    return h[0];
  // Motions held within 16 pixels for the fit, and the sums brought below
  // 2^24 so that their products (and those times 4096) stay in 64 bits.
  auto at = [h](uint32_t j) -> int64_t { return h[j] > 4096 ? 4096 : h[j] < -4096 ? -4096 : h[j]; };
  int64_t s11 = 0, s12 = 0, s22 = 0, r1 = 0, r2 = 0;
  for (uint32_t j = 0; j + 2 < n; j++) {
    int64_t y = at(j), x1 = at(j + 1), x2 = at(j + 2);
    s11 += x1 * x1, s12 += x1 * x2, s22 += x2 * x2;
    r1 += y * x1, r2 += y * x2;
  }
  auto mag = [](int64_t v) { return v < 0 ? -v : v; };
  while (s11 >= (int64_t(1) << 24) || s22 >= (int64_t(1) << 24) || mag(s12) >= (int64_t(1) << 24) ||
         mag(r1) >= (int64_t(1) << 24) || mag(r2) >= (int64_t(1) << 24)) {
    s11 >>= 1, s22 >>= 1, s12 /= 2, r1 /= 2, r2 /= 2;
  }
  int64_t det = s11 * s22 - s12 * s12;
  if (det <= 0 || det < s11 * s22 / 64)
    return h[0];
  int64_t a = (r1 * s22 - r2 * s12) * 4096 / det, b = (r2 * s11 - r1 * s12) * 4096 / det;
  if (a > 2 * 4096 || a < -2 * 4096 || b > 4096 || b < -4096)
    return h[0];
  return int32_t((a * at(0) + b * at(1)) / 4096);
}

uint32_t counter_of(const uint8_t *rec) { return get_le32(rec + DIS_REC_COUNTER); }

// The record copied whole: a copy the DSP overwrote meanwhile (its counter
// moved) is taken again.
void copy_record(const uint8_t *area_rec, uint8_t *out)
{
  for (int i = 0; i < 3; i++) {
    uint32_t before = counter_of(area_rec);
    memcpy(out, area_rec, DIS_REC_SIZE);
    if (counter_of(area_rec) == before && counter_of(out) == before)
      return;
  }
}

}  // namespace

extern "C" {

int dis_algo_init(void)
{
  dis_state_t &d = dis_state;
  uint32_t param[DIS_PARAM_WORDS];
  memcpy(param, d.ready ? d.param : TUNING, sizeof param);
  d = dis_state_t{};
  memcpy(d.param, param, sizeof param);
  d.ready = 1;
  return 0;
}

void img_get_dis_params(uint32_t out[DIS_PARAM_WORDS])
{
  if (out)
    memcpy(out, dis_state.ready ? dis_state.param : TUNING, sizeof dis_state.param);
}

int aaa_dis_set_param(uint32_t index, uint32_t value)
{
  if (index >= DIS_PARAM_WORDS)
    return -1;
  if (!dis_state.ready)
    memcpy(dis_state.param, TUNING, sizeof TUNING);
  dis_state.ready = 1;
  dis_state.param[index] = value;
  return 0;
}

void dis_estimate(int32_t out2[2])
{
  dis_state_t &d = dis_state;
  const uint8_t *r = d.rec;
  bool measured = d.valid && (get_le32(r + DIS_REC_FLAGS) & DIS_REC_MEASURED) &&
                  get_le32(r + DIS_REC_QUALITY) >= d.param[DIS_P_MIN_QUALITY];
  if (!measured) {
    d.invalid++;
    out2[0] = d.offset[0], out2[1] = d.offset[1];
    return;
  }
  int32_t mv[2] = {int32_t(get_le32(r + DIS_REC_MV_X)), int32_t(get_le32(r + DIS_REC_MV_Y))};
  int32_t last = d.hist[0][0], last2 = d.hist[0][1];
  uint32_t n = d.param[DIS_P_MEDIAN];
  n = n < 1 ? 1 : n > DIS_HISTORY ? DIS_HISTORY : n;
  int32_t motion[2];
  for (int a = 0; a < 2; a++) {
    memmove(&d.hist[a][1], &d.hist[a][0], (DIS_HISTORY - 1) * sizeof d.hist[a][0]);
    d.hist[a][0] = mv[a];
    motion[a] = mv[a];
  }
  if (d.held < DIS_HISTORY)
    d.held++;
  for (int a = 0; a < 2; a++) {
    // An odd frame against the recent motion takes the median's value.
    if (d.held >= n) {
      int32_t m = median(d.hist[a], n);
      if (iabs(motion[a] - m) > int32_t(d.param[DIS_P_OUTLIER])) {
        motion[a] = m;
        d.odd++;
      }
    }
    if (iabs(motion[a]) <= int32_t(d.param[DIS_P_DEAD_BAND]))
      motion[a] = 0;
    d.pos[a] += motion[a];
  }
  // The window takes the next picture: the integration goes one predicted
  // motion ahead of the measured position.
  int32_t ahead[2] = {0, 0};
  if (d.param[DIS_P_PREDICT] && d.held >= DIS_HISTORY)
    for (int a = 0; a < 2; a++) {
      ahead[a] = predict(d.hist[a], d.held);
      if (iabs(ahead[a]) <= int32_t(d.param[DIS_P_DEAD_BAND]))
        ahead[a] = 0;
    }
  int32_t step[2] = {motion[0] + ahead[0] - d.ahead[0], motion[1] + ahead[1] - d.ahead[1]};
  d.ahead[0] = ahead[0], d.ahead[1] = ahead[1];
  if (d.param[DIS_P_DEBUG])
    printk("row_pos = %d, col_pos = %d, mv_x = %d, mv_y = %d, last_mov_2 = %d, last_mov = %d",
           int(d.pos[1] / 256), int(d.pos[0] / 256), int(mv[0]), int(mv[1]), int(last2), int(last));
  eis_filter_motion(step, eis_filter_tuning(), d.offset);
  out2[0] = d.offset[0], out2[1] = d.offset[1];
}

void eis_dis_step(void)
{
  dis_state_t &d = dis_state;
  if (!eis_win.active || eis_win.lock || eis_win.gyro || !d.ready)
    return;
  if (eis_run.dis_skip) {
    eis_run.dis_skip--;
    return;
  }
  d.frame_ms = now_ms();
  if (eis_window_moved()) {
    eis_window_take();
    (void)dis_algo_init();
  }
  const uint8_t *area = dsp_get_no_delay_area();
  if (area == nullptr)
    return;
  const uint8_t *rec = area + DIS_REC_OFFSET;
  // Until the DSP's counter moves past the last copied record: up to 30
  // periods of timer 2.
  uint32_t c = counter_of(rec);
  for (int i = 0; i < DIS_WAIT_PERIODS && c == d.last_counter; i++) {
    (void)hw_timer_set(HW_TIMER_ID_2, DIS_TIMER_COUNT, DIS_TIMER_COUNT);
    (void)dly_tsk(1);
    c = counter_of(rec);
  }
  d.valid = c != d.last_counter ? 1 : 0;
  if (d.valid) {
    copy_record(rec, d.rec);
    d.last_counter = counter_of(d.rec);
  }
  int32_t off[2];
  dis_estimate(off);
  if (eis_window_apply(off) == 0)
    d.frames++;
}

}  // extern "C"
