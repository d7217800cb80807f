// AV sync monitor: while recording, compares the encoder's presentation time
// with what the count of encoded pictures predicts and has the audio input
// drop or insert samples when the two drift apart.
#include <stdlib.h>
#include <string.h>

#include "audio/audio.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/monitor/mon_common.h"
#include "mw/monitor/monitors.h"

namespace {

// Keeps recorded audio in step with video by comparing encoder time with the time the encoded
// frames should have taken. The task passes its gate, waits for a DSP event and hands the
// encoder's time and frame count to mon_avsync_analyse, which sets the baseline and calls check at
// intervals. An offset beyond the threshold is turned into audio samples to drop or insert. Both
// the task and the command handler work on the one record r. The mode has to be set before
// MON_START, because the frame length in ticks is computed only when a parameter that feeds it is
// set.
constexpr uint32_t P_MODE = MW_MON_AVSYNC_MODE;
constexpr uint32_t P_N = MW_MON_AVSYNC_N;
constexpr uint32_t P_THR = MW_MON_AVSYNC_THR;
constexpr uint32_t P_TIMEOUT = MW_MON_AVSYNC_TIMEOUT;
constexpr uint32_t P_CHECK = MW_MON_AVSYNC_CHECK;
constexpr uint32_t P_RATE = MW_MON_AVSYNC_RATE;
constexpr uint32_t P_DOUBLE = MW_MON_AVSYNC_DOUBLE;

// MON_START leads to STARTED, and a frame count of 0 to MEASURING, so a count that has not
// restarted sets no baseline. STOP_REQUESTED lasts until the next analysis has printed the totals.
enum state : uint8_t { IDLE, STARTED, MEASURING, STOP_REQUESTED };

struct avsync_rec {
  mon_head_t h;
  mon_cbs_t cbs;
  uint32_t mode, n, thr_pct, timeout, check, rate;
  uint16_t dbl;
  uint32_t clock;
  double f, g;  // one frame, and the advance per DSP event, in ticks
  uint8_t state;
  // The value 0 in last means that no time has been taken since the start.
  uint64_t last, base, start_pts;
  double predicted;
  // fb is the frame count that belongs to base; fc is the count at the latest check and only paces
  // the checks.
  uint32_t fb, fc;
  uint8_t fs;
  uint32_t dropped, inserted;
};

avsync_rec r;

void recompute()
{
  r.clock = audio_pll_get_mclk();
  double p = mon_frame_period(r.mode, true);
  // Seconds times clock gives ticks: 1001/30000 s at 12288000 Hz is about 410009.6 ticks per
  // frame.
  r.f = p * double(r.clock);
  if (r.dbl)
    r.f *= 2;
  r.g = double(r.n) * p * double(r.clock);
}

void task_main(intptr_t)
{
  for (;;) {
    mon_wait_ready(&r.h);
    if (mon_wait_events(MW_SYS_VDSP_WAIT_EVENTS, 1, int32_t(r.timeout)) != 0) {
      printk("VEXA_FRMON_AVSYNC: lost VDSP more than %d", int(r.timeout));
      // Going back through the gate lets a stop or disable take effect while no events arrive.
      continue;
    }
    mon_avsync_analyse(iav_get_enc_pts_value(), iav_get_total_h264_encoded());
  }
}

// A check of the offset against the frame count: drop or insert the samples
// that bring the audio back.
void check(uint64_t nw, uint32_t frames)
{
  uint64_t expected = r.base + uint64_t(double(frames - r.fb) * r.f);
  // The unsigned difference read as signed is positive when encoder time runs ahead of the frames.
  int64_t off = int64_t(nw - expected);
  // With the default 150 percent and 410009.6 ticks per frame the limit is 615014 ticks, one and a
  // half frames.
  uint32_t limit = uint32_t(double(r.thr_pct) * r.f / 100);
  uint64_t mag = uint64_t(llabs(off));
  if (mag <= limit) {
    // Only the pacing moves on here. base and fb stay, so a slow drift keeps adding up until it
    // crosses the limit.
    r.fc = frames;
    return;
  }
  mon_cb_call(&r.cbs, MON_CB_OFFSYNC);
  // Ticks become samples through the clock: 1228800 ticks at 12288000 Hz are 0.1 s, or 4800
  // samples at 48000 Hz.
  uint32_t samples = r.clock ? uint32_t(mag * r.rate / r.clock) : 0;
  printk("VEXA_FRMON_AVSYNC: Audio / Video OFFSYNC in REC mode,");
  if (off > 0) {
    (void)ain_request_drop(samples);
    printk("VEXA_FRMON_AVSYNC: Audio drops %d samples.", int(samples));
    r.dropped += samples;
  } else {
    (void)ain_request_upsample(samples);
    printk("VEXA_FRMON_AVSYNC: Audio upsamples %d samples.", int(samples));
    r.inserted += samples;
  }
  // The baseline restarts at this point; otherwise the next check would correct the same offset
  // again.
  r.base = nw;
  r.fb = r.fc = frames;
}

int avsync_init()
{
  memset(&r, 0, sizeof r);
  r.mode = 0xffffffffu;
  r.n = 1;
  r.thr_pct = 150;
  r.timeout = 1000;
  r.check = 120;
  r.rate = 48000;
  r.clock = 12288000;
  mon_create(&r.h, "VEXA_FRMON_AVSYNC", "Framerate monitor (AVSYNC)", 34, 2048, task_main);
  return 0;
}

int avsync_set(uint32_t param, uint32_t v)
{
  // Mode, frame count per event and doubling feed f and g, so these need recompute. The others are
  // read where they are used.
  switch (param) {
  case P_MODE:
    r.mode = v;
    recompute();
    return 0;
  case P_N:
    r.n = v;
    recompute();
    return 0;
  case P_THR: r.thr_pct = v; return 0;
  case P_TIMEOUT: r.timeout = v; return 0;
  case P_CHECK: r.check = v; return 0;
  case P_RATE: r.rate = v; return 0;
  case P_DOUBLE:
    r.dbl = uint16_t(v);
    recompute();
    return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int avsync_get(uint32_t param, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  switch (param) {
  case P_MODE: *v = r.mode; return 0;
  case P_N: *v = r.n; return 0;
  case P_THR: *v = r.thr_pct; return 0;
  case P_TIMEOUT: *v = r.timeout; return 0;
  case P_CHECK: *v = r.check; return 0;
  case P_RATE: *v = r.rate; return 0;
  case P_DOUBLE: *v = r.dbl; return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int avsync_enable() { return mon_enable(&r.h); }
int avsync_disable() { return mon_disable(&r.h); }

int avsync_cmd(mw_cmd_t cmd, int32_t arg)
{
  switch (cmd) {
  case MON_START:
    // The state is reset before VALID is set, since the task may pass its gate at once.
    r.state = STARTED;
    r.last = 0;
    r.predicted = 0;
    return mon_set_valid(&r.h);
  case MON_STOP:
    mon_avsync_request_stop();
    // The caller runs one more analysis itself, so the closing report does not depend on another
    // DSP event.
    mon_avsync_analyse(iav_get_enc_pts_value(), iav_get_total_h264_encoded());
    return mon_clear_valid(&r.h);
  case MON_CB_ADD: return mon_cb_add(&r.cbs, mw_cmd_ptr<mon_cb_t>(arg));
  case MON_CB_REMOVE: mon_cb_remove(&r.cbs, mw_cmd_ptr<mon_cb_t>(arg)); return 0;
  default: return mon_bad_cmd(&r.h, cmd);
  }
}

}  // namespace

void mon_avsync_request_stop(void) { r.state = STOP_REQUESTED; }

void mon_avsync_analyse(uint32_t pts, uint32_t frames)
{
  // The first time only serves as the starting point for widening and prediction.
  if (r.last == 0) {
    r.last = pts;
    r.predicted = pts;
    if (frames == 0)
      r.state = MEASURING;
    return;
  }
  uint64_t nw = mon_widen(r.last, pts);
  int32_t drift = 0;
  if (r.state == STARTED && frames == 0)
    r.state = MEASURING;
  if (r.state == MEASURING) {
    // The baseline is taken anew up to frame 10, so the start-up of the encoder does not count as
    // an offset.
    if (frames <= 10) {
      r.base = r.start_pts = nw;
      r.fb = r.fc = frames;
      r.fs = uint8_t(frames);
      r.dropped = r.inserted = 0;
    }
    if (frames - r.fc >= r.check)
      check(nw, frames);
    // predicted has not been advanced yet, so g comes off as well; what remains is the error of
    // this step.
    drift = int32_t(int64_t(double(nw) - r.predicted) - int64_t(r.g));
    // A few ticks of error are absorbed into the baseline and, below, the prediction, so rounding
    // cannot build up into a false offset. A negative drift wraps in the unsigned addition and so
    // subtracts. Larger errors are left for check to judge.
    if (drift >= -5 && drift <= 5)
      r.base += uint64_t(int64_t(drift));
  } else if (r.state == STOP_REQUESTED) {
    printk("VEXA_FRMON_AVSYNC: Stop recording. encoding frate: %ffrm/sec", double(r.clock) / r.f);
    printk("total encoded frm: %dfrm, expected encoded frm: %ffrm", int(frames - r.fs),
           double(nw - r.start_pts) / r.f);
    printk("dropped audio smp: %d, upsampled audio smp: %d, audio smp freq: %dsmp/sec", int(r.dropped),
           int(r.inserted), int(r.rate));
    r.state = IDLE;
  }
  r.last = nw;
  r.predicted += r.g;
  if (drift >= -5 && drift <= 5)
    r.predicted += drift;
}

// The same formula as in check, so callers see the limit that is actually applied.
uint32_t mon_avsync_limit(void) { return uint32_t(double(r.thr_pct) * r.f / 100); }

const mw_monitor_ops_t mon_avsync_ops = {avsync_init,   avsync_set,     avsync_get,
                                         avsync_enable, avsync_disable, avsync_cmd};
