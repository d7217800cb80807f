// The date-and-time adjusters and the recording screen's time left, as
// tables: the year wraps inside the years the calendar clock accepts, the
// day follows the month's length, and a zero bit rate leaves no time.
#include <gtest/gtest.h>

#include "ui/menu/menu_date.h"
#include "ui/screens/rec_screen.h"

TEST(MenuDate, FieldsStepAndWrapInsideTheCalendar)
{
  struct {
    int year, month, day, hour, min;  // month 0-based
    int field, delta;
    int want_year, want_month, want_day, want_hour, want_min;
  } rows[] = {
      {2099, 5, 10, 1, 1, MENU_DATE_YEAR, +1, 2000, 5, 10, 1, 1},  // the clock's last year wraps to its first
      {2000, 5, 10, 1, 1, MENU_DATE_YEAR, -1, 2099, 5, 10, 1, 1},
      {9998, 5, 10, 1, 1, MENU_DATE_YEAR, +1, 2099, 5, 10, 1, 1},   // never year 0
      {1970, 5, 10, 1, 1, MENU_DATE_YEAR, +1, 1970, 5, 10, 1, 1},   // left alone
      {-1, 5, 10, 1, 1, MENU_DATE_YEAR, +1, -1, 5, 10, 1, 1},       // not set
      {2024, 1, 29, 1, 1, MENU_DATE_YEAR, +1, 2025, 1, 28, 1, 1},   // 29 February to a common year
      {2023, 2, 31, 1, 1, MENU_DATE_MONTH, +1, 2023, 3, 30, 1, 1},  // 31 March, month up: 30 April
      {2023, 11, 5, 1, 1, MENU_DATE_MONTH, +1, 2023, 0, 5, 1, 1},
      {2024, 1, 1, 1, 1, MENU_DATE_DAY, -1, 2024, 1, 29, 1,
       1},  // wraps inside its month: 29 February of a leap year
      {2024, 2, 1, 1, 1, MENU_DATE_DAY, -1, 2024, 2, 31, 1, 1},  // 1 March down: 31 March
      {2000, 1, 29, 1, 1, MENU_DATE_DAY, +1, 2000, 1, 1, 1, 1},  // 2000 is a leap year
      {1900, 1, 28, 1, 1, MENU_DATE_DAY, +1, 1900, 1, 1, 1, 1},  // 1900 is not
      {2023, 0, 1, 23, 1, MENU_DATE_HOUR, +1, 2023, 0, 1, 0, 1},
      {2023, 0, 1, 1, 0, MENU_DATE_MINUTE, -1, 2023, 0, 1, 1, 59},
  };
  for (auto &r : rows) {
    rtc_time_t t = {};
    t.year = r.year, t.month = r.month, t.day = r.day, t.hour = r.hour, t.min = r.min;
    ASSERT_EQ(menu_date_adjust(&t, r.field, r.delta), 0);
    EXPECT_EQ(t.year, r.want_year) << r.year << " field " << r.field;
    EXPECT_EQ(t.month, r.want_month) << r.year << " field " << r.field;
    EXPECT_EQ(t.day, r.want_day) << r.year << " field " << r.field;
    EXPECT_EQ(t.hour, r.want_hour) << r.year << " field " << r.field;
    EXPECT_EQ(t.min, r.want_min) << r.year << " field " << r.field;
  }
  rtc_time_t t = {};
  EXPECT_EQ(menu_date_adjust(&t, 5, 1), -1);
  // Every year the adjuster reaches is one the clock takes.
  t.year = 2050, t.month = 0, t.day = 1;
  for (int i = 0; i < 250; i++) {
    ASSERT_EQ(menu_date_adjust(&t, MENU_DATE_YEAR, i < 120 ? 1 : -1), 0);
    ASSERT_EQ(rtc_time_valid(&t), 0) << t.year;
  }
}

TEST(RecScreen, TimeLeftOfTheFreeSpaceAtTheBitRate)
{
  struct {
    uint32_t free_kb, mbps, tenths, want;
  } rows[] = {
      {1000000, 12, 0, 661},          // 8,000,000 kbit / 12,000 kbit/s - 5
      {1000000, 12, 5, 635},          // 12.5 Mbit/s
      {1000, 12, 0, 0},               // under the 5-second margin: 0, not a wrap
      {1000000, 0, 0, 0},             // no bit rate: no time left
      {0xffffffffu, 1, 0, 34359733},  // 4 TB free does not wrap the bit count
  };
  for (auto &r : rows)
    EXPECT_EQ(rec_screen_time_left(r.free_kb, r.mbps, r.tenths), r.want) << r.free_kb << " " << r.mbps;
}
