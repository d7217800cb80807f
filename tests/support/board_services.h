// What board-level fixtures share: the print ring read back as text, and
// the kernel services a firmware task needs before any driver starts
// (print ring, interrupt port, memory map, task names, the two memory
// pools, message queues, interrupt table).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"

namespace boardsvc {

inline std::string ring_text() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

inline size_t count_of(const std::string &s)
{
  std::string t = ring_text();
  size_t n = 0;
  for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1))
    n++;
  return n;
}

inline void create_pool(ID id, const mem_region_t &r)
{
  T_CMPL c = {TA_TFIFO, r.size, reinterpret_cast<VP>(uintptr_t(r.start))};
  ASSERT_EQ(cre_mpl(id, &c), E_OK);
}

inline void start_base_services()
{
  printk_preinit();
  irq_port_init();
  mmu_init();
  task_name_init();
  create_pool(HEAP_MPL_ID, mem_map_get()->cached_heap);
  create_pool(NON_HEAP_MPL_ID, mem_map_get()->non_cached_heap);
  mqueue_init();
  irq_table_init();
}

}  // namespace boardsvc
