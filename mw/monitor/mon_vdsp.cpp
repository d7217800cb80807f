// VDSP frame-rate monitor: checks that every DSP frame event advances the
// encoder's presentation time by the expected amount and reports frames that
// came late or early, and events that did not come at all.
#include <stdlib.h>
#include <string.h>

#include "audio/audio.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/monitor/mon_common.h"
#include "mw/monitor/monitors.h"
#include "mw/mw_util.h"

namespace {

constexpr uint32_t P_MODE = MW_MON_VDSP_MODE;
constexpr uint32_t P_N = MW_MON_VDSP_N;
constexpr uint32_t P_LATE = MW_MON_VDSP_LATE;
constexpr uint32_t P_INT = MW_MON_VDSP_INT;
constexpr uint32_t P_TIMEOUT = MW_MON_VDSP_TIMEOUT;
constexpr uint32_t P_VALIDATE = MW_MON_VDSP_VALIDATE;
constexpr uint32_t P_FORCE = MW_MON_VDSP_FORCE;
constexpr uint32_t REC_STATE_NO_ANALYSIS = 11;
// With this as validate_ms, a new reference leaves the validated flag as it is.
constexpr uint32_t KEEP_VALIDATION = 0xffff;

// Times are in ticks of the audio master clock unless named ms. The setters and the clock
// determine e and the two thresholds; the analysis moves last, predicted and ref_ms from event to
// event.
struct vdsp_rec {
  mon_head_t h;
  mon_cbs_t cbs;
  uint32_t mode;
  uint8_t n;
  uint16_t late_pct, int_pct;
  uint32_t timeout;
  uint16_t validate_ms;
  uint8_t force;
  uint32_t clock;
  double e;
  uint32_t t_late, t_int;
  // Measurement.
  uint64_t last;
  // Where the latest event should have been. The next one is therefore expected at a distance of e
  // from it, not of 0.
  double predicted;
  uint32_t ref_ms;
  uint8_t validated;
  // A change of N: the old pair stays in use while it fits better.
  uint8_t n_pending, n_recompute;
  double old_e;
  uint32_t old_late;
  mw_cb_rec_t pause_rec;
};

vdsp_rec r;

// Turns N frame periods into clock ticks, and the percentages into thresholds. At 12288000 Hz, N =
// 1 and 30 frames per second, e is 409600, t_late at 200 % is 819200 and t_int at 101 % is 413696.
void recompute()
{
  r.clock = audio_pll_get_mclk();
  double p = mon_frame_period(r.mode, false);
  r.e = double(r.n) * p * double(r.clock);
  r.t_late = uint32_t(r.e * r.late_pct / 100);
  r.t_int = uint32_t(r.e * r.int_pct / 100);
}

// A last of 0 makes the next analysed event a new reference instead of a measured one.
void clear_measurement()
{
  r.last = 0;
  r.predicted = 0;
}

void resume_timing()
{
  if (audio_pll_get_mclk() != r.clock)
    recompute();
}

void on_pause(void *, uint32_t) { (void)mon_clear_valid(&r.h); }

// The clock may have changed during the pause, so the thresholds are brought up to date. Clearing
// the measurement keeps the pause itself from being reported as a late frame.
void on_resume(void *, uint32_t)
{
  resume_timing();
  (void)mon_set_valid(&r.h);
  clear_measurement();
}

// A frame event outside the expectation: tell the callbacks, print the
// deviation and measure again from this event.
void report(uint64_t nw, uint32_t now, double e, int32_t dev)
{
  uint32_t elapsed = now - r.ref_ms;
  uint64_t gap = nw - r.last;
  int64_t et = int64_t(e);
  // Only deviations beyond the late threshold get here, so the sign alone tells late from early.
  if (dev >= 0) {
    mon_cb_call(&r.cbs, MON_CB_LATE);
    printk("VEXA_FRMON_VDSP: Dropped %d frame(s) in %dms, theoretic frate: %ffrm/sec.", r.late_pct / 100 - 1,
           int(elapsed), double(r.clock) / e);
    long long ticks = int64_t(gap) - et;
    double ms = double(ticks) * 1000.0 / double(r.clock);
    // The last gap alone was within t_int, so the lateness built up over several events. The
    // second test is needed because the cast drops the upper half of the gap.
    if (uint32_t(gap) < r.t_int && gap < 0x100000000ull)
      printk("VEXA_FRMON_VDSP: Latest VDSP was BIASED for %lldticks , which is %fms.", ticks, ms);
    else
      printk("VEXA_FRMON_VDSP: Latest VDSP was %lldticks late, which is %fms.", ticks, ms);
  } else {
    mon_cb_call(&r.cbs, MON_CB_EARLY);
    printk("VEXA_FRMON_VDSP: Frames arrived earlier than expected, theoretic frate: %ffrm/sec.",
           double(r.clock) / e);
    long long ticks = et - int64_t(gap);
    printk("VEXA_FRMON_VDSP: Latest VDSP was %lldticks early, which is %fms.", ticks,
           double(ticks) * 1000.0 / double(r.clock));
  }
  // Starting again from this event keeps one late frame from being reported again with each event
  // after it.
  r.predicted = double(nw);
  r.ref_ms = now;
  r.last = nw;
}

void task_main(intptr_t)
{
  for (;;) {
    mon_wait_ready(&r.h);
    // A timeout is reported as a lost event and leaves the measurement alone.
    if (mon_wait_events(MW_SYS_VDSP_WAIT_EVENTS, 1, int32_t(r.timeout)) != 0) {
      mon_cb_call(&r.cbs, MON_CB_LOST);
      printk("VEXA_FRMON_VDSP: lost VDSP more than %d", int(r.timeout));
      continue;
    }
    if ((uint32_t(mw_rec_cmd(MW_REC_QUERY_STATE, 0, 0)) & 0xff) == REC_STATE_NO_ANALYSIS && r.force == 0)
      continue;
    mon_vdsp_analyse(iav_get_enc_pts_value(), mon_now_ms());
  }
}

int vdsp_init()
{
  memset(&r, 0, sizeof r);
  r.mode = 0xffffffffu;
  r.n = 1;
  r.late_pct = 200;
  r.int_pct = 101;
  r.timeout = 1000;
  r.validate_ms = 3000;
  r.clock = 12288000;
  // Placeholders until recompute runs: a 32-bit deviation can never exceed this late threshold, so
  // nothing is reported before then.
  r.e = 4294967295.0;
  r.t_late = r.t_int = 0xffffffffu;
  r.validated = 1;
  r.pause_rec = {on_pause, 1, on_resume, 1};
  (void)mw_cb_list_add(&r.pause_rec);
  mon_create(&r.h, "VEXA_FRMON_VDSP", "Framerate monitor (VDSP)", 35, 2048, task_main);
  return 0;
}

int vdsp_set(uint32_t param, uint32_t v)
{
  switch (param) {
  case P_MODE:
    r.mode = v;
    recompute();
    return 0;
  case P_N:
    // Compared after cutting to 8 bits, as N is stored. The old expectation is saved here and the
    // new one is computed at the next measured event, because the DSP may still deliver events at
    // the old spacing.
    if (uint8_t(v) != r.n) {
      r.old_e = r.e;
      r.old_late = r.t_late;
      r.n_pending = r.n_recompute = 1;
    }
    r.n = uint8_t(v);
    return 0;
  case P_LATE:
    r.late_pct = uint16_t(v);
    recompute();
    return 0;
  case P_INT:
    r.int_pct = uint16_t(v);
    recompute();
    return 0;
  case P_TIMEOUT: r.timeout = v; return 0;
  case P_VALIDATE: r.validate_ms = uint16_t(v); return 0;
  case P_FORCE: r.force = uint8_t(v); return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int vdsp_get(uint32_t param, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  switch (param) {
  case P_MODE: *v = r.mode; return 0;
  case P_N: *v = r.n; return 0;
  case P_LATE: *v = r.late_pct; return 0;
  case P_INT: *v = r.int_pct; return 0;
  case P_TIMEOUT: *v = r.timeout; return 0;
  case P_VALIDATE: *v = r.validate_ms; return 0;
  case P_FORCE: *v = r.force; return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int vdsp_enable() { return mon_enable(&r.h); }
int vdsp_disable() { return mon_disable(&r.h); }

int vdsp_cmd(mw_cmd_t cmd, int32_t arg)
{
  switch (cmd) {
  case MON_START:
    resume_timing();
    clear_measurement();
    return mon_set_valid(&r.h);
  case MON_STOP: return mon_clear_valid(&r.h);
  case MON_CB_ADD: return mon_cb_add(&r.cbs, mw_cmd_ptr<mon_cb_t>(arg));
  case MON_CB_REMOVE: mon_cb_remove(&r.cbs, mw_cmd_ptr<mon_cb_t>(arg)); return 0;
  default: return mon_bad_cmd(&r.h, cmd);
  }
}

}  // namespace

void mon_vdsp_analyse(uint32_t pts, uint32_t now)
{
  // Without a previous time, or with a time of 0, there is nothing to compare. A stored 0 makes
  // the following event a reference too.
  if (r.last == 0 || pts == 0) {
    r.last = pts;
    r.predicted = pts;
    r.ref_ms = now;
    if (r.validate_ms != KEEP_VALIDATION)
      r.validated = 0;
    return;
  }
  // The flag only governs this message; events are measured during the validation time as well.
  if (!r.validated && now - r.ref_ms > r.validate_ms) {
    printk("FRMON_VDSP: %dms past validating Vdsp monitor.", int(now - r.ref_ms));
    r.validated = 1;
  }
  // At 12288000 Hz the 32-bit time wraps after about 349 s, so it is widened to 64 bits relative
  // to the last one.
  uint64_t nw = mon_widen(r.last, pts);
  int32_t dev = int32_t(int64_t(double(nw) - r.predicted));
  double e = r.e;
  uint32_t late = r.t_late;
  if (r.n_pending) {
    if (r.n_recompute) {
      recompute();
      r.n_recompute = 0;
    }
    // When N goes from 1 to 2, e goes from 409600 to 819200. A deviation near 409600 still uses
    // the old pair; the first one at least as close to 819200 ends the change.
    if (llabs(int64_t(dev) - int64_t(r.old_e)) < llabs(int64_t(dev) - int64_t(r.e))) {
      e = r.old_e;
      late = r.old_late;
    } else {
      r.n_pending = 0;
      e = r.e;
      late = r.t_late;
    }
  }
  if (llabs(int64_t(dev)) <= int64_t(late)) {
    r.predicted += e;
    int64_t d = int64_t(dev) - int64_t(e);
    // Differences of up to 5 ticks are absorbed: with e = 409600, a deviation of 409603 moves the
    // prediction by 409603. One of 409700 moves it by 409600 only, and the other 100 ticks carry
    // over into the next deviation, so steady drift adds up.
    if (d >= -5 && d <= 5)
      r.predicted += double(d);
    r.last = nw;
    return;
  }
  // Passes the e chosen above, which may still be the old one rather than r.e.
  report(nw, now, e, dev);
}

// Gives the current values; after a change of N they stay the previous ones until a recompute.
void mon_vdsp_timing(double *e, uint32_t *t_late, uint32_t *t_int)
{
  *e = r.e;
  *t_late = r.t_late;
  *t_int = r.t_int;
}

double mon_vdsp_predicted(void) { return r.predicted; }

const mw_monitor_ops_t mon_vdsp_ops = {vdsp_init, vdsp_set, vdsp_get, vdsp_enable, vdsp_disable, vdsp_cmd};
