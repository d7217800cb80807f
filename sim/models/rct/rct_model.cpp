// Clock and reset controller model: register storage with reset values, PLL
// lock bits on the virtual clock, soft reset and power-off.
#include "sim/models/rct/rct_model.h"

#include <string.h>

#include "sim/models/board_lines.h"
#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/idc_model.h"
#include "sim/models/trace_ring.h"
#include "sim/models/timer_model.h"
#include "sim/models/uart_model.h"
#include "sim/models/wdt_model.h"
#include "chip/rct.h"

namespace {

// Keeps the controller's registers in one array and gives some offsets side effects: PLL writes
// start lock events on the virtual clock, core PLL writes inform the timer and watchdog models,
// and the reset and power-off bits call a hook or the board lines. The clock functions compute
// from the same array at each call, so there is no cached frequency to refresh. A model reset
// reloads the registers and cancels lock events, but keeps the hooks, counters, traces and
// external clock rate.
struct rct_state {
  uint32_t reg[RCT_SIZE / 4];
  bool reset_armed;  // 0 written to the reset register: a 1 restarts the chip
};

rct_state st;
vcpu_event_t ev_lock_audio;
uint32_t audio_coefs;  // coefficient registers written since the PLL was disabled
uint32_t ext_clk_hz = RCT_REF_FREQ;
trace_ring<rct_model_apll_write_t, RCT_MODEL_APLL_TRACE_MAX> apll_trace;
trace_ring<rct_model_dll_write_t, RCT_MODEL_DLL_TRACE_MAX> dll_trace;
vcpu_event_t ev_lock_vout;
vcpu_event_t ev_lock_sensor;
bool events_ready;
void (*soft_reset_hook)(void);
void (*power_off_hook)(void);
unsigned soft_resets;
unsigned power_offs;

// The offset wraps at the block size and its low two bits are dropped, so any value lands inside
// the array. This needs RCT_SIZE to be a power of two.
uint32_t &reg(uint32_t off) { return st.reg[(off & (RCT_SIZE - 1)) / 4]; }

// The lock bit itself travels in the event's pointer argument, so one callback serves all three
// PLLs.
void set_lock(void *arg) { reg(RCT_PLL_LOCK) |= uint32_t(uintptr_t(arg)); }

// A committed PLL drops its lock bit until the lock time has passed.
void relock(vcpu_event_t *ev, uint32_t bit)
{
  reg(RCT_PLL_LOCK) &= ~bit;
  vcpu_event_after(ev, RCT_MODEL_LOCK_NS);
}

void load_reset_values()
{
  memset(&st, 0, sizeof(st));
  reg(RCT_CORE_PLL_CTRL) = RCT_CORE_PLL_CTRL_RESET;
  // The audio PLL is left out: it locks only after its coefficients and enable bit have been
  // written.
  reg(RCT_PLL_LOCK) = RCT_LOCK_VOUT | RCT_LOCK_SENSOR;
  reg(RCT_BOOT_MODE) = RCT_BOOT_MODE_RESET;
  reg(RCT_UART_CLK_DIV) = RCT_UART_CLK_DIV_RESET;
  // Dividers start at 1 (an undivided clock) rather than at a divider of 0.
  reg(RCT_SD_CLK) = 1;
  reg(RCT_MS_CLK) = 1;
  reg(RCT_SPI_CLK_DIV) = 1;
  reg(RCT_PGEN_CLK_DIV) = 1;
  reg(RCT_IR_CLK_DIV) = 1;
  reg(RCT_PWM_CLK_DIV) = 1;
  reg(RCT_AUDIO_CLK_DIV) = 1;
}

uint32_t rct_read32(void *, uint32_t off) { return reg(off); }

bool is_audio_pll_reg(uint32_t off)
{
  return (off >= RCT_AUDIO_PLL_CTRL && off <= RCT_AUDIO_PLL_POST) || off == RCT_AUDIO_SRC_A ||
         off == RCT_AUDIO_SRC_OVR || off == RCT_AUDIO_SRC_B;
}

// The audio PLL locks a little after it is enabled with its fraction,
// integer and post-divider written; disabling it drops the lock.
void audio_pll_write(uint32_t off, uint32_t old, uint32_t value)
{
  reg(off) = value;
  // Records each coefficient as one bit by its word distance from RCT_AUDIO_PLL_FRAC; 0x7 means
  // that all three were written.
  if (off == RCT_AUDIO_PLL_FRAC || off == RCT_AUDIO_PLL_INT || off == RCT_AUDIO_PLL_POST)
    audio_coefs |= 1u << ((off - RCT_AUDIO_PLL_FRAC) / 4);
  if (off != RCT_AUDIO_PLL_CTRL)
    return;
  if (!(value & RCT_APLL_ENABLE)) {
    vcpu_event_cancel(&ev_lock_audio);
    reg(RCT_PLL_LOCK) &= ~RCT_LOCK_AUDIO;
    // The coefficients have to be written again before the next enable.
    audio_coefs = 0;
  } else if (!(old & RCT_APLL_ENABLE) && audio_coefs == 0x7u) {
    // Reached only when the enable bit goes from 0 to 1. Coefficients that arrive after it start
    // no lock; the driver has to disable the PLL and begin again.
    vcpu_event_after(&ev_lock_audio, RCT_MODEL_LOCK_NS);
  }
}

void rct_write32(void *, uint32_t off, uint32_t value)
{
  // Taken before the store, because the enable and power-off bits act on a 0 to 1 change.
  uint32_t old = reg(off);
  if (is_audio_pll_reg(off)) {
    apll_trace.add({off, value});
    audio_pll_write(off, old, value);
    return;
  }
  switch (off) {
  case RCT_PLL_LOCK:
  case RCT_BOOT_MODE: return;  // read-only
  case RCT_DLL0:
  case RCT_DLL1:
  case RCT_DLL2:
  case RCT_DLL3:
    dll_trace.add({off, value});
    reg(off) = value;
    return;
  case RCT_SOFT_RESET:
    reg(off) = value;
    // A nonzero value without a 0 before it does nothing. The flag and the count are settled
    // before the call, so a hook that resets the model or reads the count finds them up to date.
    if (value == 0) {
      st.reset_armed = true;
    } else if (st.reset_armed) {
      st.reset_armed = false;
      soft_resets++;
      if (soft_reset_hook != nullptr)
        soft_reset_hook();
      else
        board_lines_soft_reset();
    }
    return;
  case RCT_POWER_CTRL:
    reg(off) = value;
    // Writing the bit again while it is set neither counts nor calls again.
    if ((value & RCT_POWER_OFF) && !(old & RCT_POWER_OFF)) {
      power_offs++;
      if (power_off_hook != nullptr)
        power_off_hook();
      else
        board_lines_power_off();
    }
    return;
  case RCT_VOUT_PLL_CTRL:
    reg(off) = value;
    if (value & RCT_PLL_STROBE)
      relock(&ev_lock_vout, RCT_LOCK_VOUT);
    return;
  case RCT_SENSOR_PLL_CTRL:
    reg(off) = value;
    if (value & RCT_PLL_STROBE)
      relock(&ev_lock_sensor, RCT_LOCK_SENSOR);
    return;
  case RCT_CORE_PLL_CTRL:
  case RCT_CORE_PLL_FRAC:
  case RCT_CORE_PLL_EXT: {
    // The rate is compared around the store, so the other models hear only of real changes. The
    // store comes first because the timer model fetches its clock through rct_model_apb_hz.
    uint32_t apb = rct_model_apb_hz();
    reg(off) = value;
    if (rct_model_apb_hz() != apb) {
      timer_model_clock_changed();
      wdt_model_clock_changed();
    }
    return;
  }
  default: reg(off) = value; return;
  }
}

const bus_ops_t rct_ops = {
    nullptr, nullptr, rct_read32, nullptr, nullptr, rct_write32,
};

}  // namespace

void rct_model_reset(void)
{
  // The events are initialised once, before the first cancel below; later resets reuse them.
  if (!events_ready) {
    vcpu_event_init(&ev_lock_vout, set_lock, reinterpret_cast<void *>(uintptr_t(RCT_LOCK_VOUT)));
    vcpu_event_init(&ev_lock_sensor, set_lock, reinterpret_cast<void *>(uintptr_t(RCT_LOCK_SENSOR)));
    vcpu_event_init(&ev_lock_audio, set_lock, reinterpret_cast<void *>(uintptr_t(RCT_LOCK_AUDIO)));
    events_ready = true;
  }
  // An event left pending would set a lock bit in the freshly loaded registers.
  vcpu_event_cancel(&ev_lock_vout);
  vcpu_event_cancel(&ev_lock_sensor);
  vcpu_event_cancel(&ev_lock_audio);
  audio_coefs = 0;
  load_reset_values();
}

int rct_model_attach(void)
{
  rct_model_reset();
  if (bus_attach(RCT_BASE, RCT_SIZE, &rct_ops, nullptr, "rct") != 0)
    return -1;
  // Handed out only after the bus accepted the block, so a failed attach leaves the other models'
  // clocks as they were.
  timer_model_set_clock(rct_model_apb_hz);
  uart_model_set_clock(rct_model_uart_hz);
  idc_model_set_clock(rct_model_apb_hz);
  return 0;
}

void rct_model_set_hooks(void (*soft_reset)(void), void (*power_off)(void))
{
  soft_reset_hook = soft_reset;
  power_off_hook = power_off;
}

unsigned rct_model_soft_reset_count(void) { return soft_resets; }

unsigned rct_model_power_off_count(void) { return power_offs; }

uint32_t rct_model_core_hz(void)
{
  uint32_t ctrl = reg(RCT_CORE_PLL_CTRL);
  if (reg(RCT_CORE_PLL_FRAC) & 0x7fffffffu)
    return 0;
  // With a 27 MHz reference, a multiplier field of 15 and the other fields 0, this gives 27 MHz x
  // 16 / 2 = 216 MHz.
  uint64_t mult = RCT_PLL_MULT(ctrl) + 1 + ((reg(RCT_CORE_PLL_EXT) & RCT_CORE_PLL_EXT_PLUS1) ? 1 : 0);
  uint64_t hz = uint64_t(RCT_REF_FREQ) * mult * (RCT_PLL_SCALER(ctrl) + 1) / (RCT_PLL_OUTDIV(ctrl) + 1) / 2;
  return uint32_t(hz);
}

uint32_t rct_model_apb_hz(void) { return rct_model_core_hz() / 2; }

uint32_t rct_model_uart_hz(void)
{
  uint32_t div = reg(RCT_UART_CLK_DIV);
  return div != 0 ? RCT_REF_FREQ / div : 0;
}

uint32_t rct_model_peek(uint32_t off) { return reg(off); }

// Stores the word without any side effect: no trace entry, lock event or clock notice.
void rct_model_poke(uint32_t off, uint32_t value) { reg(off) = value; }

uint32_t rct_model_audio_mclk_hz(void)
{
  if (!(reg(RCT_PLL_LOCK) & RCT_LOCK_AUDIO) || (reg(RCT_AUDIO_PLL_CTRL) & RCT_APLL_ENABLE) == 0 ||
      reg(RCT_AUDIO_SRC_OVR) != 0)
    return 0;
  const uint64_t ref = reg(RCT_AUDIO_SRC_B) & 1u ? ext_clk_hz : RCT_REF_FREQ;
  const uint64_t integer = reg(RCT_AUDIO_PLL_INT) & 0xffu;
  // For 27 MHz, integer 4, fraction 0x80000000, post-divider 4 and scaler 0 the result is 27 MHz x
  // 4.5 / 10 = 12150000 Hz. The product with the fraction is shifted after multiplying, as it can
  // need all 64 bits.
  const uint64_t frac = reg(RCT_AUDIO_PLL_FRAC);
  const uint64_t div = 2ull * ((reg(RCT_AUDIO_PLL_POST) & 0xffu) + 1) *
                       (RCT_APLL_SCALER(reg(RCT_AUDIO_PLL_CTRL)) + 1);
  // ref x (integer + frac / 2^32) / div in units of 2^-16 Hz, rounded to
  // the nearest hertz.
  const uint64_t num = ((ref * integer) << 16) + ((ref * frac) >> 16);
  const uint64_t den = div << 16;
  return uint32_t((num + den / 2) / den);
}

void rct_model_set_ext_clk(uint32_t hz) { ext_clk_hz = hz; }

int rct_model_apll_trace_count(void) { return apll_trace.count(); }

int rct_model_apll_trace_get(int i, rct_model_apll_write_t *out) { return apll_trace.get(i, out); }

void rct_model_apll_trace_clear(void) { apll_trace.clear(); }

int rct_model_dll_trace_count(void) { return dll_trace.count(); }

int rct_model_dll_trace_get(int i, rct_model_dll_write_t *out) { return dll_trace.get(i, out); }

void rct_model_dll_trace_clear(void) { dll_trace.clear(); }
