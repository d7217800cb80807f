// Watchdog model. A running counter keeps an anchor (virtual time and count
// at its last load); the count follows from virtual time and one event
// marks the expiry.
#include "sim/models/wdt_model.h"

#include "sim/models/board_lines.h"
#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/rct/rct_model.h"
#include "chip/wdt.h"

namespace {

// Register writes steer a down-counter through load, which sets count, anchor and rate together
// and moves the expiry event to match. set_control starts and stops it; expire either resets the
// board or loads again. While the counter runs, the count field is the value at the anchor, so the
// present value has to come from current_count. wdt_model_reset, which attaching calls, has to run
// first because it initialises the event.
constexpr uint64_t NS_PER_S = 1000000000ull;

struct wdt_state {
  uint32_t reload;
  uint32_t count;         // the count while stopped
  uint32_t control;       // in force
  uint32_t control_read;  // what a read shows until stop_at
  vtime_t stop_at;
  uint32_t status;
  uint8_t byte;
  bool running;
  vtime_t anchor;
  uint32_t hz;
  int expiries;
  vcpu_event_t ev;
};

wdt_state wdt;
uint32_t (*clock_fn)(void);
void (*reset_hook)(void);

uint32_t apb_hz()
{
  uint32_t hz = clock_fn ? clock_fn() : rct_model_apb_hz();
  // A source that reports 0 Hz is taken as 1 Hz, since time_of divides by the rate.
  return hz ? hz : 1;
}

// Rounds down. Whole seconds and the rest are scaled apart because dt * hz in one product would
// pass 64 bits after about 170 s at 108 MHz.
uint64_t counts_in(vtime_t dt, uint32_t hz) { return (dt / NS_PER_S) * hz + (dt % NS_PER_S) * hz / NS_PER_S; }

// Rounds up, so that counts_in has reached n when the event is due: at 3 Hz one count gives
// 333333334 ns, where 333333333 would still count as 0.
vtime_t time_of(uint64_t n, uint32_t hz) { return (n / hz) * NS_PER_S + ((n % hz) * NS_PER_S + hz - 1) / hz; }

uint32_t current_count()
{
  if (!wdt.running)
    return wdt.count;
  uint64_t n = counts_in(vcpu_now() - wdt.anchor, wdt.hz);
  return n >= wdt.count ? 0 : uint32_t(wdt.count - n);
}

// Counts down from value, from now on.
void load(uint32_t value)
{
  wdt.count = value;
  // A stopped counter just takes the value; set_control counts down from it once enabled.
  if (!wdt.running)
    return;
  wdt.anchor = vcpu_now();
  wdt.hz = apb_hz();
  vcpu_event_at(&wdt.ev, wdt.anchor + time_of(value, wdt.hz));
}

void expire(void *)
{
  if (!wdt.running)
    return;
  wdt.expiries++;
  wdt.status |= WDT_STATUS_EXPIRED;
  if (wdt.control & WDT_CONTROL_RESET) {
    // The counter is stopped before the hook is called and wdt is not touched afterwards, so
    // whatever the hook leaves there, for instance through wdt_model_reset, stands.
    wdt.running = false;
    wdt.count = 0;
    if (reset_hook)
      reset_hook();
    else
      board_lines_soft_reset();
    return;
  }
  // Flag-only mode: the counter reloads and goes on; a zero reload holds 0.
  if (wdt.reload)
    load(wdt.reload);
  else
    wdt.count = 0, wdt.running = false;
}

void set_control(uint32_t v)
{
  uint32_t old = wdt.control;
  wdt.control = v;
  bool run = v & WDT_CONTROL_EN;
  if (run && !wdt.running) {
    wdt.running = true;
    load(wdt.count);
  } else if (!run && wdt.running) {
    // Taken while running is still set; after that current_count would return the value at the
    // anchor instead of what is left.
    wdt.count = current_count();
    wdt.running = false;
    vcpu_event_cancel(&wdt.ev);
  }
  // Only the write that clears the enable bit starts the lagging read-back. A second write within
  // the lag ends it, because old no longer has the bit.
  if (!run && (old & WDT_CONTROL_EN)) {
    wdt.control_read = old;
    wdt.stop_at = vcpu_now() + WDT_MODEL_STOP_NS;
  } else {
    wdt.control_read = v;
    wdt.stop_at = 0;
  }
}

uint32_t wdt_read32(void *, uint32_t off)
{
  switch (off) {
  case WDT_COUNTER: return current_count();
  case WDT_RELOAD: return wdt.reload;
  case WDT_CONTROL: return vcpu_now() < wdt.stop_at ? wdt.control_read : wdt.control;
  case WDT_STATUS: return wdt.status;
  case WDT_BYTE: return wdt.byte;
  default: return 0;
  }
}

void wdt_write32(void *, uint32_t off, uint32_t v)
{
  switch (off) {
  case WDT_RELOAD: wdt.reload = v; break;
  case WDT_RESTART:
    if (v == WDT_RESTART_VALUE)
      load(wdt.reload);
    break;
  case WDT_CONTROL: set_control(v); break;
  case WDT_STATUS_CLR:
    if (v & WDT_STATUS_EXPIRED)
      wdt.status &= ~WDT_STATUS_EXPIRED;
    break;
  case WDT_BYTE: wdt.byte = uint8_t(v); break;
  default: break;  // the counter and the status are read-only
  }
}

uint8_t wdt_read8(void *ctx, uint32_t off) { return uint8_t(wdt_read32(ctx, off & ~3u) >> (8 * (off & 3))); }

void wdt_write8(void *, uint32_t off, uint8_t v)
{
  if (off == WDT_BYTE)
    wdt.byte = v;
}

const bus_ops_t wdt_ops = {
    wdt_read8, nullptr, wdt_read32, wdt_write8, nullptr, wdt_write32,
};

}  // namespace

int wdt_model_attach(void)
{
  wdt_model_reset();
  return bus_attach(WDT_BASE, WDT_BLOCK_SIZE, &wdt_ops, nullptr, "wdt");
}

void wdt_model_reset(void)
{
  // fn is null in the zeroed static state, so the first reset has nothing to cancel. Later ones
  // cancel before the assignment overwrites the event.
  if (wdt.ev.fn)
    vcpu_event_cancel(&wdt.ev);
  wdt = wdt_state{};
  vcpu_event_init(&wdt.ev, expire, nullptr);
}

void wdt_model_set_clock(uint32_t (*fn)(void)) { clock_fn = fn; }

void wdt_model_clock_changed(void)
{
  // current_count is evaluated first and still uses the old rate; load then anchors at the present
  // time with the new one.
  if (wdt.running)
    load(current_count());
}

void wdt_model_set_reset_hook(void (*fn)(void)) { reset_hook = fn; }

int wdt_model_expiries(void) { return wdt.expiries; }

uint32_t wdt_model_control(void) { return wdt.control; }
