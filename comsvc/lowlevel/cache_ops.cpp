// Whole-cache operations of the ARM926 and the coprocessor's register
// record. The core of the host has no caches to maintain: the operations
// keep their place in the call sequences and do nothing else.
#include "comsvc/lowlevel/cp15.h"
#include "comsvc/lowlevel/lowlevel.h"

cp15_regs_t cp15_regs = {CP15_CTRL_RESET, 0, 0, 0, 0, 0, 0, 0};

void cp15_reset(void) { cp15_regs = {CP15_CTRL_RESET, 0, 0, 0, 0, 0, 0, 0}; }

void cache_invalidate_all(void)
{
  icache_invalidate_all();
  dcache_invalidate_all();
}

void icache_invalidate_all(void) {}
void dcache_invalidate_all(void) {}
void dcache_clean_all(void) {}
void dcache_flush_all(void) {}

void dcache_flush_icache_inv_all(void)
{
  dcache_flush_all();
  icache_invalidate_all();
}

void drain_write_buffer(void) {}

// Waiting for an interrupt is what the kernel's idle loop does on the host;
// a caller here just continues.
void cpu_wait_for_interrupt(void) {}
