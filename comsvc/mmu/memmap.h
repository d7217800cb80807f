// Memory map of the 128 MB DRAM and the MMU translation tables.
//
// mmu_init (before the kernel starts) fills the one memory map record and
// builds the translation tables; the rest of the system reads the map to
// find the heaps, the DSP memory and the uncached regions.
//
//   0xc0000000-0xc007ffff  "fios/dma", uncached
//   0xc0080000-0xc009ffff  DSP debug-record ring
//   0xc00a0000-0xc00bffff  text print ring
//   0xc0100000-...         code and data of the application ("rtos + app")
//   ...       -0xc349ffff  cached heap (pool 1 "HEAP")
//   0xc34a0000-0xc34fffff  non-cached heap (pool 2 "NON_HEAP")
//   0xc3500000-0xc7ffffff  DSP memory
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMMAP_DRAM_START 0xc0000000u
#define MEMMAP_DRAM_SIZE 0x08000000u

#define MEMMAP_FIOS_DMA_START 0xc0000000u
#define MEMMAP_FIOS_DMA_END 0xc007ffffu
#define MEMMAP_DSP_LMSG_RING 0xc0080000u
#define MEMMAP_PRINT_RING 0xc00a0000u
#define MEMMAP_PRINT_RING_SIZE 0x20000u
#define MEMMAP_IMAGE_START 0xc0100000u
#define MEMMAP_CODE_SIZE 0x367000u  // code and constant data: read-only
// End of the image's zero-initialised data. The image is not in DRAM on the
// host; this is the size the application has on the target, so the map and
// the pool sizes are the same on every run.
#define MEMMAP_IMAGE_END 0xc0b6e4c0u
#define MEMMAP_CACHED_HEAP_END 0xc349ffffu
#define MEMMAP_NONCACHED_HEAP_START 0xc34a0000u
#define MEMMAP_NONCACHED_HEAP_END 0xc34fffffu
#define MEMMAP_DSP_START 0xc3500000u
#define MEMMAP_DSP_END 0xc7ffffffu
#define MEMMAP_DSP_SIZE 0x4b00000u

// One region; end is inclusive; size 0 means absent.
typedef struct mem_region {
  uint32_t start;
  uint32_t end;
  uint32_t size;
} mem_region_t;

typedef struct mem_map {
  mem_region_t fios_dma;
  mem_region_t rtos_app;
  mem_region_t ramdisk;
  mem_region_t dsp;
  mem_region_t non_cached_heap;
  mem_region_t cached_heap;
  mem_region_t cached_heap2;
  mem_region_t non_cached_heap2;
  uint32_t total;
} mem_map_t;

// The memory map record (valid after mmu_init).
const mem_map_t *mem_map_get(void);

// Fills the map, builds the translation tables and turns the MMU, the caches
// and the high vectors on.
void mmu_init(void);
// Turns the MMU on over the tables mmu_init built, as mmu_init does:
// translation table base, cache and TLB invalidation, domain 0 client, the
// control bits (MMU, caches, write buffer, high vectors; no alignment
// faults).
void mmu_enable(void);
// Clears the MMU's enable bit.
void mmu_disable(void);

// Prints "Memory Usage:", a line per region of non-zero size and the total.
void mem_usage_report(const mem_map_t *map);

// ---- Translation tables ------------------------------------------------------

#define MMU_L1_ENTRIES 4096
#define MMU_L2_ENTRIES 256

// First-level descriptors.
#define MMU_L1_FAULT 0x000u
#define MMU_L1_SECTION_DEVICE 0xc12u  // read/write, uncached, unbuffered, domain 0
#define MMU_L1_COARSE 0x011u          // coarse table pointer, domain 0
// Second-level (small page) descriptors.
#define MMU_L2_FAULT 0x000u
#define MMU_L2_NORMAL 0xffeu    // read/write, write-back
#define MMU_L2_UNCACHED 0xff2u  // read/write, uncached, unbuffered
#define MMU_L2_CODE 0x00au      // read-only, write-through

#define MMU_CTRL_M 0x0001u  // MMU enable
#define MMU_CTRL_A 0x0002u  // alignment faults
#define MMU_CTRL_C 0x0004u  // data cache
#define MMU_CTRL_W 0x0008u  // write buffer
#define MMU_CTRL_S 0x0100u  // system protection
#define MMU_CTRL_R 0x0200u  // ROM protection
#define MMU_CTRL_I 0x1000u  // instruction cache
#define MMU_CTRL_V 0x2000u  // high vectors

// The 16 KB-aligned first-level table.
const uint32_t *mmu_l1_table(void);
// The descriptor that maps va: the section descriptor, the small-page
// descriptor of a coarse-mapped megabyte, or 0 when unmapped.
uint32_t mmu_lookup(uint32_t va);
// Coarse tables taken from the pool by the last mmu_init.
int mmu_coarse_tables_used(void);

// ---- DSP microcode layout ----------------------------------------------------

// Fills five words by the chip version: code base, memd base and further
// areas (words a version does not name are left unchanged).
void ucode_get_mem_layout(uint32_t layout[5]);
// The same for an explicit chip version (first, second number).
void ucode_mem_layout_for(uint32_t first, uint32_t second, uint32_t layout[5]);

// The microcode loader (in the DSP interface, above this layer) hands its
// event flag down when it creates it; 0 while there is none.
void ucld_register_flag(int32_t flgid);
// Sets bit value 2 of the microcode loader's event flag, when there is one; 0.
int ucld_signal_done(void);

#ifdef __cplusplus
}
#endif
