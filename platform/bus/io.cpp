// The register accessors: a little virtual time and a dispatch point, then
// the bus.
#include "platform/bus/io.h"

#include "platform/bus/bus_internal.h"
#include "platform/kernel/vcpu.h"

namespace {

// In firmware code a dispatch point; outside a boot (board set-up, model
// tests without a kernel) it only moves time and runs due events.
inline void io_cycle() { vcpu_access(); }

}  // namespace

uint8_t readb(uint32_t addr)
{
  io_cycle();
  return uint8_t(bus_read(addr, 1));
}

uint16_t readw(uint32_t addr)
{
  io_cycle();
  return uint16_t(bus_read(addr, 2));
}

uint32_t readl(uint32_t addr)
{
  io_cycle();
  return bus_read(addr, 4);
}

void writeb(uint32_t addr, uint8_t value)
{
  io_cycle();
  bus_write(addr, value, 1);
}

void writew(uint32_t addr, uint16_t value)
{
  io_cycle();
  bus_write(addr, value, 2);
}

void writel(uint32_t addr, uint32_t value)
{
  io_cycle();
  bus_write(addr, value, 4);
}
