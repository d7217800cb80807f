// Procedures of the sensor image implementation that run in the caller's
// task: the white-balance calibration measurement and the re-processing of
// a raw file.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "iav/obj/iavobj.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/img/img_sensor_proc.h"
#include "mw/mw.h"
#include "mw/mw_transit.h"
#include "platform/kernel/itron.h"

img_wb_cal_t img_wb_cal;  // the image state's active calibration values

namespace {

img_wb_cal_t wb_work;  // the procedure's working copy

uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void wr16(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

int post_block(uint32_t code, uint32_t a1, const void *rec, size_t n, bool second)
{
  void *b = img_mgr_block(rec, n, n);
  if (b == nullptr)
    return -1;
  uint32_t w = uint32_t(reinterpret_cast<uintptr_t>(b));
  if ((second ? img_mgr_post(code, a1, w) : img_mgr_post(code, w, 0)) != 0) {
    img_mgr_free(b);
    return -1;
  }
  return 0;
}

// The gains of the averages come from the 3A library's white balance.
int awb_calc_gains(uint16_t *out3) { return img_calc_wb_gains(out3); }

void *raw_area;
void *raw_area_raw;

}  // namespace

extern "C" {

int img_wb_calibrate(uint8_t *req)
{
  if (req == nullptr)
    return -1;
  uint8_t kind = req[0];
  // A reference G of 0 cannot normalise the references: refused before
  // anything changes.
  if ((kind == 1 || kind == 2) && rd16(req + 9) == 0) {
    printk("VXP_detect_wb Fail! reference G is 0");
    return -1;
  }
  if ((kind == 1 || kind == 2) && rd16(req + 9) != 1024) {
    uint32_t g = rd16(req + 9);
    wr16(req + 7, rd16(req + 7) * 1024u / g);
    wr16(req + 11, rd16(req + 11) * 1024u / g);
    wr16(req + 9, 1024);
  }
  wb_work = img_wb_cal;
  uint8_t saved[8];
  memcpy(saved, img_param.aaa_flags, sizeof saved);
  int rc = 0;
  if (kind <= 2) {
    (void)dly_tsk(2000);
    uint16_t g[3] = {0, 0, 0};
    rc = awb_calc_gains(g);
    if (rc == 0) {
      wr16(req + 1, g[0]);
      wr16(req + 3, 1024);
      wr16(req + 5, g[2]);
      if (kind == 0) {
        printk("\tRavg : %d", int(g[0]));
        printk("\tGavg : %d", 1024);
        printk("\tBavg : %d", int(g[2]));
      } else {
        uint16_t *tgt = kind == 1 ? wb_work.lct_tgt : wb_work.hct_tgt;
        uint16_t *ref = kind == 1 ? wb_work.lct_ref : wb_work.hct_ref;
        const char *t = kind == 1 ? "LCT" : "HCT";
        for (int i = 0; i < 3; i++) {
          tgt[i] = rd16(req + 1 + 2 * i);
          ref[i] = rd16(req + 7 + 2 * i);
        }
        static const char C[3] = {'R', 'G', 'B'};
        for (int i = 0; i < 3; i++)
          printk("%s Tgt %cavg : %d", t, C[i], int(tgt[i]));
        for (int i = 0; i < 3; i++)
          printk("%s Ref %cavg : %d", t, C[i], int(ref[i]));
        img_wb_cal = wb_work;
      }
    } else {
      printk("VXP_detect_wb Fail!");
    }
  } else if (kind == 3) {
    for (int i = 0; i < 6; i++)
      wr16(req + 1 + 2 * i, 1024);
    uint16_t *all = &wb_work.lct_tgt[0];
    for (int i = 0; i < 12; i++)
      all[i] = 1024;
    img_wb_cal = wb_work;
  } else if (kind == 4) {
    const img_wb_cal_t &c = img_wb_cal;
    printk("LCT Tgt Ravg: %d, Tgt Gavg: %d, Tgt Bavg: %d", c.lct_tgt[0], c.lct_tgt[1], c.lct_tgt[2]);
    printk("HCT Tgt Ravg: %d, Tgt Gavg: %d, Tgt Bavg: %d", c.hct_tgt[0], c.hct_tgt[1], c.hct_tgt[2]);
    printk("LCT Ref Ravg: %d, Ref Gavg: %d, Ref Bavg: %d", c.lct_ref[0], c.lct_ref[1], c.lct_ref[2]);
    printk("HCT Ref Ravg: %d, Ref Gavg: %d, Ref Bavg: %d", c.hct_ref[0], c.hct_ref[1], c.hct_ref[2]);
  } else {
    printk("VXP_detect_wb Fail!");
    rc = -1;
  }
  (void)post_block(IMGR_AAA_ENABLES, 0, saved, sizeof saved, false);
  return rc;
}

// The file goes whole into the raw load area: a file that cannot be
// measured or opened, or one larger than the area, is refused before
// anything is sent.
int img_raw_reprocess(const uint8_t *req)
{
  if (req == nullptr)
    return -1;
  const char *path = reinterpret_cast<const char *>(req + IMG_RAW_REQ_PATH);
  ff_stat_t st{};
  int rc = ff_fstat(path, &st);
  printk("fstat %s", path);
  if (rc != 0) {
    printk("ERR: img_raw_reprocess: no such file %s", path);
    return -1;
  }
  printk("file size: %d bytes", int(st.size_lo));
  if (st.size_hi != 0 || st.size_lo > IMG_RAW_LOAD_SIZE) {
    printk("ERR: img_raw_reprocess: %u bytes do not fit the raw load area of %u", unsigned(st.size_lo),
           unsigned(IMG_RAW_LOAD_SIZE));
    return -1;
  }
  ff_file_t *f = ff_fopen(path, "r");
  if (f == nullptr) {
    printk("fopen failed (%d)", -1);
    return -1;
  }
  printk("fopen '%s' for reading", path);
  if (raw_area == nullptr && iav_buf_alloc(&raw_area, &raw_area_raw, IMG_RAW_LOAD_SIZE) != 0) {
    printk("ERR: img_raw_reprocess: no raw load area");
    raw_area = nullptr;
    (void)ff_fclose(f);
    return -1;
  }
  uint32_t got = ff_fread(raw_area, 1, st.size_lo, f);
  (void)ff_fclose(f);
  if (got != st.size_lo) {
    printk("ERR: img_raw_reprocess: read %u of %u bytes", unsigned(got), unsigned(st.size_lo));
    return -1;
  }
  img_raw_window_t window;
  memcpy(&window, req, sizeof window);
  window.addr = window.addr2 = uint32_t(reinterpret_cast<uintptr_t>(raw_area));
  if (window.width == 0 || window.height == 0) {
    // The sensor's still readout, as the still raw dump writes it.
    img_vin_size_t sz{};
    (void)img_get_vin_size(&sz);
    window.width = sz.size[1][0];
    window.height = sz.size[1][1];
  }
  if (window.pitch == 0)
    window.pitch = ((uint32_t(window.width) + 15u) & ~15u) * 2u;
  if (post_block(IMGR_WINDOW, 0, &window, sizeof window, false) != 0)
    return -1;
  (void)dly_tsk(1000);
  (void)post_block(IMGR_WB_GAIN, 1, req + 20, 6, true);
  (void)post_block(IMGR_RGB_TO_RGB, 4, req + 26, 18, true);
  (void)post_block(IMGR_IMG_GAMMA, img_config.mode, req + 90, 1540, true);
  (void)post_block(IMGR_RGB_TO_YUV, 4, req + 44, 24, true);
  (void)post_block(IMGR_CFA_NOISE_FILTER, 0, req + 68, 10, false);
  (void)post_block(IMGR_LUMA_SHARPNESS, 0, req + 78, 11, false);
  img_param.still_variant = req[89];
  uint32_t stills = img_raw_still_count();
  (void)mw_rec_transit(4, 0x30020002u);
  (void)dly_tsk(1000);
  // The recorder's transit may reach the still after the first wait: the
  // still's start is waited for before its return to preview, each within
  // 10 s.
  int i = 0;
  while (i++ < 1000 && img_raw_still_count() == stills)
    (void)dly_tsk(10);
  for (i = 0; i < 1000 && img_config.next_mode != IMG_MODE_PREVIEW; i++)
    (void)dly_tsk(10);
  return 0;
}

}  // extern "C"
