// Mechanical-shutter calibration: the electronic shutter's brightness is
// the target; the lens driver's shutter delay is moved in steps of 800,
// 500, 200, 100 and 50 us until the mechanically shuttered capture is
// within 1 per cent of it.
#include "mw/img/img_mshutter_cal.h"

#include <stdio.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/img/img_black.h"
#include "mw/img/img_pipe.h"
#include "mw/img/img_still.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"

namespace {

// Compares raw-picture brightness under the two shutters and steps the delay until they agree.
// img_mshutter_calibrate measures the electronic shutter once, then passes that target and the
// record's starting delay to img_mshutter_search, which measures through a probe callback. In a
// calibration both figures come from img_mshutter_measure with the same exposure, so only the
// shutter differs. The record is input and output: either outcome of the search writes over the
// starting delay.
constexpr int SHOTS = 3;
constexpr int RAW_TRIES = 20;
constexpr uint32_t SETTLE_MS = 2000;
constexpr int MAX_MEASURES = 20;
constexpr int STEPS = 5;
// Paired by index with THD_PCT: 800 us serves while the difference is 30 per cent or more, 500 us
// from 15, and so on. The thresholds must fall, because the search only moves forward through
// them.
constexpr uint32_t STEP_US[STEPS] = {800, 500, 200, 100, 50};
constexpr uint32_t THD_PCT[STEPS] = {30, 15, 10, 5, 1};
constexpr uint8_t LENS_HAS_MSHUTTER = 0x4;  // bit 2 of the lens's first information byte
constexpr char DRIVE = 'd';

uint32_t even_up(uint32_t v) { return (v + 1) & ~1u; }

// The mechanical shutter at a delay: the delay to the lens driver, a wait,
// a measurement.
struct real_probe {
  uint16_t shutter, agc;
};
uint32_t probe_real(uint32_t delay, void *arg)
{
  const real_probe &p = *static_cast<const real_probe *>(arg);
  (void)lens_mshutter_cal_value(uint16_t(delay));
  (void)dly_tsk(SETTLE_MS);
  return img_mshutter_measure(IMG_MSHUTTER_KIND_M, 0, p.shutter, p.agc);
}

}  // namespace

extern "C" {

uint32_t img_mshutter_measure(int kind, int dump, uint16_t shutter, uint16_t agc)
{
  const ov5653_mode_win_t *w = ov5653_mode_win(ov5653_state.cur_mode);
  // Without a window for the current mode the region is empty and the result 0, which the search
  // refuses as a target.
  uint32_t width = w ? w->read_w : 0, height = w ? w->read_h : 0;
  // An even start and steps of 2 keep each sample on the same position of its 2x2 pixel cell:
  // width 2592 gives 907, raised to 908.
  uint32_t x0 = even_up(width * 35 / 100), y0 = even_up(height * 35 / 100);
  uint32_t nx = width * 30 / 100, ny = height * 30 / 100;
  printk("[~* M.SHUTTER CAL.*~] cal_luma_region: {start_x, start_y, #of_pixel, #of_line} = {%d, %d, %d, %d}",
         int(x0), int(y0), int(nx), int(ny));
  // The 3A flags and black level are kept here and put back after the loop; a return in between
  // would leave both zeroed.
  uint8_t flags[8], none[8] = {};
  img_get_aaa_enable_flags(flags);
  int16_t black[4] = {}, zero[4] = {};
  img_get_black_level_stored(black);
  uint32_t frame[SHOTS] = {};
  uint64_t total = 0;
  for (int i = 0; i < SHOTS; i++) {
    img_set_aaa_enable_flags(none);
    img_ae_info_t e{};
    e.shutter_index = shutter, e.agc_index = agc, e.dgain = 1024;
    (void)img_set_frame_rate_exposure(IMG_MODE_STILL, &e);
    (void)img_set_black_level(zero);
    img_raw_pic_t pic{};
    if (img_raw_take(kind == IMG_MSHUTTER_KIND_M ? IMG_RAW_MSHUTTER : IMG_RAW_FULL, RAW_TRIES, &pic) != 0)
      continue;
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(uintptr_t(pic.addr));
    if (dump == 1) {
      char name[64];
      if (kind == IMG_MSHUTTER_KIND_M)
        snprintf(name, sizeof name, "%c:\\M_%dx%d_sht%d_delay%d_%d.raw", DRIVE, int(pic.width),
                 int(pic.height), int(shutter), int(0), i);
      else
        snprintf(name, sizeof name, "%c:\\E_%dx%d_sht%d_%d.raw", DRIVE, int(pic.width), int(pic.height),
                 int(shutter), i);
      img_card_write(name, raw, pic.pitch * pic.height);
    }
    uint32_t sum = 0;
    // The region comes from the mode's window, so the picture's own size bounds the loops as well.
    for (uint32_t y = y0; y < y0 + ny && y < pic.height; y += 2)
      for (uint32_t x = x0; x < x0 + nx && x < pic.width; x += 2)
        sum += get_le16(raw + y * pic.pitch + x * 2);
    frame[i] = sum;
    total += sum;
    img_raw_leave();
  }
  img_set_aaa_enable_flags(flags);
  (void)img_set_black_level(black);
  // Scaled down by 65536 before the mean: three sums of 0x200000 total 0x600000, which becomes
  // 0x60 and then 0x20.
  uint32_t avg = uint32_t((total >> 16) / SHOTS);
  printk("[~* M.SHUTTER CAL.*~] frame = {0x%x, 0x%x, 0x%x}, average = 0x%x", unsigned(frame[0]),
         unsigned(frame[1]), unsigned(frame[2]), unsigned(avg));
  return avg;
}

int img_mshutter_search(uint32_t target, uint32_t delay, img_mshutter_probe_t probe, void *arg,
                        img_mshutter_cal_t *rec)
{
  int idx = 0, measures = 0, dir = 0, prev_dir = 0, rc = 0;
  uint32_t last_step = 0, exp = 0;
  int32_t d = int32_t(delay);
  exp = probe(uint32_t(d), arg);
  measures++;
  for (;;) {
    uint32_t diff = exp > target ? exp - target : target - exp;
    // No light at all on the target: nothing to compare with.
    uint32_t ratio = target ? uint32_t(uint64_t(diff) * 100 / target) : 100;
    printk("[~* M.SHUTTER CAL.*~] target = 0x%x, experiment_gr = 0x%x", unsigned(target), unsigned(exp));
    printk("[~* M.SHUTTER CAL.*~] diff_lum = %d ratio = %d delay_time:%d", int(diff), int(ratio), int(d));
    // Too bright asks for a longer delay, too dark for a shorter one.
    dir = exp > target ? 1 : -1;
    bool stepped = false;
    while (!stepped && rc == 0) {
      if (idx >= STEPS || measures >= MAX_MEASURES) {
        rc = -2;
      } else if (target == 0 || (dir > 0 && diff >= target) || (dir < 0 && diff >= target / 4)) {
        // For a target of 400, results of 800 or more and of 300 or less end here. A dark picture
        // therefore never takes the 800 us step, whose 30 per cent lies past this limit.
        rc = -3;
      } else if (ratio >= THD_PCT[idx]) {
        // A reversal at the current step size means the target was passed, so the step shrinks:
        // 500 us up, then too dark, gives 200 us back. Comparing last_step stops a step already
        // shrunk by its threshold from shrinking twice.
        if (prev_dir != 0 && dir != prev_dir && last_step == STEP_US[idx] && ++idx >= STEPS)
          break;  // reversed at the smallest step: found
        int32_t step = dir * int32_t(STEP_US[idx]);
        if (d + step < 0) {
          rc = -3;
          break;
        }
        d += step;
        last_step = STEP_US[idx];
        prev_dir = dir;
        (void)lens_mshutter_cal_value(uint16_t(d));
        printk("#%d step_index:%d dir:%d curr_step:%d curr_thd:%d", measures, idx, dir, int(step),
               int(THD_PCT[idx]));
        stepped = true;
      } else if (ratio <= THD_PCT[STEPS - 1]) {
        break;
      } else {
        // Tries a finer step on the same measurement: from the start, a ratio of 12 skips 30 and
        // 15 and takes the 200 us step at 10.
        idx++;
      }
    }
    if (rc != 0 || !stepped)
      break;
    exp = probe(uint32_t(d), arg);
    measures++;
  }
  if (rc == 0) {
    printk("M.shutter calibration success(%d) !!!", 1);
    printk("delay_time:%d", int(d));
    (void)lens_mshutter_cal_value(uint16_t(d));
    rec->delay = uint16_t(d);
    return 0;
  }
  printk(rc == -2 ? "M.shutter calibration fail(%d) !!!  Cannot converge"
                  : "M.shutter calibration fail(%d) !!!  Abnormal lighting",
         rc);
  int i = idx < STEPS ? idx : STEPS - 1;
  printk("#%d target:%d experiment:%d step_index:%d dir:%d curr_step:%d curr_thd:%d", measures, int(target),
         int(exp), idx, dir, int(STEP_US[i]), int(THD_PCT[i]));
  // The target's four bytes cover delay and pad, so the starting delay must be set again before
  // another calibration.
  put_le32(reinterpret_cast<uint8_t *>(&rec->delay), target);
  rec->experiment = int32_t(exp);
  return rc;
}

int img_mshutter_calibrate(img_mshutter_cal_t *rec)
{
  if (rec == nullptr)
    return -1;
  lens_info_t li{};
  lens_get_info(&li);
  if (!(li.lens_cap & LENS_HAS_MSHUTTER)) {
    printk("M.shutter calibration fail(%d) !!!  No M.shutter exists", -1);
    return -1;
  }
  // Measured once, so the light has to stay the same until the search ends.
  uint32_t target = img_mshutter_measure(IMG_MSHUTTER_KIND_E, 0, rec->shutter, rec->agc);
  printk("[~* M.SHUTTER CAL.*~] target = 0x%x", unsigned(target));
  printk("[~* M.SHUTTER CAL.*~] mshutter_enable_time = %d", int(rec->delay));
  (void)lens_mshutter_cal_value(rec->delay);
  real_probe p = {rec->shutter, rec->agc};
  return img_mshutter_search(target, rec->delay, probe_real, &p, rec);
}

}  // extern "C"
