/*
 * Tests the GPIO driver at two levels: the exact register writes it makes, and its effect on a
 * model of the pins. on_board picks the level; without the model the banks are plain storage and
 * gpio_writes pulls the driver's accesses out of the bus log, with it the pins behave and can
 * raise interrupts. Pin n belongs to bank n / 32, bit n % 32. The last two tests go on through the
 * interrupt layer, where gpio_init sets up the bank lines that carry pin interrupts to their own
 * handlers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/irq.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "sim/models/board_fixture.h"
#include "sim/models/gpio_model.h"
#include "chip/gpio.h"
#include "chip/intc.h"

namespace {

// Runs body as a task; with_model false leaves the banks as plain storage,
// so that every register the driver writes is in the bus's write log.
void on_board(bool with_model, std::function<void()> body)
{
  int code = board_fixture::run([&] {
    // Detaches the banks first, so a model left by an earlier test can't take the writes that a
    // plain-storage test wants to see, and attaching afresh finds them free.
    for (uint32_t n = 0; n < GPIO_BANKS; n++)
      bus_detach(gpio_bank_base(n));
    if (with_model) {
      ASSERT_EQ(gpio_model_attach(), 0);
      // Gives the pins a known low level, so a test that needs a falling edge has to raise its pin
      // first.
      for (int pin = 0; pin < GPIO_PINS; pin++)
        gpio_model_set_input(pin, 0);
    }
    irq_port_init();
    irq_table_init();
    // Cleared last, so the log doesn't hold accesses made by the setup above.
    bus_log_clear();
    body();
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

struct write_rec {
  uint32_t addr, value;
  bool operator==(const write_rec &o) const { return addr == o.addr && value == o.value; }
};

std::vector<write_rec> gpio_writes()
{
  std::vector<write_rec> w;
  for (size_t i = 0; i < bus_log_count(); i++) {
    bus_write_t r;
    bus_log_get(i, &r);
    // Drops writes to other devices; the range runs from the start of bank 0 to the end of bank 2.
    if (r.addr >= GPIO_BANK0_BASE && r.addr < GPIO_BANK2_BASE + GPIO_BANK_SIZE)
      w.push_back({r.addr, r.value});
  }
  return w;
}

TEST(Gpio, ConfigWritesFunctionMaskAndDirectionInOrder)
{
  on_board(false, [] {
    const uint32_t b2 = GPIO_BANK2_BASE, b0 = GPIO_BANK0_BASE, bit23 = 1u << 23, bit5 = 1u << 5;
    // Starting from all ones makes cleared bits visible: switching pin 5 away from its function
    // must write ~bit5, keeping the other 31 bits.
    writel(b2 + GPIO_MASK, 0xffffffff);
    writel(b0 + GPIO_MASK, 0xffffffff);
    writel(b0 + GPIO_FUNC, 0xffffffff);
    bus_log_clear();

    // Pin 87 is 2 * 32 + 23, so bank 2, bit 23. The mask register loses that bit for a function
    // pin and is set back to all ones at the end.
    EXPECT_EQ(gpio_config(87, GPIO_MODE_FUNC), 0);
    EXPECT_EQ(gpio_writes(), (std::vector<write_rec>{
                                 {b2 + GPIO_FUNC, bit23},
                                 {b2 + GPIO_MASK, ~bit23},
                                 {b2 + GPIO_MASK, 0xffffffff},
                             }));
    bus_log_clear();
    EXPECT_EQ(gpio_config(5, GPIO_MODE_OUTPUT), 0);
    EXPECT_EQ(gpio_writes(), (std::vector<write_rec>{
                                 {b0 + GPIO_FUNC, ~bit5},
                                 {b0 + GPIO_MASK, 0xffffffff},
                                 {b0 + GPIO_DIR, bit5},
                                 {b0 + GPIO_MASK, 0xffffffff},
                             }));
    bus_log_clear();
    EXPECT_EQ(gpio_config(5, GPIO_MODE_INPUT), 0);
    // The third write is the direction register; clearing bit 5, the only one set, leaves 0.
    EXPECT_EQ(gpio_writes().at(2), (write_rec{b0 + GPIO_DIR, 0}));

    // Pins above 95 and unknown modes are left alone.
    bus_log_clear();
    EXPECT_EQ(gpio_config(96, GPIO_MODE_OUTPUT), -1);
    EXPECT_EQ(gpio_config(5, 3), -1);
    gpio_set(100);
    gpio_clr(96);
    // The values 7 and 9 are markers: a refused call must leave the caller's variables untouched.
    uint16_t v = 7;
    gpio_get(100, &v);
    uint8_t f = 9, l = 9;
    EXPECT_EQ(gpio_get_state(-1, &f, &l), -1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(f, 9);
    EXPECT_TRUE(gpio_writes().empty());
    EXPECT_EQ(gpio_count(), 81);
  });
}

TEST(Gpio, DrivesAndReadsPins)
{
  on_board(true, [] {
    ASSERT_EQ(gpio_config(5, GPIO_MODE_OUTPUT), 0);
    ASSERT_EQ(gpio_config(6, GPIO_MODE_OUTPUT), 0);
    gpio_set(5);
    gpio_set(6);
    // Both pins share bank 0, so clearing pin 5 must not pull pin 6 down with it.
    gpio_clr(5);
    uint16_t v = 9;
    gpio_get(5, &v);
    EXPECT_EQ(v, 0);
    gpio_get(6, &v);
    EXPECT_EQ(v, 1);

    // An input shows the outside level; a function pin reports its mode.
    ASSERT_EQ(gpio_config(67, GPIO_MODE_INPUT), 0);
    gpio_model_set_input(67, 1);
    gpio_get(67, &v);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(gpio_config(87, GPIO_MODE_FUNC), 0);
    uint8_t func = 9, level = 9;
    EXPECT_EQ(gpio_get_state(87, &func, &level), 0);
    EXPECT_EQ(func, 1);
    EXPECT_EQ(gpio_get_state(6, &func, &level), 0);
    EXPECT_EQ(func, 0);
    EXPECT_EQ(level, 1);
  });
}

TEST(Gpio, InitLeavesBanksInTheirFunctionsAndBankLinesShared)
{
  on_board(true, [] {
    gpio_init();
    // The first and last pin of the three banks, which catches errors at the bank borders.
    for (int pin : {0, 31, 32, 63, 64, 95}) {
      gpio_model_pin_t st;
      ASSERT_EQ(gpio_model_pin_state(pin, &st), 0);
      EXPECT_EQ(st.mode, GPIO_MODEL_FUNC) << pin;
      EXPECT_EQ(st.latch, 0) << pin;
    }
    for (uint32_t n = 0; n < GPIO_BANKS; n++) {
      EXPECT_EQ(readl(gpio_bank_base(n) + GPIO_ENABLE), 1u);
      EXPECT_EQ(readl(gpio_bank_base(n) + GPIO_MASK), 0xffffffffu);
      EXPECT_EQ(readl(gpio_bank_base(n) + GPIO_DIR), 0u);
    }
    // The bank lines: high level, a shared handler masking while it runs.
    const uint32_t lines = INTC_BIT(10) | INTC_BIT(11) | INTC_BIT(30);
    EXPECT_EQ(readl(INTC_BASE + INTC_LEVEL) & lines, lines);
    EXPECT_EQ(readl(INTC_BASE + INTC_HIGH_RISING) & lines, lines);
    EXPECT_EQ(readl(INTC_BASE + INTC_ENABLE) & lines, lines);
    for (int line : {10, 11, 30}) {
      irq_info_t info;
      ASSERT_EQ(irq_get_info(&info, 1, line, 1), 1);
      EXPECT_EQ(info.installed, 1u) << line;
      EXPECT_EQ(info.options, IRQ_OPT_MASK | IRQ_OPT_SHARED) << line;
      EXPECT_EQ(info.nenabled, 1u) << line;
    }
  });
}

// A card-detect style pin interrupt through the interrupt layer: the bank
// line is demultiplexed into the pin's number, whose handler runs.
std::vector<int> card_events;

void card_isr(void *arg)
{
  // Records the argument given at request time, so the test can tell that the pin's own
  // registration was used.
  card_events.push_back(int(reinterpret_cast<uintptr_t>(arg)));
  // The interrupt number is 96 + 3 = 99, bit 3 of bank 2. Without this acknowledge the pin would
  // stay pending and hold the level-triggered bank line asserted.
  irq_ack(96 + (67 - 64), 1);
}

TEST(Gpio, PinInterruptReachesItsHandlerThroughTheBankLine)
{
  card_events.clear();
  on_board(true, [] {
    gpio_init();
    ASSERT_EQ(gpio_config(67, GPIO_MODE_INPUT), 0);
    // on_board left the pin low; it has to be high before the falling edge can happen, and going
    // up must not count as an event.
    gpio_model_set_input(67, 1);
    const INTNO irq = 96 + (67 - 64);
    ASSERT_EQ(irq_config_type(irq, IRQ_TYPE_EDGE_FALLING), 0);
    ASSERT_EQ(irq_request(irq, 0, card_isr, reinterpret_cast<void *>(uintptr_t(67))), 0);
    ASSERT_EQ(irq_enable_handler(irq, card_isr), 0);
    dly_tsk(1);
    EXPECT_TRUE(card_events.empty());

    gpio_model_set_input(67, 0);  // card inserted
    dly_tsk(1);
    EXPECT_EQ(card_events, std::vector<int>{67});
  });
}

}  // namespace
