// Block copies between buffers of different alignment, the IRQ masks and
// the DLL reset.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "comsvc/lowlevel/lowlevel.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"
#include "chip/rct.h"

namespace {

// Source bytes 0, 1, 2 ...; destination filled with 0xee.
struct buffers {
  alignas(4) uint8_t src[160];
  alignas(4) uint8_t dst[160];
  buffers()
  {
    // Values run from 1 to 160, so none equals the 0xee fill, and a byte copied from the wrong
    // position shows up as a mismatch.
    for (int i = 0; i < 160; ++i)
      src[i] = uint8_t(i + 1);
    memset(dst, 0xee, sizeof dst);
  }
};

using copy_fn = void (*)(uint8_t *dst, const uint8_t *src, uint32_t len);

struct variant {
  const char *name;
  copy_fn copy;
  // Added to arrays aligned to 4, so src_off 3 gives a source address of 3 modulo 4.
  int dst_off, src_off;  // misalignment the variant accepts
};

// The lambdas bring the variants to one argument order: memcpy32_to16 and memcpy32_to8 take the
// source first, and copy_blocks_until takes an end pointer, so n is rounded down to whole 32-byte
// blocks, 95 giving s + 64.
const variant VARIANTS[] = {
    {"memcpy32", [](uint8_t *d, const uint8_t *s, uint32_t n) { memcpy32(d, s, n); }, 0, 0},
    {"memcpy32_from16", [](uint8_t *d, const uint8_t *s, uint32_t n) { memcpy32_from16(d, s, n); }, 0, 2},
    {"memcpy32_from8", [](uint8_t *d, const uint8_t *s, uint32_t n) { memcpy32_from8(d, s, n); }, 0, 3},
    {"memcpy32_to16", [](uint8_t *d, const uint8_t *s, uint32_t n) { memcpy32_to16(s, d, n); }, 2, 0},
    {"memcpy32_to8", [](uint8_t *d, const uint8_t *s, uint32_t n) { memcpy32_to8(s, d, n); }, 1, 0},
    {"copy_blocks_until",
     [](uint8_t *d, const uint8_t *s, uint32_t n) { copy_blocks_until(s, d, s + n / 32 * 32); }, 0, 0},
};

TEST(BlockCopy, WholeBlocksOnlyInOrder)
{
  for (const variant &v : VARIANTS) {
    // 0 and 31 must copy nothing; 95 must copy 64 bytes and leave out the last 31.
    for (uint32_t len : {0u, 31u, 32u, 64u, 95u, 128u}) {
      buffers b;
      v.copy(b.dst + v.dst_off, b.src + v.src_off, len);
      uint32_t copied = len / 32 * 32;
      EXPECT_EQ(memcmp(b.dst + v.dst_off, b.src + v.src_off, copied), 0) << v.name << " " << len;
      // Scans the whole destination, so a write before the offset is caught as well as one past
      // the last block.
      for (uint32_t i = 0; i < sizeof b.dst; ++i) {
        bool inside = i >= uint32_t(v.dst_off) && i < v.dst_off + copied;
        if (!inside) {
          ASSERT_EQ(b.dst[i], 0xee) << v.name << " len " << len << " wrote byte " << i;
        }
      }
    }
  }
}

TEST(BlockCopy, WordsSplitLittleEndian)
{
  alignas(4) uint32_t words[16];
  // Word 1 is 0x08070605, stored as bytes 5, 6, 7, 8. No byte carries into the next: the highest,
  // in word 15, is 0x40.
  for (uint32_t i = 0; i < 16; ++i)
    words[i] = 0x04030201u + 0x04040404u * i;
  uint8_t out[70];
  memset(out, 0, sizeof out);
  memcpy32_to8(words, out + 1, 64);
  EXPECT_EQ(out[0], 0);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(out[1 + i], uint8_t(i + 1)) << i;
  EXPECT_EQ(out[65], 0);

  // And joined back from an odd address.
  alignas(4) uint32_t back[16] = {};
  memcpy32_from8(back, out + 1, 64);
  EXPECT_EQ(memcmp(back, words, 64), 0);
}

TEST(IrqMask, SaveRestoreNestsOnTheCpuLock)
{
  ASSERT_EQ(board_fixture::run([] {
              EXPECT_FALSE(sns_loc());
              uint32_t outer = cpu_irq_save();
              EXPECT_FALSE(outer & CPU_PSR_I);
              EXPECT_EQ(outer & 0x1fu, CPU_PSR_MODE_SVC);
              EXPECT_TRUE(sns_loc());
              uint32_t inner = cpu_irq_save();
              EXPECT_TRUE(inner & CPU_PSR_I);
              cpu_irq_restore(inner);
              EXPECT_TRUE(sns_loc());  // the outer level still masks
              cpu_irq_restore(outer);
              EXPECT_FALSE(sns_loc());

              cpu_disable_irq_fiq();
              EXPECT_TRUE(sns_loc());
              // The save serves only to read the mask bits; its result is not kept, since
              // cpu_enable_irq_fiq unmasks without a saved state.
              EXPECT_EQ(cpu_irq_save() & (CPU_PSR_I | CPU_PSR_F), CPU_PSR_I | CPU_PSR_F);
              cpu_enable_irq_fiq();
              EXPECT_FALSE(sns_loc());
            }),
            BOARD_STOP_POWER_OFF);
}

TEST(Misc, DllResetClearsTheFourDllRegisters)
{
  ASSERT_EQ(board_fixture::run([] {
              const uint32_t dll[] = {RCT_DLL0, RCT_DLL1, RCT_DLL2, RCT_DLL3};
              // A nonzero pattern goes in first, so zeros read back must come from the reset.
              for (uint32_t off : dll)
                writel(RCT_BASE + off, 0x5a5a5a5au);
              rct_reset_dll();
              for (uint32_t off : dll)
                EXPECT_EQ(readl(RCT_BASE + off), 0u) << std::hex << off;
            }),
            BOARD_STOP_POWER_OFF);
}

}  // namespace
