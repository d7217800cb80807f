/*
 * Writes and reads DRAM through plain pointers at its own addresses, expects clearing to zero its
 * first and last words, and checks the range test at both edges.
 */
#include <gtest/gtest.h>

#include "platform/bus/dram.h"

TEST(Dram, MappedAtItsRealAddressAndCleared)
{
  auto *p = reinterpret_cast<volatile uint32_t *>(DRAM_BASE);
  auto *last = reinterpret_cast<volatile uint32_t *>(DRAM_END - 4);
  p[0] = 0x12345678;
  *last = 0xdeadbeef;
  EXPECT_EQ(p[0], 0x12345678u);
  EXPECT_EQ(*last, 0xdeadbeefu);
  dram_clear();
  EXPECT_EQ(p[0], 0u);
  EXPECT_EQ(*last, 0u);
}

TEST(Dram, ContainsIsExactAtTheEdges)
{
  // In the last case 0xfffffff0 + 0x20 wraps to 0x10 in 32 bits.
  struct {
    uint32_t addr, len;
    int in;
  } cases[] = {
      {DRAM_BASE, 4, 1},         {DRAM_END - 4, 4, 1},          {DRAM_END - 4, 5, 0},   {DRAM_BASE - 1, 1, 0},
      {DRAM_BASE, DRAM_SIZE, 1}, {DRAM_BASE + 1, DRAM_SIZE, 0}, {0xfffffff0u, 0x20, 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(dram_contains(c.addr, c.len), c.in) << std::hex << c.addr << " " << c.len;
}
