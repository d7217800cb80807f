// Shadowed register writes of the video output controller and the
// pending-write table that holds them while the DSP interface owns the
// output. The table is shared by both channels and appended to under the
// CPU lock. A write to a full table replaces a queued write to the same
// register (the later value is the one the flush would leave); with no
// such entry it is refused, printed and counted, never stored past the
// table.
#include <stddef.h>

#include "chip/vout.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "peripheral/vout/vout_ctrl.h"
#include "platform/bus/io.h"

namespace {

struct pending_write {
  uint32_t addr;
  uint32_t value;
};

struct {
  pending_write entry[VOUT_PENDING_MAX];
  uint32_t count;
  uint32_t refused;
} pend;

// Only channel 0 has a register block; channel 1's writes go nowhere.
uint32_t deferred[2];

void queue(uint32_t addr, uint32_t value)
{
  if (pend.count < VOUT_PENDING_MAX) {
    pend.entry[pend.count++] = {addr, value};
    return;
  }
  for (uint32_t i = pend.count; i-- > 0;) {
    if (pend.entry[i].addr == addr) {
      pend.entry[i].value = value;
      return;
    }
  }
  pend.refused++;
  printk("VOUT: pending-write table full, write 0x%08x to 0x%08x refused", unsigned(value), unsigned(addr));
}

}  // namespace

void vout_write_reg(uint32_t channel, uint32_t offset, uint32_t value)
{
  if (channel != 0)
    return;
  uint32_t addr = VOUT_BASE + offset;
  if (!deferred[0]) {
    writel(addr, value);
    return;
  }
  cpu_lock_guard lock;
  queue(addr, value);
}

void vout_flush_pending_regs(void)
{
  for (uint32_t i = 0; i < pend.count && i < VOUT_PENDING_MAX; i++)
    writel(pend.entry[i].addr, pend.entry[i].value);
  pend.count = 0;
}

void vout_set_deferred(uint32_t channel, uint32_t on)
{
  if (channel < 2)
    deferred[channel] = on ? 1 : 0;
}

uint32_t vout_get_deferred(uint32_t channel) { return channel < 2 ? deferred[channel] : 0; }
uint32_t vout_pending_count(void) { return pend.count; }
uint32_t vout_pending_refused(void) { return pend.refused; }
