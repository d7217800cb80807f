/*
 * Checks the PWM model through its registers and compares them with the outputs it reports, in
 * ticks of a fixed 27 MHz clock. Each body runs on the board fixture after the model has been
 * attached or reset.
 */
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/pwm_model.h"
#include "chip/pwm.h"

namespace {

uint32_t clk_27m() { return 27000000; }

// The model stays on the bus between tests, so it is attached once and reset from then on.
void pwm_fresh()
{
  pwm_model_set_clock(clk_27m);
  if (!bus_model_at(PWM0_BASE)) {
    ASSERT_EQ(pwm_model_attach(), 0);
  } else {
    pwm_model_reset();
  }
}

int run(std::function<void()> body)
{
  return board_fixture::run([&] {
    pwm_fresh();
    body();
  });
}

TEST(PwmModel, RunningChannel0TakesANewPeriodAtTheEndOfItsCycle)
{
  int code = run([] {
    // 1000 + 1000 ticks of 27 MHz: a cycle of 74 us.
    writel(PWM0_BASE + PWM0_PERIOD, 999u << 16 | 999u);
    EXPECT_EQ(readl(PWM0_BASE + PWM0_PERIOD), 999u << 16 | 999u);  // stopped: at once
    writel(PWM0_BASE + PWM0_ENABLE, 1);
    vtime_t start = vcpu_now();
    // Each half holds its tick count less one: 0x0063 = 99 gives 100 ticks on, 0x012b = 299 gives
    // 300 off.
    writel(PWM0_BASE + PWM0_PERIOD, 0x0063012b);
    EXPECT_EQ(readl(PWM0_BASE + PWM0_PERIOD), 999u << 16 | 999u);
    // The register reads back the old value until the running cycle ends; the reads themselves let
    // virtual time pass.
    while (readl(PWM0_BASE + PWM0_PERIOD) != 0x0063012b) {
    }
    vtime_t took = vcpu_now() - start;
    // 2000 ticks at 27 MHz are about 74074 ns; the margins allow for the start and the polling
    // step.
    EXPECT_GE(took, 73800u);
    EXPECT_LE(took, 74300u);
    pwm_model_output_t out;
    ASSERT_EQ(pwm_model_output(0, &out), 0);
    EXPECT_EQ(out.enabled, 1);
    EXPECT_EQ(out.on_ticks, 100u);
    EXPECT_EQ(out.off_ticks, 300u);
    // Both writes count, including the one that had to wait for the cycle's end.
    EXPECT_EQ(pwm_model_period0_writes(), 2);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(PwmModel, PairsShareOnePeriodAndOneControlRegister)
{
  int code = run([] {
    writel(PWM_BASE + PWM12_PERIOD, 9u | 19u << PWM_PERIOD_ON_SHIFT);
    writel(PWM_BASE + PWM12_CTRL, PWM_CTRL_EN | PWM_CTRL_INVERT);
    pwm_model_output_t a, b, c;
    ASSERT_EQ(pwm_model_output(1, &a), 0);
    ASSERT_EQ(pwm_model_output(2, &b), 0);
    ASSERT_EQ(pwm_model_output(3, &c), 0);
    EXPECT_EQ(a.enabled, 1);
    EXPECT_EQ(b.enabled, 1);
    // Channel 1 shows the on time and channel 2 the off time of the same register: 19 + 1 and 9 +
    // 1 ticks.
    EXPECT_EQ(a.on_ticks, 20u);
    EXPECT_EQ(b.off_ticks, 10u);
    EXPECT_EQ(a.partner_inverted, 1);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(pwm_model_output(5, &a), -1);
    // The pattern unit keeps its words.
    writel(PGEN_BASE + PGEN_PATTERN(2, 9), 0xdeadbeef);
    EXPECT_EQ(readl(PGEN_BASE + PGEN_PATTERN(2, 9)), 0xdeadbeefu);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
