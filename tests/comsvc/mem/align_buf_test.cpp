// Aligned buffers over the kernel pools "HEAP" and "NON_HEAP": where the
// aligned address lies, how much each takes, which pool serves it, and
// exhaustion and wrong-pool release.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/print_capture.h"
#include "sim/board/board.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"

namespace {

using print_capture::has_line;

constexpr uint32_t HEAP_START = 0xc1000000u;
constexpr uint32_t HEAP_SIZE = 0x40000u;
constexpr uint32_t NON_HEAP_START = 0xc34a0000u;
constexpr uint32_t NON_HEAP_SIZE = 0x8000u;

// Runs body on the board with both pools freshly created, so free sizes never carry over from
// another test. A failed ASSERT inside the lambda leaves only the lambda: body is then skipped,
// but the stop code is still checked.
void run(std::function<void()> body)
{
  int code = board_fixture::run([&] {
    printk_preinit();
    const T_CMPL heap = {TA_TFIFO, HEAP_SIZE, reinterpret_cast<VP>(HEAP_START)};
    const T_CMPL non_heap = {TA_TFIFO, NON_HEAP_SIZE, reinterpret_cast<VP>(NON_HEAP_START)};
    ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &heap), E_OK);
    ASSERT_EQ(cre_mpl(NON_HEAP_MPL_ID, &non_heap), E_OK);
    body();
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// Uses EXPECT because ASSERT needs a function returning void; r starts zeroed, so it holds defined
// values even if the call fails.
SIZE free_of(ID pool)
{
  T_RMPL r{};
  EXPECT_EQ(ref_mpl(pool, &r), E_OK);
  return r.fmplsz;
}

uintptr_t addr(void *p) { return reinterpret_cast<uintptr_t>(p); }

TEST(AlignBuf, AlignedAddressLiesOneToAlignBytesBehindRaw)
{
  run([] {
    bool saw_aligned_raw = false;
    for (uint32_t align : {4u, 32u, 64u, 4096u}) {
      for (uint32_t size : {1u, 100u, 333u, 4096u}) {
        void *aligned = nullptr, *raw = nullptr;
        ASSERT_EQ(get_align_buf(&aligned, &raw, size, align, 1), 0);
        uintptr_t a = addr(aligned), r = addr(raw);
        EXPECT_EQ(a % align, 0u);
        EXPECT_GT(a, r);
        EXPECT_LE(a, r + align);
        // A raw address that is already aligned still moves up by a full align: with align 32, raw
        // 0xc1000020 gives 0xc1000040.
        if (r % align == 0) {
          EXPECT_EQ(a, r + align);
          saw_aligned_raw = true;
        }
        // Release takes the raw address, not the aligned one.
        EXPECT_EQ(rel_align_buf(raw, 1), 0);
      }
    }
    // Guards against the exact-distance check above never having run.
    EXPECT_TRUE(saw_aligned_raw);
  });
}

TEST(AlignBuf, TakesSizePlusTwiceTheAlignment)
{
  run([] {
    SIZE before = free_of(HEAP_MPL_ID);
    VP plain;
    // 228 is 100 + 2 * 64. Comparing the drop in free space with that of a plain block of this
    // size cancels out whatever the pool adds per block.
    ASSERT_EQ(pget_mpl(HEAP_MPL_ID, 228, &plain), E_OK);
    SIZE plain_cost = before - free_of(HEAP_MPL_ID);
    ASSERT_EQ(rel_mpl(HEAP_MPL_ID, plain), E_OK);

    void *aligned, *raw;
    ASSERT_EQ(get_align_buf(&aligned, &raw, 100, 64, 1), 0);
    EXPECT_EQ(before - free_of(HEAP_MPL_ID), plain_cost);
    EXPECT_EQ(rel_align_buf(raw, 1), 0);
    EXPECT_EQ(free_of(HEAP_MPL_ID), before);
  });
}

TEST(AlignBuf, UncachedBuffersComeFromNonHeap)
{
  run([] {
    SIZE heap = free_of(HEAP_MPL_ID), non_heap = free_of(NON_HEAP_MPL_ID);
    void *aligned, *raw;
    // The last argument picks the pool: 0 takes from NON_HEAP, 1 from HEAP. The release must pass
    // the same value.
    ASSERT_EQ(get_align_buf(&aligned, &raw, 512, 32, 0), 0);
    EXPECT_GE(addr(raw), NON_HEAP_START);
    EXPECT_LT(addr(aligned) + 512, NON_HEAP_START + NON_HEAP_SIZE);
    EXPECT_EQ(free_of(HEAP_MPL_ID), heap);
    EXPECT_LT(free_of(NON_HEAP_MPL_ID), non_heap);

    // Given back to the wrong pool: refused, nothing changes.
    EXPECT_EQ(rel_align_buf(raw, 1), -1);
    EXPECT_TRUE(has_line("rel_mpl() failed in rel_align_buf"));
    EXPECT_EQ(free_of(HEAP_MPL_ID), heap);
    // The refused release leaves the block allocated, so the correct release below can still
    // succeed.
    EXPECT_LT(free_of(NON_HEAP_MPL_ID), non_heap);

    EXPECT_EQ(rel_align_buf(raw, 0), 0);
    EXPECT_EQ(free_of(NON_HEAP_MPL_ID), non_heap);
  });
}

TEST(AlignBuf, ExhaustionAndBadRequestsStoreNothing)
{
  run([] {
    struct request {
      uint32_t size, align;
      int cached;
      const char *line;
    };
    // HEAP_SIZE - 16 would fit by itself, but not with the 64 bytes added for alignment.
    // 0xffffff00 + 2 * 256 would wrap to 0x100 in 32 bits, a size the pool could serve, so it has
    // to be refused before the pool is asked.
    const request bad[] = {
        {NON_HEAP_SIZE, 32, 0, "pget_mpl() failed in get_align_buf"},
        {HEAP_SIZE - 16, 32, 1, "pget_mpl() failed in get_align_buf"},
        {100, 0, 1, "get_align_buf: bad request (size 100, align 0)"},
        {100, 48, 1, "get_align_buf: bad request (size 100, align 48)"},
        {0xffffff00u, 256, 1, "get_align_buf: bad request (size 4294967040, align 256)"},
        // Twice the alignment alone is past 32 bits.
        {100, 0x80000000u, 1, "get_align_buf: bad request (size 100, align 2147483648)"},
    };
    for (const request &r : bad) {
      // Each pointer starts as its own address, so a failing call that stored null or anything
      // else would be noticed.
      void *aligned = &aligned, *raw = &raw;
      EXPECT_EQ(get_align_buf(&aligned, &raw, r.size, r.align, r.cached), -1) << r.line;
      EXPECT_EQ(aligned, &aligned);
      EXPECT_EQ(raw, &raw);
      EXPECT_TRUE(has_line(r.line)) << r.line;
    }
    // The pool that just refused still serves what fits, and never waits.
    void *aligned, *raw;
    // Half the pool plus 64 bytes fits once but not twice: 2 * 0x4040 is 0x8080, above 0x8000.
    ASSERT_EQ(get_align_buf(&aligned, &raw, NON_HEAP_SIZE / 2, 32, 0), 0);
    void *a2, *r2;
    EXPECT_EQ(get_align_buf(&a2, &r2, NON_HEAP_SIZE / 2, 32, 0), -1);
    EXPECT_EQ(rel_align_buf(raw, 0), 0);
  });
}

}  // namespace
