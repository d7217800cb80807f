// VOUT2 monitor: a video output that stops sending its frame events is reset
// after the set number of missed waits.
#include <string.h>

#include "chip/dsp.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/monitor/mon_common.h"
#include "mw/monitor/monitors.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t P_SETTING = MW_MON_VOUT2_SETTING;
constexpr uint32_t P_LIMIT = MW_MON_VOUT2_LIMIT;
constexpr uint32_t P_SELECTOR = MW_MON_VOUT2_SELECTOR;
constexpr int32_t TIMEOUT_MS = 1000;

struct vout2_rec {
  mon_head_t h;
  uint8_t setting, selector;
  uint32_t limit, misses;
};

vout2_rec r;

void task_main(intptr_t)
{
  for (;;) {
    mon_wait_ready(&r.h);
    // A wait result of 0 means the event came; anything else counts as a miss.
    mon_vout2_cycle(mon_wait_events(MW_SYS_VDSP_WAIT_FLAG1, 1, TIMEOUT_MS) == 0);
  }
}

int vout2_init()
{
  memset(&r, 0, sizeof r);
  r.limit = 2;
  r.selector = 255;
  mon_create(&r.h, "VEXA_FRMON_VOUT2", "Framerate monitor (VOUT2)", 36, 2048, task_main);
  return 0;
}

// The setting and the selector keep their low 8 bits, so 256 reads back as 0; the limit keeps all
// 32.
int vout2_set(uint32_t param, uint32_t v)
{
  switch (param) {
  case P_SETTING: r.setting = uint8_t(v); return 0;
  case P_LIMIT: r.limit = v; return 0;
  case P_SELECTOR: r.selector = uint8_t(v); return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int vout2_get(uint32_t param, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  switch (param) {
  case P_SETTING: *v = r.setting; return 0;
  case P_LIMIT: *v = r.limit; return 0;
  case P_SELECTOR: *v = r.selector; return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int vout2_enable() { return mon_enable(&r.h); }
int vout2_disable() { return mon_disable(&r.h); }

int vout2_cmd(mw_cmd_t cmd, int32_t)
{
  switch (cmd) {
  // Misses left from an earlier run must not count towards the new one.
  case MON_START: r.misses = 0; return mon_set_valid(&r.h);
  case MON_STOP: return mon_clear_valid(&r.h);
  default: return mon_bad_cmd(&r.h, cmd);
  }
}

}  // namespace

// Counts consecutive misses, as one event clears them. The reset sleeps through dly_tsk, so this
// has to run in a task.
int mon_vout2_cycle(int event)
{
  if (event) {
    r.misses = 0;
    return 0;
  }
  // With the limit of 2 the first miss returns 0 and the second resets the output, after about
  // 2000 ms. A limit of 0 or 1 resets at the first miss.
  if (++r.misses < r.limit)
    return 0;
  printk("VEXA_FRMON_VOUT2: lost VOUT more than %dms, reset VOUT", int(r.limit * uint32_t(TIMEOUT_MS)));
  // The control register is written 0 and then 1 with a delay between, so that the off state lasts
  // before the output is switched on again.
  writel(DSP_VOUT_CTRL, 0);
  (void)dly_tsk(1);
  writel(DSP_VOUT_CTRL, 1);
  (void)dly_tsk(100);
  // The output gets the full number of misses again before another reset.
  r.misses = 0;
  return 1;
}

const mw_monitor_ops_t mon_vout2_ops = {vout2_init,   vout2_set,     vout2_get,
                                        vout2_enable, vout2_disable, vout2_cmd};
