// The start-up report of the memory map.
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"

namespace {

// Hands each region of the map with its own format to one helper that drops absent regions, so the
// caller needs no tests.
void region_line(const char *fmt, const mem_region_t &r)
{
  // Size alone marks absence: mmu_init gives cached_heap2 start 0xc8000000, end 0xc7ffffff and
  // size 0, so its addresses are not zero.
  if (r.size != 0)
    printk(fmt, unsigned(r.start), unsigned(r.end), unsigned(r.size));
}

}  // namespace

void mem_usage_report(const mem_map_t *map)
{
  // A null map prints nothing, not even the title.
  if (!map)
    return;
  printk("Memory Usage:");
  region_line("fios/dma:           0x%08x - 0x%08x [0x%08x]", map->fios_dma);
  region_line("rtos + app:         0x%08x - 0x%08x [0x%08x]", map->rtos_app);
  region_line("cached heap:        0x%08x - 0x%08x [0x%08x]", map->cached_heap);
  region_line("non-cached heap:    0x%08x - 0x%08x [0x%08x]", map->non_cached_heap);
  region_line("ramdisk:            0x%08x - 0x%08x [0x%08x]", map->ramdisk);
  region_line("dsp:                0x%08x - 0x%08x [0x%08x]", map->dsp);
  region_line("cached_heap2:       0x%08x - 0x%08x [0x%08x]", map->cached_heap2);
  region_line("non-cached_heap2:   0x%08x - 0x%08x [0x%08x]", map->non_cached_heap2);
  printk("total memory: 0x%08x", unsigned(map->total));
}
