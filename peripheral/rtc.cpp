// Real-time clock: the calendar time as last set. The clock hardware and its
// power-controller flag come with the peripheral module; until then the time
// is valid only once it was set, and the alarm is kept beside it.
#include "peripheral/rtc.h"

#include <stdio.h>

#include "comsvc/print/printk.h"

namespace {

rtc_time_t now;
int valid;
rtc_time_t alarm;
int alarm_armed;

// Orders two times: negative, 0 or positive.
long compare(const rtc_time_t &a, const rtc_time_t &b)
{
  const int32_t ka[] = {a.year, a.month, a.day, a.hour, a.min, a.sec};
  const int32_t kb[] = {b.year, b.month, b.day, b.hour, b.min, b.sec};
  for (int i = 0; i < 6; i++)
    if (ka[i] != kb[i])
      return long(ka[i]) - long(kb[i]);
  return 0;
}

// Day of the week (0 Sunday) of a Gregorian date, month from 0.
int weekday(int32_t year, int32_t month, int32_t day)
{
  static constexpr int shift[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 0 || month > 11)
    return -1;
  int32_t y = month < 2 ? year - 1 : year;
  int32_t w = (y + y / 4 - y / 100 + y / 400 + shift[month] + day) % 7;
  return int(w < 0 ? w + 7 : w);
}

}  // namespace

int rtc_get_pwc_flag(void) { return valid; }

int __rtc_get_time(rtc_time_t *t)
{
  if (t == nullptr)
    return -1;
  *t = now;
  return 0;
}

int rtc_set_time(const rtc_time_t *t)
{
  if (t == nullptr)
    return -1;
  now = *t;
  valid = 1;
  alarm_armed = 0;
  return 0;
}

int rtc_resync(void)
{
  rtc_time_t t;
  if (__rtc_get_time(&t) != 0)
    return -1;
  return rtc_set_time(&t);
}

int rtc_set_alarm(const rtc_time_t *t)
{
  if (t == nullptr)
    return -1;
  if (compare(*t, now) < 0) {
    printk("SET ALARM TIME FAILED!!");
    return -1;
  }
  alarm = *t;
  alarm_armed = 1;
  return 0;
}

int rtc_get_alarm(rtc_time_t *t)
{
  if (t == nullptr)
    return -1;
  if (!alarm_armed || compare(now, alarm) > 0) {
    printk("NOT SET ALARM TIME!!");
    return -1;
  }
  *t = alarm;
  return 0;
}

const char *rtc_asctime(const rtc_time_t *t)
{
  static constexpr const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static char text[32];
  if (t == nullptr)
    return nullptr;
  int wd = weekday(t->year, t->month, t->day);
  snprintf(text, sizeof text, "%3s %3s %02d %02d:%02d:%02d %04d", wd < 0 ? "???" : days[wd],
           t->month >= 0 && t->month < 12 ? months[t->month] : "???", int(t->day), int(t->hour), int(t->min),
           int(t->sec), int(t->year));
  return text;
}

uint32_t rtc_tm_to_seconds(const rtc_time_t *t)
{
  // Days from the civil date (proleptic Gregorian), counted from 1970.
  int32_t y = t->year, m = t->month + 1;
  y -= m <= 2;
  int32_t era = (y >= 0 ? y : y - 399) / 400;
  int32_t yoe = y - era * 400;
  int32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t->day - 1;
  int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = int64_t(era) * 146097 + doe - 719468;
  return uint32_t(days * 86400 + t->hour * 3600 + t->min * 60 + t->sec);
}
