// The real-time clock for the video class's date-and-time selector: the
// class sits below the clock's driver, so start-up hands the reading over.
#include "init/startup.h"
#include "peripheral/rtc.h"
#include "usb/video/uavc.h"

namespace {

// Year, month (1..12), day, hour, minute, second.
int read_clock(uint32_t out[6])
{
  rtc_time_t t{};
  if (__rtc_get_time(&t) < 0)
    return -1;
  out[0] = uint32_t(t.year);
  out[1] = uint32_t(t.month + 1);
  out[2] = uint32_t(t.day);
  out[3] = uint32_t(t.hour);
  out[4] = uint32_t(t.min);
  out[5] = uint32_t(t.sec);
  return 0;
}

}  // namespace

void usb_uavc_install_clock(void) { uavc_set_clock_reader(read_clock); }
