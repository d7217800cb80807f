// The clock against Python's calendar for every day of 1970-2099, and the
// clock on the board's seconds counter: its hourly cache and the midnight
// re-read, a driver that fails, and the counter running in virtual time.
#include <gtest/gtest.h>

#include <stdio.h>

#include <sstream>
#include <string>

#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "peripheral/rtc.h"
#include "sim/models/adc_model.h"
#include "sim/models/board_fixture.h"
#include "tests/comsvc/util/print_capture.h"

namespace {

// Every date of 1970-2099 with day numbers 1-31 of every month, as Python
// sees it: "y m d valid seconds wday yday" (seconds of 13:45:07 that day;
// wday 0 = Sunday; invalid dates 0 0 0).
std::string python_calendar()
{
  // The shell gets this script inside single quotes, so it must not contain one itself. It prints
  // months as 0-11, turns Python's Monday-first weekday into Sunday = 0 with (weekday + 1) % 7,
  // and counts yday from 0. The valid column is 1 only from the year 2000 on: earlier dates still
  // convert, but rtc_time_valid() has to refuse them.
  const char *script =
      "import calendar, datetime\n"
      "for y in range(1970, 2100):\n"
      "  for m in range(1, 13):\n"
      "    for d in range(1, 32):\n"
      "      try:\n"
      "        dt = datetime.date(y, m, d)\n"
      "      except ValueError:\n"
      "        print(y, m - 1, d, 0, 0, 0, 0); continue\n"
      "      s = calendar.timegm((y, m, d, 13, 45, 7))\n"
      "      print(y, m - 1, d, 1 if y >= 2000 else 0, s, (dt.weekday() + 1) % 7, dt.timetuple().tm_yday - 1)\n";
  FILE *p = popen(("python3 -c '" + std::string(script) + "'").c_str(), "r");
  std::string out;
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

TEST(RtcCalendar, EveryDayOf1970To2099AgreesWithPythonsCalendar)
{
  std::string table = python_calendar();
  // Without this check, a missing python3 would give an empty table and the loop below would
  // compare nothing.
  ASSERT_GT(table.size(), 100000u) << "python3 did not run";
  int failures = 0, lines = 0;
  std::istringstream in(table);
  int y, m, d, valid, wday, yday;
  unsigned long secs;
  // Five failures end the loop, so a broken conversion doesn't print thousands of lines. The line
  // count at the end then fails as well.
  while (failures < 5 && in >> y >> m >> d >> valid >> secs >> wday >> yday) {
    lines++;
    // The fields run sec, min, hour, day, month (0-11), year; wday and yday stay 0 here and are
    // filled in only by the conversion back.
    rtc_time_t t = {7, 45, 13, d, m, y};
    bool exists = secs != 0 || (y == 1970 && m == 0 && d == 1);
    // rtc_time_valid() gives 0 for a good date and -1 for a bad one, so both sides are reduced to
    // a bool first. Dates that don't exist, such as 30 February, have valid 0 and must be refused
    // too.
    if ((rtc_time_valid(&t) == 0) != (valid == 1)) {
      ADD_FAILURE() << y << "-" << m + 1 << "-" << d << " valid " << rtc_time_valid(&t);
      failures++;
    }
    // Python has no seconds for a date that doesn't exist, so only its refusal is checked.
    if (!exists)
      continue;
    rtc_time_t back{};
    // The count is unsigned: 2099-12-31 13:45:07 is 4102407907, above the signed 32-bit limit but
    // still below 2^32.
    uint32_t s = rtc_tm_to_seconds(&t);
    ASSERT_NE(rtc_gmtime_r(&s, &back), nullptr);
    if (s != secs || back.year != y || back.month != m || back.day != d || back.hour != 13 ||
        back.min != 45 || back.sec != 7 || back.wday != wday || back.yday != yday ||
        rtc_weekday(y, m, d) != wday) {
      ADD_FAILURE() << y << "-" << m + 1 << "-" << d << ": " << s << " want " << secs << ", back "
                    << back.year << "-" << back.month + 1 << "-" << back.day << " wday " << back.wday
                    << " yday " << back.yday;
      failures++;
    }
  }
  // 130 years x 12 months x 31 day numbers make 48360 lines; fewer means that the table was cut
  // short or that parsing stopped early.
  EXPECT_EQ(lines, 130 * 12 * 31);
}

TEST(RtcCalendar, EdgeDatesTextAndPackedDecimal)
{
  const rtc_time_t leap_noon = {0, 0, 12, 29, 1, 2008};
  EXPECT_EQ(rtc_tm_to_seconds(&leap_noon), 1204286400u);
  uint32_t zero = 0;
  EXPECT_STREQ(rtc_ctime(&zero), "Thu Jan 01 00:00:00 1970");
  const rtc_time_t eve = {59, 59, 23, 31, 11, 2008};
  uint32_t s = rtc_tm_to_seconds(&eve);
  rtc_time_t next{};
  // One second after 2008-12-31 23:59:59 carries through every field into Thursday, 1 January
  // 2009. rtc_offtime() reports success as 1, not 0.
  ASSERT_EQ(rtc_offtime(&s, 1, &next), 1);
  EXPECT_EQ(next.year, 2009);
  EXPECT_EQ(next.month, 0);
  EXPECT_EQ(next.day, 1);
  EXPECT_EQ(next.wday, 4);
  EXPECT_EQ(next.yday, 0);
  ASSERT_EQ(rtc_offtime(&s, -86400, &next), 1);
  EXPECT_EQ(next.day, 30);
  // Each entry breaks one rule: 29 February in a common year, a year past 2099, month 12, hour 24,
  // minute 60, and 31 April.
  const rtc_time_t refused[] = {{0, 0, 0, 29, 1, 2009}, {0, 0, 0, 1, 0, 2100},  {0, 0, 0, 1, 12, 2026},
                                {0, 0, 24, 1, 0, 2026}, {0, 60, 0, 1, 0, 2026}, {0, 0, 0, 31, 3, 2026}};
  for (const rtc_time_t &t : refused)
    EXPECT_EQ(rtc_time_valid(&t), -1) << t.year << " " << t.month << " " << t.day;
  const rtc_time_t leap2096 = {0, 0, 0, 29, 1, 2096};
  EXPECT_EQ(rtc_time_valid(&leap2096), 0);
  EXPECT_EQ(rtc_bin2bcd(59), 0x59);
  // Only the last two decimal digits are packed: 2026 gives 26, hence 0x26.
  EXPECT_EQ(rtc_bin2bcd(2026), 0x26);
  EXPECT_EQ(rtc_gmtime(nullptr), nullptr);
}

// Runs body with the clock started on a counter that holds `counter`.
int with_clock(uint32_t counter, std::function<void()> body, const char *cmdline = "")
{
  // Set ahead of the run, so that the options are in place when boot_atag_parse() and then
  // rtc_init() are called.
  board_set_cmdline(cmdline);
  int code = board_fixture::run([&] {
    printk_preinit();
    T_CMPL cm = {TA_TFIFO, 1u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
    ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &cm), E_OK);
    boot_atag_parse();
    // The counter has to hold its start value before rtc_init() runs.
    adc_model_pwc_set(counter, 1, 0);
    ASSERT_EQ(rtc_init(), 0);
    body();
  });
  board_set_cmdline("");
  return code;
}

TEST(RtcClock, TheCounterRunsInVirtualTimeAndTheCacheIsReReadAtMidnight)
{
  int code = with_clock(0, [] {
    EXPECT_TRUE(print_capture::has_line("rtc in pwc mode"));
    const rtc_time_t late = {30, 59, 23, 19, 11, 2026};
    ASSERT_EQ(rtc_set_time(&late), 0);
    // With no alarm armed, the counter holds the plain seconds since 1970.
    EXPECT_EQ(adc_model_pwc_counter(), rtc_tm_to_seconds(&late));
    // Behind the cache's back the counter jumps ahead by a minute: a read
    // 10 s later still comes from the cache...
    adc_model_pwc_set(adc_model_pwc_counter() + 60, 1, adc_model_pwc_phase());
    dly_tsk(10000);
    rtc_time_t t{};
    ASSERT_EQ(__rtc_get_time(&t), 0);
    // The extra 60 s are missing from the result, which shows that the counter was not read.
    EXPECT_EQ(rtc_tm_to_seconds(&t), rtc_tm_to_seconds(&late) + 10);
    // ...and one past midnight reads the counter again, with the new date.
    dly_tsk(35000);
    ASSERT_EQ(__rtc_get_time(&t), 0);
    // 23:59:30 plus 10 s and 35 s is 00:00:15, past midnight. The fresh read also picks up the
    // minute added to the counter, so the clock shows 00:01:15 on Sunday the 20th.
    EXPECT_EQ(rtc_tm_to_seconds(&t), rtc_tm_to_seconds(&late) + 45 + 60);
    EXPECT_EQ(t.day, 20);
    EXPECT_EQ(t.wday, 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(RtcClock, ACacheOlderThanAnHourIsReRead)
{
  int code = with_clock(0, [] {
    const rtc_time_t morning = {0, 0, 8, 1, 5, 2030};
    ASSERT_EQ(rtc_set_time(&morning), 0);
    // The 7 s offset is the marker: it can show up in the time only if the counter itself is read
    // again.
    adc_model_pwc_set(adc_model_pwc_counter() + 7, 1, adc_model_pwc_phase());
    // 3601 s is one second over the hour and ends at 09:00:01, far from midnight, so only the age
    // of the cache can cause the re-read.
    dly_tsk(3601000);
    rtc_time_t t{};
    ASSERT_EQ(__rtc_get_time(&t), 0);
    EXPECT_EQ(rtc_tm_to_seconds(&t), rtc_tm_to_seconds(&morning) + 3601 + 7);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(RtcClock, ADriverFailureIsReturnedToTheCaller)
{
  // Flash mode without the partition table's access: every set fails.
  int code = with_clock(
      100,
      [] {
        EXPECT_TRUE(print_capture::has_line("rtc in flash mode"));
        const rtc_time_t t = {0, 0, 9, 2, 2, 2031};
        EXPECT_EQ(rtc_set_time(&t), -1);
        EXPECT_TRUE(print_capture::has_line("rtc: ptb read failed (-1)!"));
        EXPECT_TRUE(print_capture::has_line("rtc_set_time failed (-1)"));
        const rtc_time_t past = {0, 0, 0, 1, 0, 1970};
        EXPECT_EQ(rtc_set_alarm(&past), -1);
        EXPECT_TRUE(print_capture::has_line("SET ALARM TIME FAILED!!"));
        rtc_time_t got{};
        EXPECT_EQ(rtc_get_alarm(&got), -1);
        EXPECT_TRUE(print_capture::has_line("NOT SET ALARM TIME!!"));
      },
      "rtc=flash");
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(RtcClock, AnArmedAlarmLeavesTheTimeAloneAndASetDisarmsIt)
{
  int code = with_clock(0, [] {
    const rtc_time_t now = {0, 0, 10, 3, 3, 2027};
    ASSERT_EQ(rtc_set_time(&now), 0);
    const rtc_time_t soon = {0, 5, 10, 3, 3, 2027};
    ASSERT_EQ(rtc_set_alarm(&soon), 0);
    // Bit 31 of the counter is set while an alarm is armed. The seconds of a 2027 date are below
    // 2^31 and would leave it clear.
    EXPECT_NE(adc_model_pwc_counter() & 0x80000000u, 0u);
    rtc_time_t got{};
    ASSERT_EQ(rtc_get_alarm(&got), 0);
    EXPECT_EQ(rtc_tm_to_seconds(&got), rtc_tm_to_seconds(&soon));
    dly_tsk(2000);
    // The resync writes the running time back to the counter, which also drops the alarm. The time
    // read next must be 2 s on from the set time, with nothing left of the alarm in it.
    ASSERT_EQ(rtc_resync(), 0);
    ASSERT_EQ(__rtc_get_time(&got), 0);
    EXPECT_EQ(rtc_tm_to_seconds(&got), rtc_tm_to_seconds(&now) + 2);
    EXPECT_EQ(rtc_get_alarm(&got), -1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
