// GPIO banks model: data, direction, function select, pin interrupts with
// level and edge triggers, the bank interrupt lines and their demultiplexers.
#include "sim/models/gpio_model.h"

#include <stdio.h>

#include "platform/bus/bus.h"
#include "sim/models/intc_model.h"
#include "sim/models/trace_ring.h"
#include "chip/gpio.h"

namespace {

struct bank_state {
  uint32_t latch;      // data register as written
  uint32_t dir;        // 1 = output
  uint32_t int_level;  // 1 = level-sensitive
  uint32_t int_both;   // edge pins: both edges
  uint32_t int_high;   // active high / rising
  uint32_t int_en;
  uint32_t func;       // 1 = on-chip function
  uint32_t latched;    // edges seen on enabled edge pins
  uint32_t mask;       // register 0x28, kept as written
  uint32_t enable;     // register 0x2c, kept as written
  uint32_t level;      // pin levels as last computed
  bool line;           // bank interrupt line as last driven
  uint32_t other[64];  // registers 0x00-0xfc without a function here, kept as written
};

constexpr int kLines[GPIO_BANKS] = {GPIO_BANK0_IRQ_LINE, GPIO_BANK1_IRQ_LINE, GPIO_BANK2_IRQ_LINE};

bank_state banks[GPIO_BANKS];
uint32_t inputs[GPIO_BANKS];  // outside levels, kept across a reset

trace_ring<gpio_model_change_t, GPIO_MODEL_TRACE_MAX> trace;

void trace_add(int pin, int level) { trace.add({vcpu_now(), uint8_t(pin), uint8_t(level)}); }

// Software outputs drive their latch; every other pin shows its input.
uint32_t pin_levels(const bank_state &b, uint32_t in)
{
  uint32_t out = b.dir & ~b.func;
  return (b.latch & out) | (in & ~out);
}

uint32_t pending(const bank_state &b)
{
  uint32_t level_active = b.int_level & ~(b.level ^ b.int_high);
  return (level_active | (b.latched & ~b.int_level)) & b.int_en;
}

// Recomputes the pins' levels after a register or input change: records
// level changes, latches edges on enabled edge pins and drives the bank line.
void update(int n)
{
  bank_state &b = banks[n];
  uint32_t now = pin_levels(b, inputs[n]);
  uint32_t changed = now ^ b.level;
  if (changed) {
    for (int bit = 0; bit < GPIO_PINS_PER_BANK; bit++) {
      if (changed & (1u << bit))
        trace_add(n * GPIO_PINS_PER_BANK + bit, (now >> bit) & 1);
    }
    uint32_t rising = changed & now;
    uint32_t edge_pins = b.int_en & ~b.int_level;
    uint32_t hit = (changed & b.int_both) | (rising & b.int_high & ~b.int_both) |
                   (changed & ~rising & ~b.int_high & ~b.int_both);
    b.latched |= hit & edge_pins;
    b.level = now;
  }
  bool line = pending(b) != 0;
  if (line != b.line) {
    b.line = line;
    intc_set_line(kLines[n], line);
  }
}

int bank_of(void *ctx) { return int(reinterpret_cast<uintptr_t>(ctx)); }

uint32_t gpio_read32(void *ctx, uint32_t off)
{
  const bank_state &b = banks[bank_of(ctx)];
  switch (off) {
  case GPIO_DATA: return b.level;
  case GPIO_DIR: return b.dir;
  case GPIO_INT_LEVEL: return b.int_level;
  case GPIO_INT_BOTH: return b.int_both;
  case GPIO_INT_HIGH: return b.int_high;
  case GPIO_INT_EN: return b.int_en;
  case GPIO_FUNC: return b.func;
  case GPIO_INT_STATUS: return pending(b);
  case GPIO_INT_CLEAR: return 0;
  case GPIO_MASK: return b.mask;
  case GPIO_ENABLE: return b.enable;
  default: return (off & 3) == 0 && off / 4 < 64 ? b.other[off / 4] : 0;
  }
}

void gpio_write32(void *ctx, uint32_t off, uint32_t v)
{
  int n = bank_of(ctx);
  bank_state &b = banks[n];
  switch (off) {
  case GPIO_DATA: b.latch = v; break;
  case GPIO_DIR: b.dir = v; break;
  case GPIO_INT_LEVEL: b.int_level = v; break;
  case GPIO_INT_BOTH: b.int_both = v; break;
  case GPIO_INT_HIGH: b.int_high = v; break;
  case GPIO_INT_EN: b.int_en = v; break;
  case GPIO_FUNC: b.func = v; break;
  case GPIO_INT_STATUS: break;  // read only
  case GPIO_INT_CLEAR: b.latched &= ~v; break;
  case GPIO_MASK: b.mask = v; break;
  case GPIO_ENABLE: b.enable = v; break;
  default:
    if ((off & 3) == 0 && off / 4 < 64)
      b.other[off / 4] = v;
    break;
  }
  update(n);
}

const bus_ops_t gpio_ops = {
    nullptr, nullptr, gpio_read32, nullptr, nullptr, gpio_write32,
};

int demux_bank0() { return gpio_model_pending_irq(GPIO_BANK0_IRQ_LINE); }
int demux_bank1() { return gpio_model_pending_irq(GPIO_BANK1_IRQ_LINE); }
int demux_bank2() { return gpio_model_pending_irq(GPIO_BANK2_IRQ_LINE); }

bool valid_pin(int pin) { return pin >= 0 && pin < GPIO_PINS; }

}  // namespace

int gpio_model_attach(void)
{
  gpio_model_reset();
  static const char *const names[GPIO_BANKS] = {"gpio0", "gpio1", "gpio2"};
  for (int n = 0; n < GPIO_BANKS; n++) {
    if (bus_attach(gpio_bank_base(n), GPIO_BANK_SIZE, &gpio_ops, reinterpret_cast<void *>(uintptr_t(n)),
                   names[n]) != 0)
      return -1;
  }
  intc_set_demux(GPIO_BANK0_IRQ_LINE, demux_bank0);
  intc_set_demux(GPIO_BANK1_IRQ_LINE, demux_bank1);
  intc_set_demux(GPIO_BANK2_IRQ_LINE, demux_bank2);
  return 0;
}

void gpio_model_reset(void)
{
  for (int n = 0; n < GPIO_BANKS; n++) {
    bool had_line = banks[n].line;
    banks[n] = bank_state{};
    banks[n].level = pin_levels(banks[n], inputs[n]);
    if (had_line)
      intc_set_line(kLines[n], 0);
  }
  gpio_model_trace_clear();
}

void gpio_model_set_input(int pin, int level)
{
  if (!valid_pin(pin)) {
    fprintf(stderr, "gpio model: no pin %d\n", pin);
    return;
  }
  int n = int(gpio_pin_bank(pin));
  uint32_t bit = gpio_pin_bit(pin);
  inputs[n] = level ? (inputs[n] | bit) : (inputs[n] & ~bit);
  update(n);
}

int gpio_model_get_input(int pin)
{
  if (!valid_pin(pin))
    return 0;
  return (inputs[gpio_pin_bank(pin)] & gpio_pin_bit(pin)) != 0;
}

int gpio_model_pin_state(int pin, gpio_model_pin_t *out)
{
  if (!valid_pin(pin) || !out)
    return -1;
  const bank_state &b = banks[gpio_pin_bank(pin)];
  uint32_t bit = gpio_pin_bit(pin);
  out->mode = (b.func & bit) ? GPIO_MODEL_FUNC : (b.dir & bit) ? GPIO_MODEL_OUTPUT : GPIO_MODEL_INPUT;
  out->latch = (b.latch & bit) != 0;
  out->level = (b.level & bit) != 0;
  out->irq_enabled = (b.int_en & bit) != 0;
  out->irq_pending = (pending(b) & bit) != 0;
  return 0;
}

int gpio_model_pending_irq(int line)
{
  for (int n = 0; n < GPIO_BANKS; n++) {
    if (kLines[n] != line)
      continue;
    uint32_t p = pending(banks[n]);
    if (!p)
      return -1;
    return int(GPIO_IRQ_NUM_BASE) + n * GPIO_PINS_PER_BANK + __builtin_ctz(p);
  }
  return -1;
}

int gpio_model_trace_count(void) { return trace.count(); }

int gpio_model_trace_get(int i, gpio_model_change_t *out) { return trace.get(i, out); }

void gpio_model_trace_clear(void) { trace.clear(); }
