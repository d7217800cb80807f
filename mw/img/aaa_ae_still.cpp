// Still exposure: from the EV index the AE reached before a capture, the
// exposure of the shot on the line with the shorter shutter, then flash or
// the limit without flash, the flicker-free shutter, a fixed ISO, the still
// ranges and the dark-scene gain reduction; with bracketing one record per
// shot, each offset in gain from the first. Shutter positions and AGC
// indexes both grow toward less exposure (a shorter time, less gain).
#include "mw/img/aaa_still.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_tune.h"
#include "peripheral/ov5653.h"

aaa_still_set_t aaa_still_set;
aaa_still_result_t aaa_still_result;

namespace {

constexpr int EV_STEPS = AAA_RES;  // shutter steps per EV
constexpr int SNAP_EVS = 4;        // the flicker-free positions below 1/60 s

// The sensor's AGC step per EV (its gain range record).
int agc_per_ev()
{
  ov5653_agc_range_t r{};
  (void)ov5653_get_agc_range(&r);
  return r.step;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool fifty() { return ae_state.flicker_sel == 2; }
int t60() { return fifty() ? AAA_SHUTTER_T50 : OV5653_SHUTTER_T60; }
int t120() { return fifty() ? AAA_SHUTTER_T100 : AAA_SHUTTER_T120; }

// The still ranges: the one-shot pair for the exposure option 1 and the
// preflash phase, else the first.
struct ranges {
  int shutter_min, shutter_max, agc_min, agc_max, iris_min, iris_max;
};
ranges still_ranges(uint8_t phase)
{
  const uint16_t *l = aaa_tune.limits;
  bool second = aaa_still_set.exposure_option == 1 || phase == IMG_MODE_PREFLASH;
  return {second ? l[1] : l[0], l[2], second ? l[4] : l[3], l[5], l[6], l[8]};
}

// The exposure of the lines at ev: the line whose shutter is the shorter
// there (line 1 first), a line without an entry skipped.
void line_exposure(int ev, img_ae_info_t *e)
{
  const ae_line_t &a = ae_lines[1], &b = ae_lines[0];
  const ae_line_t &l = a.shutter[ev] && a.shutter[ev] >= b.shutter[ev] ? a : b;
  e->ev_index = int16_t(ev);
  e->shutter_index = l.shutter[ev];
  e->agc_index = l.agc[ev];
  e->iris_index = l.iris[ev];
  e->dgain = l.dgain[ev] ? l.dgain[ev] : 1024;
}

// The fixed-ISO setting with its AGC made the floor of the still AGC range.
void fix_iso(img_ae_info_t *e, ranges &rg)
{
  if (aaa_still_set.iso_fix == 0 || aaa_still_set.iso_fix > AAA_ISO_FIX_MAX)
    return;
  aaa_ae_iso_fix(e);
  if (e->agc_index >= rg.agc_min)
    rg.agc_min = e->agc_index;
}

void clamp_to(img_ae_info_t *e, const ranges &rg)
{
  e->agc_index = uint16_t(clamp(e->agc_index, rg.agc_min, rg.agc_max));
  e->shutter_index = uint16_t(clamp(e->shutter_index, rg.shutter_min, rg.shutter_max));
  e->iris_index = uint16_t(clamp(e->iris_index, rg.iris_min, rg.iris_max));
}

// In a dark scene at the longest still exposure, gain goes back toward
// none: a darker picture rather than one of noise.
void dark_reduce(img_ae_info_t *e, const ranges &rg)
{
  uint32_t b = ae_state.brightest;
  if (!aaa_still_set.dark_reduce || b >= 30 || e->shutter_index >= rg.shutter_min + EV_STEPS / 4)
    return;
  int g = b < 11 ? 20 : 30 - int(b);
  e->agc_index = uint16_t(e->agc_index + (rg.agc_max - e->agc_index) * g / 20);
}

// The limits, the ISO and the dark-scene reduction that close every record.
void finish(img_ae_info_t *e, const ranges &rg)
{
  clamp_to(e, rg);
  aaa_ae_agc_to_iso(e);
  dark_reduce(e, rg);
  aaa_ae_agc_to_iso(e);
}

}  // namespace

extern "C" {

void aaa_still_defaults(void)
{
  aaa_still_set = {};
  const aaa_tune_flash_t &f = aaa_tune_flash;
  aaa_still_set.flash_shutter = f.shutter;
  aaa_still_set.flash_luma_limit = f.luma_limit;
  aaa_still_set.flash_pulse = f.pulse;
  aaa_still_set.flash_count = f.count;
  for (int i = 0; i < f.count && i < AAA_FLASH_ENTRIES; i++)
    aaa_still_set.flash[i] = {f.entry[i].threshold, f.entry[i].power, f.entry[i].agc_offset};
  aaa_still_result = {};
}

int aaa_ae_gain_ratio(void)
{
  int step = agc_per_ev();
  return step > 0 ? EV_STEPS / step : 0;
}

uint8_t aaa_ae_flash_decision(int full, const img_ae_info_t *cur)
{
  return aaa_ae_flash_decision_at(full, cur, agc_per_ev());
}

uint8_t aaa_ae_flash_decision_at(int full, const img_ae_info_t *cur, int agc_step)
{
  uint8_t mode = aaa_still_set.flash_mode;
  if (mode == 0)
    return 0;
  int r = agc_step > 0 ? EV_STEPS / agc_step : 0;
  if (r == 0) {
    // An AGC step larger than the lines' resolution: no shutter-to-gain
    // ratio to weigh the exposure with, so no flash decision.
    printk("ae flash decision: no gain ratio (agc step %d)", agc_step);
    return 0;
  }
  // The sensor's shutter positions start at 0 (its minimum).
  int m = full / r + cur->shutter_index / r + cur->agc_index;
  if (m <= aaa_still_set.flash_luma_limit)
    return 1;
  return mode == 2 ? 250 : 0;
}

void aaa_ae_flash_exposure(img_ae_info_t *e)
{
  aaa_still_set_t &s = aaa_still_set;
  int r = aaa_ae_gain_ratio();
  int flash_agc = (r ? (e->shutter_index - s.flash_shutter) / r : 0) + e->agc_index;
  aaa_still_result.flash_agc = int16_t(flash_agc);
  printk("----***** flash_agc_vlu = %3d *****----", flash_agc);
  if (s.flash_count == 0) {
    printk("ae flash exposure: empty flash table");
    e->flash = 0;  // no power to fire with: the still goes without flash
    return;
  }
  int n = s.flash_count > AAA_FLASH_ENTRIES ? AAA_FLASH_ENTRIES : s.flash_count, k = n - 1;
  for (int i = 0; i < n; i++) {
    if (s.flash[i].threshold < flash_agc) {
      k = i;
      break;
    }
  }
  printk("----***** flash_vlu_tmp = %3d, flash_vlu = %3d*****----", flash_agc, int(s.flash[k].power));
  s.flash_sel = uint8_t(k);
  aaa_still_result.flash_entry = uint8_t(k);
  aaa_still_result.over_range = 254;
  int agc = flash_agc + s.flash[k].agc_offset;
  e->agc_index = uint16_t(agc < 1 ? 1 : agc);
  e->shutter_index = s.flash_shutter;
  e->flash = uint8_t(s.flash[k].power > 255 ? 255 : s.flash[k].power);
  // The flash still's colour: the scene's fixed set, or the table at the
  // colour temperature of the light the still white balance is for.
  uint32_t g[3] = {};
  aaa_still_wb_gains(g);
  int16_t c[IMG_STATE_COLOR_VALUES];
  aaa_flash_color_at(img_state.scene, aaa_flash_color_temp(g), c);
  uint16_t flags = aaa_tune_flash_color.flags;
  img_state.color_parts = 0;
  if (flags & AAA_FLASH_COLOR_MATRIX_FLAG) {
    memcpy(img_state.color, c, 9 * sizeof c[0]);
    img_state.color_parts |= IMG_STATE_COLOR_MATRIX;
  }
  if (flags & AAA_FLASH_COLOR_OFFSETS_FLAG) {
    memcpy(img_state.color + 9, c + 9, 3 * sizeof c[0]);
    img_state.color_parts |= IMG_STATE_COLOR_OFFSETS;
  }
}

int aaa_flash_color_temp(const uint32_t *g3)
{
  const aaa_tune_flash_color_t &t = aaa_tune_flash_color;
  // No gains: a neutral ratio.
  uint32_t b = g3 && g3[2] < 0x400000u ? g3[2] : 0x3fffffu;
  uint32_t q = g3 && g3[0] ? b * 1024u / g3[0] : 1024u;
  const int n = AAA_FLASH_TEMP_POINTS;
  if (q <= t.temp[0].ratio)
    return t.temp[0].kelvin;
  for (int i = 1; i < n; i++) {
    if (q < t.temp[i].ratio) {
      int r0 = t.temp[i - 1].ratio, r1 = t.temp[i].ratio, k0 = t.temp[i - 1].kelvin, k1 = t.temp[i].kelvin;
      return k0 + (k1 - k0) * (int(q) - r0) / (r1 - r0);
    }
  }
  return t.temp[n - 1].kelvin;
}

void aaa_flash_color_at(int8_t scene, int kelvin, int16_t *out12)
{
  const aaa_tune_flash_color_t &t = aaa_tune_flash_color;
  if (scene == -1 || scene == -2) {
    memcpy(out12, t.scene[-scene - 1], sizeof t.scene[0]);
    return;
  }
  const int n = AAA_FLASH_COLOR_ENTRIES;
  if (kelvin <= t.entry[0].temp_k * 1000 || kelvin >= t.entry[n - 1].temp_k * 1000) {
    memcpy(out12, t.entry[kelvin <= t.entry[0].temp_k * 1000 ? 0 : n - 1].yuv, sizeof t.entry[0].yuv);
    return;
  }
  int i = 1;
  while (kelvin >= t.entry[i].temp_k * 1000)
    i++;
  int k0 = t.entry[i - 1].temp_k * 1000, k1 = t.entry[i].temp_k * 1000;
  for (int v = 0; v < IMG_STATE_COLOR_VALUES; v++) {
    int a = t.entry[i - 1].yuv[v], b = t.entry[i].yuv[v];
    out12[v] = int16_t(a + (b - a) * (kelvin - k0) / (k1 - k0));
  }
}

void aaa_ae_noflash_limit(img_ae_info_t *e)
{
  // The board's lens has a fixed iris: no iris to trade against the
  // shutter.
  int r = aaa_ae_gain_ratio(), lim = t60();
  if (r == 0)
    return;
  int shutter = e->shutter_index, agc = e->agc_index;
  if (shutter < lim) {  // longer than 1/60 s (1/50 s): cut, with more gain
    agc -= (lim - shutter) / r;
    shutter = lim;
  }
  int amax = aaa_tune.limits[5], smin = still_ranges(0).shutter_min;
  if (agc < amax && aaa_still_set.night_level) {
    int level = aaa_still_set.night_level > 10 ? 10 : aaa_still_set.night_level;
    int raise = (amax - agc) * level / 10;
    if (shutter - raise * r < smin)
      raise = (shutter - smin) / r;
    if (raise > 0) {
      agc += raise;
      shutter -= raise * r;
    }
  }
  e->agc_index = uint16_t(agc < 1 ? 1 : agc);
  e->shutter_index = uint16_t(shutter);
}

void aaa_ae_flicker_snap(img_ae_info_t *e)
{
  int r = aaa_ae_gain_ratio();
  if (r == 0)
    return;
  int shutter = e->shutter_index, agc = e->agc_index;
  // An exposure between two flicker-free times takes the shorter one.
  for (int k = 0, p = t60(); k < SNAP_EVS; k++, p -= EV_STEPS) {
    if (shutter > p && shutter < p + EV_STEPS) {
      agc -= (p + EV_STEPS - shutter) / r;
      shutter = p + EV_STEPS;
      break;
    }
  }
  // Gain outside the still range goes into whole EVs of exposure, as far
  // as the flicker-free times reach; the rest into the shutter.
  ranges rg = still_ranges(0);
  int step = agc_per_ev(), longest = t120() - SNAP_EVS * EV_STEPS, shortest = t120();
  while (agc < rg.agc_min && shutter - EV_STEPS >= longest) {
    agc += step;
    shutter -= EV_STEPS;
  }
  if (agc < rg.agc_min) {
    shutter -= (rg.agc_min - agc) * r;
    agc = rg.agc_min;
  }
  while (agc > rg.agc_max && shutter + EV_STEPS <= shortest) {
    agc -= step;
    shutter += EV_STEPS;
  }
  if (agc > rg.agc_max) {
    shutter += (agc - rg.agc_max) * r;
    agc = rg.agc_max;
  }
  e->agc_index = uint16_t(agc < 1 ? 1 : agc);
  e->shutter_index = uint16_t(shutter < 0 ? 0 : shutter);
}

void aaa_ae_iso_fix(img_ae_info_t *e)
{
  uint8_t k = aaa_still_set.iso_fix;
  if (k == 0 || k > AAA_ISO_FIX_MAX)
    return;
  int r = aaa_ae_gain_ratio();
  // A breakpoint beyond the sensor's gain range takes the range's end, so
  // that the brightness holds.
  int agc = clamp(aaa_tune.iso_break[k - 1], 1, aaa_tune.limits[5]);
  int shutter = e->shutter_index - (agc - e->agc_index) * r;
  e->agc_index = uint16_t(agc);
  e->shutter_index = uint16_t(shutter < 0 ? 0 : shutter);
}

int aaa_ae_set_bracketing(uint8_t n, const int8_t *offsets)
{
  if (n < 1 || n > AAA_BRACKET_SHOTS || offsets == nullptr) {
    printk("ae bracketing: %d shots refused (1..%d)", int(n), AAA_BRACKET_SHOTS);
    return -1;
  }
  for (int i = 0; i < n; i++) {
    if (offsets[i] < -127) {
      printk("ae bracketing: offset %d refused (-127..127)", int(offsets[i]));
      return -1;
    }
  }
  aaa_still_set.shots = n;
  for (int i = 0; i < AAA_BRACKET_SHOTS; i++)
    aaa_still_set.offsets[i] = i < n ? offsets[i] : 0;
  return 0;
}

int aaa_ae_still_exposure(uint8_t phase, int ev, img_ae_info_t *out)
{
  aaa_still_set_t &s = aaa_still_set;
  ranges rg = still_ranges(phase);
  int r = aaa_ae_gain_ratio();
  uint8_t flash = out[0].flash;
  aaa_still_result.over_range = 0;
  int neg = ev < 0 ? ev : 0;
  int last = ae_state.ev_last;
  img_ae_info_t b = out[0];
  line_exposure(clamp(ev, 0, last), &b);
  b.flash = flash;
  int agc = b.agc_index;
  if (neg && r)
    agc += neg / r;
  if (b.dgain > 1024) {                   // the digital gain into the AGC
    int n = aaa_ev_steps(1024, b.dgain);  // 1/128-EV steps above unity
    agc -= n * agc_per_ev() / EV_STEPS;
    b.dgain = 1024;
  }
  b.agc_index = uint16_t(agc < 1 ? 1 : agc);
  if (ev > ae_state.ev_max)
    aaa_still_result.over_range = 255;
  bool bracket = (img_state.mode_option & 0x8) && s.shots > 0;
  if (!bracket) {
    bool with_flash = phase == IMG_MODE_PREFLASH || (s.flash_mode == 2 && flash <= 200) ||
                      (s.flash_mode == 1 && flash != 0);
    if (with_flash)
      aaa_ae_flash_exposure(&b);
    else
      aaa_ae_noflash_limit(&b);
    if (b.flash == 0 || b.flash > 200) {
      aaa_ae_flicker_snap(&b);
      fix_iso(&b, rg);
    }
    finish(&b, rg);
    out[0] = b;
    return 1;
  }
  int n = s.shots > AAA_BRACKET_SHOTS ? AAA_BRACKET_SHOTS : s.shots;
  for (int i = 0; i < n; i++) {
    img_ae_info_t e = b;
    ranges ri = rg;
    int a = e.agc_index + s.offsets[i] * agc_per_ev() / 32;
    e.agc_index = uint16_t(a < 1 ? 1 : a);
    e.flash = 0;
    aaa_ae_noflash_limit(&e);
    aaa_ae_flicker_snap(&e);
    fix_iso(&e, ri);
    finish(&e, ri);
    out[i] = e;
  }
  return n;
}

}  // extern "C"
