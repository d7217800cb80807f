// camsim keeps the battery-backed clock in a file across runs: the time set
// with the shell's "date -s" goes on in virtual time only, to the second
// over an hour of a later run, and the counter keeps its valid flag.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "support/camsim_runner.h"

namespace {

struct saved {
  unsigned long counter = 0;
  int valid = -1;
  unsigned long phase = 0;
};

saved read_clock(const std::string &path)
{
  saved s;
  FILE *f = fopen(path.c_str(), "r");
  if (f) {
    if (fscanf(f, "%lu %d %lu", &s.counter, &s.valid, &s.phase) != 3)
      s.valid = -1;
    fclose(f);
  }
  return s;
}

TEST(CamsimClock, ASetTimeGoesOnInVirtualTimeAcrossRunsWithRtc)
{
  std::string clock = imgdisk::tmp_name("clock.rtc");
  unlink(clock.c_str());
  // Without the file the counter starts at 0 (the start-up's write-back
  // of the time loads it, which marks it valid). The application stays out:
  // it sets a clock before 2008 to its own default date.
  camsim::result first = camsim::run("--rtc " + clock + " --cmdline app=disable", "printf 'date\\n'");
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find(" Jan 01 00:00:0"), std::string::npos) << first.out;
  saved fresh = read_clock(clock);
  EXPECT_LT(fresh.counter, 60u);

  camsim::result set = camsim::run("--rtc " + clock, "printf 'date -s 2026/12/19 10:00:00\\ndate\\n'");
  EXPECT_EQ(set.status, 0) << set.out;
  EXPECT_NE(set.out.find("Sat Dec 19 10:00:00 2026"), std::string::npos) << set.out;
  saved before = read_clock(clock);
  EXPECT_EQ(before.valid, 1);
  EXPECT_GE(before.counter, 1797674400u);  // calendar.timegm((2026, 12, 19, 10, 0, 0))
  EXPECT_LT(before.counter, 1797674400u + 10);

  // An hour of the board alone (the application's preview would run the
  // sensor's pictures through the DSP for the whole hour).
  camsim::result hour = camsim::run("--rtc " + clock + " --cmdline app=disable --for 3600");
  EXPECT_EQ(hour.status, 0) << hour.out;
  saved after = read_clock(clock);
  EXPECT_EQ(after.valid, 1);
  EXPECT_EQ(after.counter, before.counter + 3600);
  EXPECT_EQ(after.phase, before.phase);

  // The next run reads the counter on: a few seconds of its start-up later.
  camsim::result show = camsim::run("--rtc " + clock, "printf 'date\\n'");
  EXPECT_NE(show.out.find("Sat Dec 19 11:00:0"), std::string::npos) << show.out;
  unlink(clock.c_str());
}

TEST(CamsimClock, AFileThatHoldsNoCounterIsASetUpFailure)
{
  std::string clock = imgdisk::tmp_name("bad.rtc");
  FILE *f = fopen(clock.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("yesterday\n", f);
  fclose(f);
  camsim::result r = camsim::run("--rtc " + clock + " --for 1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("does not hold a clock counter"), std::string::npos) << r.out;
  unlink(clock.c_str());
}

}  // namespace
