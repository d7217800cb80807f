// The monitor's input commands and its scripts in virtual time: a script
// presses the record key after a wait, and the application's loop receives
// its words at the virtual times the script gives.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "peripheral/hmi_fixture.h"
#include "sim/board/monitor.h"

namespace {

std::vector<std::string> replies;
void capture(void *, const char *line) { replies.push_back(line); }

TEST(MonitorInputs, MalformedInputCommandsAreRefusedWithTheirUsage)
{
  const char *bad[] = {
      "key",     "key shutter",    "key record twice", "key record hold", "key up hold 0", "key up hold 1x",
      "battery", "battery 1024",   "battery -1",       "panel half",      "usb on",        "wait",
      "ir",      "ir 0x1ffffffff", "ir twice"};
  for (const char *line : bad) {
    replies.clear();
    EXPECT_EQ(monitor_command(line, capture, nullptr), -1) << line;
    ASSERT_EQ(replies.size(), 1u) << line;
    EXPECT_EQ(replies[0].rfind("error: ", 0), 0u) << replies[0];
  }
}

TEST(MonitorInputs, AScriptWaitsInVirtualTimeAndTapsTheRecordKey)
{
  std::string path = "/tmp/fwmonkeys_" + std::to_string(getpid()) + ".txt";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(
      "# record for one second\nwait 0.5\nkey record tap\n  wait 1\nkey record\nwait 0.5\nir 0xfd807f\nwait 0.3\nbattery 700\n",
      f);
  fclose(f);
  struct arrival {
    uint32_t word;
    uint64_t ms;
  };
  std::vector<arrival> got;
  int code = hmi_fixture::run([&] {
    ASSERT_EQ(monitor_run_script(path.c_str()), 0);
    uint64_t t0 = hmi_fixture::now_ms();
    for (;;) {
      uint32_t w = 0;
      if (hmi_receive_event_timeout(&w, 2500) != E_OK)
        break;
      if ((w >> 16) == 0xfffe)
        hmi_key_event_done();
      if (w != HMI_EV_BATTERY && w != 0xfffea00au)
        got.push_back({w, hmi_fixture::now_ms() - t0});
      if (w == 0xfffe000au)
        break;  // the power-off request of the low battery
    }
  });
  unlink(path.c_str());
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  ASSERT_EQ(got.size(), 6u);
  // The tap holds 200 ms: pressed on the fourth poll, released at once.
  const uint32_t words[] = {0xfffe000c, 0xfffea00c, 0xfffe000c, 0xfffea00c, 0xfffe000c, 0xfffe000a};
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_EQ(got[i].word, words[i]) << i;
  EXPECT_GE(got[0].ms, 590u);
  EXPECT_LE(got[0].ms, 650u);
  EXPECT_GE(got[1].ms, 700u);
  EXPECT_LE(got[1].ms, 740u);
  EXPECT_GE(got[2].ms, 1590u);
  EXPECT_LE(got[2].ms, 1650u);
  // The remote's frame takes about 70 ms; the low battery comes after 2.3 s.
  EXPECT_GE(got[4].ms, 2060u);
  EXPECT_LE(got[4].ms, 2300u);
  EXPECT_GE(got[5].ms, 2300u);
}

}  // namespace
