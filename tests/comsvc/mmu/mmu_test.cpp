// The memory map record and the translation tables built by mmu_init.
#include <gtest/gtest.h>

#include "comsvc/lowlevel/cp15.h"
#include "comsvc/mmu/memmap.h"

namespace {

class MmuTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    cp15_reset();
    mmu_init();
  }
};

TEST_F(MmuTest, MemoryMapRegions)
{
  const mem_map_t &m = *mem_map_get();
  struct row {
    const char *name;
    const mem_region_t &r;
    uint32_t start, end, size;
  };
  const row rows[] = {
      {"fios/dma", m.fios_dma, 0xc0000000u, 0xc007ffffu, 0x80000u},
      {"rtos + app", m.rtos_app, 0xc0100000u, MEMMAP_IMAGE_END - 1, MEMMAP_IMAGE_END - 0xc0100000u},
      {"ramdisk", m.ramdisk, 0, 0, 0},
      {"dsp", m.dsp, 0xc3500000u, 0xc7ffffffu, 0x4b00000u},
      {"non-cached heap", m.non_cached_heap, 0xc34a0000u, 0xc34fffffu, 0x60000u},
      {"cached_heap2", m.cached_heap2, 0xc8000000u, 0xc7ffffffu, 0},
      {"non-cached_heap2", m.non_cached_heap2, 0xc7ffffffu, 0xc7ffffffu, 0},
  };
  for (const row &r : rows) {
    EXPECT_EQ(r.r.start, r.start) << r.name;
    EXPECT_EQ(r.r.end, r.end) << r.name;
    EXPECT_EQ(r.r.size, r.size) << r.name;
  }
  EXPECT_EQ(m.total, 0x8000000u);

  // The cached heap starts on the first 64 KB boundary at least 64 KB above
  // the image and ends below the non-cached heap.
  EXPECT_EQ(m.cached_heap.start % 0x10000, 0u);
  EXPECT_GE(m.cached_heap.start, MEMMAP_IMAGE_END + 0x10000 - 0xffff);
  EXPECT_LE(m.cached_heap.start, MEMMAP_IMAGE_END + 0x10000);
  EXPECT_EQ(m.cached_heap.end, 0xc349ffffu);
  EXPECT_EQ(m.cached_heap.start + m.cached_heap.size, m.non_cached_heap.start);
  // The image's code lies inside its region, which leaves the print rings alone.
  EXPECT_GT(MEMMAP_IMAGE_END, MEMMAP_IMAGE_START + MEMMAP_CODE_SIZE);
}

TEST_F(MmuTest, AddressSpace)
{
  struct row {
    uint32_t va;
    uint32_t desc;
  };
  const row rows[] = {
      {0x00000000u, 0},
      {0x5fffffffu, 0},
      {0x60003000u, 0x60000c12u},  // interrupt controller
      {0x70170000u, 0x70100c12u},  // clock controller
      {0x7fffffffu, 0x7ff00c12u},
      {0x80000000u, 0},
      {0xbfffffffu, 0},
      {0xc0000000u, 0xc0000ff2u},  // "fios/dma" uncached
      {0xc007ffffu, 0xc007fff2u},
      {0xc0080000u, 0xc0080ffeu},  // print rings
      {0xc00bffffu, 0xc00bfffeu},
      {0xc0100000u, 0xc010000au},  // code, read-only
      {0xc0100000u + MEMMAP_CODE_SIZE - 1, 0xc0466000u | 0x00au},
      {0xc0100000u + MEMMAP_CODE_SIZE, 0xc0467ffeu},  // data behind the code
      {0xc349ffffu, 0xc349fffeu},                     // cached heap
      {0xc34a0000u, 0xc34a0ff2u},                     // non-cached heap
      {0xc34fffffu, 0xc34ffff2u},
      {0xc3500000u, 0xc3500c12u},  // DSP memory
      {0xc7ffffffu, 0xc7f00c12u},
      {0xc8000000u, 0},
      {0xffefffffu, 0},
      {0xffff0000u, 0xc010000au},  // high vectors: the image's start
      {0xffff1000u, 0xc010100au},
      {0xfff00000u, 0xc011000au},
      {0xffffffffu, 0xc010f00au},
  };
  for (const row &r : rows)
    EXPECT_EQ(mmu_lookup(r.va), r.desc) << std::hex << r.va;
}

TEST_F(MmuTest, TablesAndControlRegister)
{
  const uint32_t *l1 = mmu_l1_table();
  EXPECT_EQ(uintptr_t(l1) % 16384, 0u);
  EXPECT_EQ(cp15_regs.ttb, uint32_t(uintptr_t(l1)));
  EXPECT_EQ(cp15_regs.dacr, 1u);
  // 0xc00-0xc34 and the vector megabyte.
  EXPECT_EQ(mmu_coarse_tables_used(), 0x35 + 1);
  for (uint32_t mb = 0xc00; mb <= 0xc34; ++mb)
    EXPECT_EQ(l1[mb] & 0x3ffu, MMU_L1_COARSE) << std::hex << mb;

  uint32_t ctrl = cp15_regs.ctrl;
  for (uint32_t bit : {MMU_CTRL_M, MMU_CTRL_C, MMU_CTRL_W, MMU_CTRL_R, MMU_CTRL_I, MMU_CTRL_V})
    EXPECT_TRUE(ctrl & bit) << std::hex << bit;
  EXPECT_FALSE(ctrl & MMU_CTRL_S);
  EXPECT_FALSE(ctrl & MMU_CTRL_A);

  // Building again gives the same tables from a fresh coarse-table count.
  uint32_t vectors = l1[0xfff];
  mmu_init();
  EXPECT_EQ(mmu_coarse_tables_used(), 0x36);
  EXPECT_EQ(l1[0xfff], vectors);
}

TEST(UcodeLayout, ByChipVersion)
{
  constexpr uint32_t U = 0x11111111u;  // left unchanged
  struct row {
    uint32_t first, second;
    uint32_t w[5];
  };
  const row rows[] = {
      {0, 0, {0xc7e00000u, 0xc7f00000u, U, U, 0xc7eb9c00u}},
      {2, 1, {0xc7e00000u, 0xc7f00000u, U, U, 0xc7eb9c00u}},
      {3, 7, {0xc7b00000u, U, 0xc7c00000u, 0xc7d00000u, 0xc7bb9c00u}},
      {5, 3, {0xc7d00000u, U, 0xc7f00000u, U, 0xc7e80000u}},
      {5, 0, {0xc7a00000u, U, 0xc7c00000u, 0xc7d00000u, 0xc7b80000u}},
      {4, 0, {U, U, U, U, U}},
      {6, 3, {U, U, U, U, U}},
  };
  for (const row &r : rows) {
    uint32_t w[5] = {U, U, U, U, U};
    ucode_mem_layout_for(r.first, r.second, w);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(w[i], r.w[i]) << r.first << "." << r.second << " word " << i;
  }
  // This chip reports version 2.1.0.
  uint32_t w[5] = {U, U, U, U, U};
  ucode_get_mem_layout(w);
  EXPECT_EQ(w[0], 0xc7e00000u);
  EXPECT_EQ(w[1], 0xc7f00000u);
  EXPECT_EQ(w[4], 0xc7eb9c00u);
}

}  // namespace
