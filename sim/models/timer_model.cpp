// Timer block model. Each running counter keeps an anchor (virtual time and
// count at its last start) and the number of clock counts from the anchor to
// its next underflow; everything else follows from virtual time. Only a
// timer whose interrupt is on has an event at its underflows.
#include "sim/models/timer_model.h"

#include <stdio.h>

#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/intc_model.h"
#include "chip/timer.h"

namespace {

constexpr uint64_t NS_PER_S = 1000000000ull;

struct hw_timer {
  int index;
  uint32_t count;  // the count while stopped
  uint32_t reload;
  uint32_t match[2];
  bool running;
  vtime_t anchor;        // virtual time of the last (re)start
  uint32_t hz;           // clock rate since the anchor
  uint64_t next_uf;      // counts from the anchor to the next underflow
  bool stopped_at_zero;  // underflowed with reload 0: holds 0
  vcpu_event_t ev;
};

hw_timer timers[TIMER_COUNT_OF_TIMERS];
uint32_t ctrl;
uint32_t (*clock_fn)(void);

uint32_t apb_hz()
{
  uint32_t hz = clock_fn ? clock_fn() : TIMER_MODEL_APB_HZ_DEFAULT;
  return hz ? hz : 1;
}

// Whole clock counts in dt nanoseconds (no overflow for any dt).
uint64_t counts_in(vtime_t dt, uint32_t hz) { return (dt / NS_PER_S) * hz + (dt % NS_PER_S) * hz / NS_PER_S; }

// Virtual time that n counts take, rounded up to the nanosecond.
vtime_t time_of(uint64_t n, uint32_t hz) { return (n / hz) * NS_PER_S + ((n % hz) * NS_PER_S + hz - 1) / hz; }

uint32_t current_count(const hw_timer &t)
{
  if (!t.running || t.stopped_at_zero)
    return t.running ? 0 : t.count;
  uint64_t n = counts_in(vcpu_now() - t.anchor, t.hz);
  if (n < t.next_uf)
    return uint32_t(t.next_uf - n);
  // Past an underflow whose event has not run yet.
  if (t.reload == 0)
    return 0;
  return t.reload - uint32_t((n - t.next_uf) % t.reload);
}

bool irq_on(const hw_timer &t) { return ctrl & TIMER_CTRL_FIELD(t.index, TIMER_CTRL_OF); }

// Only a timer with its interrupt on needs an event at each underflow; a
// silent one is read from virtual time, so the idle CPU has nothing to do
// for it.
void schedule(hw_timer &t)
{
  if (irq_on(t))
    vcpu_event_at(&t.ev, t.anchor + time_of(t.next_uf, t.hz));
  else
    vcpu_event_cancel(&t.ev);
}

// Accounts the underflows a silent timer has passed since next_uf, with the
// reload in force (before the reload or the interrupt bit changes).
void catch_up(hw_timer &t)
{
  if (!t.running || t.stopped_at_zero)
    return;
  uint64_t n = counts_in(vcpu_now() - t.anchor, t.hz);
  if (n < t.next_uf)
    return;
  if (t.reload == 0)
    t.stopped_at_zero = true;
  else
    t.next_uf += ((n - t.next_uf) / t.reload + 1) * t.reload;
}

// (Re)starts counting from value at the current time and rate.
void start(hw_timer &t, uint32_t value)
{
  t.running = true;
  t.stopped_at_zero = false;
  t.anchor = vcpu_now();
  t.hz = apb_hz();
  t.next_uf = value;
  schedule(t);
}

void stop(hw_timer &t)
{
  t.count = current_count(t);
  t.running = false;
  t.stopped_at_zero = false;
  vcpu_event_cancel(&t.ev);
}

void underflow(void *arg)
{
  hw_timer &t = *static_cast<hw_timer *>(arg);
  if (!t.running)
    return;
  if (t.reload == 0) {
    t.stopped_at_zero = true;
  } else {
    t.next_uf += t.reload;
    schedule(t);
  }
  if (irq_on(t)) {
    // A pulse: the controller latches its edge.
    intc_set_line(TIMER_IRQ_LINE(t.index), 1);
    intc_set_line(TIMER_IRQ_LINE(t.index), 0);
  }
}

void set_ctrl(uint32_t v)
{
  uint32_t old = ctrl;
  for (hw_timer &t : timers) {
    uint32_t en = TIMER_CTRL_FIELD(t.index, TIMER_CTRL_EN);
    uint32_t of = TIMER_CTRL_FIELD(t.index, TIMER_CTRL_OF);
    if ((v & en) && !(old & en)) {
      ctrl = (ctrl & ~(en | of)) | (v & (en | of));
      start(t, t.count);
    } else if (!(v & en) && (old & en)) {
      ctrl = (ctrl & ~(en | of)) | (v & (en | of));
      stop(t);
    } else if ((v ^ old) & of) {
      catch_up(t);  // the underflows so far under the old setting
      ctrl = (ctrl & ~of) | (v & of);
      if (t.running && !t.stopped_at_zero)
        schedule(t);
    }
  }
  ctrl = v;
}

uint32_t timer_read32(void *, uint32_t off)
{
  if (off == TIMER_CTRL)
    return ctrl;
  if (off >= TIMER_CTRL || (off & 3))
    return 0;
  const hw_timer &t = timers[off / TIMER_STRIDE];
  switch (off % TIMER_STRIDE) {
  case TIMER_COUNT(0): return current_count(t);
  case TIMER_RELOAD(0): return t.reload;
  case TIMER_MATCH1(0): return t.match[0];
  default: return t.match[1];
  }
}

void timer_write32(void *, uint32_t off, uint32_t v)
{
  if (off == TIMER_CTRL) {
    set_ctrl(v);
    return;
  }
  if (off >= TIMER_CTRL || (off & 3))
    return;
  hw_timer &t = timers[off / TIMER_STRIDE];
  switch (off % TIMER_STRIDE) {
  case TIMER_COUNT(0):
    t.count = v;
    if (t.running)
      start(t, v);
    break;
  case TIMER_RELOAD(0):
    catch_up(t);  // passed underflows reloaded the old value
    t.reload = v;
    break;
  case TIMER_MATCH1(0): t.match[0] = v; break;  // kept; no match interrupt is modelled
  default: t.match[1] = v; break;
  }
}

const bus_ops_t timer_ops = {
    nullptr, nullptr, timer_read32, nullptr, nullptr, timer_write32,
};

}  // namespace

int timer_model_attach(void)
{
  timer_model_reset();
  return bus_attach(TIMER_BASE, TIMER_BLOCK_SIZE, &timer_ops, nullptr, "timer");
}

void timer_model_reset(void)
{
  ctrl = 0;
  for (int i = 0; i < TIMER_COUNT_OF_TIMERS; i++) {
    hw_timer &t = timers[i];
    if (t.ev.fn)
      vcpu_event_cancel(&t.ev);
    t = hw_timer{};
    t.index = i;
    vcpu_event_init(&t.ev, underflow, &t);
  }
}

void timer_model_set_clock(uint32_t (*fn)(void)) { clock_fn = fn; }

void timer_model_clock_changed(void)
{
  for (hw_timer &t : timers) {
    if (t.running && !t.stopped_at_zero)
      start(t, current_count(t));
  }
}
