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

#ifdef __cplusplus
}
#endif
