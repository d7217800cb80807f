// PCBR monitor: compares the bytes a recording has written with what its
// target bit rate allows and sends the encoder a bit-rate scale factor that
// pulls it back.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/monitor/mon_common.h"
#include "mw/monitor/monitors.h"
#include "mw/mw_stream.h"

namespace {

// Steers a recording towards its target bit rate by feeding back the accumulated surplus or
// shortfall of written data. Once per period the task reads the stream's position and passes it to
// mon_pcbr_step, which updates the error in KB and derives a scale factor for the encoder. The
// target must be set before MON_START, which works out the reference from it and clears the
// running state.
constexpr uint32_t P_PERIOD = MW_MON_PCBR_PERIOD;
constexpr uint32_t P_TARGET = MW_MON_PCBR_TARGET;
constexpr uint32_t MIN_TARGET = 8192;  // below it the reference is 0 KB
// 256 stands for a scale of 1, so the limits are about 0.39 and 2.
constexpr int32_t UNITY = 256, FACTOR_MIN = 100, FACTOR_MAX = 512;

struct pcbr_rec {
  mon_head_t h;
  uint32_t period, target;
  const mw_stream_ops_t *ops;
  ctx_stream_t *ctx;
  int32_t error_kb, reference_kb;
  uint32_t cycles;
  int64_t last_pos;
};

pcbr_rec r;

void task_main(intptr_t)
{
  for (;;) {
    mon_wait_ready(&r.h);
    uint32_t start = mon_now_ms();
    if (r.ops && r.ops->getpos)
      (void)mon_pcbr_step(r.ops->getpos(r.ctx));
    // The sleep counts from the start of the cycle, which keeps the positions one period apart, as
    // mon_pcbr_step assumes.
    mon_sleep_rest(start, r.period);
  }
}

int pcbr_init()
{
  memset(&r, 0, sizeof r);
  r.period = 10000;
  mon_create(&r.h, "VEXA_PCBRMON", "PCBR monitor", 84, 1024, task_main);
  return 0;
}

int pcbr_set(uint32_t param, uint32_t v)
{
  switch (param) {
  case P_PERIOD: r.period = v; return 0;
  case P_TARGET: r.target = v; return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int pcbr_get(uint32_t param, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  switch (param) {
  case P_PERIOD: *v = r.period; return 0;
  case P_TARGET: *v = r.target; return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int pcbr_enable() { return mon_enable(&r.h); }
int pcbr_disable() { return mon_disable(&r.h); }

int pcbr_cmd(mw_cmd_t cmd, int32_t arg)
{
  switch (cmd) {
  case MON_START: {
    // The argument points to two pointers, the stream's operations and its context. Both are kept
    // and used in later cycles, so the stream must stay open until the monitor stops.
    auto a = mw_cmd_ptr<void *const>(arg);
    if (a == nullptr)
      return -1;
    if (r.target < MIN_TARGET) {
      printk("VEXA_PCBRMON: target bit rate %u is below %u bit/s, not started", unsigned(r.target),
             unsigned(MIN_TARGET));
      return -1;
    }
    r.ops = static_cast<const mw_stream_ops_t *>(a[0]);
    r.ctx = static_cast<ctx_stream_t *>(a[1]);
    // The reference is 64 seconds of output at the target: 8000000 bit/s gives 976 KB/s and 62464
    // KB.
    r.reference_kb = int32_t(r.target / 8192 * 64);
    r.error_kb = 0;
    r.cycles = 0;
    r.last_pos = 0;
    return mon_set_valid(&r.h);
  }
  case MON_STOP: return mon_clear_valid(&r.h);
  default: return mon_bad_cmd(&r.h, cmd);
  }
}

}  // namespace

int mon_pcbr_step(int64_t pos)
{
  int32_t factor = UNITY;
  // The first two calls only record the position, so measuring starts with the third.
  if (r.cycles >= 2 && r.reference_kb > 0) {
    // Written KB against the KB one period at the target (plus audio) fills.
    int64_t allowed = int64_t(r.period / 1000) * (int64_t(r.target) + 192000) / 8192;
    // With a 10000 ms period and 8000000 bit/s, 10 * 8192000 / 8192 allows 10000 KB. Writing 11000
    // KB adds 1000 to the error, and the factor becomes 256 - 4 = 252. The error is carried from
    // period to period, so an earlier surplus is paid back later.
    r.error_kb += int32_t((pos - r.last_pos) / 1024 - allowed);
    if (r.error_kb > 0)
      factor = UNITY - int32_t(int64_t(r.error_kb) * UNITY / r.reference_kb);
    else
      factor = UNITY + int32_t(int64_t(-r.error_kb) * UNITY / r.reference_kb);
    if (factor < FACTOR_MIN)
      factor = FACTOR_MIN;
    if (factor > FACTOR_MAX)
      factor = FACTOR_MAX;
    if (factor != UNITY)
      (void)send_dsp_cmd_ff0a(uint32_t(factor));
  }
  r.last_pos = pos;
  r.cycles++;
  // 0 tells the caller that no command was sent.
  return factor == UNITY ? 0 : factor;
}

// Positive means more was written than allowed. The value stays readable after a stop, until the
// next start clears it.
int mon_pcbr_error_kb(void) { return r.error_kb; }

const mw_monitor_ops_t mon_pcbr_ops = {pcbr_init, pcbr_set, pcbr_get, pcbr_enable, pcbr_disable, pcbr_cmd};
