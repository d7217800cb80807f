// DRAM at its real address: one anonymous mapping made before any thread.
#include "platform/bus/dram.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

namespace {
bool dram_mapped = false;
}

int dram_init(void)
{
  if (dram_mapped)
    return 0;
  void *p = mmap(reinterpret_cast<void *>(DRAM_BASE), DRAM_SIZE, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (p != reinterpret_cast<void *>(DRAM_BASE)) {
    fprintf(stderr, "dram: cannot map 0x%08x-0x%08x\n", DRAM_BASE, DRAM_END - 1);
    if (p != MAP_FAILED)
      munmap(p, DRAM_SIZE);
    return -1;
  }
  dram_mapped = true;
  return 0;
}

void dram_clear(void)
{
  if (!dram_mapped)
    return;
  // Give the pages back rather than writing 128 MB: they read as zero again.
  madvise(reinterpret_cast<void *>(DRAM_BASE), DRAM_SIZE, MADV_DONTNEED);
}

int dram_contains(uint32_t addr, uint32_t len)
{
  return addr >= DRAM_BASE && len <= DRAM_SIZE && addr - DRAM_BASE <= DRAM_SIZE - len;
}
