// The recording stamps' texts: the date formats and the buffer they need,
// the GPS position or its placeholder, the speed in the chosen unit up to
// its limit, and the bits of the texts an update changed.
#include <gtest/gtest.h>

#include <string>

#include "ui/screens/stamp.h"

namespace {

// Reads up to the zero terminator and keeps the low byte of each unit, which is enough for the
// ASCII the stamps use.
std::string narrow(const uint16_t *w)
{
  std::string s;
  for (; *w; w++)
    s += char(*w);
  return s;
}

// The month counts from 0, so 2 is March; fields not set here stay zero.
rtc_time_t at(int year, int month0, int day, int hour, int min, int sec)
{
  rtc_time_t t{};
  t.year = year, t.month = month0, t.day = day, t.hour = hour, t.min = min, t.sec = sec;
  return t;
}

}  // namespace

// An unknown format, 7 here, gives the same year-first text as format 0.
TEST(Stamp, DateFormatsAndTheirBuffer)
{
  const rtc_time_t t = at(2026, 2, 31, 9, 5, 7);  // 31 March
  struct {
    int format;
    const char *text;
  } cases[] = {
      {2, "03/31/2026 09:05:07"},
      {1, "31/03/2026 09:05:07"},
      {0, "2026/03/31 09:05:07"},
      {7, "2026/03/31 09:05:07"},
  };
  for (auto &c : cases) {
    uint16_t out[40];
    ASSERT_EQ(app_datetime_text(&t, out, 40, c.format), 0);
    EXPECT_EQ(narrow(out), c.text) << c.format;
  }
  // The text is 19 characters and a terminator, yet a size of 39 is refused: callers must pass at
  // least 40, whatever the text's length.
  uint16_t small[40];
  small[0] = 'x';
  EXPECT_EQ(app_datetime_text(&t, small, 39, 0), -1);
  EXPECT_EQ(small[0], 'x') << "nothing written";
}

// The limit is compared in km/h before conversion: 200 km/h is about 124 mph, under 150, and still
// shows 0. Without a fix the speed is 0 too, while one overlong coordinate replaces both with the
// placeholder but leaves the speed.
TEST(Stamp, PositionAndSpeedTextsAndWhatChanged)
{
  struct {
    const char *what;
    uint8_t gps_on, fix;
    const char *lat, *lon;
    int32_t speed;
    uint8_t unit;
    uint16_t limit;
    const char *gps, *speed_text;
  } cases[] = {
      {"km/h", 1, 1, "2232.1234N", "11403.5678E", 100, 1, 999, "2232.1234N 11403.5678E", "100KmH"},
      {"mph", 1, 1, "2232.1234N", "11403.5678E", 100, 2, 999, "2232.1234N 11403.5678E", " 62MPH"},
      {"over the limit", 1, 1, "2232.1234N", "11403.5678E", 200, 1, 150, "2232.1234N 11403.5678E", "  0KmH"},
      {"over the limit in mph", 0, 1, nullptr, nullptr, 200, 2, 150, "", "  0MPH"},
      {"no fix", 1, 0, nullptr, nullptr, 50, 1, 999, "----.------ ----.------", "  0KmH"},
      {"no fix in mph", 0, 0, nullptr, nullptr, 50, 2, 999, "", "  0MPH"},
      {"a coordinate too long", 1, 1, "2232.12345678N", "11403.5678E", 5, 1, 999, "----.------ ----.------",
       "  5KmH"},
      {"no speed unit", 1, 1, "1.5N", "2.5E", 80, 0, 999, "1.5N 2.5E", ""},
  };
  for (auto &c : cases) {
    stamp_in_t in{};
    in.time = at(2026, 0, 1, 0, 0, 0);
    in.gps_on = c.gps_on, in.fix = c.fix, in.lat = c.lat, in.lon = c.lon;
    in.speed_kmh = c.speed, in.speed_unit = c.unit, in.speed_limit = c.limit;
    // The struct is both the last texts and the output. Zeroed, it holds empty texts, so the first
    // update reports each text that is not empty.
    stamp_texts_t cur{};
    int first = app_stamp_texts(&in, &cur);
    EXPECT_EQ(std::string(cur.gps), c.gps) << c.what;
    EXPECT_EQ(std::string(cur.speed), c.speed_text) << c.what;
    EXPECT_EQ(first & STAMP_DATE, STAMP_DATE) << c.what;
    // The placeholder counts as a change as well, so the bit follows gps_on and not the fix.
    EXPECT_EQ(!!(first & STAMP_GPS), c.gps_on == 1) << c.what;
    EXPECT_EQ(!!(first & STAMP_SPEED), *c.speed_text != 0) << c.what;
    // Same input again: this passes only if the first call stored its texts in cur.
    EXPECT_EQ(app_stamp_texts(&in, &cur), 0) << c.what << ": nothing changed";
    // One second changes the date text alone, so the other bits must stay clear.
    in.time.sec = 1;
    EXPECT_EQ(app_stamp_texts(&in, &cur), STAMP_DATE) << c.what;
  }
}
