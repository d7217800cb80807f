// What the firmware printed: the text of the print ring since printk_preinit()
// (the ring starts zeroed, so its text ends at the first NUL), and the lines
// the log readers find.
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

// The latest lines as the log readers find them (at most the line table's
// 1024), in order.
inline std::string lines()
{
  printk_lmsg_desc_t d;
  if (printk_get_rtos_lmsg(PRINTK_LINE_SLOTS, &d) <= 0 || d.cur < d.start)
    return "";
  return std::string(d.start, d.cur);
}

// Whether one of those lines reads line.
inline bool has_line(const std::string &line) { return lines().find(line + "\r\n") != std::string::npos; }

}  // namespace print_capture
