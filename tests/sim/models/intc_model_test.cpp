/*
 * Checks the interrupt controller model by writing its registers, driving its input lines and
 * reading back the pending status and the chosen interrupt number. Most tests work directly on the
 * model after the fixture's reset. The last one boots the board fixture instead and lets a timed
 * event pulse a line, so that the request travels through the kernel to a handler. Lines must be
 * configured and enabled before a request on them can show.
 */
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/intc_model.h"
#include "chip/intc.h"

namespace {

uint32_t reg(uint32_t off) { return readl(INTC_BASE + off); }
void set(uint32_t off, uint32_t v) { writel(INTC_BASE + off, v); }

// Trigger type as the interrupt layer programs it.
void config(int line, bool level, bool both, bool high)
{
  // Each register holds one bit per line, so every write is a read-modify-write that leaves the
  // other lines' trigger types alone.
  uint32_t b = INTC_BIT(line);
  set(INTC_LEVEL, level ? reg(INTC_LEVEL) | b : reg(INTC_LEVEL) & ~b);
  set(INTC_BOTH_EDGES, both ? reg(INTC_BOTH_EDGES) | b : reg(INTC_BOTH_EDGES) & ~b);
  set(INTC_HIGH_RISING, high ? reg(INTC_HIGH_RISING) | b : reg(INTC_HIGH_RISING) & ~b);
}

class Intc : public ::testing::Test {
protected:
  // Also called by hand for each table row below, so it has to work repeatedly within one test.
  void SetUp() override
  {
    ASSERT_EQ(board_init(), 0);
    // The start-up code's reset of the controller.
    set(INTC_LEVEL, 0);
    set(INTC_HIGH_RISING, 0);
    set(INTC_SELECT, 0);
    set(INTC_DISABLE, 0xffffffff);
    set(INTC_EDGE_CLEAR, 0xffffffff);
  }
};

TEST_F(Intc, TriggerTypesLatchAndClearAsProgrammed)
{
  // Steps: drive the line (0/1) or clear its edge (-1); pending after each.
  struct {
    // A row gives the three trigger bits, the pending state right after enabling with the line
    // low, then five steps with the expected state after each. In the "low level" row the clear in
    // step 2 changes nothing, because a level request follows the line and not a latch.
    const char *type;
    bool level, both, high;
    int pending_at_start;
    int steps[5];
    int pending[5];
  } cases[] = {
      {"rising", 0, 0, 1, 0, {1, -1, 0, 1, 0}, {1, 0, 0, 1, 1}},
      {"falling", 0, 0, 0, 0, {1, 0, -1, 1, 0}, {0, 1, 0, 0, 1}},
      {"both", 0, 1, 0, 0, {1, -1, 0, -1, 1}, {1, 0, 1, 0, 1}},
      {"low level", 1, 0, 0, 1, {1, 0, -1, 1, 0}, {0, 1, 1, 0, 1}},
      {"high level", 1, 0, 1, 0, {1, -1, 0, 1, 0}, {1, 1, 0, 1, 0}},
  };
  const int line = 5;
  for (auto &c : cases) {
    SetUp();
    // The line goes low before the trigger type is set, so a first step of 1 is a real rising edge
    // and the low-level row starts out pending.
    intc_set_line(line, 0);
    config(line, c.level, c.both, c.high);
    set(INTC_EDGE_CLEAR, INTC_BIT(line));
    set(INTC_ENABLE, INTC_BIT(line));
    EXPECT_EQ(reg(INTC_STATUS), c.pending_at_start ? INTC_BIT(line) : 0u) << c.type;
    for (int i = 0; i < 5; i++) {
      if (c.steps[i] < 0)
        set(INTC_EDGE_CLEAR, INTC_BIT(line));
      else
        intc_set_line(line, c.steps[i]);
      EXPECT_EQ(reg(INTC_STATUS), c.pending[i] ? INTC_BIT(line) : 0u) << c.type << " step " << i;
    }
  }
}

TEST_F(Intc, EnableDisableAndSelectGateTheIrq)
{
  for (int line : {3, 9, 12})
    config(line, true, false, true);  // high level
  intc_set_line(3, 1);
  intc_set_line(9, 1);
  intc_set_line(12, 1);
  EXPECT_EQ(reg(INTC_STATUS), 0u);  // all disabled after the reset
  EXPECT_EQ(intc_irq_source(), -1);

  set(INTC_ENABLE, INTC_BIT(9) | INTC_BIT(12));
  set(INTC_ENABLE, INTC_BIT(3));  // enables add up
  EXPECT_EQ(reg(INTC_ENABLE), INTC_BIT(3) | INTC_BIT(9) | INTC_BIT(12));
  EXPECT_EQ(intc_irq_source(), 3);  // lowest line first

  set(INTC_DISABLE, INTC_BIT(3));
  EXPECT_EQ(reg(INTC_ENABLE), INTC_BIT(9) | INTC_BIT(12));
  EXPECT_EQ(intc_irq_source(), 9);

  set(INTC_SELECT, INTC_BIT(9));  // routed to FIQ: not an IRQ
  EXPECT_EQ(reg(INTC_STATUS), INTC_BIT(12));
  EXPECT_EQ(intc_irq_source(), 12);

  intc_set_line(12, 0);
  EXPECT_EQ(intc_irq_source(), -1);
  EXPECT_EQ(intc_irq_pending(), 0u);
}

// 64 + 7 = 71 is the number expected back from intc_irq_source in place of the bank line's own.
int gpio1_demux() { return 64 + 7; }
int gpio1_nothing() { return -1; }

TEST_F(Intc, BankLinesAskTheirDemultiplexer)
{
  config(INTC_LINE_GPIO1, true, false, true);
  config(12, true, false, true);
  set(INTC_ENABLE, INTC_BIT(INTC_LINE_GPIO1) | INTC_BIT(12));
  intc_set_line(INTC_LINE_GPIO1, 1);
  intc_set_line(12, 1);
  intc_set_demux(INTC_LINE_GPIO1, nullptr);
  EXPECT_EQ(intc_irq_source(), INTC_LINE_GPIO1);  // without a demultiplexer: the line itself
  intc_set_demux(INTC_LINE_GPIO1, gpio1_demux);
  EXPECT_EQ(intc_irq_source(), 71);
  intc_set_demux(INTC_LINE_GPIO1, gpio1_nothing);
  EXPECT_EQ(intc_irq_source(), -1);  // a bank line without a pending pin gives no number
  intc_set_demux(INTC_LINE_GPIO1, nullptr);
}

TEST_F(Intc, VbusWordIsNotTheControllers)
{
  EXPECT_STRNE(bus_model_at(INTC_BASE + INTC_VBUS_WORD), "intc");  // the USB controller's word
  EXPECT_STREQ(bus_model_at(INTC_BASE + INTC_EDGE_CLEAR), "intc");
}

// A raised line reaches its handler through the kernel, and the handler
// runs once per edge.
int handled;
vtime_t handled_at;

void line9_handler(INTNO no)
{
  EXPECT_EQ(no, 9u);
  handled++;
  handled_at = vcpu_now();
  // The edge stays latched after the line has dropped, so the handler has to clear it or the
  // request would remain pending.
  writel(INTC_BASE + INTC_EDGE_CLEAR, INTC_BIT(9));
}

// Raises and lowers the line within one event; only an edge latch can still show the request
// afterwards.
vcpu_event_t pulse_ev;
void pulse(void *)
{
  intc_set_line(9, 1);
  intc_set_line(9, 0);
}

TEST_F(Intc, EdgeInterruptIsDeliveredToItsHandler)
{
  handled = 0;
  int code = board_fixture::run([] {
    T_DINH d = {TA_HLNG, reinterpret_cast<FP>(line9_handler)};
    ASSERT_EQ(def_inh(9, &d), E_OK);
    set(INTC_EDGE_CLEAR, 0xffffffff);
    config(9, false, false, true);
    set(INTC_ENABLE, INTC_BIT(9));
    vcpu_event_init(&pulse_ev, pulse, nullptr);
    // The event falls inside the 10 ms delay below, while the task sleeps.
    vcpu_event_at(&pulse_ev, vcpu_now() + 3 * VTIME_MS);
    dly_tsk(10);
    EXPECT_EQ(handled, 1);
    EXPECT_GE(handled_at, 3 * VTIME_MS);
    // The limit is absolute time, so start-up and delivery together must take less than 1 ms.
    EXPECT_LT(handled_at, 4 * VTIME_MS);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
