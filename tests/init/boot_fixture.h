// Boots the whole start-up (the application's kernel configuration) on the
// board and looks at what it left once main_task has ended: the steps that
// ran, the tasks, the text ring and what reached the console.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "comsvc/rct/rct.h"
#include "comsvc/timer/timer.h"
#include "init/startup.h"
#include "sim/board/board.h"
#include "platform/kernel/itron.h"
#include "platform/kernel/kernel_host.h"
#include "sim/models/uart_model.h"

namespace boot_fixture {

constexpr ID PROBE_ID = TMAX_TSKID;
constexpr PRI PROBE_PRI = 120;
constexpr ID TASKS_SEEN = 9;

struct result {
  bool probed = false;
  int code = 0;
  uint32_t steps = 0;
  T_RTSK tsk[TASKS_SEEN + 1] = {};  // by task id; tskstat 0 when ref_tsk failed
  std::string name[TASKS_SEEN + 1];
  std::string ring;     // the text ring up to the input offset
  int lines_found = 0;  // lines the log reader finds
  uint32_t core_hz = 0, apb_hz = 0, tick_reload = 0, ticks = 0;
  std::string console;  // bytes written to UART 0
};

inline result last;
inline std::function<void()> after_probe;  // runs in the probe task, last

inline void capture(void *, uint8_t byte) { last.console.push_back(char(byte)); }
inline const uart_sink_t console_sink = {capture, nullptr};

// Lowest-priority task: once main_task is dormant and the print daemon had
// time to write out, it takes the picture and ends the boot.
inline void probe(VP_INT)
{
  for (;;) {
    T_RTSK r;
    if (ref_tsk(MAIN_TASK_ID, &r) == E_OK && r.tskstat == TTS_DMT)
      break;
    (void)dly_tsk(10);
  }
  (void)dly_tsk(2 * PRINTK_DAEMON_PERIOD_MS);
  last.steps = startup_steps_ran();
  last.core_hz = get_core_freq();
  last.apb_hz = get_apb_freq();
  last.tick_reload = sys_tick_reload();
  SYSTIM now;
  if (get_tim(&now) == E_OK && sys_tick_count() > 0)
    last.ticks = now.ltime;
  for (ID id = 1; id <= TASKS_SEEN; ++id) {
    if (ref_tsk(id, &last.tsk[id]) != E_OK)
      last.tsk[id] = {};
    last.name[id] = task_get_name(id);
  }
  last.ring.assign(printk_ctrl.ring, printk_ctrl.in_off);
  printk_lmsg_desc_t desc;
  last.lines_found = printk_get_rtos_lmsg(PRINTK_LINE_SLOTS, &desc);
  last.probed = true;
  if (after_probe)
    after_probe();
  kernel_stop(BOARD_STOP_POWER_OFF);
}

alignas(16) inline uint8_t probe_stack[16 * 1024];

// Boots with cmdline; before_boot may rewrite the hand-over (DRAM is set up
// then). The boot is cut off after 20 virtual seconds.
inline const result &boot(const char *cmdline, bool console_on = false,
                          std::function<void()> before_boot = nullptr)
{
  last = result{};
  static kernel_static_task_t tasks[3];
  tasks[0] = fw_kernel_config.tasks[0];
  tasks[1] = fw_kernel_config.tasks[1];
  tasks[2] = {PROBE_ID, TA_ACT, PROBE_PRI, reinterpret_cast<FP>(probe), probe_stack, sizeof probe_stack};
  kernel_config_t cfg = fw_kernel_config;
  cfg.tasks = tasks;
  cfg.ntasks = 3;

  board_set_cmdline(cmdline);
  board_set_console_on(console_on);
  board_set_run_limit(20 * VTIME_S);
  uart_model_set_console(&console_sink);
  if (board_init() != 0) {
    last.code = -1;
  } else {
    if (before_boot)
      before_boot();
    last.code = board_boot(&cfg);
  }
  uart_model_set_console(nullptr);
  board_set_run_limit(0);
  board_set_console_on(0);
  board_set_cmdline(nullptr);
  return last;
}

}  // namespace boot_fixture
