// camsim end to end: the start-up report on the terminal.
#include <gtest/gtest.h>

#include <string>

#include "init/report_check.h"
#include "support/shell.h"

namespace {

struct run_result {
  int status = -1;
  std::string out;  // stdout only: the console
};

run_result camsim(const std::string &args)
{
  std::string cmd = std::string(TEST_BINARY_DIR) + "/sim/camsim/camsim " + args + " </dev/null 2>/dev/null";
  run_result r;
  r.status = shell::run(cmd, &r.out);
  return r;
}

// The shell's session writes to the console whatever the message switches
// say, so these boot without it.
TEST(CamsimStartup, ConsoleOnShowsTheStartupReport)
{
  run_result r = camsim("--console-on --cmdline vexsh=disable --for 3");
  EXPECT_EQ(r.status, 0);
  expect_startup_report(r.out);
}

TEST(CamsimStartup, ConsoleOffShowsNothing)
{
  run_result r = camsim("--cmdline vexsh=disable --for 3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
