/*
 * Checks the clock and reset model: the frequencies derived from its registers, the PLL lock delay
 * in virtual time, and the two writes that end a boot. Each body attaches or resets the model
 * first, and the stop code returned by the board fixture tells how the boot ended.
 */
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/rct/rct_model.h"
#include "sim/models/uart_model.h"
#include "chip/rct.h"

namespace {

uint32_t rd(uint32_t off) { return readl(RCT_BASE + off); }
void wr(uint32_t off, uint32_t v) { writel(RCT_BASE + off, v); }

void attach()
{
  if (bus_model_at(RCT_BASE) == nullptr) {
    ASSERT_EQ(rct_model_attach(), 0);
  } else {
    rct_model_reset();
  }
}

TEST(RctModel, ResetValuesGiveTheBoardsClocks)
{
  int code = board_fixture::run([] {
    attach();
    EXPECT_EQ(rd(RCT_CORE_PLL_CTRL), RCT_CORE_PLL_CTRL_RESET);
    EXPECT_EQ(rct_model_core_hz(), 216000000u);
    EXPECT_EQ(rct_model_apb_hz(), 108000000u);
    EXPECT_EQ(rct_model_uart_hz(), 13500000u);
    EXPECT_EQ(rd(RCT_PLL_LOCK) & 0xff, RCT_LOCK_VOUT | RCT_LOCK_SENSOR);
    // The UART's character time follows the UART clock divider.
    uint64_t t = uart_model_char_ns();
    wr(RCT_UART_CLK_DIV, 4);
    EXPECT_EQ(rct_model_uart_hz(), 6750000u);
    // Half the UART clock doubles the character time; the tolerance of 2 absorbs rounding to whole
    // nanoseconds.
    EXPECT_NEAR(double(uart_model_char_ns()), 2.0 * double(t), 2.0);
    // A fraction in the core PLL stops the integer clock.
    wr(RCT_CORE_PLL_FRAC, 0x40000000);
    EXPECT_EQ(rct_model_core_hz(), 0u);
    rct_model_reset();
    EXPECT_EQ(rct_model_core_hz(), 216000000u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(RctModel, CommittedPllLocksAfterItsLockTime)
{
  int code = board_fixture::run([] {
    attach();
    struct {
      uint32_t ctrl;
      uint32_t bit;
    } plls[] = {{RCT_VOUT_PLL_CTRL, RCT_LOCK_VOUT}, {RCT_SENSOR_PLL_CTRL, RCT_LOCK_SENSOR}};
    for (auto &p : plls) {
      // This value and the one written next differ only in bit 0, the strobe that commits the
      // setting and drops the lock.
      wr(p.ctrl, 0x09111100);  // no strobe: the lock stays
      EXPECT_NE(rd(RCT_PLL_LOCK) & p.bit, 0u);
      vtime_t t0 = vcpu_now();
      wr(p.ctrl, 0x09111101);
      EXPECT_EQ(rd(RCT_PLL_LOCK) & p.bit, 0u);
      // The 10 ms limit turns a PLL that never locks into a failed check instead of an endless
      // loop.
      while ((rd(RCT_PLL_LOCK) & p.bit) == 0 && vcpu_now() - t0 < 10 * VTIME_MS) {
      }
      vtime_t took = vcpu_now() - t0;
      EXPECT_GE(took, RCT_MODEL_LOCK_NS);
      EXPECT_LT(took, RCT_MODEL_LOCK_NS + 10 * VTIME_US);
      // A writable register would lose the lock bit here and fail the next check.
      wr(RCT_PLL_LOCK, 0);  // read-only
      EXPECT_NE(rd(RCT_PLL_LOCK) & p.bit, 0u);
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// Set only after the delay that follows the stopping write, so it stays false when the boot ends
// there. Both tests share it and clear it first.
bool went_on;

TEST(RctModel, SoftResetEndsTheBootWithAReset)
{
  went_on = false;
  int code = board_fixture::run([] {
    attach();
    // The count is compared with its earlier value, so the test does not depend on where it
    // starts.
    unsigned before = rct_model_soft_reset_count();
    wr(RCT_SOFT_RESET, 1);  // a 1 without the 0 before it does nothing
    EXPECT_EQ(rct_model_soft_reset_count(), before);
    wr(RCT_SOFT_RESET, 0);
    wr(RCT_SOFT_RESET, 1);
    EXPECT_EQ(rct_model_soft_reset_count(), before + 1);
    // The write itself returns and the count can still be checked; the boot ends before this delay
    // is over.
    dly_tsk(10);
    went_on = true;
  });
  EXPECT_EQ(code, BOARD_STOP_RESET);
  EXPECT_FALSE(went_on);
}

TEST(RctModel, PowerOffBitEndsTheBoot)
{
  went_on = false;
  int code = board_fixture::run([] {
    attach();
    wr(RCT_POWER_CTRL, RCT_POWER_USB_PHY);  // other bits: nothing
    unsigned before = rct_model_power_off_count();
    wr(RCT_POWER_CTRL, RCT_POWER_USB_PHY | RCT_POWER_OFF);
    EXPECT_EQ(rct_model_power_off_count(), before + 1);
    dly_tsk(10);
    went_on = true;
  });
  // A body that simply returns gives this same code in the other tests, so only went_on shows that
  // the register write ended the boot.
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_FALSE(went_on);
}

}  // namespace
