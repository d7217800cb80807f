// Runs a test body as a firmware task with the memory map built and the
// "HEAP" pool created over the cached heap, as sys_init leaves them.
#pragma once

#include <functional>

#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "sim/board/board.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"

namespace heap_fixture {

inline ER create_heap()
{
  const mem_region_t &r = mem_map_get()->cached_heap;
  T_CMPL c = {TA_TFIFO, r.size, reinterpret_cast<VP>(uintptr_t(r.start))};
  return cre_mpl(HEAP_MPL_ID, &c);
}

// true when the boot ended normally.
inline bool run(std::function<void()> body, bool with_heap = true)
{
  int code = board_fixture::run([&] {
    mmu_init();
    if (with_heap) {
      ASSERT_EQ(create_heap(), E_OK);
    }
    body();
  });
  return code == BOARD_STOP_POWER_OFF;
}

}  // namespace heap_fixture
