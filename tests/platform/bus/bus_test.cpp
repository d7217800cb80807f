/*
 * Checks the memory-mapped bus behind readl, writel and their narrower forms along its three
 * routes: plain storage, attached device models and DRAM. Plain writes are kept and logged, so
 * those tests compare both the values read back and the log. Accesses inside an attached range go
 * to the model's handlers instead, and fake devices record them as text for comparison. The bus
 * state is shared by the whole program, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bus/bus.h"
#include "platform/bus/dram.h"
#include "platform/bus/io.h"

namespace {

std::vector<bus_write_t> logged()
{
  // The loop needs no count, because bus_log_get returns non-zero for an index past the last
  // entry.
  std::vector<bus_write_t> v;
  bus_write_t w;
  for (size_t i = 0; bus_log_get(i, &w) == 0; i++)
    v.push_back(w);
  return v;
}

// The reset afterwards also matters: tests attach models whose context and handler tables are
// locals, and a leftover attachment would point at dead stack memory.
class Bus : public ::testing::Test {
protected:
  void SetUp() override { bus_reset(); }
  void TearDown() override { bus_reset(); }
};

TEST_F(Bus, PlainStorageKeepsWritesAndLogsThemInOrder)
{
  EXPECT_EQ(readl(0x70170000), 0u);  // nothing written yet
  writel(0x70170100, 0x3f710000);
  writew(0x70170104, 0xbeef);
  writeb(0x70170107, 0x12);
  writel(0x7017011c, 0x00068300);

  EXPECT_EQ(readl(0x70170100), 0x3f710000u);
  // Little-endian lanes: 0xbeef fills bytes 0 and 1, 0x12 lands in byte 3, and the unwritten byte
  // 2 reads as zero.
  EXPECT_EQ(readl(0x70170104), 0x1200beefu);
  EXPECT_EQ(readw(0x70170106), 0x1200u);
  EXPECT_EQ(readb(0x70170102), 0x71u);
  EXPECT_EQ(readl(0x7017011c), 0x00068300u);

  auto log = logged();
  ASSERT_EQ(log.size(), 4u);
  struct {
    uint32_t addr, value;
    uint8_t width;
  } want[] = {
      {0x70170100, 0x3f710000, 4},
      {0x70170104, 0xbeef, 2},
      {0x70170107, 0x12, 1},
      {0x7017011c, 0x00068300, 4},
  };
  for (size_t i = 0; i < log.size(); i++) {
    EXPECT_EQ(log[i].addr, want[i].addr) << i;
    EXPECT_EQ(log[i].value, want[i].value) << i;
    EXPECT_EQ(log[i].width, want[i].width) << i;
  }

  bus_log_clear();
  EXPECT_EQ(bus_log_count(), 0u);
  EXPECT_EQ(readl(0x70170100), 0x3f710000u);  // clearing the log keeps the values
  bus_reset();
  EXPECT_EQ(readl(0x70170100), 0u);
}

TEST_F(Bus, UnalignedPlainAccessesSpanWords)
{
  // The address is two bytes into a word, so the low half 0xccdd becomes the upper half of the
  // first word and 0xaabb the lower half of the next.
  writel(0x60000002, 0xaabbccdd);
  EXPECT_EQ(readl(0x60000000), 0xccdd0000u);
  EXPECT_EQ(readl(0x60000004), 0x0000aabbu);
  EXPECT_EQ(readl(0x60000002), 0xaabbccddu);
}

TEST_F(Bus, LogOverflowIsReportedNotWrapped)
{
  // Each value equals its position in the sequence, so entry 0 holding 0 proves that the five
  // surplus writes were dropped and did not replace old ones.
  for (uint32_t i = 0; i < BUS_LOG_MAX + 5; i++)
    writel(0x50000000 + 4 * (i % 64), i);
  EXPECT_EQ(bus_log_count(), size_t(BUS_LOG_MAX));
  EXPECT_TRUE(bus_log_overflowed());
  bus_write_t w;
  ASSERT_EQ(bus_log_get(0, &w), 0);
  EXPECT_EQ(w.value, 0u);  // the oldest writes are kept
  EXPECT_EQ(bus_log_get(BUS_LOG_MAX, &w), -1);
  bus_log_clear();
  EXPECT_FALSE(bus_log_overflowed());
}

// A fake device that records what reaches it.
struct fake_dev {
  std::vector<std::string> seen;
  uint32_t word = 0x44332211;
};

void note(void *ctx, const char *what, uint32_t off, uint32_t v)
{
  char buf[64];
  // Offset and value are printed in hex without a prefix, and the expected strings below must
  // match that exactly.
  snprintf(buf, sizeof buf, "%s %x %x", what, off, v);
  static_cast<fake_dev *>(ctx)->seen.push_back(buf);
}

uint32_t fake_r32(void *ctx, uint32_t off)
{
  note(ctx, "r32", off, 0);
  return static_cast<fake_dev *>(ctx)->word;
}
void fake_w32(void *ctx, uint32_t off, uint32_t v) { note(ctx, "w32", off, v); }
uint8_t fake_r8(void *ctx, uint32_t off)
{
  note(ctx, "r8", off, 0);
  return 0x5a;
}
void fake_w8(void *ctx, uint32_t off, uint8_t v) { note(ctx, "w8", off, v); }

TEST_F(Bus, AccessesReachTheAttachedModelAtTheirOffsetAndWidth)
{
  fake_dev full, wide;
  // Handlers are listed as reads of 8, 16 and 32 bits, then writes of 8, 16 and 32.
  const bus_ops_t full_ops = {fake_r8, nullptr, fake_r32, fake_w8, nullptr, fake_w32};
  const bus_ops_t wide_ops = {nullptr, nullptr, fake_r32, nullptr, nullptr, fake_w32};
  ASSERT_EQ(bus_attach(0x70004000, 0x100, &full_ops, &full, "full"), 0);
  ASSERT_EQ(bus_attach(0x70004100, 0x100, &wide_ops, &wide, "wide"), 0);

  EXPECT_EQ(readb(0x70004003), 0x5a);
  writeb(0x70004010, 0x7f);
  EXPECT_EQ(readl(0x70004020), 0x44332211u);
  writel(0x700040fc, 0xcafe);

  // Narrow accesses without narrow handlers go through the containing word.
  EXPECT_EQ(readb(0x70004102), 0x33);
  EXPECT_EQ(readw(0x70004102), 0x4433);
  // Byte 1 of the word at offset 4, so the model gets 0xab shifted left by 8. No read comes first:
  // the other lanes arrive as zero.
  writeb(0x70004105, 0xab);
  writew(0x70004106, 0x1234);

  EXPECT_EQ(full.seen, (std::vector<std::string>{"r8 3 0", "w8 10 7f", "r32 20 0", "w32 fc cafe"}));
  EXPECT_EQ(wide.seen, (std::vector<std::string>{"r32 0 0", "r32 0 0", "w32 4 ab00", "w32 4 12340000"}));
  EXPECT_EQ(bus_log_count(), 0u);  // model writes are not logged
  EXPECT_STREQ(bus_model_at(0x700041ff), "wide");
  EXPECT_EQ(bus_model_at(0x70004200), nullptr);

  ASSERT_EQ(bus_detach(0x70004000), 0);
  writel(0x70004000, 9);  // plain storage again
  EXPECT_EQ(readl(0x70004000), 9u);
  EXPECT_EQ(full.seen.size(), 4u);
  EXPECT_EQ(bus_detach(0x70004000), -1);
}

TEST_F(Bus, ReadModifyWriteHelpersReadOnceAndWriteOnceKeepingTheOtherBits)
{
  fake_dev d;
  d.word = 0xf0f0000f;
  const bus_ops_t ops = {nullptr, nullptr, fake_r32, nullptr, nullptr, fake_w32};
  ASSERT_EQ(bus_attach(0x70004000, 0x100, &ops, &d, "rmw"), 0);
  // The fake's word never changes, so all three helpers start from 0xf0f0000f. The masked write
  // keeps 0xf0000000 outside the mask and takes 0x00340078 from the value, giving 0xf0340078.
  setbitsl(0x70004010, 0x00000300);
  clrbitsl(0x70004014, 0xf000000f);
  writel_mask(0x70004018, 0x00ff00ff, 0x12345678);
  EXPECT_EQ(d.seen, (std::vector<std::string>{"r32 10 0", "w32 10 f0f0030f", "r32 14 0", "w32 14 f00000",
                                              "r32 18 0", "w32 18 f0340078"}));
}

TEST_F(Bus, AttachRefusesBadAndOverlappingRanges)
{
  fake_dev d;
  const bus_ops_t ops = {nullptr, nullptr, fake_r32, nullptr, nullptr, fake_w32};
  ASSERT_EQ(bus_attach(0x70005000, 0x20, &ops, &d, "a"), 0);
  struct {
    uint32_t base, size;
  } bad[] = {
      {0x70004ff0, 0x11},       // reaches into a
      {0x7000501c, 4},          // inside a
      {0x70004000, 0x2000},     // covers a
      {0x70006000, 0},          // empty
      {0xfffffff0, 0x20},       // wraps
      {DRAM_END - 0x10, 0x20},  // DRAM
      {DRAM_BASE - 4, 8},
  };
  for (auto &b : bad)
    EXPECT_EQ(bus_attach(b.base, b.size, &ops, &d, "b"), -1) << std::hex << b.base;
  // Ranges exclude their end: 0x70004fe0 + 0x20 is exactly the base of a.
  EXPECT_EQ(bus_attach(0x70004fe0, 0x20, &ops, &d, "below"), 0);  // touching is fine
  EXPECT_EQ(bus_attach(0x70005020, 0x20, &ops, &d, "above"), 0);

  bus_reset();
  int n = 0;
  // Bases step by the range size, so nothing overlaps and only the full model table ends the loop.
  while (bus_attach(0x40000000 + 0x100 * n, 0x100, &ops, &d, "many") == 0)
    n++;
  EXPECT_EQ(n, BUS_MAX_MODELS);
}

TEST_F(Bus, DramThroughTheAccessorsIsMemory)
{
  // DRAM addresses can be dereferenced directly here; volatile forces a fresh load after each
  // accessor write.
  auto *p = reinterpret_cast<volatile uint32_t *>(DRAM_BASE + 0x1000);
  writel(DRAM_BASE + 0x1000, 0x11223344);
  EXPECT_EQ(*p, 0x11223344u);
  *p = 0xa1b2c3d4;
  EXPECT_EQ(readl(DRAM_BASE + 0x1000), 0xa1b2c3d4u);
  EXPECT_EQ(readb(DRAM_BASE + 0x1001), 0xc3);
  writew(DRAM_BASE + 0x1002, 0x5566);
  EXPECT_EQ(*p, 0x5566c3d4u);
  EXPECT_EQ(readl(DRAM_END - 4), 0u);
  EXPECT_EQ(bus_log_count(), 0u);
}

}  // namespace
