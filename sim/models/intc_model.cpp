// Interrupt controller model: level- and edge-triggered lines, enable set,
// IRQ/FIQ select, edge latches.
#include "sim/models/intc_model.h"

#include <stdio.h>

#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "chip/intc.h"

namespace {

struct intc_state {
  uint32_t raw;      // line levels as the devices drive them
  uint32_t latched;  // edges seen on edge-triggered lines
  uint32_t select;   // 1 = FIQ
  uint32_t enabled;
  uint32_t level;      // 1 = level-sensitive
  uint32_t both;       // 1 = both edges
  uint32_t high;       // 1 = active high / rising
  uint32_t other[16];  // registers without a function here, kept as written
  bool irq;            // IRQ input as last driven
};

intc_state st;
int (*demux[INTC_LINES])(void);
void (*clear_hook[INTC_LINES])(void);

// Lines whose level is active: high where the polarity bit says so, low
// elsewhere. Only level-sensitive lines count.
uint32_t level_active() { return st.level & ~(st.raw ^ st.high); }

uint32_t pending_all() { return level_active() | (st.latched & ~st.level); }

void update_irq()
{
  bool irq = intc_irq_pending() != 0;
  if (irq != st.irq) {
    st.irq = irq;
    vcpu_set_irq(irq);
  }
}

// ctx carries the offset of the attachment within the block.
uint32_t bias(void *ctx) { return uint32_t(reinterpret_cast<uintptr_t>(ctx)); }

uint32_t intc_read32(void *ctx, uint32_t off)
{
  off += bias(ctx);
  switch (off) {
  case INTC_STATUS: return intc_irq_pending();
  case INTC_SELECT: return st.select;
  case INTC_ENABLE: return st.enabled;
  case INTC_DISABLE: return 0;
  case INTC_LEVEL: return st.level;
  case INTC_BOTH_EDGES: return st.both;
  case INTC_HIGH_RISING: return st.high;
  case INTC_EDGE_CLEAR: return 0;
  default: return (off & 3) == 0 && off / 4 < 16 ? st.other[off / 4] : 0;
  }
}

void intc_write32(void *ctx, uint32_t off, uint32_t v)
{
  off += bias(ctx);
  switch (off) {
  case INTC_STATUS: break;  // read only
  case INTC_SELECT: st.select = v; break;
  case INTC_ENABLE: st.enabled |= v; break;
  case INTC_DISABLE: st.enabled &= ~v; break;
  case INTC_LEVEL: st.level = v; break;
  case INTC_BOTH_EDGES: st.both = v; break;
  case INTC_HIGH_RISING: st.high = v; break;
  case INTC_EDGE_CLEAR:
    st.latched &= ~v;
    for (int line = 0; line < INTC_LINES; line++)
      if ((v >> line & 1) && clear_hook[line])
        clear_hook[line]();
    break;
  default:
    if ((off & 3) == 0 && off / 4 < 16)
      st.other[off / 4] = v;
    break;
  }
  update_irq();
}

const bus_ops_t intc_ops = {
    nullptr, nullptr, intc_read32, nullptr, nullptr, intc_write32,
};

}  // namespace

int intc_model_attach(void)
{
  intc_model_reset();
  // The VBUS status word in the middle is the USB controller's.
  constexpr uint32_t upper = INTC_VBUS_WORD + 4;
  if (bus_attach(INTC_BASE, INTC_VBUS_WORD, &intc_ops, nullptr, "intc") != 0)
    return -1;
  return bus_attach(INTC_BASE + upper, INTC_BLOCK_SIZE - upper, &intc_ops,
                    reinterpret_cast<void *>(uintptr_t(upper)), "intc");
}

void intc_model_reset(void)
{
  bool was = st.irq;
  st = intc_state{};
  if (was)
    vcpu_set_irq(0);
}

void intc_set_line(int line, int level)
{
  if (line < 0 || line >= INTC_LINES) {
    fprintf(stderr, "intc: no line %d\n", line);
    return;
  }
  uint32_t bit = INTC_BIT(line);
  bool old = st.raw & bit;
  bool now = level != 0;
  if (old == now)
    return;
  st.raw = now ? (st.raw | bit) : (st.raw & ~bit);
  if (!(st.level & bit)) {
    bool rising_edge = now;
    if ((st.both & bit) || rising_edge == bool(st.high & bit))
      st.latched |= bit;
  }
  update_irq();
}

int intc_get_line(int line) { return line >= 0 && line < INTC_LINES ? int((st.raw >> line) & 1) : 0; }

uint32_t intc_irq_pending(void) { return pending_all() & st.enabled & ~st.select; }

int intc_irq_source(void)
{
  uint32_t p = intc_irq_pending();
  if (!p)
    return -1;
  int line = __builtin_ctz(p);
  if (demux[line])
    return demux[line]();
  return line;
}

void intc_set_demux(int line, int (*fn)(void))
{
  if (line >= 0 && line < INTC_LINES)
    demux[line] = fn;
}

void intc_set_clear_hook(int line, void (*fn)(void))
{
  if (line >= 0 && line < INTC_LINES)
    clear_hook[line] = fn;
}
