// Boots a kernel whose static tasks run test bodies.
//
//   int code = kfix::run({{10, [] { ... }}, {20, [] { ... }}});
//
// Task i of the list (from 0) gets id i + 1 and the given priority, and is
// started at boot unless `start` is false. The kernel stops with 0 as soon
// as every body has returned once; a body may also end the boot itself with
// kernel_stop(). The result is kernel_boot's stop code (KERNEL_DEADLOCK_CODE
// when every task waits for ever).
#pragma once

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "platform/kernel/itron.h"
#include "platform/kernel/kernel_host.h"
#include "platform/kernel/vcpu.h"

namespace kfix {

struct Task {
  PRI pri;
  std::function<void()> body;
  bool start = true;
  uint32_t stack = 4096;
};

struct Options {
  bool builtin_tick = true;
  std::function<void()> init;  // runs in the init table (kernel start)
  bool expect_input = false;   // input may come from another host thread
};

namespace detail {

inline std::vector<Task> tasks;
inline std::function<void()> init;
inline size_t returned;
inline std::deque<std::function<void()>> created;  // bodies of create()

inline void created_entry(VP_INT i) { created[static_cast<size_t>(i)](); }

inline void entry(VP_INT)
{
  ID id = 0;
  get_tid(&id);
  tasks[id - 1].body();
  if (++returned == tasks.size())
    kernel_stop(0);
}

inline void run_init()
{
  if (init)
    init();
}

}  // namespace detail

inline int run(std::vector<Task> tasks, Options opt = {})
{
  detail::tasks = std::move(tasks);
  detail::init = std::move(opt.init);
  detail::returned = 0;
  std::vector<kernel_static_task_t> st;
  for (size_t i = 0; i < detail::tasks.size(); i++)
    st.push_back({static_cast<uint16_t>(i + 1), static_cast<uint8_t>(detail::tasks[i].start ? TA_ACT : 0),
                  static_cast<uint8_t>(detail::tasks[i].pri), reinterpret_cast<FP>(detail::entry), nullptr,
                  detail::tasks[i].stack});
  static const kernel_init_fn init_table[] = {detail::run_init, nullptr};
  kernel_config_t cfg{};
  cfg.init_table = init_table;
  cfg.tasks = st.data();
  cfg.ntasks = static_cast<int>(st.size());
  cfg.builtin_tick = opt.builtin_tick;
  cfg.kernel_expect_input = opt.expect_input;
  int code = kernel_boot(&cfg);
  detail::tasks.clear();
  detail::created.clear();
  detail::init = nullptr;
  return code;
}

// Creates task id (TA_ACT in atr starts it) running fn: cre_tsk's result.
// Its return does not count for run().
inline ER create(ID id, PRI pri, std::function<void()> fn, ATR atr = 0)
{
  detail::created.push_back(std::move(fn));
  T_CTSK ct = {atr,
               static_cast<VP_INT>(detail::created.size() - 1),
               reinterpret_cast<FP>(detail::created_entry),
               pri,
               4096,
               nullptr};
  return cre_tsk(id, &ct);
}

// Virtual time in whole milliseconds.
inline uint64_t now_ms() { return vcpu_now() / VTIME_MS; }

}  // namespace kfix
