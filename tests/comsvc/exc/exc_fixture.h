// Boots a board whose test task installs the fault handlers as main_task
// does, with the print ring empty and the UART console captured.
#pragma once

#include <functional>
#include <string>

#include "comsvc/exc/exc.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/print_capture.h"
#include "sim/models/board_fixture.h"
#include "sim/models/uart_model.h"

namespace exc_fixture {

inline std::string console;

inline void capture(void *, uint8_t byte) { console.push_back(char(byte)); }

inline const uart_sink_t console_sink = {capture, nullptr};

inline void install_handlers()
{
  fpe_init();
  for (EXCNO n = 0; n < EXC_HANDLED_COUNT; n++) {
    T_DEXC d = {0, exc_handler_of(n)};
    def_exc(n, &d);
  }
}

// Runs body as a task with the handlers installed; the stop code.
inline int run(std::function<void()> body)
{
  console.clear();
  uart_model_set_console(&console_sink);
  int code = board_fixture::run([&] {
    printk_preinit();
    install_handlers();
    body();
  });
  uart_model_set_console(nullptr);
  return code;
}

inline bool printed(const std::string &text) { return print_capture::count(text) > 0; }

}  // namespace exc_fixture
