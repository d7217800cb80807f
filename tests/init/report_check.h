// What the start-up prints: the check shared by the in-process boots and
// the camsim run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "init/libver.h"

namespace {

// The start-up report: banner, branch, build stamp, memory map and caches,
// each line ending in CR LF; after it only the lines of the modules started
// next: the clock's mode, then the storage module.
inline void expect_startup_report(const std::string &text)
{
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    // The power-off at the run's end may cut the console in its last line.
    if (end == std::string::npos)
      break;
    std::string line = text.substr(at, end - at);
    ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare CR or LF: " << line;
    lines.push_back(line);
    at = end + 2;
  }
  constexpr size_t REPORT_LINES = 10u + 3 + 7 + 15;
  ASSERT_GE(lines.size(), REPORT_LINES) << text;
  // The drivers' start-up names the clock's mode before the storage module.
  size_t next = REPORT_LINES;
  if (lines.size() > next && (lines[next] == "rtc in pwc mode" || lines[next] == "rtc in flash mode"))
    next++;
  // The G-sensor's task, started with the keys, reports the sensor's set-up
  // in between: its banner, register names and tab-indented values.
  auto gsensor_line = [](const std::string &l) {
    return l.rfind("==", 0) == 0 || l.rfind("\t", 0) == 0 || l == "Reset device:";
  };
  // The HDMI transmitter's registration sets its CEC part up: the menu
  // language, the task's event flag, the interrupt, the task's start.
  auto cec_line = [](const std::string &l) {
    for (const char *p :
         {"Set Menu Language to ", "CEC Flag ID = ", "HDMI request irq ", "CEC Message Handler task"})
      if (l.rfind(p, 0) == 0)
        return true;
    return false;
  };
  while (lines.size() > next && (gsensor_line(lines[next]) || cec_line(lines[next])))
    next++;
  if (lines.size() > next) {
    EXPECT_EQ(lines[next], "Initialize SCM") << text;
  }
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(lines[i].size(), 52u) << lines[i];
  EXPECT_EQ(lines[10], "Branch: HEAD");
  EXPECT_EQ(lines[11], std::string("Built: ") + libver_build_stamp());
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[13], "Memory Usage:");
  EXPECT_EQ(lines[14].rfind("fios/dma:", 0), 0u);
  EXPECT_EQ(lines[19], "total memory: 0x08000000");
  EXPECT_EQ(lines[20], "cache id trademark: 0x41");
  EXPECT_EQ(lines[34], "cache type i-cache line size: 32 byte");
}

}  // namespace
