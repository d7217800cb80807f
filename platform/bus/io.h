// Register accessors: the only way drivers reach hardware. On the host every
// access goes through the register bus to the device model of its address
// (bus.h) and costs a little virtual time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t readb(uint32_t addr);
uint16_t readw(uint32_t addr);
uint32_t readl(uint32_t addr);
void writeb(uint32_t addr, uint8_t value);
void writew(uint32_t addr, uint16_t value);
void writel(uint32_t addr, uint32_t value);

// Read-modify-write of a 32-bit register: one read, then one write. A
// register that an interrupt handler also changes needs the caller's lock
// around the pair.
static inline void setbitsl(uint32_t addr, uint32_t bits) { writel(addr, readl(addr) | bits); }

static inline void clrbitsl(uint32_t addr, uint32_t bits) { writel(addr, readl(addr) & ~bits); }

// The bits of mask take their values from value; the others are kept.
static inline void writel_mask(uint32_t addr, uint32_t mask, uint32_t value)
{
  writel(addr, (readl(addr) & ~mask) | (value & mask));
}

#ifdef __cplusplus
}
#endif
