// The memory map record and the MMU translation tables.
#include <stddef.h>

#include "comsvc/lowlevel/cp15.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/mmu/memmap.h"

namespace {

constexpr uint32_t MB_SHIFT = 20;
constexpr uint32_t PAGE_SHIFT = 12;
constexpr uint32_t PAGE_SIZE = 1u << PAGE_SHIFT;
constexpr uint32_t L1_TYPE_MASK = 0x3u;
constexpr uint32_t L1_TYPE_COARSE = 0x1u;
constexpr uint32_t L1_TYPE_SECTION = 0x2u;
constexpr uint32_t L2_TYPE_MASK = 0x3u;
constexpr uint32_t COARSE_BASE_MASK = 0xfffffc00u;

constexpr uint32_t MB_DEVICE_FIRST = 0x600, MB_DEVICE_LAST = 0x7ff;  // SoC registers
constexpr uint32_t MB_DRAM_FIRST = 0xc00, MB_DRAM_LAST = 0xc34;      // paged DRAM
constexpr uint32_t MB_DSP_FIRST = 0xc35, MB_DSP_LAST = 0xc7f;        // DSP memory
constexpr uint32_t MB_VECTORS = 0xfff;                               // high vectors
constexpr uint32_t HIGH_VECTOR_PAGE = 0xf0;                          // 0xffff0000 within the vector megabyte

// 53 megabytes of paged DRAM and the vector megabyte, with room to spare.
constexpr int COARSE_POOL = 64;

// First-level table with the coarse-table pool right behind it, in
// zero-initialised data, 16 KB aligned.
struct alignas(16384) mmu_tables_t {
  uint32_t l1[MMU_L1_ENTRIES];
  uint32_t coarse[COARSE_POOL][MMU_L2_ENTRIES];
};

mmu_tables_t tables;
int coarse_next;
mem_map_t the_map;

uint32_t addr_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

uint32_t *coarse_table_of(uint32_t l1_desc)
{
  return reinterpret_cast<uint32_t *>(uintptr_t(l1_desc & COARSE_BASE_MASK));
}

uint32_t *take_coarse_table()
{
  if (coarse_next >= COARSE_POOL)
    return nullptr;
  return tables.coarse[coarse_next++];
}

void fill_map(mem_map_t *m)
{
  m->fios_dma = {MEMMAP_FIOS_DMA_START, MEMMAP_FIOS_DMA_END, MEMMAP_FIOS_DMA_END - MEMMAP_FIOS_DMA_START + 1};
  m->rtos_app = {MEMMAP_IMAGE_START, MEMMAP_IMAGE_END - 1, MEMMAP_IMAGE_END - MEMMAP_IMAGE_START};
  m->ramdisk = {0, 0, 0};
  m->dsp = {MEMMAP_DSP_START, MEMMAP_DSP_END, MEMMAP_DSP_END - MEMMAP_DSP_START + 1};
  m->non_cached_heap = {MEMMAP_NONCACHED_HEAP_START, MEMMAP_NONCACHED_HEAP_END,
                        MEMMAP_NONCACHED_HEAP_END - MEMMAP_NONCACHED_HEAP_START + 1};
  uint32_t heap = (MEMMAP_IMAGE_END + 0x10000u) & ~0xffffu;
  m->cached_heap = {heap, MEMMAP_CACHED_HEAP_END, MEMMAP_NONCACHED_HEAP_START - heap};
  m->cached_heap2 = {0xc8000000u, 0xc7ffffffu, 0};
  m->non_cached_heap2 = {0xc7ffffffu, 0xc7ffffffu, 0};
  m->total = MEMMAP_DRAM_SIZE;
}

// A coarse table of 256 pages from base for megabyte mb: entry i maps page
// (i - first) mod 256 of base, so the page at index first shows base itself.
void map_pages(uint32_t mb, uint32_t base, uint32_t desc, uint32_t first = 0)
{
  uint32_t *t = take_coarse_table();
  if (!t) {
    tables.l1[mb] = MMU_L1_FAULT;
    return;
  }
  for (uint32_t i = 0; i < MMU_L2_ENTRIES; ++i) {
    uint32_t page = (i - first) & (MMU_L2_ENTRIES - 1);
    t[i] = (base + (page << PAGE_SHIFT)) | desc;
  }
  tables.l1[mb] = addr_of(t) | MMU_L1_COARSE;
}

// Rewrites the page descriptors of [start, end] inside coarse-mapped
// megabytes, keeping each page's own address.
void remark(uint32_t start, uint32_t end, uint32_t desc)
{
  for (uint64_t a = start & ~(PAGE_SIZE - 1); a <= end; a += PAGE_SIZE) {
    uint32_t l1 = tables.l1[a >> MB_SHIFT];
    if ((l1 & L1_TYPE_MASK) != L1_TYPE_COARSE)
      continue;
    uint32_t *t = coarse_table_of(l1);
    uint32_t idx = (uint32_t(a) >> PAGE_SHIFT) & (MMU_L2_ENTRIES - 1);
    t[idx] = (t[idx] & ~0xfffu) | desc;
  }
}

void build_tables()
{
  coarse_next = 0;
  for (uint32_t mb = 0; mb < MMU_L1_ENTRIES; ++mb) {
    if (mb >= MB_DEVICE_FIRST && mb <= MB_DEVICE_LAST)
      tables.l1[mb] = (mb << MB_SHIFT) | MMU_L1_SECTION_DEVICE;
    else if (mb >= MB_DRAM_FIRST && mb <= MB_DRAM_LAST)
      map_pages(mb, mb << MB_SHIFT, MMU_L2_NORMAL);
    else if (mb >= MB_DSP_FIRST && mb <= MB_DSP_LAST)
      tables.l1[mb] = (mb << MB_SHIFT) | MMU_L1_SECTION_DEVICE;
    else if (mb == MB_VECTORS)
      // 256 read-only pages of the image, placed so that the high-vector
      // page 0xffff0000 shows the image's first page (its vector table).
      map_pages(mb, MEMMAP_IMAGE_START, MMU_L2_CODE, HIGH_VECTOR_PAGE);
    else
      tables.l1[mb] = MMU_L1_FAULT;
  }

  const mem_map_t &m = the_map;
  remark(m.fios_dma.start, m.fios_dma.end, MMU_L2_UNCACHED);
  remark(MEMMAP_IMAGE_START, MEMMAP_IMAGE_START + MEMMAP_CODE_SIZE - 1, MMU_L2_CODE);
  remark(m.non_cached_heap.start, m.non_cached_heap.end, MMU_L2_UNCACHED);
  if (m.non_cached_heap2.size != 0)
    remark(m.non_cached_heap2.start, m.non_cached_heap2.end, MMU_L2_UNCACHED);
}

}  // namespace

const mem_map_t *mem_map_get(void) { return &the_map; }

void mmu_init(void)
{
  fill_map(&the_map);

  mmu_disable();
  build_tables();
  mmu_enable();
}

void mmu_enable(void)
{
  cp15_write_ttb(addr_of(tables.l1));
  dcache_invalidate_all();
  cp15_inv_dtlb();
  cp15_write_dacr(1);  // domain 0: client

  uint32_t ctrl = cp15_read_ctrl();
  ctrl = (ctrl & ~MMU_CTRL_S) | MMU_CTRL_R;
  ctrl &= ~MMU_CTRL_A;
  ctrl |= MMU_CTRL_M | MMU_CTRL_C | MMU_CTRL_W | MMU_CTRL_I | MMU_CTRL_V;
  cp15_write_ctrl(ctrl);
}

void mmu_disable(void) { cp15_write_ctrl(cp15_read_ctrl() & ~MMU_CTRL_M); }

const uint32_t *mmu_l1_table(void) { return tables.l1; }

int mmu_coarse_tables_used(void) { return coarse_next; }

uint32_t mmu_lookup(uint32_t va)
{
  uint32_t l1 = tables.l1[va >> MB_SHIFT];
  switch (l1 & L1_TYPE_MASK) {
  case L1_TYPE_SECTION: return l1;
  case L1_TYPE_COARSE: {
    uint32_t l2 = coarse_table_of(l1)[(va >> PAGE_SHIFT) & (MMU_L2_ENTRIES - 1)];
    return (l2 & L2_TYPE_MASK) ? l2 : 0;
  }
  default: return 0;
  }
}
