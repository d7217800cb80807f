// VOUT monitor: during playback, trims the video output clock one step at a
// time while the audio clock and the video presentation time drift apart.
#include <stdlib.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/monitor/mon_common.h"
#include "mw/monitor/monitors.h"

namespace {

constexpr uint32_t P_STEP = MW_MON_VOUT_STEP;
constexpr uint32_t P_THR = MW_MON_VOUT_THR;
constexpr uint32_t P_TIMEOUT = MW_MON_VOUT_TIMEOUT;
constexpr uint32_t P_EVENTS = MW_MON_VOUT_EVENTS;
constexpr uint32_t P_SELECTOR = MW_MON_VOUT_SELECTOR;
constexpr uint32_t P_PRINT_SCALE = MW_MON_VOUT_PRINT_SCALE;
constexpr uint32_t P_PRINT_DELTA = MW_MON_VOUT_PRINT_DELTA;
// One second at the 90000 ticks the messages quote. It selects an additional message and does not
// affect the trimming.
constexpr int32_t AHEAD_TICKS = 45 * 2 * 1000;
constexpr uint32_t SCALE_NEG = 0x80000000u;

// saved holds the clock word found at the start and is written back at the stop; scale is the word
// being trimmed in between.
struct vout_rec {
  mon_head_t h;
  uint32_t step, thr_pct, timeout, events, selector;
  uint8_t print_scale, print_delta;
  uint8_t adjusting;
  uint32_t cycles;
  uint64_t last_v, last_a;
  // delta adds up audio advance minus video advance since the start, so positive means audio is
  // ahead. last_mag is its size one cycle earlier.
  int32_t delta, last_mag;
  uint32_t scale, saved;
};

vout_rec r;

void task_main(intptr_t)
{
  for (;;) {
    mon_wait_ready(&r.h);
    int state = mw_display_cmd(MW_DISP_GET_VOUT_STATE, 1, 16);
    uint32_t wait = state != 0 ? MW_SYS_VDSP_WAIT_RESERVED : MW_SYS_VDSP_WAIT_FLAG1;
    // One analysis covers r.events frame events, which is why the threshold there is divided by
    // the same number.
    if (mon_wait_events(wait, int32_t(r.events), int32_t(r.timeout)) != 0) {
      printk("VEXA_FRMON_VOUT: lost VOUT more than %d", int(r.timeout));
      continue;
    }
    // Tested after the wait because a stop may have come meanwhile and restored the clock, which
    // must not be trimmed again.
    if (r.selector == 0 && r.adjusting) {
      uint32_t pts = 0, clk = 0;
      iav_get_dec_pts_clock(&pts, &clk);
      mon_vout_analyse(pts, clk);
    }
  }
}

// The scale word as a signed number of steps' worth, and back.
int64_t scale_value(uint32_t s) { return s & SCALE_NEG ? -int64_t(s & ~SCALE_NEG) : int64_t(s); }
// The word is sign and magnitude, not two's complement: -0x100000 becomes 0x80100000. The
// magnitude has to stay below 0x80000000 or it would run into the sign bit.
uint32_t scale_word(int64_t v) { return v < 0 ? SCALE_NEG | uint32_t(-v) : uint32_t(v); }

int vout_init()
{
  memset(&r, 0, sizeof r);
  r.step = 0x100000;
  r.thr_pct = 50;
  r.timeout = 1000;
  r.events = 120;
  // Any selector but 0 makes start and stop return 0 without doing anything, so the monitor stays
  // idle until 0 is set.
  r.selector = 255;
  mon_create(&r.h, "VEXA_FRMON_VOUT", "Framerate monitor (VOUT)", 35, 2048, task_main);
  return 0;
}

int vout_set(uint32_t param, uint32_t v)
{
  switch (param) {
  case P_STEP: r.step = v; return 0;
  case P_THR: r.thr_pct = v; return 0;
  case P_TIMEOUT: r.timeout = v; return 0;
  case P_EVENTS: r.events = v; return 0;
  case P_SELECTOR: r.selector = v; return 0;
  case P_PRINT_SCALE: r.print_scale = uint8_t(v); return 0;
  case P_PRINT_DELTA: r.print_delta = uint8_t(v); return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int vout_get(uint32_t param, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  switch (param) {
  case P_STEP: *v = r.step; return 0;
  case P_THR: *v = r.thr_pct; return 0;
  case P_TIMEOUT: *v = r.timeout; return 0;
  case P_EVENTS: *v = r.events; return 0;
  case P_SELECTOR: *v = r.selector; return 0;
  case P_PRINT_SCALE: *v = r.print_scale; return 0;
  case P_PRINT_DELTA: *v = r.print_delta; return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int vout_enable() { return mon_enable(&r.h); }
int vout_disable() { return mon_disable(&r.h); }

int vout_cmd(mw_cmd_t cmd, int32_t)
{
  switch (cmd) {
  case MON_START:
    if (r.selector != 0)
      return 0;
    r.scale = r.saved = rct_get_vout_freq();
    r.cycles = 0;
    r.delta = r.last_mag = 0;
    r.adjusting = 1;
    return mon_set_valid(&r.h);
  case MON_STOP:
    // The selector must still be 0 here, as it was at the start, for the saved clock word to be
    // written back.
    if (r.selector != 0)
      return 0;
    r.adjusting = 0;
    (void)rct_set_vout_freq(r.saved);
    return mon_clear_valid(&r.h);
  default: return mon_bad_cmd(&r.h, cmd);
  }
}

}  // namespace

void mon_vout_analyse(uint32_t pts, uint32_t clk)
{
  uint64_t nv = mon_widen(r.last_v, pts);
  uint64_t na = mon_widen(r.last_a, clk);
  // The first three cycles only record times, so no advance is measured from values older than the
  // start.
  if (r.cycles >= 3) {
    uint32_t vadv = uint32_t(nv - r.last_v);
    uint32_t aadv = uint32_t(na - r.last_a);
    // The threshold is a percentage of the average advance per event: 360000 ticks over 120 events
    // at 50 % gives 1500, half of a 3000-tick frame.
    double thr = (double(vadv) * r.thr_pct / 100.0) / double(r.events ? r.events : 1);
    r.delta += int32_t(aadv - vadv);
    if (r.print_delta)
      printk("VEXA_FRMON_VOUT: AVDELTA = %dticks (1sec = 90000ticks)", int(r.delta));
    int32_t mag = abs(r.delta);
    // Steps only while the drift is still growing; once it shrinks, the earlier steps are working
    // and another could overshoot.
    if (double(mag) > thr && mag > r.last_mag) {
      // Stepping on the signed value lets the scale cross zero: 0x80000 less a step of 0x100000 is
      // -0x80000, stored as 0x80080000.
      int64_t v = scale_value(r.scale);
      v += r.delta > 0 ? int64_t(r.step) : -int64_t(r.step);
      r.scale = scale_word(v);
      if (r.delta > AHEAD_TICKS)
        printk("VEXA_FRMON_VOUT: Audio ahead for more than %u, AVDELTA = %dticks (1sec = 90000ticks)", 1000u,
               int(r.delta));
      else if (r.delta < -AHEAD_TICKS)
        printk("VEXA_FRMON_VOUT: Video ahead for more than %u, AVDELTA = %dticks (1sec = 90000ticks)", 1000u,
               int(r.delta));
      (void)rct_set_vout_freq(r.scale);
      if (r.print_scale)
        printk("VEXA_FRMON_VOUT: SCALE: 0x%x", unsigned(r.scale));
    }
    // Updated without a step too, so growth is always judged against the cycle just before.
    r.last_mag = mag;
  }
  r.last_v = nv;
  r.last_a = na;
  r.cycles++;
}

const mw_monitor_ops_t mon_vout_ops = {vout_init, vout_set, vout_get, vout_enable, vout_disable, vout_cmd};
