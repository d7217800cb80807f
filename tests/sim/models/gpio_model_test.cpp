#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "sim/models/gpio_model.h"
#include "sim/models/intc_model.h"
#include "chip/gpio.h"
#include "chip/intc.h"

namespace {

uint32_t bank_reg(int bank, uint32_t off) { return readl(gpio_bank_base(bank) + off); }
void bank_set(int bank, uint32_t off, uint32_t v) { writel(gpio_bank_base(bank) + off, v); }

// The banks attached in their reset state, whether or not the board lists them.
void gpio_fresh()
{
  if (!bus_model_at(GPIO_BANK0_BASE)) {
    ASSERT_EQ(gpio_model_attach(), 0);
  } else {
    gpio_model_reset();
  }
  for (int pin = 0; pin < GPIO_PINS; pin++)
    gpio_model_set_input(pin, 0);
  gpio_model_trace_clear();
}

class GpioModel : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(board_init(), 0);
    gpio_fresh();
  }
};

TEST_F(GpioModel, PinsReadTheirLatchAsOutputsAndTheirInputOtherwise)
{
  gpio_model_set_input(3, 1);
  gpio_model_set_input(5, 0);
  gpio_model_set_input(40, 1);
  bank_set(0, GPIO_DIR, 1u << 5 | 1u << 6);
  bank_set(0, GPIO_DATA, 1u << 5 | 1u << 3);
  EXPECT_EQ(bank_reg(0, GPIO_DATA) & 0x78u, 1u << 5 | 1u << 3);  // 3 input high, 5 out high, 6 out low
  EXPECT_EQ(bank_reg(1, GPIO_DATA), 1u << 8);                    // pin 40

  // A pin in its on-chip function shows the outside level again.
  bank_set(0, GPIO_FUNC, 1u << 5);
  EXPECT_EQ(bank_reg(0, GPIO_DATA) & (1u << 5), 0u);
  bank_set(2, GPIO_FUNC, 1u << 23);

  gpio_model_pin_t st;
  ASSERT_EQ(gpio_model_pin_state(5, &st), 0);
  EXPECT_EQ(st.mode, GPIO_MODEL_FUNC);
  EXPECT_EQ(st.latch, 1);
  EXPECT_EQ(st.level, 0);
  ASSERT_EQ(gpio_model_pin_state(6, &st), 0);
  EXPECT_EQ(st.mode, GPIO_MODEL_OUTPUT);
  ASSERT_EQ(gpio_model_pin_state(87, &st), 0);
  EXPECT_EQ(st.mode, GPIO_MODEL_FUNC);
  EXPECT_EQ(gpio_model_pin_state(96, &st), -1);

  // Level changes in order: 3 and 40 from the inputs, 5 up as an output and
  // down again when handed to its function.
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < gpio_model_trace_count(); i++) {
    gpio_model_change_t c;
    ASSERT_EQ(gpio_model_trace_get(i, &c), 0);
    seen.push_back({c.pin, c.level});
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{3, 1}, {40, 1}, {5, 1}, {5, 0}}));
}

TEST_F(GpioModel, EdgeInterruptsLatchOnlyWhileEnabledAndClearByWrite)
{
  // Pin 3 rising, pin 6 both edges, pin 4 rising but not enabled.
  bank_set(0, GPIO_INT_LEVEL, 0);
  bank_set(0, GPIO_INT_BOTH, 1u << 6);
  bank_set(0, GPIO_INT_HIGH, 1u << 3 | 1u << 4);
  bank_set(0, GPIO_INT_EN, 1u << 3 | 1u << 6);

  gpio_model_set_input(4, 1);
  EXPECT_EQ(bank_reg(0, GPIO_INT_STATUS), 0u);
  EXPECT_EQ(intc_get_line(GPIO_BANK0_IRQ_LINE), 0);

  gpio_model_set_input(3, 1);
  EXPECT_EQ(bank_reg(0, GPIO_INT_STATUS), 1u << 3);
  EXPECT_EQ(intc_get_line(GPIO_BANK0_IRQ_LINE), 1);
  EXPECT_EQ(gpio_model_pending_irq(GPIO_BANK0_IRQ_LINE), 32 + 3);
  gpio_model_set_input(3, 0);  // falling: nothing new, the latch stays
  bank_set(0, GPIO_INT_CLEAR, 1u << 3);
  EXPECT_EQ(bank_reg(0, GPIO_INT_STATUS), 0u);
  EXPECT_EQ(intc_get_line(GPIO_BANK0_IRQ_LINE), 0);
  EXPECT_EQ(gpio_model_pending_irq(GPIO_BANK0_IRQ_LINE), -1);

  gpio_model_set_input(6, 1);
  bank_set(0, GPIO_INT_CLEAR, 1u << 6);
  gpio_model_set_input(6, 0);
  EXPECT_EQ(bank_reg(0, GPIO_INT_STATUS), 1u << 6);

  // Enabling pin 4 later finds no stale edge.
  bank_set(0, GPIO_INT_EN, 1u << 3 | 1u << 4 | 1u << 6);
  EXPECT_EQ(bank_reg(0, GPIO_INT_STATUS), 1u << 6);
  // The lowest pending pin is demultiplexed first.
  gpio_model_set_input(3, 1);
  EXPECT_EQ(gpio_model_pending_irq(GPIO_BANK0_IRQ_LINE), 32 + 3);
}

TEST_F(GpioModel, LevelInterruptsFollowThePinOnEveryBank)
{
  // Card detect style: pin 67 (bank 2, bit 3) pending while low.
  gpio_model_set_input(67, 1);
  bank_set(2, GPIO_INT_LEVEL, 1u << 3);
  bank_set(2, GPIO_INT_HIGH, 0);
  bank_set(2, GPIO_INT_EN, 1u << 3);
  EXPECT_EQ(intc_get_line(GPIO_BANK2_IRQ_LINE), 0);
  gpio_model_set_input(67, 0);
  EXPECT_EQ(intc_get_line(GPIO_BANK2_IRQ_LINE), 1);
  EXPECT_EQ(gpio_model_pending_irq(GPIO_BANK2_IRQ_LINE), 96 + 3);
  bank_set(2, GPIO_INT_CLEAR, 1u << 3);  // a level does not latch: still pending
  EXPECT_EQ(gpio_model_pending_irq(GPIO_BANK2_IRQ_LINE), 99);
  gpio_model_set_input(67, 1);
  EXPECT_EQ(intc_get_line(GPIO_BANK2_IRQ_LINE), 0);

  // Bank 1, pin 63 high level.
  bank_set(1, GPIO_INT_LEVEL, 1u << 31);
  bank_set(1, GPIO_INT_HIGH, 1u << 31);
  bank_set(1, GPIO_INT_EN, 1u << 31);
  gpio_model_set_input(63, 1);
  EXPECT_EQ(gpio_model_pending_irq(GPIO_BANK1_IRQ_LINE), 64 + 31);
  EXPECT_EQ(intc_get_line(GPIO_BANK1_IRQ_LINE), 1);
  bank_set(1, GPIO_INT_EN, 0);  // disabling drops the line
  EXPECT_EQ(intc_get_line(GPIO_BANK1_IRQ_LINE), 0);
  EXPECT_EQ(gpio_model_pending_irq(12), -1);  // not a bank line
}

// The board's interrupt source turns a pending bank line into the pin's own
// number, and the kernel runs that number's handler.
std::vector<INTNO> delivered;

void pin_handler(INTNO no)
{
  delivered.push_back(no);
  // Acknowledge at the pin: a level interrupt goes away with its cause.
  bank_set(2, GPIO_INT_EN, 0);
}

TEST(GpioModelBoard, PinInterruptIsDeliveredAsItsNumber)
{
  delivered.clear();
  int code = board_fixture::run([] {
    gpio_fresh();
    T_DINH d = {TA_HLNG, reinterpret_cast<FP>(pin_handler)};
    ASSERT_EQ(def_inh(99, &d), E_OK);
    ASSERT_EQ(ena_int(99), E_OK);
    writel(INTC_BASE + INTC_LEVEL, INTC_BIT(GPIO_BANK2_IRQ_LINE));
    writel(INTC_BASE + INTC_HIGH_RISING, INTC_BIT(GPIO_BANK2_IRQ_LINE));
    writel(INTC_BASE + INTC_ENABLE, INTC_BIT(GPIO_BANK2_IRQ_LINE));

    gpio_model_set_input(67, 1);
    bank_set(2, GPIO_INT_LEVEL, 1u << 3);
    bank_set(2, GPIO_INT_HIGH, 0);
    bank_set(2, GPIO_INT_EN, 1u << 3);
    EXPECT_TRUE(delivered.empty());
    gpio_model_set_input(67, 0);
    dly_tsk(1);
    EXPECT_EQ(delivered, std::vector<INTNO>{99});
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
