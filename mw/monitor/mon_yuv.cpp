// YUV signal monitor: while recording from the external video input, tells
// the recorder each time the decoder loses the lock it had.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/monitor/mon_common.h"
#include "mw/monitor/monitors.h"
#include "peripheral/vout/vout_dev.h"

namespace {

constexpr uint32_t P_PERIOD = MW_MON_YUV_PERIOD;
constexpr uint32_t P_SETTING = MW_MON_YUV_MODE;
constexpr uint32_t P_KIND = MW_MON_YUV_INPUT;
// A value of the lock query that means there is no lock to watch; a start is then refused and the
// monitor stays invalid.
constexpr int NO_AUTO_DETECT = 0x80;
constexpr uint8_t MODE_UNKNOWN = 0xff;

struct yuv_rec {
  mon_head_t h;
  uint32_t period, setting, kind;
  uint8_t locked;
};

yuv_rec r;

// The lock bit that counts for each input kind (0: none).
constexpr uint32_t KIND_BIT[] = {0, 1u << 0, 1u << 1, 1u << 1, 1u << 3, 1u << 4};

void task_main(intptr_t)
{
  for (;;) {
    mon_wait_ready(&r.h);
    uint32_t start = mon_now_ms();
    // Preset so that a query that leaves the byte alone counts as no signal rather than as some
    // mode.
    uint8_t mode = MODE_UNKNOWN;
    (void)VXP_get_video_input_mode(&mode);
    mon_yuv_check(uint32_t(vdec_op_get_lock()), mode);
    mon_sleep_rest(start, r.period);
  }
}

int yuv_init()
{
  memset(&r, 0, sizeof r);
  // The input kind stays 0 after the memset, and no lock is recognised until a kind with a bit is
  // set.
  r.period = 500;
  mon_create(&r.h, "VEXA_YUVMON", "Vexa YUV signal monitor", 85, 1280, task_main);
  return 0;
}

int yuv_set(uint32_t param, uint32_t v)
{
  switch (param) {
  case P_PERIOD: r.period = v; return 0;
  case P_SETTING: r.setting = v; return 0;
  case P_KIND: r.kind = v; return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int yuv_get(uint32_t param, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  switch (param) {
  case P_PERIOD: *v = r.period; return 0;
  case P_SETTING: *v = r.setting; return 0;
  case P_KIND: *v = r.kind; return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int yuv_enable() { return mon_enable(&r.h); }
int yuv_disable() { return mon_disable(&r.h); }

int yuv_cmd(mw_cmd_t cmd, int32_t)
{
  switch (cmd) {
  case MON_START:
    if (vdec_op_get_lock() == NO_AUTO_DETECT) {
      printk("VEXA_YUVMON: the YUV device didn't support auto detect");
      return -1;
    }
    r.locked = 0;  // a loss is told only after a lock seen since the start
    return mon_set_valid(&r.h);
  case MON_STOP: return mon_clear_valid(&r.h);
  default: return mon_bad_cmd(&r.h, cmd);
  }
}

}  // namespace

// Reports the change from locked to unlocked, not the unlocked state. Locked, unlocked, unlocked
// returns 0, 1, 0.
int mon_yuv_check(uint32_t lock_bits, uint8_t mode)
{
  // Kind 4 looks at bit 3, and kinds 2 and 3 share bit 1. Kinds beyond the table get 0 like kind
  // 0, so they never count as locked.
  uint32_t bit = r.kind < sizeof KIND_BIT / sizeof KIND_BIT[0] ? KIND_BIT[r.kind] : 0;
  // The lock bit does not count while the input mode is unknown, so losing the mode is a loss of
  // signal too.
  bool locked = mode != MODE_UNKNOWN && (lock_bits & bit) != 0;
  if (locked) {
    r.locked = 1;
    return 0;
  }
  if (!r.locked)
    return 0;
  (void)mw_rec_cmd(MW_REC_NOTIFY_YUV_LOST, 0, 0);
  printk("YUV signal is unlocked");
  // Arms the monitor again only through a new lock, so one loss is told once.
  r.locked = 0;
  return 1;
}

const mw_monitor_ops_t mon_yuv_ops = {yuv_init, yuv_set, yuv_get, yuv_enable, yuv_disable, yuv_cmd};
