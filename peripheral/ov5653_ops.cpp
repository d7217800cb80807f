// The OV5653 driver's query and control operations (see the header).
#include "peripheral/ov5653_ops.h"

#include <math.h>
#include <string.h>

#include "chip/ov5653.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"

namespace {

// Shared driver state, read and updated by the operations below. Shutter and gain getters copy its
// fields, while exposure_op, eis_op and binning_op pass their work to the setters of the driver
// and the status record. The shutter table feeds display_code, whose packed code calc_line_time
// turns into a fraction for get_timing_info. Zoom queries depend on update_mode_info having stored
// the step, and they pick the table by the mode current at the call.
ov5653_state_t &s = ov5653_state;

// Pixel clocks of the modes that differ from the common one.
constexpr uint32_t PCLK_MODE0 = 95885776, PCLK_MODE18 = 96000000;

uint32_t pixel_clock(uint32_t mode)
{
  return mode == 0 ? PCLK_MODE0 : mode == 18 ? PCLK_MODE18 : OV5653_PCLK_HZ;
}

// The capability record: 2048 positions, 128 steps an EV, 8 s (0x4050) and
// the shortest code, the steps of 1/8 s, then 1/120, 1/100, 1/60, 1/50,
// 1/30, 1/25, 1/15 s and the black-level sweep's value.
constexpr ov5653_agc_info_t AGC_INFO = {
    {2048, 128, 0x4050, 0x9fd3, 8, 1268, 1234, 1140, 1106, 1012, 978, 884, 512}};

// This board has no flash-synchronised shutter values and no trigger
// function: every entry is invalid and the trigger selector names none.
constexpr ov5653_shutter_param_t SHUTTER_PARAM[OV5653_SHUTTER_PARAMS] = {};
// The frame interrupt is the video input's own, on its rising edge.
constexpr uint8_t SNAPSHOT[OV5653_SNAPSHOT_BYTES] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, IRQ_TYPE_EDGE_RISING};
// The two selector values that ov5653_trigger accepts in byte 1 of SNAPSHOT.
constexpr uint8_t TRIGGER_A = 9, TRIGGER_B = 10;

// The two device-description pointers the video-input set-up picks from.
uint8_t af_index;
// The zoom table the last mode dispatch selected.
const ov5653_zoom_table_t *selected_table;

// Any selector but 1 follows the current mode, so the answer changes after a mode switch; the
// result is null when that mode has no table.
const ov5653_zoom_table_t *table_of(uint32_t selector)
{
  return ov5653_zoom_table(selector == 1 ? OV5653_STILL_MODE : s.cur_mode);
}

// Display codes: whole seconds and above in tenths (bit 14), shorter
// times as 1/x, in tenths of x (bits 15 and 14) while x is below 10.
uint16_t code_of(double t)
{
  // 8 s gives 80 tenths, so the code is 0x4050.
  if (t >= 1.0)
    return uint16_t(0x4000 | uint32_t(lround(t * 10.0)));
  double d = 1.0 / t;
  // The test uses the unrounded denominator, so 9.96 still takes this branch and becomes 100
  // tenths; ov5653_calc_line_time reduces that to 1/10.
  if (d < 10.0)
    return uint16_t(0xc000 | uint32_t(lround(d * 10.0)));
  // The mask keeps the denominator out of the two flag bits: 1/60 s gives 0x803c.
  return uint16_t(0x8000 | (uint32_t(lround(d)) & 0x3fff));
}

// x' of a tenths denominator: the values between the common stops snap to
// them.
uint32_t snapped(uint32_t x)
{
  // Bounds are inclusive, and a value outside every range passes unchanged: 77 becomes 80, 25
  // stays 25.
  static constexpr uint16_t RANGES[][3] = {
      {61, 99, 80}, {131, 169, 150}, {181, 219, 200}, {281, 319, 300}, {581, 619, 600}};
  for (const auto &r : RANGES)
    if (x >= r[0] && x <= r[1])
      return r[2];
  return x;
}

}  // namespace

extern "C" {

int ov5653_display_code(uint32_t index, uint16_t *code, int16_t *apex)
{
  uint32_t e = 0;
  if (ov5653_get_table_entry(index, &e) != 0)
    return -1;
  // Table entries count 1/512 microsecond, so 8 s is 4,096,000,000, which still fits in 32 bits.
  double t = double(e) / 512.0 / 1e6;
  if (code)
    *code = code_of(t);
  // For 1/60 s, log2 is about -5.907, stored as -5907. Either output pointer may be null.
  if (apex)
    *apex = int16_t(lround(log2(t) * 1000.0));
  return 0;
}

int ov5653_calc_line_time(uint32_t index, uint32_t *num, uint32_t *den)
{
  uint16_t code = 0;
  if (ov5653_display_code(index, &code, nullptr) != 0)
    return -1;
  uint32_t x = code & 0x3fffu, n = 1, d = 1;
  bool inv = code & 0x8000u, tenths = code & 0x4000u;
  if (inv && !tenths) {
    d = x;
  } else if (inv && x % 10 == 0) {
    // Whole denominators are reduced first and so bypass the snapping: 70 tenths stays 1/7.
    d = x / 10;
  } else if (inv) {
    // The denominator is in tenths, so the numerator is scaled by 10 as well: 25 gives 10/25 s,
    // and 77 snaps to 10/80 s.
    n = 10;
    d = snapped(x);
  } else if (!tenths) {
    n = x;
  } else if (x % 10 == 0) {
    n = x / 10;
  } else {
    // 1.5 s arrives as 15 tenths and leaves as 15/10.
    n = x;
    d = 10;
  }
  if (num)
    *num = n;
  if (den)
    *den = d;
  return 0;
}

int ov5653_get_timing_info(ov5653_timing_t *out)
{
  if (out == nullptr)
    return -1;
  *out = {};
  int16_t apex = 0;
  // With shutter index 0 the fraction stays 0/0 and the time value 0, so a caller must check
  // exp_den before dividing.
  if (s.shutter_index != 0 && ov5653_calc_line_time(s.shutter_index, &out->exp_num, &out->exp_den) == 0)
    (void)ov5653_display_code(s.shutter_index, nullptr, &apex);
  out->tv_milli = -apex;
  out->tv_den = 1000;
  out->gain_q10 = s.gain_q10;
  out->mode = s.cur_mode;
  out->binning = s.binning;
  out->cur_fps = s.cur_fps;
  out->req_fps = s.req_fps;
  out->shutter_index = s.shutter_index;
  out->zoom_table = ov5653_zoom_table(s.cur_mode);
  return 0;
}

int ov5653_get_agc_info(ov5653_agc_info_t *out)
{
  if (out)
    *out = AGC_INFO;
  return 0;
}

int ov5653_get_agc(uint32_t *out)
{
  if (out)
    *out = s.gain_entry;
  return 0;
}

int ov5653_get_fine_gain(uint16_t *out)
{
  if (out)
    *out = s.gain_ev;
  return 0;
}

int ov5653_get_agc_db(uint32_t *out)
{
  if (out)
    *out = s.gain_db;
  return 0;
}

int ov5653_get_max_agc(uint32_t *out)
{
  // Hands out the current shutter index, not a gain limit.
  if (out)
    *out = s.shutter_index;
  return 0;
}

int ov5653_set_ev_index(uint32_t index, int32_t *out)
{
  // Only looks the entry up; the sensor's gain stays as it was.
  const ov5653_gain_t *g = ov5653_gain_entry(index);
  if (g == nullptr) {
    printk("Non-valid ev index.");
    return -1;
  }
  if (out)
    *out = g->ev_milli;
  return 0;
}

// Interval halving over the descending shutter table: an exact hit wins,
// else the nearer of the last two neighbours.
int ov5653_exposure_op(uint32_t group, uint32_t t)
{
  uint32_t lo = 0, hi = OV5653_SHUTTER_ENTRIES - 1, mid = 1024, v = 0;
  // The table descends, so an entry above t moves the lower index up. The loop ends with lo and hi
  // adjacent.
  while (hi - lo > 1) {
    (void)ov5653_get_table_entry(mid, &v);
    if (v == t)
      return ov5653_set_shutter(group, mid);
    if (v > t)
      lo = mid;
    else
      hi = mid;
    mid = (lo + hi) / 2;
  }
  uint32_t a = 0, b = 0;
  (void)ov5653_get_table_entry(lo, &a);
  (void)ov5653_get_table_entry(hi, &b);
  // For t between the neighbours the smaller distance wins, and a tie goes to lo, the longer
  // exposure: with 1000 and 900 around 960, 40 <= 60 picks lo.
  return ov5653_set_shutter(group, a - t <= t - b ? lo : hi);
}

int ov5653_mshutter_op(uint32_t mode)
{
  // An hts of 0, before any timing is recorded, counts as one clock.
  uint32_t hts = s.hts ? s.hts : 1;
  // Nanoseconds per pixel clock times clocks per line, truncated: at 96 MHz an hts of 2500 gives
  // 26041 ns.
  s.line_time_ns = uint32_t(1e9 / double(pixel_clock(mode)) * double(hts));
  return int(s.line_time_ns);
}

int ov5653_get_flag(uint32_t selector)
{
  const ov5653_zoom_table_t *t = table_of(selector);
  if (t == nullptr)
    return 0;
  uint32_t step = s.zoom_step <= t->last_step ? s.zoom_step : t->last_step;
  // This query also overwrites the recorded binning, even when selector 1 read the still table
  // instead of the current mode's. Without a table, the function returns 0 earlier and leaves the
  // record alone.
  s.binning = t->step[step][OV5653_ZREC_BINNING];
  return s.binning;
}

int ov5653_af_op(const uint8_t *rec)
{
  // Reads byte 4, so a non-null record needs at least five bytes; null selects 0.
  af_index = rec != nullptr && rec[4] == 1 ? 1 : 0;
  return 0;
}

int ov5653_binning_op(void)
{
  (void)ov5653_set_shutter(0, s.shutter_index);
  // The shutter goes first and its result is dropped; the caller sees only whether the gain was
  // accepted.
  return ov5653_set_agc_index(s.gain_entry);
}

int ov5653_get_shutter_param(uint32_t i, ov5653_shutter_param_t *out)
{
  if (i >= OV5653_SHUTTER_PARAMS || out == nullptr)
    return -1;
  *out = SHUTTER_PARAM[i];
  return 0;
}

int ov5653_get_snapshot_param(uint8_t *out)
{
  if (out)
    memcpy(out, SNAPSHOT, sizeof SNAPSHOT);
  return 0;
}

int ov5653_eis_op(uint16_t width, uint16_t height)
{
  uint8_t m = s.cur_mode;
  if ((m >= 12 && m <= 15) || m == 17) {
    printk("Sensor is set at wrong mode");
    return -1;
  }
  return ov5653_status_set_output(m, width, height);
}

int ov5653_set_trigger_pin(uint32_t on)
{
  // Other values leave the pin's mode untouched, yet still answer 0.
  if (on > 1)
    return 0;
  return gpio_config(OV5653_TRIGGER_GPIO, on ? GPIO_MODE_OUTPUT : GPIO_MODE_FUNC);
}

int ov5653_trigger_enable(uint32_t on)
{
  if (on == 0)
    gpio_clr(OV5653_TRIGGER_GPIO);
  else if (on == 1)
    gpio_set(OV5653_TRIGGER_GPIO);
  else
    printk("== enable is not correct");
  return 0;
}

int ov5653_trigger(const void *)
{
  // Byte 1 of SNAPSHOT is 0 on this board, so the call prints the message and returns -1.
  uint8_t fn = SNAPSHOT[OV5653_SNAP_TRIGGER_FN];
  if (fn != TRIGGER_A && fn != TRIGGER_B) {
    printk("== trigger is not correct");
    return -1;
  }
  return 0;
}

int ov5653_mode_dispatch(uint32_t mode, uint32_t selector)
{
  bool still = mode == OV5653_STILL_MODE || mode == OV5653_STILL_MODE + 1;
  // Selectors matter only for the still modes. A refused call keeps the table selected earlier.
  if (still && selector != 1 && selector != 3)
    return -1;
  const ov5653_zoom_table_t *t = ov5653_zoom_table(mode);
  if (t == nullptr)
    return -1;
  selected_table = t;
  return 0;
}

const ov5653_zoom_table_t *ov5653_selected_table(void) { return selected_table; }

int ov5653_update_mode_info(uint32_t step, uint32_t flag)
{
  // Stored without a range check; get_flag and get_skip_bin clamp it to the last step of the table
  // they read.
  s.zoom_step = uint16_t(step);
  s.zoom_flag = uint8_t(flag);
  // Every mode with a table is updated, not just the current one; modes without a table keep their
  // windows.
  for (uint32_t m = 0; m < OV5653_MODES; m++) {
    const ov5653_zoom_table_t *t = ov5653_zoom_table(m);
    if (t == nullptr)
      continue;
    const uint8_t *r = t->step[step <= t->last_step ? step : t->last_step];
    // Fields such as the crop start at odd offsets, so each value is assembled from two bytes, low
    // first: 0x20, 0x0a gives 2592.
    auto u16 = [r](int at) { return uint16_t(r[at] | r[at + 1] << 8); };
    (void)ov5653_status_set_window(m, u16(OV5653_ZREC_CROP_W), u16(OV5653_ZREC_CROP_H),
                                   u16(OV5653_ZREC_CROP_X), u16(OV5653_ZREC_CROP_Y));
  }
  return 0;
}

int ov5653_get_skip_bin(uint8_t *binning, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h)
{
  const ov5653_zoom_table_t *t = ov5653_zoom_table(s.cur_mode);
  if (t == nullptr)
    return -1;
  // Same clamping as ov5653_get_flag, but the recorded binning is not changed. Each output may be
  // null, and on -1 none is written.
  const uint8_t *r = t->step[s.zoom_step <= t->last_step ? s.zoom_step : t->last_step];
  auto u16 = [r](int at) { return uint16_t(r[at] | r[at + 1] << 8); };
  if (binning)
    *binning = r[OV5653_ZREC_BINNING];
  if (x)
    *x = u16(OV5653_ZREC_CROP_X);
  if (y)
    *y = u16(OV5653_ZREC_CROP_Y);
  if (w)
    *w = u16(OV5653_ZREC_CROP_W);
  if (h)
    *h = u16(OV5653_ZREC_CROP_H);
  return 0;
}

int cmos_set_sensor_trig(uint32_t)
{
  printk("cmos_set_sensor_trig---- Function not supported ----");
  return -1;
}

int ov5653_unsupported_op(void)
{
  printk("Function not supported");
  return 0;
}

}  // extern "C"
