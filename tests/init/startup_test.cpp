// The start-up sequence under the boot command line, the tasks it leaves
// and the text it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "init/atag_writer.h"
#include "init/boot_fixture.h"
#include "init/report_check.h"
#include "init/startup.h"
#include "sim/board/handover.h"

namespace {

// Boots the simulated firmware and compares what each boot leaves in its result: the mask of
// start-up steps, the task table, the clock figures, and the ring and console texts. Expected
// masks start from ALL, one set bit for each step number below STARTUP_STEPS, and without() takes
// bits out. Each test asserts the fixture's probed flag before it compares the other fields.
constexpr uint32_t ALL = (1u << STARTUP_STEPS) - 1;

// The arguments are bit positions, not masks; naming a step twice changes nothing.
uint32_t without(std::initializer_list<int> steps)
{
  uint32_t m = ALL;
  for (int s : steps)
    m &= ~(1u << s);
  return m;
}

// Lists the set bits as step names in step order, so a failed comparison prints steps instead of
// two numbers. Bits at or above STARTUP_STEPS are ignored, and a mask of 0 gives an empty string.
std::string names_of(uint32_t mask)
{
  std::string s;
  for (int i = 0; i < STARTUP_STEPS; ++i) {
    if (mask & (1u << i))
      s += std::string(s.empty() ? "" : " ") + startup_step_name(i);
  }
  return s;
}

// A hand-over written directly into DRAM, for lists the boot loader never
// writes.
std::function<void()> list(std::function<void(atag_writer &)> build)
{
  // build is captured by value because the returned function runs later, after list() has
  // returned.
  return [build] {
    // Clearing the whole area first keeps old bytes from being taken for tags behind a short or
    // malformed list.
    memset(reinterpret_cast<void *>(uintptr_t(BOARD_ATAG_ADDR)), 0, BOARD_ATAG_AREA_SIZE);
    atag_writer w(BOARD_ATAG_ADDR);
    build(w);
  };
}

TEST(Startup, ModuleStepsUnderTheCommandLine)
{
  // The prefix is 14 characters with its space, so 1009 letters make 1023 and 1010 make 1024. The
  // audio switch must still count at 1023 and have no effect at 1024.
  const std::string pad_1023 = "audio=disable " + std::string(1023 - 14, 'x');
  const std::string pad_1024 = "audio=disable " + std::string(1024 - 14, 'x');
  struct row {
    const char *what;
    std::string cmdline;
    std::function<void()> before_boot;
    uint32_t steps;
  };
  // Disabling audio or iav also takes out mw and app, while mw=disable takes out mw alone.
  const std::vector<row> rows = {
      {"no command line", "", nullptr, ALL},
      {"audio and iav disabled", "audio=disable iav=disable", nullptr,
       without({STARTUP_AUDIO, STARTUP_IAV, STARTUP_MW, STARTUP_APP})},
      {"mw disabled", "mw=disable", nullptr, without({STARTUP_MW})},
      {"iav disabled", "iav=disable", nullptr, without({STARTUP_IAV, STARTUP_MW, STARTUP_APP})},
      {"every optional step", "test=disable ui=disable usb=disable app=disable vexsh=disable", nullptr,
       without({STARTUP_TEST, STARTUP_UI, STARTUP_USB, STARTUP_APP, STARTUP_VEXSH})},
      {"other values do not disable", "audio=off mw=enable,foo ucode=disable", nullptr, ALL},
      {"a tab byte", "audio=disable\tiav=disable", nullptr, ALL},
      {"1023 characters", pad_1023, nullptr, without({STARTUP_AUDIO})},
      {"1024 characters", "", list([&](atag_writer &w) { w.core().mem().cmdline(pad_1024).none(); }), ALL},
      {"malformed list: tag of size 0", "",
       list([](atag_writer &w) { w.core().tag(0, ATAG_MEM).cmdline("audio=disable").none(); }), ALL},
      {"malformed list: CMDLINE of size 1", "",
       list([](atag_writer &w) { w.core().cmdline_sized("audio=disable", 1).none(); }), ALL},
      {"malformed list: no CORE", "", list([](atag_writer &w) { w.mem().cmdline("audio=disable").none(); }),
       ALL},
  };
  for (const row &r : rows) {
    const boot_fixture::result &b = boot_fixture::boot(r.cmdline.c_str(), false, r.before_boot);
    ASSERT_TRUE(b.probed) << r.what << ": stop code " << b.code;
    EXPECT_EQ(names_of(b.steps), names_of(r.steps)) << r.what;
  }
}

TEST(Startup, TasksLeftBehind)
{
  const boot_fixture::result &b = boot_fixture::boot("");
  ASSERT_TRUE(b.probed);
  EXPECT_EQ(b.tsk[SYS_INIT_TASK_ID].tskstat, TTS_DMT);
  EXPECT_EQ(b.tsk[MAIN_TASK_ID].tskstat, TTS_DMT);
  EXPECT_EQ(b.name[MAIN_TASK_ID], "main_task");
  // The five agent tasks of the debugger package, in creation order, all
  // started and waiting.
  const PRI pri[] = {3, 5, 1, 5, 5};
  // The table starts at id 3, so id 5 is compared with pri[2], which is 1.
  for (ID id = 3; id <= 7; ++id) {
    EXPECT_EQ(b.name[id], "abs_prktask") << id;
    EXPECT_EQ(b.tsk[id].tskpri, pri[id - 3]) << id;
    EXPECT_EQ(b.tsk[id].tskstat, TTS_WAI) << id;
  }
  EXPECT_EQ(b.name[8], "print_daemon_task");
}

TEST(Startup, ClocksAndTickAfterTheDriversStarted)
{
  const boot_fixture::result &b = boot_fixture::boot("");
  ASSERT_TRUE(b.probed);
  EXPECT_EQ(b.core_hz, 216000000u);
  EXPECT_EQ(b.apb_hz, 108000000u);
  // At 108 MHz, 108000 counts last 1 ms.
  EXPECT_EQ(b.tick_reload, 108000u);
  EXPECT_GT(b.ticks, 0u);  // kernel time runs on timer 1's interrupt
}

// The shell's session writes to the console whatever the message switches
// say, so the report tests boot without it.
TEST(Startup, ReportStaysInTheRingWithConsoleMessagesOff)
{
  const boot_fixture::result &b = boot_fixture::boot("vexsh=disable");
  ASSERT_TRUE(b.probed);
  expect_startup_report(b.ring);
  EXPECT_EQ(b.console, "");

  // The log readers find every line.
  size_t lines = 0;
  // Moving 2 past each match skips the CR LF just counted; text after the last CR LF is not
  // counted as a line.
  for (size_t at = 0; (at = b.ring.find("\r\n", at)) != std::string::npos; at += 2)
    lines++;
  EXPECT_EQ(b.lines_found, int(lines));
}

TEST(Startup, ReportReachesTheConsoleWithConsoleMessagesOn)
{
  const boot_fixture::result &b = boot_fixture::boot("vexsh=disable", true);
  ASSERT_TRUE(b.probed);
  expect_startup_report(b.console);
  EXPECT_EQ(b.console, b.ring);
}

}  // namespace
