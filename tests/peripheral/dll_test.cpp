// The DLL setting on the clock controller's model: the four words reach the
// DLL registers once, in order, through the writer run from a locked
// instruction-cache way; caches, MMU and the other locked ways are as they
// were afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "chip/rct.h"
#include "comsvc/lowlevel/cp15.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/mmu/memmap.h"
#include "peripheral/dll.h"
#include "sim/models/board_fixture.h"
#include "sim/models/rct/rct_model.h"

namespace {

TEST(Dll, TheFourWordsReachTheDllRegistersFromALockedWay)
{
  int code = board_fixture::run([] {
    cp15_reset();
    mmu_init();
    cp15_write_icache_lockdown(0x1);  // way 0 is someone else's
    uint32_t ctrl = cp15_read_ctrl();
    uint32_t prefetched = cp15_regs.iline_prefetch;
    rct_model_dll_trace_clear();
    ASSERT_EQ(rct_set_dll(0x11, 0x22, 0x33, 0x44), 0);
    std::vector<rct_model_dll_write_t> got;
    for (int i = 0; i < rct_model_dll_trace_count(); i++) {
      rct_model_dll_write_t w;
      ASSERT_EQ(rct_model_dll_trace_get(i, &w), 0);
      got.push_back(w);
    }
    const rct_model_dll_write_t want[] = {
        {RCT_DLL0, 0x11}, {RCT_DLL1, 0x22}, {RCT_DLL2, 0x33}, {RCT_DLL3, 0x44}};
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(got[i].off, want[i].off) << i;
      EXPECT_EQ(got[i].value, want[i].value) << i;
    }
    // 112 bytes of the writer: four or five lines, fetched into way 1.
    EXPECT_GE(cp15_regs.iline_prefetch - prefetched, 4u);
    EXPECT_LE(cp15_regs.iline_prefetch - prefetched, 5u);
    EXPECT_EQ(cp15_read_icache_lockdown(), 0x1u);
    EXPECT_EQ(cp15_read_ctrl(), ctrl);
    EXPECT_NE(ctrl & MMU_CTRL_M, 0u);
    // The panel set-up's DLL write gives the stored words again.
    rct_model_dll_trace_clear();
    rct_reset_dll();
    ASSERT_EQ(rct_model_dll_trace_count(), 4);
    EXPECT_EQ(rct_model_peek(RCT_DLL3), 0x44u);
    rct_store_dll_words(0, 0, 0, 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
