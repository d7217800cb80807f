/*
 * Runs the watchdog model on the simulated board and checks its countdown, expiry, restart and
 * stop in virtual time. Before each body, run resets the model and sets its clock and reset hook
 * to null; it then returns the stop code, which tells a normal power-off from a watchdog reset. A
 * body writes the reload value, then the restart value to load it into the counter, and then the
 * control register to start counting in mode 0 or 1.
 */
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/wdt_model.h"
#include "chip/rct.h"
#include "chip/wdt.h"

namespace {

uint32_t wreg(uint32_t off) { return readl(WDT_BASE + off); }
void wset(uint32_t off, uint32_t v) { writel(WDT_BASE + off, v); }

void wdt_fresh()
{
  wdt_model_set_clock(nullptr);
  wdt_model_set_reset_hook(nullptr);
  if (!bus_model_at(WDT_BASE)) {
    ASSERT_EQ(wdt_model_attach(), 0);
  } else {
    wdt_model_reset();
  }
}

int run(std::function<void()> body)
{
  return board_fixture::run([&] {
    wdt_fresh();
    body();
  });
}

// 1 ms of the 108 MHz APB clock.
constexpr uint32_t MS = 108000;

TEST(WdtModel, CountsDownAtTheApbClockAndReloadsOnlyOnTheRestartValue)
{
  int code = run([] {
    wset(WDT_RELOAD, 100 * MS);
    wset(WDT_RESTART, WDT_RESTART_VALUE);
    EXPECT_EQ(wreg(WDT_COUNTER), 100 * MS);  // stopped: holds the count
    wset(WDT_CONTROL, WDT_CONTROL_MODE1);
    dly_tsk(30);
    uint32_t left = wreg(WDT_COUNTER);
    // 30 ms of 100 are gone; the margin allows the delay to end up to 1 ms late.
    EXPECT_LE(left, 70 * MS);
    EXPECT_GE(left, 69 * MS);
    wset(WDT_RESTART, 0x1234);  // not the restart value: ignored
    EXPECT_LE(wreg(WDT_COUNTER), left);
    wset(WDT_RESTART, WDT_RESTART_VALUE);
    EXPECT_GE(wreg(WDT_COUNTER), 99 * MS);
    EXPECT_EQ(wreg(WDT_STATUS), 0u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(WdtModel, ExpiryInMode1SetsTheStatusAndCountsOn)
{
  int code = run([] {
    wset(WDT_RELOAD, 10 * MS);
    wset(WDT_RESTART, WDT_RESTART_VALUE);
    wset(WDT_CONTROL, WDT_CONTROL_MODE1);
    dly_tsk(25);
    EXPECT_EQ(wreg(WDT_STATUS), uint32_t(WDT_STATUS_EXPIRED));
    // With a 10 ms period the counter runs out at 10 and 20 ms, and about 5 ms are left at 25.
    EXPECT_EQ(wdt_model_expiries(), 2);
    EXPECT_GT(wreg(WDT_COUNTER), 0u);
    wset(WDT_STATUS_CLR, 1);
    EXPECT_EQ(wreg(WDT_STATUS), 0u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(WdtModel, CounterFollowsAChangeOfTheApbClock)
{
  int code = run([] {
    wset(WDT_RELOAD, 20 * MS);
    wset(WDT_RESTART, WDT_RESTART_VALUE);
    wset(WDT_CONTROL, WDT_CONTROL_MODE1);
    dly_tsk(4);
    // The core clock halves (output divider 2): the 15-16 ms of counts left
    // at 108 MHz now take 30-32 ms.
    writel(RCT_BASE + RCT_CORE_PLL_CTRL, RCT_CORE_PLL_CTRL_RESET | 1u << RCT_PLL_OUTDIV_SHIFT);
    dly_tsk(25);
    EXPECT_EQ(wdt_model_expiries(), 0);
    dly_tsk(10);
    // 35 ms after the change the first expiry is past, while the next full reload needs 40 ms at
    // half speed, so the count is exactly one.
    EXPECT_EQ(wdt_model_expiries(), 1);
    writel(RCT_BASE + RCT_CORE_PLL_CTRL, RCT_CORE_PLL_CTRL_RESET);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(WdtModel, ExpiryInMode0ResetsTheBoard)
{
  // Kept outside the body because the reset ends the run inside dly_tsk, so the time can only be
  // checked after run returns.
  vtime_t reset_at = 0;
  int code = run([&] {
    wset(WDT_RELOAD, 10 * MS);
    wset(WDT_RESTART, WDT_RESTART_VALUE);
    wset(WDT_CONTROL, WDT_CONTROL_MODE0);
    dly_tsk(5);
    wset(WDT_RESTART, WDT_RESTART_VALUE);  // kicked once: 10 ms from here
    reset_at = vcpu_now() + 10 * VTIME_MS;
    dly_tsk(100);
    ADD_FAILURE() << "the watchdog did not reset the board";
  });
  EXPECT_EQ(code, BOARD_STOP_RESET);
  EXPECT_GE(vcpu_now(), reset_at - VTIME_US);
  EXPECT_LE(vcpu_now(), reset_at + VTIME_MS);
}

TEST(WdtModel, StoppingReadsBackTheOldControlForAWhile)
{
  int code = run([] {
    wset(WDT_RELOAD, 10 * MS);
    wset(WDT_RESTART, WDT_RESTART_VALUE);
    wset(WDT_CONTROL, WDT_CONTROL_MODE0);
    EXPECT_EQ(wreg(WDT_CONTROL), uint32_t(WDT_CONTROL_MODE0));
    vtime_t t0 = vcpu_now();
    wset(WDT_CONTROL, 0);
    EXPECT_EQ(wdt_model_control(), 0u);  // stopped at once
    EXPECT_EQ(wreg(WDT_CONTROL), uint32_t(WDT_CONTROL_MODE0));
    // The register reads themselves move virtual time on, so this loop ends.
    while (wreg(WDT_CONTROL) != 0) {
    }
    EXPECT_GE(vcpu_now() - t0, vtime_t(WDT_MODEL_STOP_NS));
    // Twice the reload period, so a counter still running would have run out.
    dly_tsk(20);  // no expiry while stopped
    EXPECT_EQ(wdt_model_expiries(), 0);
    writeb(WDT_BASE + WDT_BYTE, 0x5a);
    EXPECT_EQ(readb(WDT_BASE + WDT_BYTE), 0x5a);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
