// Runs a test body as a firmware task on the board: models attached in
// their reset state, the board's interrupt source, a fresh kernel.
#pragma once

#include <functional>

#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/timer/timer.h"
#include "sim/board/board.h"
#include "platform/kernel/itron.h"
#include "platform/kernel/kernel_host.h"

namespace board_fixture {

inline std::function<void()> body;
alignas(16) inline uint8_t stack[64 * 1024];

inline void task(VP_INT)
{
  body();
  kernel_stop(BOARD_STOP_POWER_OFF);
}

// Boots a kernel whose one task (priority 10) runs fn; the stop code.
inline int run(std::function<void()> fn, bool builtin_tick = true)
{
  body = std::move(fn);
  static const kernel_init_fn no_init[] = {nullptr};
  static kernel_static_task_t t;
  t = {1, TA_ACT, 10, reinterpret_cast<FP>(task), stack, sizeof stack};
  kernel_config_t cfg{};
  cfg.init_table = no_init;
  cfg.tasks = &t;
  cfg.ntasks = 1;
  cfg.builtin_tick = builtin_tick;
  if (board_init() != 0)
    return -1;
  return board_boot(&cfg);
}

// The same with the kernel's own tick off and the system timers set up
// first (console, interrupt port, tick and the free timers).
inline int run_on_sys_timers(std::function<void()> fn)
{
  return run(
      [fn = std::move(fn)] {
        printk_preinit();
        irq_port_init();
        sys_timer_preinit();
        sys_timer_init();
        fn();
      },
      false);
}

}  // namespace board_fixture
