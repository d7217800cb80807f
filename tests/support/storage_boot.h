// Boots a kernel for the storage tests through the kernel fixture: the HEAP
// pool and the print ring first, then one start-up task (priority 10) that
// brings the storage services up and starts the test bodies, each a task of
// its own; every task has a 16 KB stack. The request server is stopped after the last
// body has returned, so that the next boot starts it afresh.
#pragma once

#include <functional>
#include <vector>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/prf/prf_server.h"
#include "support/kernel_fixture.h"

namespace storage_boot {

struct task_body {
  int pri;
  std::function<void()> fn;
};

inline void make_heap()
{
  T_CMPL cm = {TA_TFIFO, 16u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
  cre_mpl(HEAP_MPL_ID, &cm);
}

// start_up runs in the start-up task and answers whether the bodies may run;
// the boot stops with 1 when it says no.
inline int run(std::vector<task_body> bodies, std::function<bool()> start_up)
{
  static size_t done;
  done = 0;
  size_t n = bodies.size();
  std::vector<kfix::Task> tasks;
  tasks.push_back({10,
                   [start_up, n] {
                     if (!start_up()) {
                       kernel_stop(1);
                       return;
                     }
                     for (size_t i = 0; i < n; i++)
                       act_tsk(ID(i + 2));
                   },
                   true, 0x4000});
  for (auto &b : bodies)
    tasks.push_back({PRI(b.pri),
                     [fn = std::move(b.fn), n] {
                       fn();
                       if (++done == n)
                         prf_server_stop();
                     },
                     false, 0x4000});
  kfix::Options opt;
  opt.init = [] {
    printk_preinit();
    make_heap();
  };
  return kfix::run(std::move(tasks), std::move(opt));
}

}  // namespace storage_boot
