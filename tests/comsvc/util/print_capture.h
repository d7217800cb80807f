// What the firmware printed: the text of the print ring since printk_preinit()
// (the ring starts zeroed, so its text ends at the first NUL).
#pragma once

#include <string.h>

#include <string>

#include "comsvc/print/printk.h"

namespace print_capture {

inline std::string text()
{
  const char *ring = reinterpret_cast<const char *>(uintptr_t(PRINTK_RING_BASE));
  return std::string(ring, strnlen(ring, PRINTK_RING_SIZE));
}

inline int count(const std::string &needle)
{
  std::string t = text();
  int n = 0;
  for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1))
    n++;
  return n;
}

}  // namespace print_capture
