// The bad-pixel detection run: raw captures of a class's readout through
// the recorder, averaged or thresholded one by one into the class's mask.
// The 3A is held off and the correction switched off over the captures, so
// that the defects are seen as the sensor gives them.
#include <stdio.h>
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "mw/img/img_black.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/img/img_pipe.h"
#include "mw/mw.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"


namespace {

constexpr int CAPTURE_TRIES = 20;
constexpr uint8_t DETECT_RATE = 60;  // the rate of the detection's video-input set-up
constexpr char DRIVE = 'd';

uint32_t addr_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}
uint16_t clamp_block(uint16_t v) { return v < 24 ? 24 : v > 160 ? 160 : v; }

struct geometry {
  uint8_t cls;
  uint32_t w, h, aligned;  // the frame, rows of aligned pixels
  uint8_t *mask;
  uint32_t pitch;
};

void leave() { img_raw_leave(); }

// One raw capture of the readout: its picture (rows of g.aligned 16-bit
// pixels), or nullptr after twenty refused requests 100 ms apart, or when
// the picture is not the readout's (the capture is then left).
const uint16_t *capture(const geometry &g)
{
  // The recorder's raw size first: the still readout (the second size of
  // the video-input size record, the still mode as mode word) for class 0,
  // the class's frame with mode word 1 for the binned classes.
  img_vin_setup_t vs{};
  vs.kind = IMG_VIN_SETUP_SENSOR;
  vs.rate = DETECT_RATE;
  if (g.cls == 0) {
    img_vin_size_t sz{};
    ov5653_status_t st{};
    (void)img_get_vin_size(&sz);
    (void)ov5653_get_status(&st);
    vs.width = sz.size[1][0];
    vs.height = sz.size[1][1];
    vs.mode = st.still_mode;
  } else {
    vs.width = g.w;
    vs.height = g.h;
    vs.mode = 1;
  }
  (void)img_rec_vin_setup(&vs);
  img_raw_pic_t raw{};
  if (img_raw_take(g.cls == 0 ? IMG_RAW_FULL : IMG_RAW_VIDEO, CAPTURE_TRIES, &raw) != 0)
    return nullptr;
  if (raw.width != g.w || raw.height != g.h || raw.pitch != g.aligned * 2) {
    printk("ERR: bad pixel detection: the raw picture is %dx%d (pitch %d), the readout %dx%d", int(raw.width),
           int(raw.height), int(raw.pitch), int(g.w), int(g.h));
    leave();
    return nullptr;
  }
  return reinterpret_cast<const uint16_t *>(uintptr_t(raw.addr));
}

// The frame and the mask after it: "%c:\%dx%d_%ddb_sht%d_%s%d.raw" and
// "%c:\bpc_map_%s%d.bin".
void save(const geometry &g, const uint16_t *frame, const char *kind, int n)
{
  const bpc_detect_param_t &r = img_bpc_detect_rec;
  char name[64];
  snprintf(name, sizeof name, "%c:\\%dx%d_%ddb_sht%d_%s%d.raw", DRIVE, int(g.aligned), int(g.h),
           int(r.gain_db), int(r.shutter), kind, n);
  printk("saving bpc raw:%s width_align:%d height:%d", name, int(g.aligned), int(g.h));
  img_card_write(name, frame, g.aligned * g.h * 2);
  snprintf(name, sizeof name, "%c:\\bpc_map_%s%d.bin", DRIVE, kind, n);
  printk("saving bpc map:%s pitch:%d height:%d", name, int(g.pitch), int(g.h));
  img_card_write(name, g.mask, g.pitch * g.h);
}

// Averages N frames in running sums, then thresholds the average once. The
// count, or -1.
int average_run(const geometry &g, uint8_t n, const img_bpc_thresh_t &t)
{
  uint32_t pixels = g.aligned * g.h;
  void *lo_a = nullptr, *lo_raw = nullptr, *hi_a = nullptr, *hi_raw = nullptr;
  if (get_align_buf(&lo_a, &lo_raw, pixels * 2, 8, 1) != 0 ||
      get_align_buf(&hi_a, &hi_raw, pixels, 8, 1) != 0) {
    printk("cannot get buffer for bad pixel detect!");
    if (lo_raw)
      (void)rel_align_buf(lo_raw, 1);
    return -1;
  }
  uint16_t *lo = static_cast<uint16_t *>(lo_a);
  uint8_t *hi = static_cast<uint8_t *>(hi_a);
  memset(lo, 0, pixels * 2);
  memset(hi, 0, pixels);
  int got = 0;
  for (int f = 1; f <= n; f++) {
    const uint16_t *raw = capture(g);
    if (raw == nullptr)
      break;
    img_bpc_accumulate(lo, hi, raw, pixels);
    got++;
    printk("Bad pixel detection capturing : %d (%dx%d)", f, int(g.aligned), int(g.h));
    leave();
  }
  int count = -1;
  if (got == n) {
    img_bpc_sums_average(lo, hi, n, pixels);
    count = img_bpc_detect_frame(lo, &t);
    if (img_bpc_save_flag) {
      if (const uint16_t *raw = capture(g)) {
        save(g, raw, "avg", n);
        leave();
      }
    }
  }
  (void)rel_align_buf(hi_raw, 1);
  (void)rel_align_buf(lo_raw, 1);
  return count;
}

// Thresholds each frame as it comes (the bits accumulate in the mask).
int or_run(const geometry &g, uint8_t n, const img_bpc_thresh_t &t)
{
  int count = -1;
  for (int f = 1; f <= n; f++) {
    const uint16_t *raw = capture(g);
    if (raw == nullptr)
      return -1;
    count = img_bpc_detect_frame(raw, &t);
    if (img_bpc_save_flag)
      save(g, raw, "or", f);
    printk("Bad pixel detection capturing : %d (%dx%d) count: %d", f, int(g.aligned), int(g.h), count);
    leave();
  }
  return count;
}

}  // namespace

extern "C" {

int img_bpc_detect(uint8_t cls, const bpc_detect_param_t *rec)
{
  if (rec == nullptr || rec->frames == 0)
    return -1;
  img_bpc_save_flag = rec->save;
  img_bpc_detect_class = cls;
  img_bpc_detect_rec = *rec;
  img_bpc_thresh_t t = {rec->method,          rec->t1,     rec->t2, clamp_block(rec->bw),
                        clamp_block(rec->bh), rec->variant};
  geometry g{cls, 0, 0, 0, nullptr, 0};
  if (img_bpc_class_frame(cls, &g.w, &g.h) != 0 ||
      (g.mask = img_bpc_class_mask(cls, nullptr, nullptr, &g.pitch)) == nullptr) {
    printk("ERR: bad pixel detection: no mask of class %d", int(cls));
    return -1;
  }
  g.aligned = (g.w + 15) & ~15u;
  // The thresholding's geometry is the correction set-up's: the class's
  // mask over its readout, the correction off while the frames are taken.
  if (img_bpc_correction_setup(0, addr_of(g.mask), g.pitch, g.w, g.h) < 0)
    printk("ERR: bad pixel detection: the correction is not switched off");
  uint8_t flags[8];
  const uint8_t off[8] = {};
  img_get_aaa_enable_flags(flags);
  img_set_aaa_enable_flags(off);
  // The black level at 0 over the captures; the caller's offsets come back
  // after (those set, not the registers: these hold the calibrated offsets
  // too, which setting them again would add twice).
  int16_t black[4];
  const int16_t no_black[4] = {};
  img_get_black_level_stored(black);
  (void)img_set_black_level(no_black);
  // No stabiliser on this board: its state is only checked.
  if (img_eis_get_state())
    printk("ERR: bad pixel detection with the stabiliser running");
  uint32_t t0 = now_ms();
  (void)dly_tsk(100);  // the DSP takes the set-up at its next period
  int count = -1;
  if (rec->accumulate == 0)
    count = average_run(g, rec->frames, t);
  else if (rec->accumulate == 1)
    count = or_run(g, rec->frames, t);
  else
    printk("unknown bpc method");
  printk("Bad pixel detection(%dx%d) count:%d time:%dms", int(g.aligned), int(g.h), count,
         int(now_ms() - t0));
  (void)img_set_black_level(black);
  img_set_aaa_enable_flags(flags);
  // The shifted pages of the masks as detected (class 0's always, as the
  // correction of every mode starts from it, and the detected class's),
  // and the correction back at the class's level over them.
  if (const img_bpc_class_t *c0 = img_bpc_class_desc(0))
    img_bpc_build_maps(c0);
  if (cls != 0)
    img_bpc_build_maps(img_bpc_class_desc(cls));
  if (cls == 0) {
    bpc_strength_t s = img_bpc_strength[0];
    (void)img_bad_correction(IMG_MODE_STILL, &s);
  }
  return count;
}

}  // extern "C"
