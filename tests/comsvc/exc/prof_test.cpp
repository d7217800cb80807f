/*
 * Checks interrupt counts and task run times against a known load in virtual time. For interrupts,
 * a timed event raises a line from the hardware side and line_handler lowers it; for tasks, spin
 * keeps the CPU busy without sleeping. Both tests also check that a snapshot keeps its values
 * while the live counters move on.
 */
#include <gtest/gtest.h>

#include "comsvc/exc/prof.h"
#include "exc_fixture.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/intc_model.h"
#include "chip/intc.h"

namespace {

constexpr int LINE = 20;  // a line no model drives

// The line is level-triggered, so it has to be lowered here or the interrupt would be taken again
// at once.
void line_handler(INTNO) { intc_set_line(LINE, 0); }

vcpu_event_t ev_raise;
int raises_left;

// Raises the line every 2 ms, raises_left times.
void raise(void *)
{
  intc_set_line(LINE, 1);
  // With raises_left at 5 and a first event at 1 ms, the raises come at 1, 3, 5, 7 and 9 ms, well
  // inside the 20 ms sleep.
  if (--raises_left > 0)
    vcpu_event_after(&ev_raise, 2 * VTIME_MS);
}

void route_line()
{
  T_DINH d = {TA_HLNG, reinterpret_cast<FP>(line_handler)};
  ASSERT_EQ(def_inh(LINE, &d), E_OK);
  writel(INTC_BASE + INTC_LEVEL, readl(INTC_BASE + INTC_LEVEL) | INTC_BIT(LINE));
  writel(INTC_BASE + INTC_HIGH_RISING, readl(INTC_BASE + INTC_HIGH_RISING) | INTC_BIT(LINE));
  writel(INTC_BASE + INTC_ENABLE, INTC_BIT(LINE));
}

// Keeps the CPU for ms of virtual time by reading a register.
void spin(uint32_t ms)
{
  vtime_t end = vcpu_now() + ms * VTIME_MS;
  // Register reads are what moves virtual time on here; an empty loop body would give the clock no
  // such push.
  while (vcpu_now() < end)
    (void)readl(INTC_BASE + INTC_STATUS);
}

TEST(Prof, InterruptsAreCountedExceptTheTimerLines)
{
  int code = exc_fixture::run([] {
    prof_init();
    route_line();
    raises_left = 5;
    vcpu_event_init(&ev_raise, raise, nullptr);
    vcpu_event_after(&ev_raise, VTIME_MS);
    dly_tsk(20);
    EXPECT_EQ(prof_get_irq_count(LINE), 5u);
    EXPECT_EQ(prof_get_irq_count(12), 0u);  // 20 ticks went by
    uint32_t load = 99;
    EXPECT_EQ(prof_get_irq_load(LINE, &load), 0);
    EXPECT_LT(load, 10u);
    EXPECT_EQ(prof_get_irq_load(PROF_IRQ_SLOTS, &load), -1);

    prof_snapshot();
    prof_reset();
    EXPECT_EQ(prof_get_irq_count(LINE), 0u);
    EXPECT_EQ(prof_get_irq_count_snap(LINE), 5u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Prof, TasksAreChargedTheTimeTheyRun)
{
  int code = exc_fixture::run([] {
    prof_init();
    dly_tsk(2);
    spin(30);  // task 1 = slot 0
    dly_tsk(10);
    uint32_t lo = 0;
    EXPECT_EQ(prof_get_task_ticks(0, &lo), 0u);
    EXPECT_GE(lo, 29u);
    EXPECT_LE(lo, 31u);
    prof_snapshot();
    spin(5);
    prof_get_task_ticks_snap(0, &lo);
    // Had the 5 ms of spinning after the snapshot leaked into it, the value would be at least 29 +
    // 5 = 34.
    EXPECT_LE(lo, 31u);
    EXPECT_EQ(prof_get_task_ticks(PROF_TASK_SLOTS, &lo), 0u);
    EXPECT_EQ(lo, 0u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
