// Runs a test body in a booted kernel that has the HEAP pool and the print
// ring, as the middleware finds them at start-up.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "sim/board/board.h"
#include "support/kernel_fixture.h"

namespace mwtest {

// A path or mode as the middleware takes it: UTF-16, zero-terminated.
inline std::vector<uint16_t> w(const char *s)
{
  std::vector<uint16_t> v;
  for (; *s; s++)
    v.push_back(uint8_t(*s));
  v.push_back(0);
  return v;
}

inline void make_heap()
{
  T_CMPL cm = {TA_TFIFO, 16u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
  cre_mpl(HEAP_MPL_ID, &cm);
  printk_preinit();
}

// Each run starts from the firmware's power-on data, as a boot does.
inline int run(std::function<void()> body)
{
  board_image_reset();
  kfix::Options o;
  o.init = make_heap;
  return kfix::run({{10, std::move(body)}}, o);
}

inline std::string ring() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

}  // namespace mwtest
