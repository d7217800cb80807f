#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/timer_model.h"
#include "chip/intc.h"
#include "chip/timer.h"

namespace {

uint32_t treg(uint32_t off) { return readl(TIMER_BASE + off); }
void tset(uint32_t off, uint32_t v) { writel(TIMER_BASE + off, v); }

std::vector<vtime_t> ticks[3];

void timer_handler(INTNO no)
{
  ticks[no - TIMER1_IRQ_LINE].push_back(vcpu_now());
  writel(INTC_BASE + INTC_EDGE_CLEAR, INTC_BIT(no));
}

// Lines 12-14 rising-edge and enabled, with the handler above.
void route_timer_lines()
{
  T_DINH d = {TA_HLNG, reinterpret_cast<FP>(timer_handler)};
  uint32_t bits = 0;
  for (int n = 0; n < 3; n++) {
    ASSERT_EQ(def_inh(TIMER_IRQ_LINE(n), &d), E_OK);
    bits |= INTC_BIT(TIMER_IRQ_LINE(n));
    ticks[n].clear();
  }
  writel(INTC_BASE + INTC_LEVEL, 0);
  writel(INTC_BASE + INTC_HIGH_RISING, bits);
  writel(INTC_BASE + INTC_EDGE_CLEAR, bits);
  writel(INTC_BASE + INTC_ENABLE, bits);
}

TEST(TimerModel, CountsDownAt108MHzOfVirtualTime)
{
  int code = board_fixture::run([] {
    tset(TIMER_CTRL, 0);
    tset(TIMER2_COUNT, 0xffffffff);
    tset(TIMER2_RELOAD, 0xffffffff);
    EXPECT_EQ(treg(TIMER2_COUNT), 0xffffffffu);  // stopped: holds its count
    tset(TIMER_CTRL, TIMER2_CTRL_EN);
    vtime_t t0 = vcpu_now();
    uint32_t c0 = treg(TIMER2_COUNT);
    vtime_t t1 = vcpu_now();
    dly_tsk(5);
    vtime_t t2 = vcpu_now();
    uint32_t c1 = treg(TIMER2_COUNT);
    vtime_t t3 = vcpu_now();
    // 108 counts per microsecond, within the time the reads themselves take.
    uint64_t counted = uint64_t(c0) - c1;
    EXPECT_GE(counted, (t2 - t1) * 108 / 1000);
    EXPECT_LE(counted, (t3 - t0) * 108 / 1000 + 1);
    EXPECT_GE(counted, 5 * 108000u);

    tset(TIMER_CTRL, 0);  // stopping freezes the count
    uint32_t held = treg(TIMER2_COUNT);
    dly_tsk(3);
    EXPECT_EQ(treg(TIMER2_COUNT), held);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(TimerModel, TickTimerInterruptsEveryMillisecondOnLine12)
{
  int code = board_fixture::run([] {
    route_timer_lines();
    // The tick set-up of the start-up code: count = reload = 108000, control 5.
    tset(TIMER_CTRL, 0);
    tset(TIMER1_COUNT, 108000);
    tset(TIMER1_RELOAD, 108000);
    tset(TIMER1_MATCH1, 0);
    tset(TIMER1_MATCH2, 0);
    vtime_t start = vcpu_now();
    tset(TIMER_CTRL, TIMER1_CTRL_EN | TIMER1_CTRL_OF);
    dly_tsk(10);
    tset(TIMER_CTRL, 0);
    ASSERT_GE(ticks[0].size(), 10u);
    for (size_t i = 0; i < ticks[0].size(); i++) {
      // Delivered at the next dispatch point after each underflow.
      vtime_t due = start + (i + 1) * VTIME_MS;
      EXPECT_GE(ticks[0][i], due) << i;
      EXPECT_LT(ticks[0][i], due + 20 * VTIME_US) << i;
    }
    EXPECT_TRUE(ticks[1].empty());
    EXPECT_TRUE(ticks[2].empty());
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(TimerModel, ReloadTakesEffectAtUnderflowAndOverflowBitGatesTheLine)
{
  int code = board_fixture::run([] {
    route_timer_lines();
    tset(TIMER_CTRL, 0);
    tset(TIMER3_COUNT, 54000);    // first underflow after 0.5 ms
    tset(TIMER3_RELOAD, 216000);  // then every 2 ms
    vtime_t start = vcpu_now();
    // Timer 3 as the start-up code leaves it (clock select and interrupt),
    // timer 2 counting without its interrupt bit.
    tset(TIMER2_COUNT, 1080);
    tset(TIMER2_RELOAD, 1080);
    tset(TIMER_CTRL, TIMER3_CTRL_EN | TIMER3_CTRL_CLKSEL | TIMER3_CTRL_OF | TIMER2_CTRL_EN);
    dly_tsk(7);
    ASSERT_GE(ticks[2].size(), 3u);
    EXPECT_NEAR(double(ticks[2][0] - start), 0.5e6, 20e3);
    EXPECT_NEAR(double(ticks[2][1] - ticks[2][0]), 2e6, 20e3);
    EXPECT_NEAR(double(ticks[2][2] - ticks[2][1]), 2e6, 20e3);
    EXPECT_TRUE(ticks[1].empty());  // timer 2 wrapped many times, silently
    uint32_t c2 = treg(TIMER2_COUNT);
    EXPECT_GE(c2, 1u);
    EXPECT_LE(c2, 1080u);

    // Reload 0: the counter stops at 0 after its underflow.
    tset(TIMER_CTRL, 0);
    ticks[0].clear();
    tset(TIMER1_COUNT, 1080);
    tset(TIMER1_RELOAD, 0);
    tset(TIMER_CTRL, TIMER1_CTRL_EN | TIMER1_CTRL_OF);
    dly_tsk(2);
    EXPECT_EQ(ticks[0].size(), 1u);
    EXPECT_EQ(treg(TIMER1_COUNT), 0u);
    tset(TIMER_CTRL, 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(TimerModel, SilentTimerGivesTheIdleCpuNothingToDoAndInterruptsWhenTurnedOn)
{
  int code = board_fixture::run([] {
    route_timer_lines();
    tset(TIMER_CTRL, 0);
    tset(TIMER2_COUNT, 108000);  // 1 ms periods, without the interrupt
    tset(TIMER2_RELOAD, 108000);
    tset(TIMER_CTRL, TIMER2_CTRL_EN);
    dly_tsk(3);
    EXPECT_TRUE(ticks[1].empty());
    // Turned on mid-period: the next underflow interrupts when the count
    // reaches 0, and the periods go on from there.
    uint32_t left = treg(TIMER2_COUNT);
    vtime_t on = vcpu_now();
    tset(TIMER_CTRL, TIMER2_CTRL_EN | TIMER2_CTRL_OF);
    dly_tsk(3);
    ASSERT_GE(ticks[1].size(), 2u);
    EXPECT_NEAR(double(ticks[1][0] - on), double(left) * 1e9 / 108e6, 1e3);
    EXPECT_NEAR(double(ticks[1][1] - ticks[1][0]), 1e6, 1e3);
    // Silent again, with a shorter reload taken at the next underflow.
    tset(TIMER_CTRL, TIMER2_CTRL_EN);
    tset(TIMER2_RELOAD, 1080);
    size_t seen = ticks[1].size();
    dly_tsk(2);
    EXPECT_EQ(ticks[1].size(), seen);
    EXPECT_LE(treg(TIMER2_COUNT), 1080u);
    // Every task waiting and a silent timer counting: nothing is scheduled.
    slp_tsk();
  });
  EXPECT_EQ(code, KERNEL_DEADLOCK_CODE);
}

uint32_t hz_now = 108000000;
uint32_t test_clock() { return hz_now; }

TEST(TimerModel, FollowsAChangeOfThePeripheralClock)
{
  int code = board_fixture::run([] {
    hz_now = 108000000;
    timer_model_set_clock(test_clock);  // in place of the clock controller
    tset(TIMER_CTRL, 0);
    tset(TIMER2_COUNT, 0xffffffff);
    tset(TIMER2_RELOAD, 0xffffffff);
    tset(TIMER_CTRL, TIMER2_CTRL_EN);
    dly_tsk(1);
    hz_now = 54000000;
    timer_model_clock_changed();
    uint32_t a = treg(TIMER2_COUNT);
    vtime_t ta = vcpu_now();
    dly_tsk(4);
    uint32_t b = treg(TIMER2_COUNT);
    vtime_t tb = vcpu_now();
    EXPECT_NEAR(double(a - b), double(tb - ta) * 0.054, 2.0);
    tset(TIMER_CTRL, 0);
  });
  timer_model_set_clock(nullptr);
  hz_now = 108000000;
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
