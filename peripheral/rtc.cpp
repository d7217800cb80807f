// Calendar conversions and the clock interface with its hourly cache.
#include "peripheral/rtc.h"

#include <stdio.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int64_t SECS_PER_DAY = 86400;
constexpr uint64_t CACHE_MAX_MS = 3600000;  // the cache is trusted for one hour

// Days of the year before each month, row 1 for leap years. Entry 12 is the length of the year.
constexpr uint16_t MONTH_START[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
constexpr const char *DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Rounds towards minus infinity where C++ division rounds towards zero: -1 / 4 gives -1 here, not
// 0. leaps_before needs this for years before 1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Leap days in the years before y (from year 0).
int64_t leaps_before(int64_t y)
{
  int64_t p = y - 1;
  return floor_div(p, 4) - floor_div(p, 100) + floor_div(p, 400);
}

// Days from 1 January 1970 to 1 January of y.
int64_t days_before_year(int64_t y) { return (y - 1970) * 365 + leaps_before(y) - leaps_before(1970); }

// The mutex guards the cache and its stamp, which belong together: the current time is the cached
// record plus the milliseconds since the stamp.
struct clock_state {
  ID mtx_id;
  rtc_time_t cache;
  uint64_t stamp;
  bool cache_valid;
};
clock_state clk;

uint64_t now_ms()
{
  SYSTIM t = {};
  (void)get_tim(&t);
  // The cast keeps just the 16 bits of the upper half, so that a negative utime cannot sign-extend
  // into the 48-bit count.
  return (uint64_t(uint16_t(t.utime)) << 32) | t.ltime;
}

// Reads the driver into the cache; the driver's result.
int read_driver()
{
  int r = rtc_drv_get_time(&clk.cache);
  if (r != 0) {
    printk("__rtc_get_time failed (%d)", r);
    // The driver may have left the record half written, so the next reader must go to the driver
    // again.
    clk.cache_valid = false;
    return r;
  }
  clk.stamp = now_ms();
  clk.cache_valid = true;
  return 0;
}

// Writes t through the driver and reads it back; under the mutex.
int write_and_read(const rtc_time_t *t)
{
  int r = rtc_drv_set_time(t);
  if (r != 0) {
    printk("rtc_set_time failed (%d)", r);
    return -1;
  }
  // Reading back renews the cache and its stamp; without it readers would go on counting from the
  // old time.
  return read_driver() == 0 ? 0 : -1;
}

}  // namespace

uint32_t rtc_tm_to_seconds(const rtc_time_t *t)
{
  if (!t)
    return 0;
  int64_t days = days_before_year(t->year);
  // A month outside 0..11 adds no days but must not index the table. For 1 March 2000 the sum is
  // 10957 days to the new year, 60 to March and 0 for the day: 11017.
  if (t->month >= 0 && t->month < 12)
    days += MONTH_START[leap(t->year)][t->month];
  days += t->day - 1;
  // The sum is made in 64 bits and cut to 32, so times before 1970 or past early 2106 wrap.
  return uint32_t(days * SECS_PER_DAY + int64_t(t->hour) * 3600 + int64_t(t->min) * 60 + t->sec);
}

int rtc_offtime(const uint32_t *seconds, int32_t offset, rtc_time_t *out)
{
  if (!seconds || !out)
    return 0;
  int64_t days = *seconds / SECS_PER_DAY;
  int64_t rem = int64_t(*seconds % SECS_PER_DAY) + offset;
  // The offset can push the time of day over either end of the day; whole days move into the day
  // count until rem is within 0..86399.
  while (rem < 0) {
    rem += SECS_PER_DAY;
    days--;
  }
  while (rem >= SECS_PER_DAY) {
    rem -= SECS_PER_DAY;
    days++;
  }
  out->hour = int32_t(rem / 3600);
  out->min = int32_t(rem % 3600 / 60);
  out->sec = int32_t(rem % 60);
  // Day 0, 1 January 1970, was a Thursday, hence the 4. A negative offset can make the day count
  // negative, and the remainder with it.
  int64_t wd = (days + 4) % 7;
  out->wday = int32_t(wd < 0 ? wd + 7 : wd);
  int64_t y = 1970;
  // Each pass guesses the year as if all had 365 days, then corrects the day count by the true
  // distance. Day 11017 guesses 2000 and leaves 60. Day 10956 also guesses 2000 but leaves -1, so
  // a second pass steps back to 1999 with day 364 left.
  while (days < 0 || days >= (leap(y) ? 366 : 365)) {
    int64_t guess = y + days / 365 - (days < 0 ? 1 : 0);
    days -= days_before_year(guess) - days_before_year(y);
    y = guess;
  }
  out->year = int32_t(y);
  out->yday = int32_t(days);
  const uint16_t *row = MONTH_START[leap(y)];
  // Searches down for the last month that starts on or before the day: day 60 of a leap year stops
  // at row[2] = 60, which is 1 March.
  int m = 11;
  while (m > 0 && row[m] > days)
    m--;
  out->month = m;
  out->day = int32_t(days - row[m] + 1);
  return 1;
}

rtc_time_t *rtc_gmtime_r(const uint32_t *seconds, rtc_time_t *out)
{
  if (!seconds || !out)
    return nullptr;
  (void)rtc_offtime(seconds, 0, out);
  return out;
}

rtc_time_t *rtc_gmtime(const uint32_t *seconds)
{
  // Shared by all callers: the next call overwrites the record an earlier one returned.
  static rtc_time_t record;
  return rtc_gmtime_r(seconds, &record);
}

char *rtc_asctime_r(const rtc_time_t *t, char *buf)
{
  if (!t || !buf)
    return nullptr;
  // The weekday from the date itself, so that a record made by hand (without
  // its weekday) reads right.
  int wd = t->month >= 0 && t->month < 12 ? rtc_weekday(t->year, t->month, t->day) : -1;
  // A date with fields in range takes 24 characters and the terminator; the limit of 32 cuts
  // longer text from wild values. No newline is added.
  snprintf(buf, 32, "%3s %3s %02d %02d:%02d:%02d %04d", wd >= 0 && wd < 7 ? DAY_NAMES[wd] : "???",
           t->month >= 0 && t->month < 12 ? MONTH_NAMES[t->month] : "???", int(t->day), int(t->hour),
           int(t->min), int(t->sec), int(t->year));
  return buf;
}

const char *rtc_asctime(const rtc_time_t *t)
{
  static char text[32];
  return rtc_asctime_r(t, text);
}

char *rtc_ctime_r(const uint32_t *seconds, char *buf)
{
  rtc_time_t t;
  return rtc_gmtime_r(seconds, &t) ? rtc_asctime_r(&t, buf) : nullptr;
}

const char *rtc_ctime(const uint32_t *seconds)
{
  static char text[32];
  return rtc_ctime_r(seconds, text);
}

int rtc_time_valid(const rtc_time_t *t)
{
  static constexpr int8_t MDAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (!t || t->year < 2000 || t->year > 2099 || t->month < 0 || t->month > 11 || t->hour < 0 ||
      t->hour >= 24 || t->min < 0 || t->min >= 60 || t->sec < 0 || t->sec >= 60)
    return -1;
  int n = MDAYS[t->month] + (t->month == 1 && leap(t->year) ? 1 : 0);
  return t->day >= 1 && t->day <= n ? 0 : -1;
}

int rtc_weekday(int32_t year, int32_t month, int32_t day)
{
  if (month < 0 || month > 11)
    return -1;
  // The -4 joins two shifts: day - 1 makes the day zero-based, and + 4 sets Thursday for day 0;
  // their sum, + 3, equals -4 modulo 7. 1 January 1970 gives -3, which becomes 4.
  int64_t d = (days_before_year(year) + MONTH_START[leap(year)][month] + day - 4) % 7;
  return int(d < 0 ? d + 7 : d);
}

uint8_t rtc_bin2bcd(uint32_t value)
{
  // Keeps the tens within one digit: 59 gives 0x59, 123 gives 0x23.
  value %= 100;
  return uint8_t(((value / 10) << 4) | (value % 10));
}

int rtc_init(void)
{
  // Clearing the state first makes the cache invalid, so the resync below takes its time from the
  // driver. Driver and resync failures do not fail start-up.
  clk = clock_state{};
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID m = acre_mtx(&cm);
  clk.mtx_id = m > 0 ? m : 0;
  (void)rtc_drv_init();
  (void)rtc_resync();
  return 0;
}

int rtc_set_time(const rtc_time_t *t)
{
  if (!t)
    return -1;
  mtx_guard g(clk.mtx_id);
  return write_and_read(t);
}

// Answers from the cache while it is at most an hour old and the day has not changed, else from
// the driver. After -1 the record may already hold stale values and must not be used.
int __rtc_get_time(rtc_time_t *t)
{
  if (!t)
    return -1;
  mtx_guard g(clk.mtx_id);
  *t = clk.cache;
  uint64_t elapsed = now_ms() - clk.stamp;
  if (clk.cache_valid && elapsed <= CACHE_MAX_MS) {
    // A cached 10:59:50 that is 25 seconds old becomes 75 seconds, then 60 minutes, then 11:00:15.
    // With at most 3600 seconds to add, one carry out of the seconds is enough.
    uint32_t secs = uint32_t(elapsed / 1000);
    t->sec += int32_t(secs % 60);
    t->min += int32_t(secs / 60);
    if (t->sec >= 60) {
      t->sec -= 60;
      t->min++;
    }
    while (t->min >= 60) {
      t->min -= 60;
      t->hour++;
    }
    if (t->hour < 24) {
      t->wday = rtc_weekday(t->year, t->month, t->day);
      return 0;
    }
    // Midnight passed: the day, month and year come from the counter.
  }
  if (read_driver() != 0)
    return -1;
  *t = clk.cache;
  return 0;
}

int rtc_resync(void)
{
  rtc_time_t now;
  // This call takes and releases the mutex itself, so the guard below must come after it, not
  // around it.
  if (__rtc_get_time(&now) != 0)
    return -1;
  mtx_guard g(clk.mtx_id);
  return write_and_read(&now);
}

int rtc_set_alarm(const rtc_time_t *t)
{
  if (!t)
    return -1;
  // Keeps the driver's unlock and load sequence from mixing with that of another task setting the
  // time or an alarm.
  mtx_guard g(clk.mtx_id);
  int r = rtc_drv_set_alarm(t);
  if (r != 0) {
    printk("rtc_set_alarm failed (%d)", r);
    return -1;
  }
  return 0;
}

int rtc_get_alarm(rtc_time_t *t)
{
  if (!t)
    return -1;
  mtx_guard g(clk.mtx_id);
  int r = rtc_drv_get_alarm(t);
  if (r != 0) {
    printk("__rtc_get_time failed (%d)", r);
    return -1;
  }
  return 0;
}

int rtc_get_pwc_flag(void) { return rtc_drv_pwc_flag(); }
