// System control coprocessor of the ARM926 core. On the chip each of these
// is one MRC/MCR instruction; on the host the core has no caches or MMU, so
// the maintenance operations do nothing and the registers are kept in a
// small record that reads back what was written (the identification
// registers read as the chip's core).
#pragma once

#include <stdint.h>

// Identification of the chip's core: implementer 0x41, architecture 6
// (ARMv5TEJ), part 0x926, revision 5; write-back caches, separate 16 KB
// instruction and data caches, 4-way, 32-byte lines.
#define CP15_MAIN_ID_VALUE 0x41069265u
#define CP15_CACHE_TYPE_VALUE 0x1d152152u

// Control register after reset: the fixed bits of the ARM926 read as one.
#define CP15_CTRL_RESET 0x00050078u

struct cp15_regs_t {
  uint32_t ctrl;             // c1 control
  uint32_t ttb;              // c2 translation table base
  uint32_t dacr;             // c3 domain access control
  uint32_t icache_lockdown;  // c9 instruction cache lockdown
  // Maintenance operations issued since reset, by kind (what a bus analyser
  // would show on the chip; read by the cache tests).
  uint32_t dline_clean;
  uint32_t dline_inv;
  uint32_t dline_flush;
  uint32_t iline_prefetch;
};

extern cp15_regs_t cp15_regs;

inline uint32_t cp15_read_main_id() { return CP15_MAIN_ID_VALUE; }
inline uint32_t cp15_read_cache_type() { return CP15_CACHE_TYPE_VALUE; }
inline uint32_t cp15_read_ctrl() { return cp15_regs.ctrl; }
inline void cp15_write_ctrl(uint32_t v) { cp15_regs.ctrl = v; }
inline void cp15_write_ttb(uint32_t v) { cp15_regs.ttb = v; }
inline void cp15_write_dacr(uint32_t v) { cp15_regs.dacr = v; }
inline uint32_t cp15_read_icache_lockdown() { return cp15_regs.icache_lockdown; }
inline void cp15_write_icache_lockdown(uint32_t v) { cp15_regs.icache_lockdown = v; }

// Line and TLB operations: no caches, nothing to do but count them.
inline void cp15_clean_dcache_line(uint32_t) { ++cp15_regs.dline_clean; }
inline void cp15_inv_dcache_line(uint32_t) { ++cp15_regs.dline_inv; }
inline void cp15_flush_dcache_line(uint32_t) { ++cp15_regs.dline_flush; }
inline void cp15_prefetch_icache_line(uint32_t) { ++cp15_regs.iline_prefetch; }
inline void cp15_inv_dtlb() {}
inline void cp15_inv_itlb() {}

// The reset state of the coprocessor (power-on and soft reset).
void cp15_reset(void);
