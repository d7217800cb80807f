// The OV5653's digital zoom tables: per sensor mode, steps from the mode's
// whole capture window (1x) to a quarter of its width (4x) in tenths,
// each step's crop centred in the window, and the device information that
// gives the image pipeline each video-input mode's table.
#include <string.h>

#include "base/byteorder.h"
#include "peripheral/ov5653.h"

namespace {

// Sensor mode of each video-input mode (-1: none on this sensor).
constexpr int8_t VIN_SENSOR_MODE[17] = {-1, 0, -1, 1, 2, 3, 4, -1, 5, 6, 7, 8, 9, 10, 11, -1, 18};

// Video-input mode of device information words 2 to 16; 0 for the two
// still tables (words 14 and 15), which take the still readouts.
constexpr uint8_t DEV_INFO_VIN[OV5653_DEV_INFO_WORDS] = {0, 0, 1,  3,  4,  5, 13, 11, 6,
                                                         8, 9, 10, 14, 12, 0, 0,  16};
constexpr uint8_t STILL_TABLE_MODE[2] = {OV5653_STILL_MODE, OV5653_STILL_MODE + 1};

ov5653_zoom_table_t tables[OV5653_MODES];
bool built[OV5653_MODES];
uint8_t bayer_pattern;  // 0 until the orientation sets one: pattern 1

// Even values keep the Bayer phase of the window.
uint16_t even(uint32_t v) { return uint16_t(v & ~1u); }

void build(uint32_t mode, const ov5653_mode_win_t &w)
{
  ov5653_zoom_table_t &t = tables[mode];
  memset(&t, 0, sizeof t);
  t.last_step = OV5653_ZOOM_LAST_STEP;
  t.min_step = 0;
  t.max_step = OV5653_ZOOM_LAST_STEP;
  for (uint32_t i = 0; i <= OV5653_ZOOM_LAST_STEP; i++) {
    uint32_t ratio = 1000 + OV5653_ZOOM_STEP_MILLI * i;
    uint16_t cw = even(uint32_t(w.out_w) * 1000 / ratio), ch = even(uint32_t(w.out_h) * 1000 / ratio);
    uint16_t cx = uint16_t(w.win_x + even((w.out_w - cw) / 2u)),
             cy = uint16_t(w.win_y + even((w.out_h - ch) / 2u));
    uint8_t *r = t.step[i];
    r[OV5653_ZREC_READOUT] = uint8_t(mode);
    put_le16(r + OV5653_ZREC_OUT_W, cw);
    put_le16(r + OV5653_ZREC_OUT_H, ch);
    put_le16(r + OV5653_ZREC_PIC_W, w.out_w);
    put_le16(r + OV5653_ZREC_PIC_H, w.out_h);
    r[OV5653_ZREC_BAYER] = bayer_pattern ? bayer_pattern : 1;
    put_le16(r + OV5653_ZREC_CROP_X, cx);
    put_le16(r + OV5653_ZREC_CROP_Y, cy);
    put_le16(r + OV5653_ZREC_CROP_W, cw);
    put_le16(r + OV5653_ZREC_CROP_H, ch);
    // Every step keeps the mode's readout: its column and that column's
    // readout class.
    int cls = ov5653_column_binning(w.column);
    r[OV5653_ZREC_BINNING] = uint8_t(cls < 0 ? 0 : cls);
    r[OV5653_ZREC_COLUMN] = w.column;
  }
  built[mode] = true;
}

}  // namespace

extern "C" {

int ov5653_sensor_mode_of_vin(uint32_t vin_mode) { return vin_mode < 17 ? VIN_SENSOR_MODE[vin_mode] : -1; }

const ov5653_zoom_table_t *ov5653_zoom_table(uint32_t sensor_mode)
{
  const ov5653_mode_win_t *w = ov5653_mode_win(sensor_mode);
  if (w == nullptr || !w->ready || w->out_w == 0 || w->out_h == 0)
    return nullptr;
  if (!built[sensor_mode])
    build(sensor_mode, *w);
  return &tables[sensor_mode];
}

void ov5653_set_zoom_bayer(uint8_t bayer)
{
  bayer_pattern = bayer;
  for (uint32_t m = 0; m < OV5653_MODES; m++)
    if (built[m])
      for (auto &step : tables[m].step)
        step[OV5653_ZREC_BAYER] = bayer;
}

int ov5653_get_dev_info(uint32_t *out)
{
  if (out == nullptr)
    return -1;
  memset(out, 0, OV5653_DEV_INFO_WORDS * sizeof *out);
  out[0] = OV5653_KIND;
  for (uint32_t i = 2; i < OV5653_DEV_INFO_WORDS; i++) {
    int mode = i == 14 || i == 15 ? STILL_TABLE_MODE[i - 14] : ov5653_sensor_mode_of_vin(DEV_INFO_VIN[i]);
    const ov5653_zoom_table_t *t = mode >= 0 ? ov5653_zoom_table(uint32_t(mode)) : nullptr;
    out[i] = uint32_t(reinterpret_cast<uintptr_t>(t));
  }
  return 0;
}

}  // extern "C"
