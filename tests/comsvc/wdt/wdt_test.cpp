/*
 * Runs the watchdog driver against its model on a simulated board and checks registers, remaining
 * time and how the board stops. The helper run boots the board, attaches the model if needed and
 * sets mode 0 before the body, then returns the stop code. In mode 0 an expiry resets the board,
 * while in mode 1 it only sets a status, so the stop code is part of each result.
 */
#include <gtest/gtest.h>

#include <functional>

#include "comsvc/wdt/wdt.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/board_fixture.h"
#include "sim/models/rct/rct_model.h"
#include "sim/models/wdt_model.h"
#include "chip/rct.h"
#include "chip/wdt.h"

namespace {

int run(std::function<void()> body)
{
  return board_fixture::run([&] {
    if (!bus_model_at(WDT_BASE)) {
      ASSERT_EQ(wdt_model_attach(), 0);
    }
    // Puts clock, reset hook and mode back to a known state, whatever an earlier test chose.
    wdt_model_set_clock(nullptr);
    wdt_model_set_reset_hook(nullptr);
    wdt_set_mode(0);
    body();
  });
}

uint32_t wreg(uint32_t off) { return readl(WDT_BASE + off); }

TEST(Wdt, StartInMode0SetsTheReloadAndTheClockControllerFlag)
{
  int code = run([] {
    EXPECT_EQ(wdt_get_rct_flag(), 0);
    EXPECT_EQ(wdt_start(4000), uint32_t(WDT_CONTROL_MODE0));
    // The reload is milliseconds times 108000 clocks: 4000 ms gives 432000000, and 100 ms below
    // gives 10800000.
    EXPECT_EQ(wreg(WDT_RELOAD), 432000000u);  // 108 MHz APB clock
    EXPECT_EQ(wdt_model_control(), uint32_t(WDT_CONTROL_MODE0));
    EXPECT_EQ(wdt_get_rct_flag(), 1);
    dly_tsk(1000);
    uint32_t left = wdt_get_remaining_ms();
    EXPECT_GE(left, 2998u);
    EXPECT_LE(left, 3000u);
    wdt_restart(100);
    EXPECT_EQ(wreg(WDT_RELOAD), 10800000u);
    EXPECT_GE(wdt_get_remaining_ms(), 99u);
    EXPECT_EQ(wdt_model_control(), uint32_t(WDT_CONTROL_MODE0));
    wdt_stop();
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Wdt, ABadModeChangesNothingAndMode1OnlyFlagsTheExpiry)
{
  int code = run([] {
    EXPECT_EQ(wdt_set_mode(2), -1);
    EXPECT_EQ(wdt_get_mode(), 0);
    EXPECT_EQ(wdt_start(50), uint32_t(WDT_CONTROL_MODE0));
    EXPECT_EQ(wdt_get_rct_flag(), 1);
    wdt_stop();

    // Clears the flag that the mode 0 start set, so the check below shows that a mode 1 start
    // leaves it alone.
    rct_model_poke(RCT_WDT_FLAG, 0);
    EXPECT_EQ(wdt_set_mode(1), 0);
    EXPECT_EQ(wdt_get_mode(), 1);
    EXPECT_EQ(wdt_start(5), uint32_t(WDT_CONTROL_MODE1));
    EXPECT_EQ(wdt_get_rct_flag(), 0);
    EXPECT_EQ(wdt_get_status(), 0);
    dly_tsk(8);
    EXPECT_EQ(wdt_get_status(), 1);  // expired, and the board still runs
    wdt_clear_status();
    EXPECT_EQ(wdt_get_status(), 0);
    wdt_kick();
    EXPECT_GE(wdt_get_remaining_ms(), 4u);
    wdt_set_byte_reg(0xa5);
    EXPECT_EQ(wdt_get_byte_reg(), 0xa5);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Wdt, StopReturnsOnlyOnceTheControlReadsZero)
{
  int code = run([] {
    wdt_start(100);
    vtime_t t0 = vcpu_now();
    wdt_stop();
    EXPECT_GE(vcpu_now() - t0, vtime_t(WDT_MODEL_STOP_NS));
    EXPECT_EQ(wreg(WDT_CONTROL), 0u);
    // Twice the 100 ms timeout, so a counter still running would reset the board and change the
    // stop code.
    dly_tsk(200);  // stopped: no reset
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Wdt, UnkickedWatchdogResetsTheBoard)
{
  int code = run([] {
    wdt_start(20);
    dly_tsk(10);
    wdt_kick();
    dly_tsk(100);
    ADD_FAILURE() << "no reset";
  });
  EXPECT_EQ(code, BOARD_STOP_RESET);
  // The kick at 10 ms starts the 20 ms anew, so the reset falls at about 30 ms and not at 20.
  EXPECT_GE(vcpu_now(), 30 * VTIME_MS);
  EXPECT_LT(vcpu_now(), 32 * VTIME_MS);
}

}  // namespace
