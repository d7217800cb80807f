// Lens calibration on the AF statistics: with AE and AF held, each
// calibration zoom position is searched through the whole focus travel in
// coarse steps until the focus value has fallen on both sides of its peak,
// then around that peak in u-steps; the zoom offset is the difference of the
// wide and tele peaks from the lens's own curves.
#include "mw/img/lens_cal.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/img/img_dsp.h"
#include "mw/img/aaa_af.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_mshutter_cal.h"
#include "peripheral/lens.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t COARSE = 50;      // focus positions per coarse step
constexpr int SETTLE_MS = 70;        // two periods at 30 fps: the statistics of the new position
constexpr int MOVE_LIMIT_MS = 3000;  // the longest move over the whole travel
constexpr uint32_t FALL_PCT = 80;    // a side has fallen below this share of the peak

bool has_lens_cal(uint8_t kind) { return kind == 6 || (kind >= 8 && kind <= 11); }

// Waits until both motors rest (bounded).
void wait_motors()
{
  for (int t = 0; t < MOVE_LIMIT_MS; t += 10) {
    lens_focus_status_t f{};
    lens_zoom_status_t z{};
    (void)lens_get_focus_status(&f);
    (void)lens_get_zoom_status(&z);
    if (!f.motor && !z.motor)
      return;
    (void)dly_tsk(10);
  }
}

uint32_t focus_at(uint32_t p)
{
  img_lens_req_t r{0, 0, p};
  (void)img_lens_request(&r);
  wait_motors();
  (void)dly_tsk(SETTLE_MS);
  return cal_focus_value();
}

void zoom_to(uint32_t z)
{
  lens_zoom_status_t s{};
  (void)lens_get_zoom_status(&s);
  if (z > s.point)
    (void)lens_zoom_in(0, z - s.point);
  else if (z < s.point)
    (void)lens_zoom_out(0, s.point - z);
  wait_motors();
}

// The coarse search over [lo, hi]: the peak position, or -1 when the value
// did not fall on both sides of it.
int32_t coarse_peak(uint32_t zp, uint32_t lo, uint32_t hi, uint32_t *fv_max)
{
  uint32_t max = 0, at = lo, first = 0;
  bool down_before = false, down_after = false;
  for (uint32_t p = lo; p <= hi; p += COARSE) {
    uint32_t fv = focus_at(p);
    if (p == lo)
      first = fv;
    if (fv > max) {
      max = fv;
      at = p;
      down_after = false;
      down_before = uint64_t(first) * 100 < uint64_t(max) * FALL_PCT;
    } else if (uint64_t(fv) * 100 < uint64_t(max) * FALL_PCT) {
      down_after = true;
    }
    printk("zp: %d, fp: %d, fv: %d, fv_max: %d, fp_max: %d(coarse), cb_up: %d, cb_down: %d", int(zp), int(p),
           int(fv), int(max), int(at), int(down_before), int(down_after));
    if (down_before && down_after)
      break;
  }
  *fv_max = max;
  if (!(down_before && down_after))
    return -1;
  if (at < lo || at > hi) {
    printk("Oops (%d %d %d)", int(at), int(lo), int(hi));
    return -1;
  }
  printk("Find Peak(coarse)(zp: %d, fp_max: %d)", int(zp), int(at));
  return int32_t(at);
}

int32_t fine_peak(uint32_t zp, int32_t coarse, uint32_t lo, uint32_t hi, uint32_t ustep, uint32_t *fv_max)
{
  uint32_t from = coarse > int32_t(lo + COARSE) ? uint32_t(coarse) - COARSE : lo;
  uint32_t to = uint32_t(coarse) + COARSE < hi ? uint32_t(coarse) + COARSE : hi;
  uint32_t max = 0, at = from;
  for (uint32_t p = from; p <= to; p += ustep) {
    uint32_t fv = focus_at(p);
    if (fv > max)
      max = fv, at = p;
    printk("zp: %d, fp: %d, fv: %d, fv_max: %d, fp_max: %d(fine)", int(zp), int(p), int(fv), int(max),
           int(at));
  }
  *fv_max = max;
  if (at == from || at == to) {  // the peak must lie inside the fine range
    printk("Lens calibration fail(fine)(zp: %d)", int(zp));
    return -1;
  }
  printk("Find Peak(fine)(zp: %d, fp_max: %d, off: %d)", int(zp), int(at), int(int32_t(at) - coarse));
  return int32_t(at);
}

int run(lens_cal_record_t *rec)
{
  lens_info_t li{};
  lens_get_info(&li);
  uint8_t flags[8];
  memcpy(flags, img_param.aaa_flags, sizeof flags);
  uint8_t af_en = img_param.af_enable;
  // AE and AF held: the exposure stays and only the calibration moves the lens.
  img_param.aaa_flags[0] = 0;
  img_param.aaa_flags[2] = 0;
  img_param.af_enable = 0;
  (void)lens_init();
  const img_ae_info_t &e = img_config.ae[0];
  lens_iris_status_t iris{};
  (void)lens_get_iris_status(&iris);
  rec->agc_init = e.agc_index;
  rec->fno = iris.fno;
  printk("agc_idx_init = %d;  fno = %d", int(e.agc_index), int(iris.fno));
  uint32_t lo = li.focus_inf < li.focus_upper ? li.focus_inf : li.focus_upper;
  uint32_t hi = li.focus_inf < li.focus_upper ? li.focus_upper : li.focus_inf;
  uint32_t zooms[LENS_CAL_ZOOMS] = {li.zoom_wide, li.zoom_tele};
  int rc = 0;
  rec->count = 0;
  for (int i = 0; i < LENS_CAL_ZOOMS && rc == 0; i++) {
    uint32_t zp = zooms[i];
    zoom_to(zp);
    lens_cal_point_t &pt = rec->point[i];
    memset(&pt, 0, sizeof pt);
    pt.zoom = zp;
    uint32_t fv = 0;
    int32_t c = coarse_peak(zp, lo, hi, &fv);
    if (c < 0) {
      printk("Lens calibration fail(coarse)(zp: %d)", int(zp));
      rc = -1;
      break;
    }
    int32_t f = fine_peak(zp, c, lo, hi, li.focus_micro_step ? li.focus_micro_step : 1, &fv);
    if (f < 0) {
      rc = -1;
      break;
    }
    pt.focus = uint32_t(f);
    pt.fv = fv;
    // The focus offset: the peak against the lens's infinity curve there.
    uint32_t curve = 0;
    (void)lens_af_op_a(0, zp, &curve);
    pt.focus_offset = f - int32_t(curve);
    rec->count = uint8_t(i + 1);
  }
  if (rc == 0) {
    int32_t fw = int32_t(rec->point[0].focus), ft = int32_t(rec->point[1].focus);
    uint32_t cw = 0, ct = 0;
    (void)lens_af_op_a(0, zooms[0], &cw);
    (void)lens_af_op_a(0, zooms[1], &ct);
    int32_t diff = (ft - fw) - (int32_t(ct) - int32_t(cw));
    printk("zoom_offset_org = 0x%x", 0u);
    printk("======== zoom_offset: %d    Fw: %d, Ft: %d (%d), Diff: %d", int(diff), int(fw), int(ft),
           int(int32_t(ct) - int32_t(cw)), int(ft - fw));
    for (int i = 0; i < LENS_CAL_ZOOMS; i++) {
      lens_cal_point_t &pt = rec->point[i];
      pt.zoom_offset = diff;
      pt.zcal[0] = int32_t(pt.focus);
      pt.zcal[1] = pt.focus_offset;
      pt.zcal[2] = diff;
    }
    printk("Z_CAL done 1: %d (%d %d)", int(rec->point[0].focus), int(fw), int(cw));
    printk("Z_CAL done 2: %d (%d %d)", int(rec->point[1].focus), int(ft), int(ct));
    printk("Z_CAL done 3: %d", int(diff));
    printk("f_offset: %d -> %d, off: %d", 0, int(rec->point[0].focus_offset),
           int(rec->point[0].focus_offset));
  }
  memcpy(img_param.aaa_flags, flags, sizeof flags);
  img_param.af_enable = af_en;
  return rc;
}

}  // namespace

extern "C" {

uint32_t cal_focus_value(void)
{
  const img_aaa_setup_t &u = img_stat_ctx.setup;
  uint32_t n = uint32_t(u.af_cols) * u.af_rows;
  if (n == 0 || n > AAA_AF_TILES)
    return 0;
  const uint8_t *b = img_aaa_stat_block() + IMG_AAA_AF_OFFSET;
  uint32_t sum = 0;
  for (uint32_t t = 0; t < n; t++)
    sum += uint32_t(b[8 * t + 4] | b[8 * t + 5] << 8);
  return sum / n;
}

int lens_cal_dispatch(int op, const calib_desc_t *desc)
{
  if (desc == nullptr || desc->addr == 0)
    return -1;
  lens_info_t li{};
  lens_get_info(&li);
  if (op == 3 && li.lens_id >= 9 && li.lens_id <= 11 && desc->size >= sizeof(img_mshutter_cal_t))
    return img_mshutter_calibrate(reinterpret_cast<img_mshutter_cal_t *>(uintptr_t(desc->addr)));
  if (desc->size < sizeof(lens_cal_record_t))
    return -1;
  auto *rec = reinterpret_cast<lens_cal_record_t *>(uintptr_t(desc->addr));
  uint8_t *code = reinterpret_cast<uint8_t *>(rec);
  if (op != 1 || !has_lens_cal(li.lens_id)) {
    *code = LENS_CAL_UNSUPPORTED;
    return -1;
  }
  int rc = run(rec);
  *code = rc == 0 ? LENS_CAL_OK : LENS_CAL_FAILED;
  return rc;
}

}  // extern "C"
