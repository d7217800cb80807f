// A fault that halts the whole firmware says why on the console: a data
// abort in a task, with the console's messages off (as a board boots
// without --console-on), ends the boot with the halt code and the abort's
// title and register dump reach the UART, not only the print ring.
#include <gtest/gtest.h>

#include <string>

#include "system/sd_fixture.h"

namespace {
// An address nothing maps (not null, which the undefined-behaviour checks
// would refuse before the access is made).
volatile int *volatile nowhere = reinterpret_cast<int *>(0x10);
__attribute__((noinline, no_sanitize("address", "undefined"))) void bad_store() { *nowhere = 1; }
}  // namespace

TEST(HaltConsole, ADataAbortInATaskPrintsItsDumpOnTheConsoleAndHalts)
{
  bool after = false;
  const sdsys::result &r = sdsys::boot(
      "", nullptr,
      [&] {
        ASSERT_TRUE(sdsys::wait_mw_started());
        bad_store();  // the data abort
        after = true;
      },
      false, 60);
  EXPECT_EQ(r.code, KERNEL_HALT_CODE);
  EXPECT_FALSE(after) << "the task ran on past its abort";
  for (const char *line : {"--- ARM ABORT EXCEPTION ---", "Oops: CPU Exception!", "pc : [<", "r1 : "})
    EXPECT_NE(r.console.find(line), std::string::npos)
        << line << " not on the console:\n"
        << r.console.substr(r.console.size() > 3000 ? r.console.size() - 3000 : 0);
}
