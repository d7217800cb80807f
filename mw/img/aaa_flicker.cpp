// Anti-flicker detection: the detector watches the mean luma of the top row
// of AE tiles from period to period through two band-pass filters, one
// tuned to the beat that 120 Hz light leaves at the frame rate and one to
// that of 100 Hz light, and decides the mains frequency from their energies
// every 25 samples. The control, run by the AE each period, starts the
// detector once the exposure is near its target, applies the decision by
// rebuilding the AE lines, and gives up after a time-out.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_tune.h"
#include "peripheral/ov5653.h"

namespace {

// Coefficients scaled by 65536; a0 divides the result.
constexpr double A[2][7] = {{65536, 305404, 654963, 806950, 602279, 258246, 50963},
                            {65536, 190009, 366630, 413202, 341903, 165231, 53147}};
constexpr double B[2][7] = {{14, 0, -43, 0, 43, 0, -14}, {8, 0, -25, 0, 25, 0, -8}};
constexpr int HIST = 7;
constexpr int ENERGY = 9;
constexpr int WINDOW = 25;
constexpr double THRESHOLD = 70.0;

struct detector {
  uint8_t last;  // the last decision in Hz
  uint32_t count;
  uint32_t windows;
  double x[HIST];       // x[0] newest
  double y[2][HIST];    // per filter, y[f][0] newest
  double e[2][ENERGY];  // per filter, e[f][ENERGY - 1] newest
} det;

aaa_flicker_result_t ctl;
uint8_t flk_state = AAA_FLK_DONE;
uint32_t flk_count;

uint8_t fps_now()
{
  return ae_state.fps ? ae_state.fps : uint8_t(ov5653_state.cur_fps ? ov5653_state.cur_fps : 30);
}

// The decision of one window from the two filters' energies.
uint8_t decide(double e1, double e2, uint8_t fps)
{
  uint8_t dflt = (fps == 30 || fps == 60) ? 60 : 50;
  if (fps == 25) {
    if (e1 == 0.0 || e2 == 0.0)
      return dflt;
    if (e1 / e2 >= 1.1)
      return 60;
    if (e2 / e1 >= 1.1)
      return 50;
    return dflt;
  }
  if (e1 > THRESHOLD && e2 < THRESHOLD)
    return 60;
  if (e1 < THRESHOLD && e2 > THRESHOLD)
    return 50;
  return dflt;
}

void step(double xn)
{
  if (det.count < HIST - 1) {
    // The first six samples only fill the input history (oldest last).
    det.x[HIST - 2 - det.count] = xn;
    det.y[0][HIST - 2 - det.count] = det.y[1][HIST - 2 - det.count] = 0;
  } else {
    memmove(det.x + 1, det.x, sizeof(double) * (HIST - 1));
    det.x[0] = xn;
    for (int f = 0; f < 2; f++) {
      double acc = 0;
      for (int i = 0; i < HIST; i++)
        acc += B[f][i] * det.x[i];
      for (int i = 1; i < HIST; i++)
        acc -= A[f][i] * det.y[f][i - 1];
      double yn = acc / A[f][0];
      memmove(det.y[f] + 1, det.y[f], sizeof(double) * (HIST - 1));
      det.y[f][0] = yn;
      memmove(det.e[f], det.e[f] + 1, sizeof(double) * (ENERGY - 1));
      det.e[f][ENERGY - 1] = yn;
    }
  }
  uint32_t n = det.count + 1;
  if (n >= WINDOW + 1 && n % WINDOW == 1) {
    det.windows++;
    double e[2] = {0, 0};
    for (int f = 0; f < 2; f++)
      for (double v : det.e[f])
        e[f] += v < 0 ? -v : v;
    if (det.windows >= 4) {
      det.last = decide(e[0], e[1], fps_now());
      ctl.result = det.last;
      ctl.measuring = 0;
    }
  }
  det.count++;
}

// The top row of AE tiles: the mean of the first 12 tiles' luma.
double top_row_sample()
{
  const uint8_t *blk = img_aaa_stat_block();
  uint32_t sum = 0;
  for (int t = 0; t < 12; t++)
    sum += uint32_t(blk[12 * t + 8] | blk[12 * t + 9] << 8);
  return double(sum) / 12.0;
}

void set_selection(uint8_t sel)
{
  img_param.flicker_sel = sel;
  ae_state.flicker_sel = sel;
}

}  // namespace

extern "C" {

void aaa_flicker_detect(int run, int reset)
{
  if (reset) {
    det = {};
  }
  if (!run || ctl.measuring != 1)
    return;
  step(top_row_sample());
}

void aaa_flicker_sample(double x)
{
  if (ctl.measuring == 1)
    step(x);
}

void aaa_flicker_enable(uint8_t on)
{
  ctl.enabled = on;
  if (!on) {
    ctl.measuring = 0;
    ctl.result = 0;
    aaa_flicker_detect(0, 1);
  }
  ctl.measuring = ctl.enabled == 1 ? 1 : 0;
}

void aaa_flicker_reset(void)
{
  ctl.enabled = ctl.measuring = ctl.result = 0;
  aaa_flicker_detect(0, 1);
}

void aaa_flicker_get_result(aaa_flicker_result_t *out) { *out = ctl; }

uint8_t aaa_flicker_get_state(void) { return det.last; }

uint8_t aaa_flicker_state(void) { return flk_state; }

void aaa_flicker_lib_reset(void)
{
  aaa_flicker_reset();
  flk_state = AAA_FLK_DONE;
  flk_count = 0;
}

void aaa_flicker_start(void)
{
  aaa_flicker_enable(1);
  flk_count = 0;
  flk_state = AAA_FLK_DETECTING;
}

uint8_t aaa_flicker_control(uint8_t s)
{
  uint8_t m = img_config.mode, nm = img_config.next_mode;
  uint8_t fps = fps_now();
  if (nm == IMG_MODE_STILL || nm == IMG_MODE_CAPTURE_READY || m == IMG_MODE_PREFLASH) {
    if (ctl.enabled || s < AAA_FLK_DONE) {
      img_param.flicker_req = 1;
      aaa_flicker_enable(0);
      printk("\n-----------Disable anti flicker detection -----------\n");
    }
    return flk_state = AAA_FLK_DONE;
  }
  if (img_param.flicker_req == 1) {
    img_param.flicker_req = 0;
    if (fps == 120 || fps == 240)
      return flk_state = AAA_FLK_DONE;
    // The period count starts again, so that the waiting time-out counts
    // from this request and not from an earlier detection.
    flk_count = 0;
    flk_state = AAA_FLK_DETECTING;
    (void)aaa_ae_init();
    return AAA_FLK_DETECTING;
  }
  if (s >= AAA_FLK_DONE)
    return flk_state = AAA_FLK_DONE;
  flk_count++;
  if (ctl.enabled) {
    if (ctl.measuring == 1) {
      if (flk_count > uint32_t(fps) * 10) {
        aaa_flicker_enable(0);
        printk("\n-----------Anti flicker detection error!-----------\n");
        return flk_state = AAA_FLK_DONE;
      }
      return flk_state = AAA_FLK_DETECTING;
    }
    printk("\n-----------Anti flicker : %dHz.-----------\n", int(ctl.result));
    if (ctl.result == 60)
      set_selection(1);
    else if (ctl.result == 50)
      set_selection(2);
    aaa_flicker_enable(0);
    flk_state = AAA_FLK_APPLIED;
    (void)aaa_ae_init();
    return AAA_FLK_APPLIED;
  }
  uint32_t t = ae_state.target, l = ae_state.ae_luma_stat;
  if (uint64_t(l) * 3 > t && l < uint64_t(t) * 3) {
    printk("\n-----------Enable anti flicker detection -----------");
    aaa_flicker_enable(1);
    flk_count = 0;
    return flk_state = AAA_FLK_DETECTING;
  }
  if (flk_count <= uint32_t(fps) * 5)
    return flk_state = AAA_FLK_WAITING;
  printk("\n-----------Can't do anti flicker detection !-----------\n");
  return flk_state = AAA_FLK_DONE;
}

uint8_t img_flicker_status;

int aaa_set_flash_mode(uint8_t mode)
{
  if (mode > 2)
    return -1;
  img_flicker_status = mode;
  return 0;
}

}  // extern "C"
