// Cache maintenance of ranges, the I-cache lock and the cache information.
#include <gtest/gtest.h>

#include "comsvc/lowlevel/cp15.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mmu/memmap.h"

namespace {

// Widens through uintptr_t so the 32-bit target address also converts where host pointers are 64
// bits.
void *at(uint32_t a) { return reinterpret_cast<void *>(uintptr_t(a)); }

class CacheTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    cp15_reset();
    mmu_init();
    // mmu_init may itself move the counters, so the reset has to come after it.
    cp15_reset();  // counters from zero
  }
};

TEST_F(CacheTest, DataCacheRanges)
{
  struct row {
    const char *what;
    void (*op)(void *, uint32_t);
    uint32_t addr, len;
    uint32_t cp15_regs_t::*counter;
    uint32_t lines;
  };
  // Invalidate expects len / 32 lines: 16 bytes give 0, and 64 bytes from 0x10 give 2 although
  // they touch three. Clean and flush count every cached line touched: 100 bytes from 0x04 end at
  // 0x67, which makes 4. From 64 KB up the whole cache is handled at once, so the line counters
  // stay 0.
  const row rows[] = {
      {"inv 16 bytes", inv_d_cache_region, 0xc1000000u, 16, &cp15_regs_t::dline_inv, 0},
      {"inv 64 bytes", inv_d_cache_region, 0xc1000000u, 64, &cp15_regs_t::dline_inv, 2},
      {"inv from mid-line", inv_d_cache_region, 0xc1000010u, 64, &cp15_regs_t::dline_inv, 2},
      {"clean 1 byte", clean_d_cache_region, 0xc100001fu, 1, &cp15_regs_t::dline_clean, 1},
      {"clean across a line", clean_d_cache_region, 0xc100001fu, 2, &cp15_regs_t::dline_clean, 2},
      {"clean 0 bytes", clean_d_cache_region, 0xc1000000u, 0, &cp15_regs_t::dline_clean, 0},
      {"clean below 64 KB", clean_d_cache_region, 0xc1000000u, 0xffff, &cp15_regs_t::dline_clean, 2048},
      {"clean 64 KB: whole cache", clean_d_cache_region, 0xc1000000u, 0x10000, &cp15_regs_t::dline_clean, 0},
      {"flush 100 bytes", flush_d_cache_region, 0xc1000004u, 100, &cp15_regs_t::dline_flush, 4},
      {"flush 1 MB: whole cache", flush_d_cache_region, 0xc1000000u, 0x100000, &cp15_regs_t::dline_flush, 0},
      {"clean non-cached heap", clean_d_cache_region, 0xc34a0000u, 64, &cp15_regs_t::dline_clean, 0},
      {"inv non-cached heap", inv_d_cache_region, 0xc34fffe0u, 32, &cp15_regs_t::dline_inv, 0},
      {"flush non-cached heap", flush_d_cache_region, 0xc34a0020u, 32, &cp15_regs_t::dline_flush, 0},
      {"clean below it", clean_d_cache_region, 0xc349ffe0u, 32, &cp15_regs_t::dline_clean, 1},
  };
  for (const row &r : rows) {
    cp15_reset();
    r.op(at(r.addr), r.len);
    EXPECT_EQ(cp15_regs.*r.counter, r.lines) << r.what;
    // The sum over all three counters shows that no other kind of line operation ran.
    EXPECT_EQ(cp15_regs.dline_clean + cp15_regs.dline_inv + cp15_regs.dline_flush, r.lines) << r.what;
  }
}

// The steps build on each other through the lockdown register. A successful lock returns the bit
// of the lowest unlocked way, and one way holds 4096 / 32 = 128 lines.
TEST_F(CacheTest, InstructionCacheLock)
{
  void *code = at(0xc0100000u);
  EXPECT_EQ(lock_i_cache_region(code, 4096), 1);  // 128 lines in way 0
  EXPECT_EQ(cp15_regs.iline_prefetch, 128u);
  EXPECT_EQ(cp15_regs.icache_lockdown, 0x1u);
  EXPECT_EQ(lock_i_cache_region(code, 4097), -1);
  EXPECT_EQ(lock_i_cache_region(at(0xc0100010u), 4096), -1);  // 129 lines
  // Unchanged count: a range that is too large is refused before any line is prefetched.
  EXPECT_EQ(cp15_regs.iline_prefetch, 128u);
  EXPECT_EQ(lock_i_cache_region(code, 32), 2);
  EXPECT_EQ(lock_i_cache_region(code, 0), 4);  // no lines: the way's bit only
  // The empty request left way 2 unlocked, so the next call gets bit 4 again.
  EXPECT_EQ(cp15_regs.icache_lockdown, 0x3u);
  EXPECT_EQ(lock_i_cache_region(code, 64), 4);
  EXPECT_EQ(cp15_regs.icache_lockdown, 0x7u);
  EXPECT_EQ(lock_i_cache_region(code, 64), 8);  // ways 0-2 all locked
  // The argument gives the ways that stay locked, not those to free: of 0x12 only bit 1 remains,
  // so way 0 is available again.
  unlock_i_cache(0x12);
  EXPECT_EQ(cp15_regs.icache_lockdown, 0x2u);
  EXPECT_EQ(lock_i_cache_region(code, 64), 1);
}

TEST(CacheInfo, DecodesTheIdentificationRegisters)
{
  cache_init();
  const cache_info_t &i = *cache_get_info();
  EXPECT_EQ(i.implementer, 0x41u);
  EXPECT_EQ(i.architecture, 6u);
  EXPECT_EQ(i.part_number, 0x926u);
  EXPECT_EQ(i.revision, 5u);
  EXPECT_TRUE(i.write_back);
  EXPECT_TRUE(i.separate);
  for (const cache_geometry_t *g : {&i.d, &i.i}) {
    EXPECT_EQ(g->size_kb, 16u);
    EXPECT_EQ(g->assoc, 4u);
    EXPECT_EQ(g->mult, 0u);
    EXPECT_EQ(g->line_len, 32u);
  }

  // Size codes 3..8 are 4..128 KB, others unknown; write-through and
  // unified caches; fields other than 2 give 0.
  struct row {
    // Size code in bits 6 and up, associativity in bits 3 to 5, mult in bit 2, line length in bits
    // 0 and 1. A known size code c means 2^(c-1) KB, so 6 gives 32.
    uint32_t field;
    uint32_t kb, assoc, mult, len;
  };
  const row rows[] = {
      {3u << 6 | 2u << 3 | 2, 4, 4, 0, 32},     {8u << 6 | 2u << 3 | 2, 128, 4, 0, 32},
      {2u << 6 | 2u << 3 | 2, 0, 4, 0, 32},     {9u << 6 | 1u << 3 | 1, 0, 0, 0, 0},
      {6u << 6 | 3u << 3 | 4 | 3, 32, 0, 1, 0},
  };
  for (const row &r : rows) {
    cache_info_t c;
    // The same field is placed at bit 12 and bit 0, so both cache descriptions decode alike and
    // each value can be checked on either. Bit 24 stays clear, which marks a unified cache.
    cache_decode(0x41069265u, (0x6u << 25) | (r.field << 12) | r.field, &c);
    EXPECT_FALSE(c.write_back);
    EXPECT_FALSE(c.separate);
    EXPECT_EQ(c.d.size_kb, r.kb) << std::hex << r.field;
    EXPECT_EQ(c.i.assoc, r.assoc) << std::hex << r.field;
    EXPECT_EQ(c.d.mult, r.mult) << std::hex << r.field;
    EXPECT_EQ(c.i.line_len, r.len) << std::hex << r.field;
  }
}

}  // namespace
