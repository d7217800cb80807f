// Storage monitor: compares the free space of the recording drive with the
// reserve and the data still buffered, tells the recorder once per start when
// it runs out, and estimates the recording time left.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/monitor/mon_common.h"
#include "mw/monitor/monitors.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t P_PERIOD = MW_MON_STORAGE_PERIOD;
constexpr uint32_t P_EXTRA = MW_MON_STORAGE_EXTRA;
// Can be read but not set: storage_set sends it to mon_bad_param.
constexpr uint32_t P_ESTIMATE = MW_MON_STORAGE_ESTIMATE;
constexpr int PROC_SLOTS = 2;

// A slot is free while rec is null. Only storage_init empties slots again, so switching a callback
// off keeps its place.
struct proc_slot {
  const mon_storage_proc_t *rec;
  uint8_t on;
};

struct storage_rec {
  mon_head_t h;
  uint32_t period, extra_kb, estimate_s;
  int32_t reserve_kb;
  uint32_t count_unsaved;
  int32_t stream;
  uint32_t cycles;
  // 0 means no baseline yet; a real reading cannot be 0 because the cycle stores only values above
  // it.
  int32_t first_free;
  uint8_t told;
  proc_slot proc[PROC_SLOTS];
};

storage_rec r;

int32_t dsp_unsaved() { return iavobj_get_unsaved_size(iav_stream_tbl.slot[IAV_SLOT_VENC]); }

void task_main(intptr_t)
{
  for (;;) {
    mon_wait_ready(&r.h);
    uint32_t start = mon_now_ms();
    mon_storage_cycle();
    mon_sleep_rest(start, r.period);
  }
}

// Takes the first free slot and switches it on at once. The pointer itself is kept, so the record
// must outlive its use. Registering one record twice fills both slots and gets it called twice a
// cycle.
int vexa_preview_proc_register(const mon_storage_proc_t *impl)
{
  if (impl == nullptr) {
    printk("vexa_preview_proc_register: impl == NULL.");
    return -1;
  }
  for (int i = 0; i < PROC_SLOTS; i++)
    if (r.proc[i].rec == nullptr) {
      r.proc[i] = {impl, 1};
      printk("vexa_preview_proc_register %d %x", i, unsigned(reinterpret_cast<uintptr_t>(impl)));
      return 0;
    }
  printk("vexa_preview_proc_register: too many postproc functions.");
  return -1;
}

int storage_init()
{
  memset(&r, 0, sizeof r);
  r.period = 1000;
  // 0 would count as a stream to query after the memset, so "no stream" has to be set explicitly.
  r.stream = -1;
  mon_create(&r.h, "VEXA_STORAGEMON", "Storage monitor", 83, 1280, task_main);
  r.h.tag = "VEXA_storagemon";
  return 0;
}

int storage_set(uint32_t param, uint32_t v)
{
  switch (param) {
  case P_PERIOD: r.period = v; return 0;
  case P_EXTRA: r.extra_kb = v; return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int storage_get(uint32_t param, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  switch (param) {
  case P_PERIOD: *v = r.period; return 0;
  case P_EXTRA: *v = r.extra_kb; return 0;
  case P_ESTIMATE: *v = r.estimate_s; return 0;
  default: return mon_bad_param(&r.h, param);
  }
}

int storage_enable() { return mon_enable(&r.h); }
int storage_disable() { return mon_disable(&r.h); }

int storage_cmd(mw_cmd_t cmd, int32_t arg)
{
  switch (cmd) {
  // The argument leads to three words: the reserve in KB, whether unsaved DSP data counts, and the
  // stream or a negative number for none. The valid flag is set last, so the task finds a fresh
  // record.
  case MON_START: {
    auto a = mw_cmd_ptr<const int32_t>(arg);
    if (a == nullptr)
      return -1;
    r.reserve_kb = a[0];
    r.count_unsaved = uint32_t(a[1]);
    r.stream = a[2];
    r.cycles = 0;
    r.first_free = 0;
    r.estimate_s = 0;
    r.told = 0;
    printk("G_storagemon.reservspace %d", int(r.reserve_kb));
    return mon_set_valid(&r.h);
  }
  case MON_STOP:
    r.reserve_kb = 0;
    r.count_unsaved = 0;
    r.stream = -1;
    return mon_clear_valid(&r.h);
  case MON_PROC_ADD: return vexa_preview_proc_register(mw_cmd_ptr<const mon_storage_proc_t>(arg));
  case MON_PROC_SWITCH: {
    auto a = mw_cmd_ptr<const uint32_t>(arg);
    if (a == nullptr || a[0] >= PROC_SLOTS)
      return -1;
    r.proc[a[0]].on = a[1] ? 1 : 0;
    return 0;
  }
  default: return mon_bad_cmd(&r.h, cmd);
  }
}

}  // namespace

void mon_storage_cycle(void)
{
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  // The slot number becomes a drive letter, 0 giving 'A' and 2 giving 'C'. Without an active slot
  // only the cycle counter moves.
  int32_t free_kb = slot < 0 ? -1 : VXP_system_cmd(MW_SYS_GET_FREE_SPACE, 'A' + slot, 0);
  if (free_kb > 0) {
    int32_t buffered = r.stream >= 0 ? mw_stream_func(r.stream, MW_STREAM_GET_LEVEL, 0) : 0;
    if (buffered < 0)
      buffered = 0;
    int32_t unsaved = r.count_unsaved ? dsp_unsaved() : 0;
    int64_t pending_kb = (int64_t(buffered) + (unsaved > 0 ? unsaved : 0)) / 1024;
    // With a reserve of 10240 KB, 2048 extra and 4096 pending, the limit is 16384: 16000 KB free
    // warns, exactly 16384 does not. An unsaved size of -1 holds the warning back.
    if (int64_t(r.reserve_kb) + r.extra_kb + pending_kb > free_kb && unsaved != -1) {
      printk("STORAGE_MON: The memory space is running out!");
      printk("Freespace: %d, Reservspace: %d, Asyncunsaved: %d, Unsaved: %d", int(free_kb), int(r.reserve_kb),
             int(buffered / 1024), int(unsaved / 1024));
      // The callbacks run in every cycle that is short of space, while the recorder is told once
      // per start.
      for (const proc_slot &p : r.proc)
        if (p.rec && p.on && p.rec->fn)
          p.rec->fn();
      if (!r.told) {
        r.told = 1;
        (void)mw_rec_cmd(MW_REC_NOTIFY_DRIVE_FULL, 0, 0);
      }
    }
    // Time left: the free space still usable over the space one cycle uses.
    if (r.first_free == 0) {
      r.first_free = free_kb;
    } else if (free_kb != r.first_free) {
      double left = double(int64_t(free_kb) - r.reserve_kb - pending_kb);
      double used = double(r.first_free - free_kb);
      // Falling from 100000 to 90000 KB in 10 cycles of 1000 ms, with 5000 KB reserved and nothing
      // pending, leaves 85000 / 10000 * 10 s = 85 s.
      double s = left / used * double(r.period) * double(r.cycles) / 1000.0;
      // The quotient turns negative when space was freed beyond the baseline; it is stored as 0
      // because a negative double has no valid unsigned conversion.
      r.estimate_s = s > 0 ? uint32_t(s) : 0;
    }
  }
  r.cycles++;
}

const mw_monitor_ops_t mon_storage_ops = {storage_init,   storage_set,     storage_get,
                                          storage_enable, storage_disable, storage_cmd};
