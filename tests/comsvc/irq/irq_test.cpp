// Interrupt management on a booted kernel with the interrupt controller and
// GPIO bank models: sharing rules, dispatch to shared handlers, disable and
// free order, spurious interrupts, trigger types and the info query.
#include <gtest/gtest.h>

#include <limits.h>

#include <functional>
#include <string>
#include <vector>

#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/print_capture.h"
#include "sim/board/board.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/board_fixture.h"
#include "sim/models/gpio_model.h"
#include "sim/models/intc_model.h"
#include "sim/models/uart_model.h"
#include "chip/gpio.h"
#include "chip/intc.h"

namespace {

using print_capture::has_line;

std::string console;
void capture(void *, uint8_t byte) { console.push_back(char(byte)); }
const uart_sink_t console_sink = {capture, nullptr};

void run(std::function<void()> body)
{
  console.clear();
  uart_model_set_console(&console_sink);
  int code = board_fixture::run([&] {
    printk_preinit();
    irq_port_init();
    irq_table_init();
    body();
  });
  uart_model_set_console(nullptr);
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

bool line_enabled(int line) { return (readl(INTC_BASE + INTC_ENABLE) & INTC_BIT(line)) != 0; }

// A rising edge on a controller line from the hardware side, delivered while
// the test task sleeps.
vcpu_event_t pulse_event;
int pulse_line;
void pulse_fn(void *)
{
  intc_set_line(pulse_line, 1);
  intc_set_line(pulse_line, 0);
}
void pulse(int line)
{
  pulse_line = line;
  vcpu_event_init(&pulse_event, pulse_fn, nullptr);
  vcpu_event_after(&pulse_event, 10 * VTIME_US);
  dly_tsk(1);
}

// Handlers record their argument; the first of a line clears the edge.
std::vector<int> ran;
void handler_a(void *arg)
{
  ran.push_back(int(reinterpret_cast<intptr_t>(arg)));
  irq_ack(pulse_line, 1);
}
void handler_b(void *arg) { handler_a(arg); }
void handler_c(void *arg) { handler_a(arg); }
void handler_d(void *arg) { handler_a(arg); }
void handler_e(void *arg) { handler_a(arg); }
void handler_f(void *arg) { handler_a(arg); }
void *tag(int n) { return reinterpret_cast<void *>(intptr_t(n)); }

irq_info_t info_of(int irq)
{
  irq_info_t i{};
  EXPECT_EQ(irq_get_info(&i, 1, irq, 1), 1);
  return i;
}

TEST(Irq, SixthHandlerOnALineIsRefused)
{
  run([] {
    irq_handler_t h[] = {handler_a, handler_b, handler_c, handler_d, handler_e};
    for (irq_handler_t f : h)
      EXPECT_EQ(irq_request(20, IRQ_OPT_SHARED, f, nullptr), 0);
    EXPECT_EQ(irq_request(20, IRQ_OPT_SHARED, handler_f, nullptr), -2);
    EXPECT_TRUE(has_line("irq 20 already has 5 handlers!"));
  });
}

TEST(Irq, SharingRulesOfRequests)
{
  struct rule {
    uint32_t first, second;
    int result;
    const char *line;
  };
  const rule rules[] = {
      {IRQ_OPT_SHARED, IRQ_OPT_SHARED | IRQ_OPT_MASK, 0, nullptr},
      {IRQ_OPT_SHARED, 0, -4, "irq 7 was requested with sharing!"},
      {0, IRQ_OPT_SHARED, -3, "irq 7 was requested without sharing!"},
      {IRQ_OPT_MASK, IRQ_OPT_MASK, -4, "irq 7 was requested with sharing!"},
  };
  for (const rule &r : rules) {
    run([&r] {
      EXPECT_EQ(irq_request(7, r.first, handler_a, nullptr), 0);
      EXPECT_EQ(irq_request(7, r.second, handler_b, nullptr), r.result);
      if (r.line) {
        EXPECT_TRUE(has_line(r.line));
      }
      EXPECT_EQ(info_of(7).installed, 1u);
    });
  }
  run([] {
    EXPECT_EQ(irq_request(129, 0, handler_a, nullptr), -1);
    EXPECT_EQ(irq_request(3, 0, nullptr, nullptr), -1);
    // Number 128 is a table entry only.
    EXPECT_EQ(irq_request(128, 0, handler_a, nullptr), 0);
    EXPECT_EQ(irq_enable_handler(128, handler_a), 0);
    EXPECT_EQ(irq_enable_handler(129, handler_a), -1);
    EXPECT_EQ(irq_enable_handler(3, handler_a), -1);  // not requested there
  });
}

TEST(Irq, SharedHandlersRunInTurnAndTheLineFollowsTheLastEnabled)
{
  run([] {
    ran.clear();
    ASSERT_EQ(irq_config_type(21, IRQ_TYPE_EDGE_RISING), 0);
    ASSERT_EQ(irq_request(21, IRQ_OPT_SHARED, handler_a, tag(1)), 0);
    ASSERT_EQ(irq_request(21, IRQ_OPT_SHARED, handler_b, tag(2)), 0);
    EXPECT_FALSE(line_enabled(21));  // handlers start disabled

    EXPECT_EQ(irq_enable_handler(21, handler_a), 0);
    EXPECT_EQ(irq_enable_handler(21, handler_b), 0);
    EXPECT_TRUE(line_enabled(21));
    pulse(21);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    EXPECT_EQ(irq_disable_handler(21, handler_a), 0);
    EXPECT_TRUE(line_enabled(21));
    pulse(21);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 2}));

    EXPECT_EQ(irq_disable_handler(21, handler_b), 0);
    EXPECT_FALSE(line_enabled(21));
    pulse(21);
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_EQ(info_of(21).count_lo, 2u);
  });
}

// A level source that its handler clears, raised from the hardware side at
// a chosen moment.
vcpu_event_t level_event;
void level_on(void *) { intc_set_line(27, 1); }
void level_handler(void *)
{
  ran.push_back(27);
  intc_set_line(27, 0);
}

// The last handler of a line is disabled while its source comes up at every
// moment of the call in turn: the interrupt is either served by the handler
// or held off with the line, never dispatched to a line with no enabled
// handler, where nothing would clear it (the kernel would see it asserted
// run after run).
TEST(Irq, DisablingTheLastHandlerNeverLeavesAnAssertedLineWithoutAHandler)
{
  run([] {
    ASSERT_EQ(irq_config_type(27, IRQ_TYPE_LEVEL_HIGH), 0);
    ASSERT_EQ(irq_request(27, 0, level_handler, nullptr), 0);
    vcpu_event_init(&level_event, level_on, nullptr);
    for (int k = 0; k < 60; k++) {
      SCOPED_TRACE(k);
      ran.clear();
      irq_clear_counts();
      ASSERT_EQ(irq_enable_handler(27, level_handler), 0);
      vcpu_event_at(&level_event, vcpu_now() + vtime_t(k) * VCPU_ACCESS_COST_NS / 2);
      ASSERT_EQ(irq_disable_handler(27, level_handler), 0);
      dly_tsk(1);
      EXPECT_FALSE(line_enabled(27));
      EXPECT_LE(info_of(27).count_lo, 1u);
      EXPECT_EQ(info_of(27).count_lo, ran.size());
      intc_set_line(27, 0);
    }
  });
}

TEST(Irq, FreeKeepsLaterHandlersAndUnsharesAnEmptyLine)
{
  run([] {
    ran.clear();
    ASSERT_EQ(irq_config_type(23, IRQ_TYPE_EDGE_RISING), 0);
    irq_handler_t h[] = {handler_a, handler_b, handler_c};
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(irq_request(23, IRQ_OPT_SHARED, h[i], tag(i + 1)), 0);
      ASSERT_EQ(irq_enable_handler(23, h[i]), 0);
    }
    EXPECT_EQ(irq_free(23, handler_a), 0);
    pulse(23);
    EXPECT_EQ(ran, (std::vector<int>{2, 3}));

    // A freed slot is reused; the handlers behind it keep running.
    ASSERT_EQ(irq_request(23, IRQ_OPT_SHARED, handler_d, tag(4)), 0);
    ASSERT_EQ(irq_enable_handler(23, handler_d), 0);
    ran.clear();
    pulse(23);
    EXPECT_EQ(ran, (std::vector<int>{4, 2, 3}));

    for (irq_handler_t f : {handler_b, handler_c, handler_d})
      EXPECT_EQ(irq_free(23, f), 0);
    EXPECT_EQ(irq_free(23, handler_d), -1);
    EXPECT_FALSE(line_enabled(23));
    irq_info_t i = info_of(23);
    EXPECT_EQ(i.options & IRQ_OPT_SHARED, 0u);
    EXPECT_EQ(i.nenabled, 0u);
    EXPECT_EQ(i.installed, 1u);  // the kernel handler stays
    // The empty line takes an unshared handler again.
    EXPECT_EQ(irq_request(23, 0, handler_e, tag(5)), 0);
  });
}

bool enabled_inside;
void masked_handler(void *)
{
  enabled_inside = line_enabled(25);
  irq_ack(25, 1);
}

TEST(Irq, MaskWhileRunningHoldsTheLineOffDuringTheHandler)
{
  run([] {
    enabled_inside = true;
    ASSERT_EQ(irq_config_type(25, IRQ_TYPE_EDGE_RISING), 0);
    ASSERT_EQ(irq_request(25, IRQ_OPT_MASK, masked_handler, nullptr), 0);
    EXPECT_EQ(info_of(25).options, IRQ_OPT_MASK);
    ASSERT_EQ(irq_enable_handler(25, masked_handler), 0);
    pulse(25);
    EXPECT_FALSE(enabled_inside);
    EXPECT_TRUE(line_enabled(25));
    EXPECT_EQ(info_of(25).count_lo, 1u);
  });
}

// An interrupt that no enabled handler takes is printed, and the print ring
// is flushed to the console even while console messages are off.
void alarm_dispatch(VP_INT irq) { irq_dispatch(INTNO(irq)); }

TEST(Irq, SpuriousInterruptIsPrintedAndFlushed)
{
  run([] {
    ASSERT_EQ(irq_request(22, 0, handler_a, nullptr), 0);
    ASSERT_EQ(irq_enable_handler(22, handler_a), 0);
    ASSERT_EQ(irq_disable_handler(22, handler_a), 0);
    const T_CALM alm = {TA_HLNG, 22, reinterpret_cast<FP>(alarm_dispatch)};
    ER_ID id = acre_alm(&alm);
    ASSERT_GT(id, 0);
    ASSERT_EQ(sta_alm(id, 1), E_OK);
    dly_tsk(3);
    EXPECT_TRUE(has_line("spurious interrupt on 22 ...!"));
    EXPECT_NE(console.find("spurious interrupt on 22 ...!\r\n"), std::string::npos);
    EXPECT_EQ(info_of(22).count_lo, 1u);
  });
}

// A level source on an enabled line that no enabled handler takes: one
// dispatch, then the line is off (nothing would clear the source), and it
// comes back with the next enabled handler.
TEST(Irq, AnAssertedLineWithoutAnEnabledHandlerIsTurnedOff)
{
  run([] {
    ran.clear();
    ASSERT_EQ(irq_config_type(27, IRQ_TYPE_LEVEL_HIGH), 0);
    ASSERT_EQ(irq_request(27, 0, level_handler, nullptr), 0);
    ASSERT_EQ(irq_unmask(27), 0);
    vcpu_event_init(&level_event, level_on, nullptr);
    vcpu_event_after(&level_event, 10 * VTIME_US);
    dly_tsk(1);
    EXPECT_EQ(info_of(27).count_lo, 1u);
    EXPECT_FALSE(line_enabled(27));
    EXPECT_TRUE(has_line("spurious interrupt on 27 ...!"));
    ASSERT_EQ(irq_enable_handler(27, level_handler), 0);
    dly_tsk(1);
    EXPECT_EQ(ran, (std::vector<int>{27}));
  });
}

TEST(Irq, GetInfoChecksItsArgumentsAndReportsTheLines)
{
  // Line 26 has no device behind it (24 is the SD card-detect line).
  run([] {
    irq_info_t info[10];
    EXPECT_EQ(irq_get_info(nullptr, 10, 0, 1), -1);
    EXPECT_EQ(irq_get_info(info, 0, 0, 1), -2);
    EXPECT_EQ(irq_get_info(info, 2, 0, 3), -3);
    EXPECT_EQ(irq_get_info(info, 10, 128, 1), -4);
    EXPECT_EQ(irq_get_info(info, 10, 120, 10), -5);
    EXPECT_EQ(irq_get_info(info, 10, 118, 10), 10);
    // A count whose sum with first passes the int range is refused too.
    EXPECT_EQ(irq_get_info(info, INT_MAX, 120, INT_MAX), -5);

    ASSERT_EQ(irq_config_type(26, IRQ_TYPE_EDGE_RISING), 0);
    ASSERT_EQ(irq_request(26, IRQ_OPT_SHARED | IRQ_OPT_FLAG4, handler_a, nullptr), 0);
    ASSERT_EQ(irq_request(26, IRQ_OPT_SHARED | IRQ_OPT_MASK, handler_b, nullptr), 0);
    ASSERT_EQ(irq_enable_handler(26, handler_b), 0);
    pulse(26);
    pulse(26);
    ASSERT_EQ(irq_get_info(info, 10, 25, 3), 3);
    EXPECT_EQ(info[0].irq, 25u);
    EXPECT_EQ(info[0].installed, 0u);
    const irq_info_t &l = info[1];
    EXPECT_EQ(l.irq, 26u);
    EXPECT_EQ(l.installed, 1u);
    EXPECT_EQ(l.options, IRQ_OPT_MASK | IRQ_OPT_SHARED | IRQ_OPT_FLAG4);
    EXPECT_EQ(l.nenabled, 1u);
    EXPECT_EQ(l.count_hi, 0u);
    EXPECT_EQ(l.count_lo, 2u);

    irq_clear_counts();
    EXPECT_EQ(info_of(26).count_lo, 0u);
  });
}

TEST(Irq, TriggerTypesSetTheControllerAndBankRegisters)
{
  struct type_bits {
    int type;
    bool level, both, high;
  };
  const type_bits table[] = {
      {IRQ_TYPE_EDGE_RISING, false, false, true}, {IRQ_TYPE_EDGE_FALLING, false, false, false},
      {IRQ_TYPE_EDGE_BOTH, false, true, false},   {IRQ_TYPE_LEVEL_LOW, true, false, false},
      {IRQ_TYPE_LEVEL_HIGH, true, false, true},
  };
  run([&table] {
    struct where {
      INTNO irq;
      uint32_t base, level, both, high, bit;
    };
    const where places[] = {
        {5, INTC_BASE, INTC_LEVEL, INTC_BOTH_EDGES, INTC_HIGH_RISING, INTC_BIT(5)},
        {32 + 32 + 9, GPIO_BANK1_BASE, GPIO_INT_LEVEL, GPIO_INT_BOTH, GPIO_INT_HIGH, 1u << 9},
        {96 + 31, GPIO_BANK2_BASE, GPIO_INT_LEVEL, GPIO_INT_BOTH, GPIO_INT_HIGH, 1u << 31},
    };
    for (const where &w : places) {
      for (const type_bits &t : table) {
        ASSERT_EQ(irq_config_type(w.irq, t.type), 0);
        EXPECT_EQ((readl(w.base + w.level) & w.bit) != 0, t.level) << w.irq << " " << t.type;
        EXPECT_EQ((readl(w.base + w.both) & w.bit) != 0, t.both) << w.irq << " " << t.type;
        EXPECT_EQ((readl(w.base + w.high) & w.bit) != 0, t.high) << w.irq << " " << t.type;
      }
      // Another type leaves the registers as they are.
      uint32_t before = readl(w.base + w.level);
      EXPECT_EQ(irq_config_type(w.irq, 5), 0);
      EXPECT_EQ(readl(w.base + w.level), before);
    }
    EXPECT_EQ(irq_config_type(128, IRQ_TYPE_EDGE_RISING), -1);
    EXPECT_EQ(irq_mask(128), -1);
    EXPECT_EQ(irq_unmask(128), -1);
    EXPECT_EQ(irq_clear(128), -1);
  });
}

// A GPIO pin's number reaches its handler through the bank's controller
// line; enabling and disabling the number works on the bank's enable bit.
int gpio_hits;
void gpio_handler(void *arg)
{
  gpio_hits++;
  irq_ack(INTNO(reinterpret_cast<intptr_t>(arg)), 1);
}

TEST(Irq, GpioNumbersUseTheBankRegisters)
{
  run([] {
    constexpr int pin = 37;  // bank 1, bit 5
    constexpr INTNO irq = GPIO_IRQ_NUM_BASE + pin;
    gpio_hits = 0;
    gpio_model_set_input(pin, 0);
    ASSERT_EQ(irq_config_type(irq, IRQ_TYPE_EDGE_RISING), 0);
    ASSERT_EQ(irq_request(irq, 0, gpio_handler, reinterpret_cast<void *>(intptr_t(irq))), 0);
    ASSERT_EQ(irq_enable_handler(irq, gpio_handler), 0);
    EXPECT_NE(readl(GPIO_BANK1_BASE + GPIO_INT_EN) & (1u << 5), 0u);
    // The GPIO driver's part: the bank's line follows its pending pins.
    ASSERT_EQ(irq_config_type(GPIO_BANK1_IRQ_LINE, IRQ_TYPE_LEVEL_HIGH), 0);
    ASSERT_EQ(irq_unmask(GPIO_BANK1_IRQ_LINE), 0);

    gpio_model_set_input(pin, 1);
    dly_tsk(1);
    EXPECT_EQ(gpio_hits, 1);
    gpio_model_pin_t st;
    ASSERT_EQ(gpio_model_pin_state(pin, &st), 0);
    EXPECT_EQ(st.irq_pending, 0);

    EXPECT_EQ(irq_disable_handler(irq, gpio_handler), 0);
    EXPECT_EQ(readl(GPIO_BANK1_BASE + GPIO_INT_EN) & (1u << 5), 0u);
    gpio_model_set_input(pin, 0);
    gpio_model_set_input(pin, 1);
    dly_tsk(1);
    EXPECT_EQ(gpio_hits, 1);
  });
}

TEST(Irq, EnableMaskOperations)
{
  run([] {
    irq_set_enable_mask(0x00f0u);
    EXPECT_EQ(irq_get_enable_mask(), 0x00f0u);
    uint32_t saved = irq_mask_all();
    EXPECT_EQ(saved, 0x00f0u);
    EXPECT_EQ(irq_get_enable_mask(), 0u);
    irq_restore_mask(saved);
    EXPECT_EQ(irq_get_enable_mask(), 0x00f0u);
    EXPECT_EQ(irq_mask_all(), 0x00f0u);
  });
}

}  // namespace
