/*
 * Drives the PWM and pattern generator drivers on a simulated board and checks what reaches the
 * registers, the clock dividers, the pins and the modelled outputs. Each test hands its body to
 * run(), which puts the driver in a known state and runs the body as a task; the returned stop
 * code shows whether the board shut down normally. Channel 0 has its own register block, while
 * channels 1 and 2, and 3 and 4, share one period and one control register per pair. The generator
 * needs its own pgen_init() on top of that.
 */
#include <gtest/gtest.h>

#include <functional>

#include "comsvc/print/printk.h"
#include "comsvc/pwm/pwm.h"
#include "comsvc/util/print_capture.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "sim/models/board_fixture.h"
#include "sim/models/gpio_model.h"
#include "sim/models/pwm_model.h"
#include "sim/models/rct/rct_model.h"
#include "chip/pwm.h"
#include "chip/rct.h"

namespace {

uint32_t preg(uint32_t addr) { return readl(addr); }

// A fresh board with the PWM model, the print ring empty; the driver state
// as after reset, then initialised unless told otherwise.
int run(std::function<void()> body, bool init = true)
{
  return board_fixture::run([&] {
    printk_preinit();
    // Attached only when nothing answers at PWM0_BASE yet. A failed attach returns from this
    // lambda, so the body does not run.
    if (!bus_model_at(PWM0_BASE)) {
      ASSERT_EQ(pwm_model_attach(), 0);
    }
    // The flag is a global that outlives a board run; left set by an earlier test, it would let
    // calls through in the test that skips pwm_init().
    pwm_initialised = 0;
    if (init)
      pwm_init();
    body();
  });
}

pwm_config_t config(uint16_t on, uint16_t off, uint16_t levels)
{
  // Fields not given stay 0, including both dividers, which the driver takes as 1.
  pwm_config_t c = {};
  c.on_ticks = on;
  c.off_ticks = off;
  c.total_levels = levels;
  return c;
}

TEST(Pwm, ConfigLevelsOnRunningChannel0RetriesThePeriodUntilItReadsBack)
{
  int code = run([] {
    pwm_config_t c = config(1000, 1000, 100);
    c.clk_div = 0;
    c.pulse_div = 0;
    c.sync_vin = 1;
    ASSERT_EQ(pwm_config(0, &c), 0);
    EXPECT_EQ(c.clk_div, 1u);  // written back
    EXPECT_EQ(c.pulse_div, 1u);
    // Tick counts are stored less one, on ticks in the upper half and off ticks in the lower: 1000
    // and 1000 give 999 and 999. Further down, 100 and 300 give 0x63 and 0x12b.
    EXPECT_EQ(preg(PWM0_BASE + PWM0_PERIOD), 999u << 16 | 999u);
    EXPECT_EQ(preg(PWM0_BASE + PWM0_CTRL), 1u);
    ASSERT_EQ(pwm_enable(0), 0);
    // Counted from here, after the enable, so that only the writes of the level change on a
    // running channel are measured.
    int writes = pwm_model_period0_writes();

    ASSERT_EQ(pwm_config_levels(0, 100, 300, 256), 0);
    EXPECT_EQ(preg(PWM0_BASE + PWM0_PERIOD), 0x0063012bu);
    EXPECT_EQ(preg(PWM0_BASE + PWM0_PERIOD2), 0x0063012bu);
    EXPECT_EQ(preg(PWM0_BASE + PWM0_CTRL), 1u);
    EXPECT_GT(pwm_model_period0_writes() - writes, 1);  // retried while the old cycle ran
    EXPECT_EQ(preg(PWM0_BASE + PWM0_ENABLE), 1u);
    pwm_config_t got;
    ASSERT_EQ(pwm_get_config(0, &got), 0);
    EXPECT_EQ(got.on_ticks, 100);
    EXPECT_EQ(got.off_ticks, 300);
    EXPECT_EQ(got.total_levels, 256);
    EXPECT_EQ(pwm_state.ch[0].total_levels, 256);
    gpio_model_pin_t st;
    ASSERT_EQ(gpio_model_pin_state(PWM0_PIN, &st), 0);
    EXPECT_EQ(st.mode, GPIO_MODEL_FUNC);

    // Clock divider 4 of the 27 MHz sensor clock; pulse divider 3.
    ASSERT_EQ(pwm_config_clocks(0, 4, 3, 0, 0), 0);
    EXPECT_EQ(rct_model_peek(RCT_PWM_CLK_DIV), 4u);
    // The pulse divider is stored less one from bit 1 up, so 3 becomes 2 << 1. Bit 0, set earlier
    // by sync_vin, is clear again.
    EXPECT_EQ(preg(PWM0_BASE + PWM0_CTRL), 2u << 1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Pwm, PairsShareTheirEnableAndConfiguringOneKeepsThePartnerRunning)
{
  int code = run([] {
    pwm_config_t c = config(20, 10, 30);
    ASSERT_EQ(pwm_config(1, &c), 0);
    // The pair register holds both counts less one in 10 bits each, off ticks low and on ticks
    // from bit 10: 10 and 20 give 9 and 19. The most a field can hold is 1023, so 1024 ticks is
    // the longest phase.
    EXPECT_EQ(preg(PWM_BASE + PWM12_PERIOD), 9u | 19u << 10);
    EXPECT_EQ(preg(PWM_BASE + PWM12_CTRL), 0u);
    // Channel 1 was configured, yet enabling channel 2 sets the one enable bit they share.
    ASSERT_EQ(pwm_enable(2), 0);
    EXPECT_EQ(preg(PWM_BASE + PWM12_CTRL), uint32_t(PWM_CTRL_EN));

    // Reconfiguring either channel of the running pair leaves it running.
    c = config(5, 1024, 30);
    ASSERT_EQ(pwm_config(1, &c), 0);
    EXPECT_EQ(preg(PWM_BASE + PWM12_PERIOD), 1023u | 4u << 10);
    EXPECT_EQ(preg(PWM_BASE + PWM12_CTRL), uint32_t(PWM_CTRL_EN));
    c.inverted = 1;
    ASSERT_EQ(pwm_config(2, &c), 0);
    EXPECT_EQ(preg(PWM_BASE + PWM12_CTRL), PWM_CTRL_EN | PWM_CTRL_INVERT);
    gpio_model_pin_t st;
    ASSERT_EQ(gpio_model_pin_state(PWM1_PIN, &st), 0);  // channel 2's partner
    EXPECT_EQ(st.mode, GPIO_MODEL_FUNC);

    // Disabling channel 1 stops channel 2 as well; the other pair is apart.
    c = config(3, 3, 3);
    ASSERT_EQ(pwm_config(3, &c), 0);
    ASSERT_EQ(pwm_enable(4), 0);
    ASSERT_EQ(pwm_disable(1), 0);
    pwm_model_output_t o1, o2, o3;
    ASSERT_EQ(pwm_model_output(1, &o1), 0);
    ASSERT_EQ(pwm_model_output(2, &o2), 0);
    ASSERT_EQ(pwm_model_output(3, &o3), 0);
    EXPECT_EQ(o1.enabled, 0);
    EXPECT_EQ(o2.enabled, 0);
    // Disabling the pair clears its enable but keeps the inversion set through channel 2.
    EXPECT_EQ(o2.partner_inverted, 1);
    EXPECT_EQ(o3.enabled, 1);
    EXPECT_EQ(o3.on_ticks, 3u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Pwm, RefusedCallsPrintAndChangeNothing)
{
  int code = run([] {
    pwm_config_t c = config(100, 300, 256);
    pwm_config_t bad_div = c;
    // One more than the 27000000 Hz clock, so the whole-number division gives 0.
    bad_div.clk_div = 27000001;  // a PWM clock of 0 Hz
    pwm_config_t long_off = c;
    // One tick past the 10-bit field: 1025 less one no longer fits. Zero off ticks fail at the
    // other end, as 0 less one has no valid value.
    long_off.off_ticks = 1025;
    pwm_config_t no_off = c;
    no_off.off_ticks = 0;
    uint32_t rct_div = rct_model_peek(RCT_PWM_CLK_DIV);
    EXPECT_EQ(pwm_config(5, &c), -1);
    EXPECT_EQ(pwm_config(-1, &c), -1);
    EXPECT_EQ(pwm_config(0, &bad_div), -1);
    EXPECT_EQ(pwm_config(3, &long_off), -1);
    EXPECT_EQ(pwm_config(4, &no_off), -1);
    EXPECT_EQ(pwm_enable(7), -1);
    EXPECT_EQ(pwm_get_config(5, &c), -1);
    // Four bad ids: 5 and -1 to pwm_config(), 7 to pwm_enable() and 5 to pwm_get_config().
    EXPECT_EQ(print_capture::count("Unknow PWM ID"), 4);
    EXPECT_EQ(print_capture::count("above the sensor clock"), 1);
    EXPECT_EQ(print_capture::count("off ticks"), 2);
    // A refused divider must not have reached the clock register first, since the other channels
    // may depend on it.
    EXPECT_EQ(rct_model_peek(RCT_PWM_CLK_DIV), rct_div);
    EXPECT_EQ(preg(PWM0_BASE + PWM0_PERIOD), 0u);
    EXPECT_EQ(preg(PWM_BASE + PWM34_PERIOD), 0u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Pwm, CallsBeforeInitArePrintedAndRefused)
{
  int code = run(
      [] {
        pwm_config_t c = config(100, 300, 256);
        EXPECT_EQ(pwm_config(0, &c), -1);
        EXPECT_EQ(pwm_enable(0), -1);
        EXPECT_EQ(pwm_disable(0), -1);
        EXPECT_EQ(print_capture::count("pwm_config() called before pwm_init() is done"), 1);
        EXPECT_EQ(print_capture::count("pwm_enable() called before pwm_init() is done"), 1);
        EXPECT_EQ(print_capture::count("pwm_disable() called before pwm_init() is done"), 1);
        EXPECT_EQ(preg(PWM0_BASE + PWM0_PERIOD), 0u);
      },
      false);
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Pgen, ConfigStartAndStopWriteTheChannelRegisters)
{
  int code = run([] {
    ASSERT_EQ(pgen_init(), 0);
    EXPECT_EQ(rct_model_peek(RCT_PGEN_CLK_DIV), 2048u);
    pgen_pattern_t p = {};
    p.mode = 0x5a;
    for (int i = 0; i < PGEN_WORDS; i++)
      p.words[i] = 0x01010101u * uint32_t(i + 1);
    ASSERT_EQ(pgen_config(1, &p, 1000, 1, 0x22, 0x33), 0);
    // The 27 MHz clock over 2048 is about 13183 Hz; 13183 / 1000 = 13, stored less one as 12. The
    // mode sits from bit 16 up.
    EXPECT_EQ(preg(PGEN_BASE + PGEN_RATE(1)), 12u | 0x5au << 16);
    for (int i = 0; i < PGEN_WORDS; i++)
      EXPECT_EQ(preg(PGEN_BASE + PGEN_PATTERN(1, i)), p.words[i]);
    EXPECT_EQ(preg(PGEN_BASE + PGEN_CTRL(1)), 0u);  // not started yet

    p.mode = 1;
    ASSERT_EQ(pgen_config(0, &p, 1, 0, 0x44, 0x00), 0);  // 1 Hz: the slowest step
    // At 1 Hz the step would be 13182, more than the 12-bit field holds, so it is capped at 0xfff
    // instead of spilling into the mode bits.
    EXPECT_EQ(preg(PGEN_BASE + PGEN_RATE(0)), 0xfffu | 1u << 16);
    ASSERT_EQ(pgen_config(2, &p, 100000, 0, 0, 0), 0);  // above the clock: the fastest
    EXPECT_EQ(preg(PGEN_BASE + PGEN_RATE(2)) & 0xfffu, 0u);

    // Each channel starts with the parameters of its own configuration.
    ASSERT_EQ(pgen_start(1, 500), 0);
    // Channels 0 and 2 were configured after channel 1, so 0x22 and 0x33 show that the start
    // values are kept per channel. The repeat count fills the low bits.
    EXPECT_EQ(preg(PGEN_BASE + PGEN_CTRL(1)), 0x80000000u | 0x33u << 24 | 0x22u << 16 | 500u);
    ASSERT_EQ(pgen_start(0, 7), 0);
    EXPECT_EQ(preg(PGEN_BASE + PGEN_CTRL(0)), 0x44u << 16 | 7u);
    ASSERT_EQ(pgen_stop(1), 0);
    // Stopping clears only the count; the other fields keep their values.
    EXPECT_EQ(preg(PGEN_BASE + PGEN_CTRL(1)), 0x80000000u | 0x33u << 24 | 0x22u << 16);

    EXPECT_EQ(pgen_config(1, &p, 0, 0, 0, 0), -1);  // would divide by zero
    EXPECT_EQ(pgen_config(3, &p, 1000, 0, 0, 0), -1);
    EXPECT_EQ(pgen_start(3, 1), -1);
    // The refused rate of 0 left the earlier setting in place.
    EXPECT_EQ(preg(PGEN_BASE + PGEN_RATE(1)), 12u | 0x5au << 16);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
