// The AE's settings and queries for the shell, the calibrations and the
// sensor image manager: the AE mode and its value, the dark-scene level
// and the switch of its gain reduction, the EV limit, the total gain level
// that chooses the colour and noise tables, and the library's version.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_still.h"
#include "mw/img/aaa_tune.h"
#include "peripheral/ov5653.h"

namespace {

// One still frame to average, a fresh region tracking, the full region
// weight of 14 x 128 of 2048, the dark level a tenth of the target.
constexpr ae_lib_cfg_t LIB_CFG = {1, 1, 14, -1, 0, 1024, 0, 1024};

// The library's version record and its branch names.
constexpr uint16_t LIB_BRANCH = 0;
constexpr uint32_t LIB_RELEASE = 18;
constexpr const char *BRANCHES[8] = {"main",   "video",   "still",  "webcam",
                                     "tuning", "factory", "sensor", "lens"};

}  // namespace

ae_param_t ae_param = {0, 0};
ae_lib_cfg_t ae_lib_cfg = LIB_CFG;

extern "C" {

void aaa_ae_settings_reset(void)
{
  ae_param = {0, 0};
  ae_lib_cfg = LIB_CFG;
}

void aaa_set_ae_param(uint8_t mode, uint16_t value)
{
  ae_param.mode = mode;
  ae_param.value = value;
  ae_state.manual_mode = mode;
  ae_state.manual_target = value;
}

int aaa_ae_set_dark_level(int16_t level)
{
  ae_lib_cfg.dark_level = level;
  return 0;
}

int aaa_ae_dark_gain_enable(uint8_t set, uint8_t *flag)
{
  if (flag == nullptr)
    return 0;
  if (set == 1)
    aaa_still_set.dark_reduce = *flag ? 1 : 0;
  else if (set == 0)
    *flag = aaa_still_set.dark_reduce;
  return 0;
}

int aaa_ae_get_ev_limit(uint16_t *ev, uint16_t *ceil_base)
{
  if (ev)
    *ev = uint16_t(aaa_ae_current()->ev_index);
  if (ceil_base)
    *ceil_base = aaa_tune.ev_ceil_base;
  return 0;
}

uint16_t aaa_ae_gain_level(img_ae_info_t e, uint16_t fine_gain)
{
  ov5653_agc_range_t r{};
  (void)ov5653_get_agc_range(&r);
  uint32_t level = e.agc_index < r.max_index ? fine_gain : 0;
  if (e.dgain > 1024) {
    int n = 0;  // 1/128-EV steps in the digital gain: the largest n with up[n] <= dgain
    while (n < 768 && aaa_ev_factor(0, n + 1) <= e.dgain)
      n++;
    level += uint32_t(n) * 1000 / 128;
  }
  return uint16_t(level > 0xffff ? 0xffff : level);
}

int aaa_lib_version(aaa_lib_version_t *out)
{
  aaa_lib_version_t v{};
  v.branch = LIB_BRANCH;
  v.release = LIB_RELEASE;
  if (out)
    *out = v;
  const char *name = v.branch < 8 ? BRANCHES[v.branch] : "Unknown version";
  printk("--- Vexa AAA Lib. Version : %s, relese num : %4d ---", name, int(v.release));
  return 0;
}

}  // extern "C"
