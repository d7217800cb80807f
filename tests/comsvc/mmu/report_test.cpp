// The start-up reports of the memory map and the caches, as printed.
#include <gtest/gtest.h>

#include <string>

#include "comsvc/mmu/cache.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/print_fixture.h"

namespace {

using ReportTest = print_fixture::PrintTest;

TEST_F(ReportTest, MemoryUsageOfTheBuiltMap)
{
  std::string text;
  ASSERT_TRUE(run([&] {
    mmu_init();
    mem_usage_report(mem_map_get());
    text = print_fixture::ring_text();
  }));
  char rtos[80], heap[80];
  // Printed ends are inclusive, so the end is MEMMAP_IMAGE_END - 1 while the size is the plain
  // difference. Both move with the image size, hence a line built here.
  snprintf(rtos, sizeof rtos, "rtos + app:         0xc0100000 - 0x%08x [0x%08x]\r\n", MEMMAP_IMAGE_END - 1,
           MEMMAP_IMAGE_END - 0xc0100000u);
  // The start comes from the map itself, so the check ties the size to it and fixes only the end,
  // without demanding a particular start address.
  uint32_t hs = mem_map_get()->cached_heap.start;
  snprintf(heap, sizeof heap, "cached heap:        0x%08x - 0xc349ffff [0x%08x]\r\n", hs, 0xc34a0000u - hs);
  // The total is the span from 0xc0000000 to 0xc7ffffff, 0x08000000 bytes. It includes 0xc0080000
  // to 0xc00fffff, which no line lists, so the printed sizes do not add up to it.
  EXPECT_EQ(text, std::string("Memory Usage:\r\n"
                              "fios/dma:           0xc0000000 - 0xc007ffff [0x00080000]\r\n") +
                      rtos + heap +
                      "non-cached heap:    0xc34a0000 - 0xc34fffff [0x00060000]\r\n"
                      "dsp:                0xc3500000 - 0xc7ffffff [0x04b00000]\r\n"
                      "total memory: 0x08000000\r\n");
}

TEST_F(ReportTest, EveryRegionOfNonZeroSizeInItsOrder)
{
  mem_map_t m = {};
  m.fios_dma = {1, 1, 1};
  m.rtos_app = {2, 2, 2};
  m.ramdisk = {3, 3, 3};
  m.dsp = {4, 4, 4};
  m.non_cached_heap = {5, 5, 5};
  m.cached_heap = {6, 6, 6};
  m.cached_heap2 = {7, 7, 7};
  m.non_cached_heap2 = {8, 8, 8};
  m.total = 9;
  std::string text;
  ASSERT_TRUE(run([&] {
    mem_usage_report(&m);
    text = print_fixture::ring_text();
  }));
  // Each region carries its own digit, which shows the print order 1, 2, 6, 5, 3, 4, 7, 8 against
  // the order of the assignments. Ends are printed as stored: region 2 starts at 2 with size 2 and
  // still ends at 2, not 3. The total is the stored 9 too, not the sum 36.
  EXPECT_EQ(text, "Memory Usage:\r\n"
                  "fios/dma:           0x00000001 - 0x00000001 [0x00000001]\r\n"
                  "rtos + app:         0x00000002 - 0x00000002 [0x00000002]\r\n"
                  "cached heap:        0x00000006 - 0x00000006 [0x00000006]\r\n"
                  "non-cached heap:    0x00000005 - 0x00000005 [0x00000005]\r\n"
                  "ramdisk:            0x00000003 - 0x00000003 [0x00000003]\r\n"
                  "dsp:                0x00000004 - 0x00000004 [0x00000004]\r\n"
                  "cached_heap2:       0x00000007 - 0x00000007 [0x00000007]\r\n"
                  "non-cached_heap2:   0x00000008 - 0x00000008 [0x00000008]\r\n"
                  "total memory: 0x00000009\r\n");
}

TEST_F(ReportTest, CacheReport)
{
  std::string text;
  ASSERT_TRUE(run([&] {
    cache_init();
    cache_report();
    text = print_fixture::ring_text();
  }));
  // Both caches must report the same shape: 16 KB, 4 ways and 32-byte lines, which makes 16384 /
  // (4 * 32) = 128 sets each.
  EXPECT_EQ(text, "cache id trademark: 0x41\r\n"
                  "cache id architecture: 0x6\r\n"
                  "Architecture (ARMv5TEJ)\r\n"
                  "cache id part number: 0x926\r\n"
                  "cache id revision: 0x5\r\n"
                  "cache type: write back\r\n"
                  "separate i-cache and d-cache\r\n"
                  "cache type d-cache size: 16 KB\r\n"
                  "cache type d-cache associativities: 0x4\r\n"
                  "cache type d-cache multiplier: 0x0\r\n"
                  "cache type d-cache line size: 32 byte\r\n"
                  "cache type i-cache size: 16 KB\r\n"
                  "cache type i-cache associativities: 0x4\r\n"
                  "cache type i-cache multiplier: 0x0\r\n"
                  "cache type i-cache line size: 32 byte\r\n");
}

}  // namespace
