// The measuring procedures of the calibration sites that this board runs
// besides the lens's: each checks its parameters before it measures.
#include "mw/img/calib_proc.h"

#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/img/img_dsp.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/img/gyro_cal.h"
#include "mw/img/aaa_adj.h"
#include "mw/img/img_black.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_mgr.h"
#include "mw/mw.h"
#include "mw/img/img_sensor_proc.h"
#include "mw/img/img_vignette.h"
#include "mw/img/lens_cal.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"

namespace {

void fail(calib_result_t *r, uint8_t code, int n, int32_t v0 = 0, int32_t v1 = 0)
{
  r->code = code;
  r->count = uint8_t(n);
  r->value[0] = v0;
  r->value[1] = v1;
}

uint32_t addr_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// The site's data area, or nullptr (code 2) without parameters or area.
uint8_t *area_for(uint32_t site, const int16_t *p, calib_result_t *r)
{
  uint8_t *a = calib_site_area(site);
  if (p == nullptr || a == nullptr) {
    fail(r, CALIB_ERR_PARAMS, 0);
    return nullptr;
  }
  return a;
}

}  // namespace

extern "C" {

int cal_not_supported(const int16_t *, calib_result_t *r)
{
  fail(r, CALIB_ERR_NOT_SUPPORTED, 0);
  return -1;
}

int cal_gyro(const int16_t *p, calib_result_t *r)
{
  constexpr uint32_t SITE = 2;
  constexpr uint8_t SENSE_DONE = 0x02, LEVELS_DONE = 0x04, X_DONE = 0x08, Y_DONE = 0x10;
  uint8_t *area = area_for(SITE, p, r);
  if (area == nullptr)
    return -1;
  area[GYRO_CAL_DURATION] = uint8_t(p[2]);
  area[GYRO_CAL_FREQ] = uint8_t(p[3]);
  area[GYRO_CAL_AMP] = uint8_t(p[4]);
  uint8_t cfg[12];
  img_eis_get_config(cfg);
  if (cfg[1] == 0) {
    fail(r, CALIB_ERR_NO_GYRO, 0);
    return -1;
  }
  int mode = p[0];
  if (mode == GYRO_CAL_REST && !(r->status & SENSE_DONE)) {
    printk("Gyro shake calibration isn't done!!!");
    fail(r, CALIB_ERR_NORMAL, 0);
    return -1;
  }
  calib_desc_t d = {uint16_t(GYRO_CAL_AREA), addr_of(area)};
  int rc = gyro_cal(mode, &d);
  auto word = [&](int at) {
    int32_t w;
    memcpy(&w, area + at, sizeof w);
    return w;
  };
  const char *ok = rc == 0 ? "[OK]" : "[NG]";
  r->code = rc == 0 ? CALIB_OK : CALIB_ERR_NORMAL;
  if (mode == GYRO_CAL_REST) {
    r->count = 4;
    for (int i = 0; i < 4; i++)
      r->value[i] = word(4 + 4 * i);
    printk("%sGyro Calibration: Mean_X:%d, Mean_Y:%d, Std_X:%d, Std_Y:%d", ok, int(r->value[0]),
           int(r->value[1]), int(r->value[2]), int(r->value[3]));
    if (rc == 0)
      r->status |= LEVELS_DONE;
  } else if (mode == GYRO_CAL_SHAKER && p[1] == 0) {
    r->count = 2;
    r->value[0] = word(20), r->value[1] = word(24);
    printk("%sGyro Calibration: Sense_X:%d, Sense_Y:%d", ok, int(r->value[0]), int(r->value[1]));
    if (rc == 0)
      r->status |= SENSE_DONE;
  } else if (mode == GYRO_CAL_SHAKER) {
    bool x = area[GYRO_CAL_AXIS] == 0;
    r->count = 1;
    r->value[0] = word(x ? 20 : 24);
    printk(x ? "%sGyro Calibration: Sense_X:%d" : "%sGyro Calibration: Sense_Y:%d", ok, int(r->value[0]));
    if (rc == 0)
      r->status |= x ? X_DONE : Y_DONE;
    if ((r->status & (X_DONE | Y_DONE)) == (X_DONE | Y_DONE))
      r->status |= SENSE_DONE;
  } else {
    r->count = 0;
  }
  if ((r->status & (SENSE_DONE | LEVELS_DONE)) == (SENSE_DONE | LEVELS_DONE))
    r->status |= 0x01;
  return rc == 0 ? 0 : -1;
}

int cal_iris(const int16_t *p, calib_result_t *r)
{
  uint8_t *area = area_for(1, p, r);  // the iris uses the af area's first words
  if (area == nullptr)
    return -1;
  uint16_t v[2] = {uint16_t(p[0]), uint16_t(p[1])};
  memcpy(area, v, sizeof v);
  calib_desc_t d = {uint16_t(calib_sites[1].size), addr_of(area)};
  if (lens_cal_dispatch(2, &d) == 0) {
    r->status = 1;
    fail(r, CALIB_OK, 0);
    return 0;
  }
  fail(r, CALIB_ERR_NOT_SUPPORTED, 0);
  return -1;
}

int cal_mshutter(const int16_t *p, calib_result_t *r)
{
  uint8_t *area = area_for(3, p, r);
  if (area == nullptr)
    return -1;
  uint16_t v[2] = {uint16_t(p[0]), uint16_t(p[1])};
  memcpy(area, v, sizeof v);
  area[4] = uint8_t(p[2]);
  calib_desc_t d = {uint16_t(calib_sites[3].size), addr_of(area)};
  int rc = lens_cal_dispatch(3, &d);
  auto word = [&](int at) {
    int32_t w;
    memcpy(&w, area + at, sizeof w);
    return w;
  };
  if (rc == 0) {
    r->status = 1;
    uint16_t delay;
    memcpy(&delay, area + 4, sizeof delay);
    fail(r, CALIB_OK, 1, delay);
    return 0;
  }
  if (rc == -2 || rc == -3)
    fail(r, rc == -2 ? CALIB_ERR_MSHUTTER_DELAY : CALIB_ERR_MSHUTTER_LIGHT, 2, word(4), word(8));
  else
    fail(r, CALIB_ERR_NOT_SUPPORTED, 0);
  return -1;
}

int cal_wb(const int16_t *p, calib_result_t *r)
{
  uint8_t *area = area_for(8, p, r);
  if (area == nullptr)
    return -1;
  uint8_t kind = p[0] == 1 || p[0] == 2 ? uint8_t(p[0]) : 0;
  // The measurement request: kind, measured R, G, B (out), references R,
  // G (1.0), B.
  uint8_t req[13] = {kind};
  auto put = [&](int at, int v) {
    req[at] = uint8_t(v);
    req[at + 1] = uint8_t(v >> 8);
  };
  put(7, p[1]);
  put(9, 1024);
  put(11, p[2]);
  // The measurement under the light's mains frequency: the parameter
  // table's first byte (2 for 50 Hz, else 1) until the end.
  uint8_t table[24] = {}, light[24];
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD859, mw_cmd_arg(table), 0);
  memcpy(light, table, sizeof light);
  light[0] = p[5] == 50 ? 2 : 1;
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD858, mw_cmd_arg(light), 0);
  img_wb_cal_t saved = img_wb_cal;
  (void)dly_tsk(1000);
  int rc = img_wb_calibrate(req);
  (void)dly_tsk(1000);
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD858, mw_cmd_arg(table), 0);
  int R = req[1] | req[2] << 8, B = req[5] | req[6] << 8;
  const char *t = kind == 1 ? "LCT" : "HCT";
  r->count = 3;
  r->value[0] = kind, r->value[1] = R, r->value[2] = B;
  if (rc != 0) {
    img_wb_cal = saved;
    printk("[NG]WB Calibration: measurement failed");
    r->code = CALIB_ERR_NORMAL;
    return -1;
  }
  if (kind == 0) {
    printk("[OK]WB Calibration: (Test)RGain/BGain:%d/%d", R, B);
    r->code = CALIB_OK;
    return 0;
  }
  int dr = R - p[1], db = B - p[2];
  if ((dr < 0 ? -dr : dr) > p[3] || (db < 0 ? -db : db) > p[4]) {
    img_wb_cal = saved;
    printk("[NG]WB Calibration: (%s)RGain/BGain:%d/%d", t, R, B);
    r->code = CALIB_ERR_WB;
    return -1;
  }
  memcpy(area, &img_wb_cal, sizeof img_wb_cal);
  if (r->status != 1)
    r->status = uint8_t(r->status | (kind == 1 ? 0x04 : 0x02));
  if (r->status == 6)
    r->status = 1;  // both colour temperatures calibrated
  printk("[OK]WB Calibration: (%s)RGain/BGain:%d/%d", t, R, B);
  r->code = CALIB_OK;
  return 0;
}

namespace {

// Loads a column when the sensor runs and reads another.
void set_pass_readout(uint8_t column)
{
  if (column == 0 || !ov5653_state.powered || ov5653_state.column == column)
    return;
  if (ov5653_load_column(column) != 0)
    printk("[CAL]badpixel: the sensor did not take readout column %d", int(column));
}

// The sensor reads the pass's readout class: a column of another class
// gives way to the one that reads the class's frame.
void set_pass_class(uint8_t cls)
{
  ov5653_skip_bin_t d{};
  if (ov5653_column_binning(ov5653_state.column) != int(cls) && ov5653_set_skip_bin_table(cls, &d) == 0 &&
      d.valid)
    set_pass_readout(uint8_t(d.column));
}

}  // namespace

int cal_bad_pixel(const int16_t *p, calib_result_t *r)
{
  if (p == nullptr) {
    fail(r, CALIB_ERR_PARAMS, 0);
    return -1;
  }
  int mode = p[0];
  bool ok = mode == 0 || mode == 1 || mode == 2 || mode == 8 || mode == 9;
  ok = ok && p[1] >= 0 && p[1] <= (mode == 8 ? 50 : 1000) && p[2] >= 0 && p[2] <= 1000;
  ok = ok && uint8_t(p[3]) <= 100 && (p[4] == 0 || p[4] == 1) && p[5] >= 1 && p[5] <= 30;
  if (!ok) {
    printk("[NG]Invalid Parameter");
    fail(r, CALIB_ERR_PARAMS, 0);
    return -1;
  }
  ov5653_status_t st{};
  uint32_t fw = 0, fh = 0;
  if (ov5653_get_status(&st) != 0 || img_bpc_class_frame(0, &fw, &fh) != 0) {
    printk("[NG]Unsupported Sensor");
    fail(r, CALIB_ERR_NOT_SUPPORTED, 0);
    return -1;
  }
  (void)dly_tsk(100);
  bpc_detect_param_t d{};
  d.frames = uint8_t(p[5]);
  d.accumulate = uint8_t(p[4]);
  d.gain_db = uint8_t(p[3]);
  d.save = p[6] > 1 ? 1 : uint8_t(p[6] < 0 ? 0 : p[6]);
  d.variant = mode == 8 ? 1 : mode == 9 ? 0 : uint8_t(mode);
  if (mode == 9) {
    d.bw = uint16_t(p[7]);
    d.bh = uint16_t(p[8] < 24 ? 24 : p[8]);
  }
  // The passes: video with 1x, 2x and 4x binning (readout classes 0, 1 and
  // 2), then the still (class 0 again: its gray defects join the 1x video
  // ones in the one map of the full readout). A class the sensor does not
  // describe has no readout to detect on and its pass is left out.
  struct pass {
    const char *name;
    uint8_t cls, dark_code, bright_code;  // 0: no such detection
    bool still;
  };
  static const pass PASSES[] = {
      {"1xbin", 0, CALIB_ERR_DARK_1X, CALIB_ERR_BRIGHT_1X, false},
      {"2xbin", 1, CALIB_ERR_DARK_1X + 1, CALIB_ERR_BRIGHT_1X + 1, false},
      {"4xbin", 2, CALIB_ERR_DARK_1X + 2, CALIB_ERR_BRIGHT_1X + 2, false},
      {"still", 0, 0, 0, true},
  };
  bool cleared[IMG_BPC_CLASSES] = {};
  int total[IMG_BPC_CLASSES] = {}, rc = 0, n;
  int found = 0;  // pixels of all passes
  uint8_t own_column = ov5653_state.column;
  for (const pass &ps : PASSES) {
    if (rc != 0)
      break;
    uint32_t w = 0, h = 0, pitch = 0;
    if (img_bpc_class_frame(ps.cls, &w, &h) != 0) {
      printk("[CAL]badpixel %s pass: the sensor has no such readout", ps.name);
      continue;
    }
    set_pass_class(ps.cls);
    uint8_t *mask = img_bpc_class_mask(ps.cls, nullptr, &h, &pitch);
    if (mask == nullptr) {
      rc = -1;
      break;
    }
    if (!cleared[ps.cls]) {
      memset(mask, 0, pitch * h);
      cleared[ps.cls] = true;
    }
    img_bpc_mark_dirty();
    // The limit of a map: the set bits its stored page can hold besides
    // the runs of an all-clear mask.
    const bpc_page_entry_t &e = img_bpc_store.page[ps.cls];
    int limit = int(e.capacity) - int(e.bits / 255) - 1;
    limit = limit < 0 ? 0 : limit;
    // One detection into the class's mask: the pixels it added, or -1.
    auto detect = [&](uint8_t method, uint16_t t1, uint16_t t2) {
      d.method = method;
      d.t1 = t1;
      d.t2 = t2;
      int c = img_bpc_detect(ps.cls, &d);
      if (c < 0)
        return -1;
      int added = c - total[ps.cls];
      total[ps.cls] = c;
      found += added;
      return added;
    };
    if (!ps.still) {
      // Dark-frame defects, then those of the lit frame at the exposure the
      // AE holds.
      if ((n = detect(0, uint16_t(p[1]), 0)) < 0) {
        rc = -1;
      } else if (n > limit) {
        printk("[NG]Bad Pixel Calibration: (%s)# of dark pixel/Thd: %d/%d", ps.name, n, limit);
        fail(r, ps.dark_code, 0);
        rc = -2;
      }
      if (rc == 0) {
        (void)dly_tsk(1000);
        printk("AE shutter index:%d agc index:%d", int(img_config.ae[0].shutter_index),
               int(img_config.ae[0].agc_index));
        if ((n = detect(1, 0, uint16_t(p[2]))) < 0) {
          rc = -1;
        } else if (n > limit) {
          printk("[NG]Bad Pixel Calibration: (%s)# of bright pixel/Thd: %d/%d", ps.name, n, limit);
          fail(r, ps.bright_code, 0);
          rc = -2;
        }
      }
    } else if ((n = detect(2, uint16_t(p[1]), uint16_t(p[2]))) < 0) {
      // The still pass: the gray defects (both bounds) of the full readout.
      rc = -1;
    } else if (n > limit) {
      printk("[NG]Bad Pixel Calibration: (still)# of gray pixel/Thd: %d/%d", n, limit);
      fail(r, CALIB_ERR_GRAY_STILL, 0);
      rc = -2;
    }
    if (rc == 0 &&
        mw_sensor_img_cmd(MW_IMG_SENSOR_SAVE_BAD_PIXEL, ps.still ? IMG_MODE_STILL : IMG_MODE_VIDEO, 0) != 0)
      rc = -3;
    img_bpc_clear_dirty();
  }
  img_bpc_clear_dirty();
  set_pass_readout(own_column);  // the binning set of before
  if (rc == -3) {
    printk("[NG]Bad Pixel Map Compression Failure");
    fail(r, CALIB_ERR_BPC_COMPRESS, 0);
  } else if (rc == -1) {
    printk("[NG]Unknown Error");
    fail(r, CALIB_ERR_NORMAL, 0);
  }
  if (rc != 0)
    return -1;
  // The stored map in force.
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_LOAD_BAD_PIXEL_MAP, IMG_MODE_STILL, 0);
  r->status = 1;
  fail(r, CALIB_OK, 1, found);
  return 0;
}

// The fixed lens's focus value: the mean focus value of the AF tiles in
// the report (0 without tiles), shown once a second while the operator
// turns the lens, until the camera is switched off. The pipeline gathers
// AF statistics only for a lens with auto focus: this procedure sets the
// AF tiles up over the capture window for the fixed lens.
int cal_fixed_lens(const int16_t *, calib_result_t *r)
{
  const uint8_t off[8] = {};
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(off), 0);
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD852, 1, 0);
  if (img_aaa_default_af_tiles() != 0 || img_dsp_enable_aaa_stat(1, 1, 1) != 0)
    printk("ERR: cal_fixed_lens: no AF statistics");
  r->code = CALIB_OK;
  r->count = 0;
  for (;;) {
    img_af_stat_t st{};
    uint32_t sum = 0, n = 0;
    if (mw_sensor_img_cmd(MW_IMG_SENSOR_CMD87D, mw_cmd_arg(&st), 0) == 0) {
      n = st.tiles < IMG_AF_STAT_TILES ? st.tiles : IMG_AF_STAT_TILES;
      for (uint32_t t = 0; t < n; t++)
        sum += st.fv2[t];
    }
    char text[40];
    snprintf(text, sizeof text, "Fixed lens value: %d", int(n ? sum / n : 0));
    calib_show_status(0, text);
    (void)dly_tsk(1000);
  }
}

int cal_vignette(const int16_t *p, calib_result_t *r)
{
  uint8_t *area = area_for(6, p, r);
  if (area == nullptr)
    return -1;
  int steps = uint8_t(p[5]);
  if (steps > CAL_VIG_STEPS_MAX) {
    printk("NG: NUM_CAL_STEPS(%d) exceed limit(%d)!!!", steps, CAL_VIG_STEPS_MAX);
    fail(r, CALIB_ERR_PARAMS, 2, steps, CAL_VIG_STEPS_MAX);
    return -1;
  }
  for (int i = 1; i < steps; i++) {
    if (p[6 + i] < p[6 + i - 1]) {
      printk("NG: VIGNETTE CAL STEP MUST BE INCREASING");
      fail(r, CALIB_ERR_ZOOM_STEPS, 0);
      return -1;
    }
  }
  printk("[VIG_CAL PARAM] ae_target: %d", p[0]);
  printk("[VIG_CAL PARAM] threshold: %d", p[1]);
  printk("[VIG_CAL PARAM] lookup_shift: %d", uint8_t(p[2]));
  printk("[VIG_CAL PARAM] save_file_flag: %d", uint8_t(p[3]));
  printk("[VIG_CAL PARAM] compensate_ratio: %d", p[4]);
  printk("[VIG_CAL PARAM] num_cal_steps: %d", steps);
  for (int i = 0; i < steps; i++)
    printk("[VIG_CAL PARAM] ozoom_step[%d]: %d", i, p[6 + i]);
  // The measurement with the exposure held where the AE left it.
  uint8_t flags[8];
  memcpy(flags, img_param.aaa_flags, sizeof flags);
  (void)dly_tsk(1000);
  printk("AE shutter index:%d agc index:%d", int(img_config.ae[0].shutter_index),
         int(img_config.ae[0].agc_index));
  area[0] = 0;  // enabled once every step is measured
  area[1] = uint8_t(steps);
  int rc = 0;
  for (int i = 0; i < steps && rc == 0; i++) {
    // A fixed lens has one optical zoom position: every step is taken
    // where the lens is.
    (void)dly_tsk(1000);
    vig_cal_req_t q{};
    q.source = 0;
    q.threshold = uint16_t(p[1]);
    q.lookup_shift = uint8_t(p[2]);
    q.save_flags = uint8_t(p[3]);
    q.compensate_ratio = uint16_t(p[4]);
    q.out_addr = addr_of(area + CAL_VIG_HEADER + uint32_t(i) * sizeof(vig_cal_out_t));
    if (vexa_img_cal_vignette(&q) != 0) {
      bool gain = q.threshold != 0 && q.max_ratio >= q.threshold;
      fail(r, uint8_t(gain ? int(CALIB_ERR_VIGNETTE_GAIN) : int(CALIB_ERR_NORMAL)), gain ? 2 : 0, i,
           q.max_ratio);
      rc = -1;
    }
  }
  memcpy(img_param.aaa_flags, flags, sizeof flags);
  if (rc != 0)
    return -1;
  area[0] = 1;
  r->status = 1;
  r->code = CALIB_OK;
  r->count = 0;
  return 0;
}

int cal_blc(const int16_t *p, calib_result_t *r)
{
  uint8_t *area = area_for(10, p, r);
  if (area == nullptr)
    return -1;
  int tol = p[0];
  // The sweep measures the sensor's input as the recorder previews it (the
  // display switch before it is the application's), once it has settled.
  (void)dly_tsk(3000);
  uint8_t flags[8];
  const uint8_t off[8] = {};
  img_get_aaa_enable_flags(flags);
  (void)dly_tsk(300);
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(off), 0);
  (void)dly_tsk(300);
  // The reference levels: the black level of each of the ten noise entries
  // of the video and the still adjustment tables.
  int16_t ref_video[AAA_ADJ_NOISE], ref_still[AAA_ADJ_NOISE];
  for (int k = 0; k < AAA_ADJ_NOISE; k++) {
    ref_video[k] = aaa_adj_table(IMG_MODE_VIDEO, 0)->noise[k].v10;
    ref_still[k] = aaa_adj_table(IMG_MODE_STILL, 0)->noise[k].v10;
  }
  int16_t m[IMG_BLC_LEVELS] = {};
  int rc = mw_sensor_img_cmd(MW_IMG_SENSOR_GET_AE_RAW_INFO, mw_cmd_arg(m), 0);
  char text[64] = "[OK]BLC Calibration";
  if (rc != 0) {
    snprintf(text, sizeof text, "[NG]BLC Calibration: no raw capture");
    fail(r, CALIB_ERR_NORMAL, 0);
  }
  for (int k = 0; rc == 0 && k < IMG_BLC_GAIN_STEPS; k++) {
    int dv = m[k] - ref_video[k], ds = m[IMG_BLC_STILL_AT + k] - ref_still[k];
    dv = dv < 0 ? -dv : dv;
    ds = ds < 0 ? -ds : ds;
    if (dv > tol || ds > tol) {
      bool video = dv > tol;
      snprintf(text, sizeof text,
               video ? "[NG]BLC Calibration: Video[%d] BLC-Diff - %d"
                     : "[NG]BLC Calibration: Still[%d] BLC-Diff - %d",
               k, video ? dv : ds);
      fail(r, CALIB_ERR_BLC, 2, k, video ? dv : ds);
      rc = -1;
    }
  }
  if (rc == 0) {
    // The gains the sweep does not reach take the nearest measured one.
    for (int k = 5; k <= 8; k++)
      m[k] = m[4];
    m[9] = m[0];
    for (int k = 15; k <= 17; k++)
      m[k] = m[14];
    m[18] = m[11];
    m[19] = m[10];
    for (int cm = 0; cm < AAA_ADJ_VIDEO_MODES; cm++)
      for (int k = 0; k < AAA_ADJ_NOISE; k++)
        aaa_adj_table(IMG_MODE_VIDEO, uint8_t(cm))->noise[k].v10 = m[k];
    for (int k = 0; k < AAA_ADJ_NOISE; k++)
      aaa_adj_table(IMG_MODE_STILL, 0)->noise[k].v10 = m[IMG_BLC_STILL_AT + k];
    memcpy(area, m, sizeof m);
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD84F, mw_cmd_arg(m), 0);
    r->status = 1;
    fail(r, CALIB_OK, 0);
  }
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(flags), 0);
  printk("video: %d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7],
         m[8], m[9]);
  printk("still: %d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d", m[10], m[11], m[12], m[13], m[14], m[15], m[16],
         m[17], m[18], m[19]);
  printk("%s", text);
  return rc;
}

}  // extern "C"
