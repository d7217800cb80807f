// Run-time statistics.
#include "comsvc/exc/prof.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/rct/rct.h"
#include "comsvc/timer/timer.h"
#include "platform/kernel/kernel_host.h"

namespace {

// Charges elapsed time to tasks and interrupt lines from the hooks that prof_init hands to the
// kernel. A task switch or a counted interrupt's entry closes the running span through charge(),
// and the switch or the interrupt's exit opens the next one by setting live.last. The hooks write
// only live; the _snap readers see the copy made by the latest prof_snapshot, and zeros before the
// first.
prof_stats_t live;
prof_stats_t snap;

// Units of interrupt time (1024 ns) in one second.
constexpr float LOAD_SCALE = 1024.0f / 1e9f;

bool counted(INTNO line)
{
  // The timer lines (tick, timers 2 and 3) are not counted.
  return line < PROF_IRQ_SLOTS && line != SYS_TICK_IRQ && line != HW_TIMER2_IRQ && line != HW_TIMER3_IRQ;
}

uint32_t kernel_ms()
{
  SYSTIM t = {};
  get_tim(&t);
  return t.ltime;
}

uint32_t timer2_count()
{
  uint32_t c = 0;
  hw_timer_get(HW_TIMER_ID_2, &c);
  return c;
}

void add64(uint32_t &hi, uint32_t &lo, uint32_t v)
{
  // Unsigned wrap shows the carry: 0xfffffff0 plus 0x20 leaves 0x10, which is below the old value,
  // so the high word goes up by one.
  uint32_t old = lo;
  lo += v;
  if (lo < old)
    hi++;
}

// Charges the running task with the time since the last charge.
void charge(uint32_t now)
{
  // A zero last means that no span is open, and a negative cur is idle time, which is dropped.
  if (live.last != 0 && live.cur >= 0 && live.cur < PROF_TASK_SLOTS) {
    prof_task_slot_t &s = live.task[live.cur];
    add64(s.time_hi, s.time_lo, now - live.last);
  }
}

int slot_of(ID tid) { return tid >= 1 && tid <= PROF_TASK_SLOTS ? int(tid) - 1 : -1; }

void hook_task_switch(ID from, ID to) { prof_task_switch(slot_of(to), slot_of(from)); }

const kernel_hooks_t hooks = {hook_task_switch, prof_irq_enter, prof_irq_exit};

uint32_t task_ticks(const prof_stats_t &s, int slot, uint32_t *low)
{
  if (slot < 0 || slot >= PROF_TASK_SLOTS) {
    if (low)
      *low = 0;
    return 0;
  }
  if (low)
    *low = s.task[slot].time_lo;
  return s.task[slot].time_hi;
}

// The result is relative to one second whatever the real measuring time: 488282 units are about
// 0.5 s and give 500.
int irq_load(const prof_stats_t &s, int line, uint32_t *permille)
{
  if (line < 0 || line >= PROF_IRQ_SLOTS || !permille)
    return -1;
  *permille = uint32_t(float(s.irq[line].time_lo) * s.load_scale * 1000.0f);
  return 0;
}

uint32_t irq_count(const prof_stats_t &s, int line)
{
  return line >= 0 && line < PROF_IRQ_SLOTS ? s.irq[line].count : 0;
}

}  // namespace

void prof_init(void)
{
  {
    cpu_lock_guard lock;
    memset(&live, 0, sizeof(live));
    live.cur = -1;
    uint32_t mhz = get_apb_freq() / 1000000u;
    // Whole nanoseconds, so 100 MHz gives 10; a clock below 1 MHz counts as 1 MHz to avoid
    // dividing by zero.
    live.ns_per_count = 1000u / (mhz ? mhz : 1);
    live.load_scale = LOAD_SCALE;
  }
  hw_timer_set(HW_TIMER_ID_2, 0xffffffffu, 0xffffffffu);
  hw_timer_enable(HW_TIMER_ID_2);
  // Installed last, so that no hook runs before the state is cleared and timer 2 counts.
  kernel_set_hooks(&hooks);
}

void prof_task_switch(int new_slot, int old_slot)
{
  uint32_t now = kernel_ms();
  // charge() bills live.cur, so the kernel's word for the task being left goes there first; this
  // matters after prof_init, when cur is still -1.
  live.cur = old_slot;
  charge(now);
  live.cur = new_slot;
  live.last = now;
}

void prof_irq_enter(INTNO line)
{
  if (!counted(line))
    return;
  live.irq[line].count++;
  charge(kernel_ms());
  // Closes the span so that the interrupt's own time is not billed to the interrupted task.
  live.last = 0;
  live.irq[line].entry = timer2_count();
}

void prof_irq_exit(INTNO line)
{
  if (!counted(line))
    return;
  live.last = kernel_ms();
  prof_irq_slot_t &s = live.irq[line];
  // Entry minus exit, as for a timer that counts down: 5000 to 3976 is 1024 counts, at 10 ns each
  // 10 units. The product needs 64 bits.
  uint64_t t = uint64_t(s.entry - timer2_count()) * live.ns_per_count / 1024u;
  add64(s.time_hi, s.time_lo, uint32_t(t));
  if (t >> 32)
    s.time_hi += uint32_t(t >> 32);
}

void prof_snapshot(void)
{
  cpu_lock_guard lock;
  snap = live;
}

void prof_reset(void)
{
  // cur, last and the scale factors stay, so charging goes on; the first charge afterwards can
  // include time from before the reset.
  cpu_lock_guard lock;
  memset(live.task, 0, sizeof(live.task));
  memset(live.irq, 0, sizeof(live.irq));
}

uint32_t prof_get_task_ticks(int slot, uint32_t *low)
{
  cpu_lock_guard lock;
  return task_ticks(live, slot, low);
}

uint32_t prof_get_task_ticks_snap(int slot, uint32_t *low) { return task_ticks(snap, slot, low); }

int prof_get_irq_load(int line, uint32_t *permille)
{
  cpu_lock_guard lock;
  return irq_load(live, line, permille);
}

int prof_get_irq_load_snap(int line, uint32_t *permille) { return irq_load(snap, line, permille); }

uint32_t prof_get_irq_count(int line) { return irq_count(live, line); }

uint32_t prof_get_irq_count_snap(int line) { return irq_count(snap, line); }
