// The system tick on the timer model with the kernel's own tick off: the
// reload from the peripheral clock, one isig_tim per millisecond of virtual
// time, the clock-change callback and the free timers.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "comsvc/timer/timer.h"
#include "comsvc/util/util.h"
#include "sim/board/board.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "platform/kernel/kernel_host.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/board_fixture.h"
#include "chip/timer.h"

namespace {

void run(std::function<void()> body)
{
  EXPECT_EQ(board_fixture::run_on_sys_timers(body), BOARD_STOP_POWER_OFF);
}

uint32_t reg(uint32_t off) { return readl(TIMER_BASE + off); }

std::vector<vtime_t> tick_times;
// Called on entry to an interrupt; the filter keeps other interrupts out of the tick spacing
// measured later.
void on_int_enter(INTNO irq)
{
  if (irq == SYS_TICK_IRQ)
    tick_times.push_back(vcpu_now());
}
// The kernel is handed a pointer to this table, so it has static lifetime, and the test removes it
// again once the board has stopped.
const kernel_hooks_t hooks = {nullptr, on_int_enter, nullptr};

TEST(SysTimer, TickRunsTheKernelClockOnceAMillisecond)
{
  tick_times.clear();
  kernel_set_hooks(&hooks);
  run([] {
    EXPECT_EQ(get_apb_freq(), 108000000u);
    // 108 MHz / 1000 = 108000 counts for one millisecond.
    EXPECT_EQ(sys_tick_reload(), 108000u);
    EXPECT_EQ(reg(TIMER1_RELOAD), 108000u);
    EXPECT_EQ(reg(TIMER1_MATCH1), 0u);
    EXPECT_EQ(reg(TIMER1_MATCH2), 0u);
    EXPECT_EQ(reg(TIMER_CTRL), TIMER1_CTRL_EN | TIMER1_CTRL_OF | (1u << 9) | (1u << 10));
    EXPECT_EQ(readl(0x60004034u), 0x0bb80000u);

    SYSTIM t0, t1;
    ASSERT_EQ(get_tim(&t0), E_OK);
    vtime_t v0 = vcpu_now();
    // The delay lasts at least 100 ticks and may start between two of them, hence the small
    // margins above the lower bounds below.
    ASSERT_EQ(dly_tsk(100), E_OK);
    ASSERT_EQ(get_tim(&t1), E_OK);
    vtime_t elapsed = vcpu_now() - v0;
    EXPECT_GE(t1.ltime - t0.ltime, 100u);
    EXPECT_LE(t1.ltime - t0.ltime, 101u);
    EXPECT_GE(elapsed, 100 * VTIME_MS);
    EXPECT_LE(elapsed, 102 * VTIME_MS);
    EXPECT_EQ(sys_tick_count(), t1.ltime);
  });
  kernel_set_hooks(nullptr);
  // Without a minimum count the loop below would pass on an empty list.
  ASSERT_GE(tick_times.size(), 100u);
  for (size_t i = 1; i < tick_times.size(); i++) {
    vtime_t gap = tick_times[i] - tick_times[i - 1];
    EXPECT_GE(gap, VTIME_MS - 10 * VTIME_US) << i;
    EXPECT_LE(gap, VTIME_MS + 10 * VTIME_US) << i;
  }
}

TEST(SysTimer, ClockChangeReprogramsTheTick)
{
  run([] {
    // Only the event is sent; the clock itself is not changed. The reload must therefore come from
    // the core frequency in the event: 108 MHz / 2 / 1000 = 54000.
    sys_callback_invoke(SYS_EVENT_CLOCK_CHANGE, 108000000u);
    EXPECT_EQ(reg(TIMER1_RELOAD), 54000u);
    EXPECT_EQ(reg(TIMER1_MATCH1), 0u);
    sys_callback_invoke(SYS_EVENT_CLOCK_CHANGE, 216000000u);
    EXPECT_EQ(reg(TIMER1_RELOAD), 108000u);
    EXPECT_EQ(sys_tick_reload(), 108000u);
    // Other events leave it alone.
    sys_callback_invoke(0x2u, 50000000u);
    EXPECT_EQ(reg(TIMER1_RELOAD), 108000u);
  });
}

TEST(SysTimer, FreeTimersTakeOnlyTheirIds)
{
  run([] {
    for (int id : {0, 3, -1}) {
      EXPECT_EQ(hw_timer_set(id, 5, 6), -1);
      EXPECT_EQ(hw_timer_enable(id), -1);
      EXPECT_EQ(hw_timer_disable(id), -1);
      // 77 is a marker: a refused read must leave the caller's variable alone.
      uint32_t c = 77;
      EXPECT_EQ(hw_timer_get(id, &c), -1);
      EXPECT_EQ(c, 77u);
      EXPECT_EQ(hw_timer_flag_id(id), 0);
    }
    // This has to come before the first valid hw_timer_set(), while the registers of both free
    // timers are still zero.
    for (uint32_t off = TIMER2_COUNT; off <= TIMER3_MATCH2; off += 4)
      EXPECT_EQ(reg(off), 0u) << off;

    EXPECT_EQ(hw_timer_set(HW_TIMER_ID_2, 1000, 2000), 0);
    EXPECT_EQ(reg(TIMER2_COUNT), 1000u);
    EXPECT_EQ(reg(TIMER2_RELOAD), 2000u);
    EXPECT_EQ(reg(TIMER3_COUNT), 0u);
    uint32_t c = 0;
    EXPECT_EQ(hw_timer_get(HW_TIMER_ID_2, &c), 0);
    EXPECT_EQ(c, 1000u);  // stopped: the count stays

    EXPECT_EQ(hw_timer_enable(HW_TIMER_ID_2), 0);
    EXPECT_EQ(hw_timer_enable(HW_TIMER_ID_3), 0);
    EXPECT_EQ(reg(TIMER_CTRL) & (TIMER2_CTRL_EN | TIMER3_CTRL_EN), TIMER2_CTRL_EN | TIMER3_CTRL_EN);
    EXPECT_EQ(hw_timer_disable(HW_TIMER_ID_2), 0);
    EXPECT_EQ(reg(TIMER_CTRL) & (TIMER2_CTRL_EN | TIMER3_CTRL_EN), TIMER3_CTRL_EN);
    // All three timers share one control register, so switching the free ones must leave the
    // system tick's bits set.
    EXPECT_EQ(reg(TIMER_CTRL) & (TIMER1_CTRL_EN | TIMER1_CTRL_OF), TIMER1_CTRL_EN | TIMER1_CTRL_OF);
  });
}

TEST(SysTimer, TimerThreeInterruptSetsItsFlag)
{
  run([] {
    ID flg = hw_timer_flag_id(HW_TIMER_ID_3);
    ASSERT_GT(flg, 0);
    EXPECT_NE(flg, hw_timer_flag_id(HW_TIMER_ID_2));
    FLGPTN p = 0;
    // Polling first shows that the flag starts clear, so the later wait can only be ended by the
    // interrupt.
    EXPECT_EQ(pol_flg(flg, HW_TIMER_FLG_EXPIRED, TWF_ORW, &p), E_TMOUT);
    ASSERT_EQ(hw_timer_set(HW_TIMER_ID_3, 10800, 10800), 0);  // 100 us
    ASSERT_EQ(hw_timer_enable(HW_TIMER_ID_3), 0);
    // The timer expires after 10800 / 108 MHz = 100 us, well within the 2 ms limit.
    EXPECT_EQ(twai_flg(flg, HW_TIMER_FLG_EXPIRED, TWF_ORW, &p, 2), E_OK);
    EXPECT_EQ(p, HW_TIMER_FLG_EXPIRED);
    ASSERT_EQ(hw_timer_disable(HW_TIMER_ID_3), 0);
  });
}

}  // namespace
