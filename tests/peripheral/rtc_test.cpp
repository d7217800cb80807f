// The real-time clock's calendar: seconds and text of every day from 1970
// to the end of the 32-bit count against a day-by-day count (and the host's
// C library where its time_t reaches), and the alarm's rules.
#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>

#include <string>

#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "peripheral/rtc.h"
#include "sim/models/board_fixture.h"

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

TEST(Rtc, SecondsAndTextOfEveryDayMatchADayByDayCount)
{
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int code = board_fixture::run([] {
    printk_preinit();
    // 1970-01-01 was a Thursday; the count ends within 2106, where 32 bits of
    // seconds run out.
    uint64_t day = 0;
    int failures = 0;
    for (int y = 1970; y <= 2105 && failures < 5; y++) {
      for (int m = 0; m < 12; m++) {
        int n = mdays[m] + (m == 1 && leap(y));
        for (int d = 1; d <= n; d++, day++) {
          rtc_time_t t = {int32_t(day % 60), int32_t(day % 59), int32_t(day % 24), d, m, y};
          uint64_t want = day * 86400 + uint64_t(t.hour) * 3600 + uint64_t(t.min) * 60 + uint64_t(t.sec);
          char text[32];
          snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", days[(day + 4) % 7], months[m], d,
                   int(t.hour), int(t.min), int(t.sec), y);
          if (rtc_tm_to_seconds(&t) != want || std::string(rtc_asctime(&t)) != text) {
            ADD_FAILURE() << text << ": " << rtc_tm_to_seconds(&t) << " " << rtc_asctime(&t);
            failures++;
          }
        }
      }
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// The day-by-day count itself, against the host's calendar on dates its
// 32-bit time_t holds.
TEST(Rtc, SecondsAndTextAgreeWithTheHostCalendar)
{
  const rtc_time_t cases[] = {
      {0, 0, 0, 1, 0, 1970},    {59, 59, 23, 31, 11, 1999}, {0, 0, 12, 29, 1, 2000}, {1, 2, 3, 1, 2, 2000},
      {30, 45, 6, 29, 1, 2024}, {54, 4, 16, 19, 11, 2026},  {7, 14, 3, 19, 0, 2038},
  };
  int code = board_fixture::run([&] {
    printk_preinit();
    for (const rtc_time_t &c : cases) {
      tm h{};
      h.tm_year = c.year - 1900;
      h.tm_mon = c.month;
      h.tm_mday = c.day;
      h.tm_hour = c.hour;
      h.tm_min = c.min;
      h.tm_sec = c.sec;
      time_t s = timegm(&h);
      EXPECT_EQ(rtc_tm_to_seconds(&c), uint32_t(s));
      char text[64];
      strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &h);
      EXPECT_STREQ(rtc_asctime(&c), text);
    }
    rtc_time_t odd = {0, 0, 0, 1, 12, 2026};
    EXPECT_STREQ(rtc_asctime(&odd), "??? ??? 01 00:00:00 2026");
    EXPECT_EQ(rtc_asctime(nullptr), nullptr);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Rtc, AlarmNotBeforeTheTimeIsKeptUntilTheTimeIsSetAgain)
{
  std::string log;
  int code = board_fixture::run([&] {
    printk_preinit();
    const rtc_time_t now = {0, 30, 10, 19, 11, 2026};
    rtc_time_t got{};
    ASSERT_EQ(rtc_set_time(&now), 0);
    EXPECT_EQ(rtc_get_pwc_flag(), 1);
    ASSERT_EQ(__rtc_get_time(&got), 0);
    EXPECT_EQ(rtc_tm_to_seconds(&got), rtc_tm_to_seconds(&now));
    EXPECT_EQ(rtc_get_alarm(&got), -1);  // none armed

    // Earlier by one second, one day, one year: refused.
    for (rtc_time_t early : {rtc_time_t{59, 29, 10, 19, 11, 2026}, rtc_time_t{0, 30, 10, 18, 11, 2026},
                             rtc_time_t{0, 31, 10, 19, 11, 2025}})
      EXPECT_EQ(rtc_set_alarm(&early), -1) << rtc_asctime(&early);
    EXPECT_EQ(rtc_get_alarm(&got), -1);
    // The time itself and a later one are kept; the later replaces it.
    EXPECT_EQ(rtc_set_alarm(&now), 0);
    const rtc_time_t later = {0, 0, 7, 1, 0, 2027};
    EXPECT_EQ(rtc_set_alarm(&later), 0);
    ASSERT_EQ(rtc_get_alarm(&got), 0);
    EXPECT_EQ(rtc_tm_to_seconds(&got), rtc_tm_to_seconds(&later));

    // Setting the time, and writing it back, disarm the alarm.
    ASSERT_EQ(rtc_set_time(&now), 0);
    EXPECT_EQ(rtc_get_alarm(&got), -1);
    EXPECT_EQ(rtc_set_alarm(&later), 0);
    ASSERT_EQ(rtc_resync(), 0);
    EXPECT_EQ(rtc_get_alarm(&got), -1);
    ASSERT_EQ(__rtc_get_time(&got), 0);
    EXPECT_EQ(rtc_tm_to_seconds(&got), rtc_tm_to_seconds(&now));

    EXPECT_EQ(rtc_set_time(nullptr), -1);
    EXPECT_EQ(__rtc_get_time(nullptr), -1);
    EXPECT_EQ(rtc_set_alarm(nullptr), -1);
    EXPECT_EQ(rtc_get_alarm(nullptr), -1);
    log = std::string(printk_ctrl.ring, printk_ctrl.in_off);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_NE(log.find("SET ALARM TIME FAILED!!"), std::string::npos) << log;
  EXPECT_NE(log.find("NOT SET ALARM TIME!!"), std::string::npos) << log;
}

}  // namespace
