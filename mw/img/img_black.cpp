// The black level of the video input and its calibration: the caller's
// offsets plus the calibrated ones into the four registers by the Bayer
// pattern, and the sweep of raw captures over five gains that measures it.
#include "mw/img/img_black.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/img/img_pipe.h"
#include "peripheral/ov5653.h"
#include "peripheral/vin.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int CAPTURE_TRIES = 20;  // raw capture requests, 100 ms apart

int16_t stored[4];      // the caller's offsets
img_blc_offsets_t cal;  // the calibrated offsets of both sets
// The levels the calibrated offsets are taken from: a measured level less
// each of these gives the offset of that Bayer position. The sensor's
// samples start at 0 in the dark on this board.
constexpr int16_t BASE[4] = {0, 0, 0, 0};

// Register order of the four values by the Bayer pattern (pattern 0 the
// reverse, 1 as given, 2 the halves swapped, 3 each pair swapped); each
// order is its own inverse. -1: no pattern.
int order(uint8_t bayer, int i)
{
  static const int ORDER[4][4] = {{3, 2, 1, 0}, {0, 1, 2, 3}, {2, 3, 0, 1}, {1, 0, 3, 2}};
  return bayer < 4 ? ORDER[bayer][i] : -1;
}

uint8_t bayer_of()
{
  ov5653_status_t s{};
  (void)ov5653_get_status(&s);
  return s.bayer;
}

// The registers hold 15-bit signed values.
uint16_t reg15(int32_t v)
{
  v = v < -16384 ? -16384 : v > 16383 ? 16383 : v;
  return uint16_t(v) & 0x7fffu;
}

}  // namespace

extern "C" {

int img_set_black_level(const int16_t *off4)
{
  if (off4 == nullptr)
    return -1;
  const int16_t *c = img_config.mode == IMG_MODE_STILL ? cal.still : cal.video;
  int32_t sum[4];
  for (int i = 0; i < 4; i++) {
    stored[i] = off4[i];
    sum[i] = int32_t(off4[i]) + c[i];
  }
  uint8_t bayer = bayer_of();
  uint16_t reg[4] = {};
  for (int i = 0; i < 4; i++)
    reg[i] = order(bayer, i) < 0 ? 0 : reg15(sum[order(bayer, i)]);
  return vin_set_regs_4c_58(reg[0], reg[1], reg[2], reg[3]) == 0 ? 0 : -1;
}

int img_get_black_level(int16_t *out4)
{
  if (out4 == nullptr)
    return -1;
  uint16_t reg[4] = {};
  (void)vin_read_regs_4c_58(&reg[0], &reg[1], &reg[2], &reg[3]);
  uint8_t bayer = bayer_of();
  for (int i = 0; i < 4; i++)
    out4[i] = order(bayer, i) < 0 ? 0 : int16_t(reg[order(bayer, i)]);
  return 0;
}

void img_get_black_level_stored(int16_t *out4)
{
  if (out4)
    memcpy(out4, stored, sizeof stored);
}

int img_set_black_level_cal(const int16_t *rec20)
{
  if (rec20 == nullptr)
    return -1;
  for (int i = 0; i < 4; i++) {
    cal.video[i] = int16_t(rec20[0] - BASE[i]);
    cal.still[i] = int16_t(rec20[IMG_BLC_STILL_AT] - BASE[i]);
  }
  (void)img_set_black_level(stored);
  return 0;
}

void img_get_black_level_offsets(img_blc_offsets_t *out)
{
  if (out)
    *out = cal;
}

void img_set_black_level_offsets(const img_blc_offsets_t *in)
{
  if (in)
    cal = *in;
}

void img_blc_centre_means(const uint16_t *raw, uint32_t w, uint32_t h, uint32_t pitch, uint32_t out4[4])
{
  uint32_t sum[4] = {}, n = 0;
  uint32_t row = pitch / 2;
  // Rows from h/4 to below 3 x (h/4), columns likewise, both in steps of 2.
  for (uint32_t y = h / 4; y + 1 < h && y < 3 * (h / 4); y += 2) {
    for (uint32_t x = w / 4; x + 1 < w && x < 3 * (w / 4); x += 2) {
      const uint16_t *p = raw + y * row + x;
      sum[0] += p[0] & 0xfffu;
      sum[1] += p[1] & 0xfffu;
      sum[2] += p[row] & 0xfffu;
      sum[3] += p[row + 1] & 0xfffu;
      n++;
    }
  }
  for (int i = 0; i < 4; i++)
    out4[i] = n ? (sum[i] + n / 2) / n : 0;
}

int16_t img_blc_level_of(const uint32_t means4[4])
{
  uint32_t top = 0;
  for (int i = 0; i < 4; i++)
    top = means4[i] > top ? means4[i] : top;
  return int16_t(-int32_t(top));
}

int img_blc_sweep(int16_t *rec20)
{
  if (rec20 == nullptr)
    return -1;
  img_blc_offsets_t saved = cal;
  cal = {};
  ov5653_agc_range_t range{};
  (void)ov5653_get_agc_range(&range);
  int rc = 0;
  for (int pass = 0; pass < 2 && rc == 0; pass++) {
    bool still = pass == 1;
    for (int k = 0; k < IMG_BLC_GAIN_STEPS && rc == 0; k++) {
      const int16_t zero[4] = {};
      (void)img_post_black_level(zero);
      // A manual exposure at 1/30 s (the shutter the sensor's gain
      // information gives the sweep) and the k-th gain step from the top
      // index down.
      img_ae_info_t e = img_config.ae[still ? 1 : 0];
      e.ev_index = 0;
      e.shutter_index = OV5653_SHUTTER_T30;
      int32_t agc = int32_t(range.max_index) - k * int32_t(range.step);
      e.agc_index = uint16_t(agc < 0 ? 0 : agc);
      e.iris_index = 0;
      e.dgain = 1024;
      e.iso = 100;
      e.flash = 0;
      printk("$$$");
      printk("$$$ updated_ae_info.agc_index: %d", int(e.agc_index));
      printk("$$$");
      img_config.ae[still ? 1 : 0] = e;
      (void)ov5653_set_shutter(0, e.shutter_index);
      (void)ov5653_set_agc_index(e.agc_index);
      img_config.dgain = 1024;
      uint32_t wb[3];
      img_last_wb_gain(wb);
      if (wb[0] && wb[1] && wb[2])
        (void)img_set_wb_gain(IMG_MODE_VIDEO, wb);
      (void)dly_tsk(500);
      img_vin_size_t vs{};
      (void)img_get_vin_size(&vs);
      printk("###");
      printk("### Raw Width:%d Raw Height:%d", int(vs.size[still ? 1 : 0][0]),
             int(vs.size[still ? 1 : 0][1]));
      printk("###");
      (void)dly_tsk(100);
      // The recorder's raw capture during preview gives the full readout
      // (the still's) on this board, for both passes; a request may be
      // refused while the recorder comes back from the last capture.
      img_raw_pic_t raw{};
      if (img_raw_take(IMG_RAW_FULL, CAPTURE_TRIES, &raw) != 0) {
        rc = -1;
        break;
      }
      uint32_t means[4];
      img_blc_centre_means(reinterpret_cast<const uint16_t *>(uintptr_t(raw.addr)), raw.width, raw.height,
                           raw.pitch, means);
      rec20[(still ? IMG_BLC_STILL_AT : 0) + k] = img_blc_level_of(means);
      img_raw_leave();
      (void)dly_tsk(100);
    }
  }
  cal = saved;
  return rc;
}

}  // extern "C"
