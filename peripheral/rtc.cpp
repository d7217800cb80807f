// Real-time clock: the calendar time as last set. The clock hardware and its
// power-controller flag come with the peripheral module; until then the time
// is valid only once it was set.
#include "peripheral/rtc.h"

namespace {

rtc_time_t now;
int valid;

}  // namespace

int rtc_get_pwc_flag(void)
{
  return valid;
}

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
  return 0;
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
