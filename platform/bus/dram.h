// The board's 128 MB of DRAM, mapped at its real address.
#pragma once

#include <stdint.h>

#define DRAM_BASE 0xc0000000u
#define DRAM_SIZE 0x08000000u
#define DRAM_END (DRAM_BASE + DRAM_SIZE)

#ifdef __cplusplus
extern "C" {
#endif

// Maps DRAM (once per process, before any thread starts); 0 or -1.
int dram_init(void);
// Clears DRAM as a power cycle would.
void dram_clear(void);
// Non-zero when [addr, addr + len) lies inside DRAM.
int dram_contains(uint32_t addr, uint32_t len);

#ifdef __cplusplus
}
#endif
