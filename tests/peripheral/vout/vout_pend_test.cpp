// The pending-write table: writes go to the hardware at once until the
// channel is stopped at a frame end, then wait in order for the flush; a
// full table takes a write to a register it already holds and refuses
// others without storing past its end; channel 1 reaches nothing.
#include <gtest/gtest.h>

#include "chip/vout.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_ctrl.h"
#include "platform/bus/io.h"
#include "sim/models/board_fixture.h"

TEST(VoutPending, QueuedWhileDeferredFlushedInOrderAndBoundedWhenFull)
{
  board_fixture::run([] {
    const uint32_t win = 0x420, win_end = 0x424;
    vout_write_reg(0, win, 0x11);
    EXPECT_EQ(readl(VOUT_BASE + win), 0x11u);  // immediate

    (void)vout_disable_at_frame_end(0, 0);
    EXPECT_EQ(vout_get_deferred(0), 1u);
    vout_write_reg(0, win, 0x22);
    vout_write_reg(0, win, 0x33);
    EXPECT_EQ(readl(VOUT_BASE + win), 0x11u);
    EXPECT_EQ(vout_pending_count(), 2u);
    vout_flush_pending_regs();
    EXPECT_EQ(readl(VOUT_BASE + win), 0x33u);  // the later write last
    EXPECT_EQ(vout_pending_count(), 0u);

    // Fill the table: 99 writes to the window end, one to the window start.
    for (uint32_t i = 0; i < VOUT_PENDING_MAX - 1; i++)
      vout_write_reg(0, win_end, i);
    vout_write_reg(0, win, 0x44);
    EXPECT_EQ(vout_pending_count(), uint32_t(VOUT_PENDING_MAX));
    vout_write_reg(0, win, 0x55);    // replaces the queued start
    vout_write_reg(0, 0x460, 0x66);  // no entry to replace: refused
    EXPECT_EQ(vout_pending_count(), uint32_t(VOUT_PENDING_MAX));
    EXPECT_EQ(vout_pending_refused(), 1u);
    vout_flush_pending_regs();
    EXPECT_EQ(readl(VOUT_BASE + win), 0x55u);
    EXPECT_EQ(readl(VOUT_BASE + win_end), uint32_t(VOUT_PENDING_MAX - 2));
    EXPECT_EQ(readl(VOUT_BASE + 0x460), 0u);

    // Channel 1 has no register block.
    vout_write_reg(1, 0x460, 0x77);
    EXPECT_EQ(vout_pending_count(), 0u);
    EXPECT_EQ(readl(VOUT_BASE + 0x460), 0u);

    // A reset ends the deferred state.
    ASSERT_EQ(vout_channel_reset(0), 0);
    EXPECT_EQ(vout_get_deferred(0), 0u);
    vout_write_reg(0, win, 0x88);
    EXPECT_EQ(readl(VOUT_BASE + win), 0x88u);
  });
}
