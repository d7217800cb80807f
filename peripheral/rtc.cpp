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
