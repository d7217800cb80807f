#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "comsvc/util/board_gpio.h"
#include "platform/bus/bus.h"
#include "sim/models/board_fixture.h"
#include "sim/models/gpio_model.h"
#include "chip/gpio.h"

namespace {

struct expected_pin {
  int pin, mode, latch;
};

// The board's start-up state, written out independently of the table.
const expected_pin kBoard[] = {
    {10, 1, 1}, {40, 1, 1}, {42, 0, 1}, {43, 1, 0}, {47, 1, 1}, {49, 1, 0}, {50, 1, 0}, {5, 1, 0},
    {11, 1, 0}, {12, 1, 0}, {13, 0, 1}, {16, 1, 0}, {32, 1, 0}, {36, 0, 0}, {37, 0, 0}, {44, 1, 1},
    {45, 1, 0}, {51, 1, 0}, {52, 1, 0}, {53, 1, 1}, {55, 1, 0}, {56, 1, 0}, {57, 1, 0}, {69, 1, 0},
    {70, 1, 0}, {71, 1, 0}, {72, 1, 0}, {73, 1, 0}, {74, 1, 0}, {75, 1, 0}, {76, 1, 0}, {48, 0, 0},
};

TEST(BoardGpio, LeavesTheBoardStateAndPulsesTheResetLines)
{
  std::map<int, std::vector<gpio_model_change_t>> changes;
  std::map<int, gpio_model_pin_t> state;
  vtime_t start = 0;
  int code = board_fixture::run([&] {
    if (!bus_model_at(GPIO_BANK0_BASE)) {
      ASSERT_EQ(gpio_model_attach(), 0);
    }
    for (int pin = 0; pin < GPIO_PINS; pin++)
      gpio_model_set_input(pin, 0);
    // The inputs the table reads high are pulled up on the board (the data
    // register reads their level back, so set and clear keep their latch
    // only while they are high); pull-ups on the two reset lines make their
    // low pulse visible.
    for (int pin : {42, 13, 44, 10, 40})
      gpio_model_set_input(pin, 1);
    gpio_model_trace_clear();
    start = vcpu_now();
    board_gpio_init();
    for (int i = 0; i < gpio_model_trace_count(); i++) {
      gpio_model_change_t c;
      gpio_model_trace_get(i, &c);
      changes[c.pin].push_back(c);
    }
    for (const expected_pin &e : kBoard)
      gpio_model_pin_state(e.pin, &state[e.pin]);
  });
  ASSERT_EQ(code, BOARD_STOP_POWER_OFF);

  for (const expected_pin &e : kBoard) {
    SCOPED_TRACE(e.pin);
    EXPECT_EQ(state[e.pin].mode, e.mode);
    EXPECT_EQ(state[e.pin].latch, e.latch);
    if (e.mode == 1) {
      EXPECT_EQ(state[e.pin].level, e.latch);
    }
  }
  // 10 and 40 go low when configured and come back high 3 ms later (1 ms,
  // then 2 ms after being driven low again).
  for (int pin : {10, 40}) {
    SCOPED_TRACE(pin);
    ASSERT_EQ(changes[pin].size(), 2u);
    EXPECT_EQ(changes[pin][0].level, 0);
    EXPECT_EQ(changes[pin][1].level, 1);
    EXPECT_LT(changes[pin][0].at - start, 1 * VTIME_MS);
    EXPECT_GE(changes[pin][1].at - changes[pin][0].at, 3 * VTIME_MS);
    EXPECT_LT(changes[pin][1].at - changes[pin][0].at, 5 * VTIME_MS);
  }
  // 44 turns from a pulled-up input into an output that keeps it high
  // (checked above); 53 goes high last of all.
  EXPECT_TRUE(changes[44].empty());
  ASSERT_EQ(changes[53].size(), 1u);
  EXPECT_GE(changes[53][0].at, changes[10][1].at);
  EXPECT_EQ(changes[47].size(), 1u);  // the one output set high by the table
}

}  // namespace
