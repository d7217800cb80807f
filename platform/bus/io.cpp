// The register accessors: a little virtual time and a dispatch point, then
// the bus.
#include "platform/bus/io.h"

#include "platform/bus/bus_internal.h"
#include "platform/kernel/kernel_host.h"
#include "platform/kernel/vcpu.h"

namespace {

// Set-up code on the host thread (board assembly, tests outside a kernel)
// reaches the bus too; only firmware code spends virtual time.
inline void io_cycle()
{
  if (kernel_in_firmware())
    vcpu_access();
}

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
