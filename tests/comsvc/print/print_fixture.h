// Boots a kernel on the board with the print system reset and the UART
// console captured; the test body runs as a task of priority 10.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "sim/board/board.h"
#include "sim/models/board_fixture.h"
#include "sim/models/uart_model.h"

namespace print_fixture {

inline std::string console;

inline void capture(void *, uint8_t byte) { console.push_back(char(byte)); }

inline const uart_sink_t console_sink = {capture, nullptr};

// The text ring from its start up to the input offset (no wrap).
inline std::string ring_text() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

class PrintTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    console.clear();
    uart_model_set_console(&console_sink);
  }
  void TearDown() override { uart_model_set_console(nullptr); }

  // Runs body on a fresh kernel after printk_preinit; false when the boot
  // did not end normally.
  static bool run(std::function<void()> body)
  {
    int code = board_fixture::run([&] {
      printk_preinit();
      body();
    });
    return code == BOARD_STOP_POWER_OFF;
  }
};

}  // namespace print_fixture
