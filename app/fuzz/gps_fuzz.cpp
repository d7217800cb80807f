// Fuzz target: byte streams cut into lines at LF (CR dropped, lines of 255
// bytes restarted, as the receiver's collector does) into the sentence
// parser, then the fix's local time.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "app/app_gps.h"
#include "app/app_prefs.h"

static uint8_t time_zone;
uint8_t app_pref_get8(uint32_t) { return time_zone; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  gps_ctx = {};
  gps_ctx.hemi[0] = 'N';
  gps_ctx.hemi[1] = 'E';
  time_zone = size ? uint8_t(data[0] % 25 - 12) : 0;
  char line[GPS_LINE_SIZE];
  size_t len = 0;
  for (size_t i = 1; i < size; i++) {
    uint8_t c = data[i];
    if (c == 0 || c == '\r')
      continue;
    if (c == '\n') {
      line[len] = 0;
      if (len >= 7)
        gps_parse_sentence(line);
      len = 0;
      continue;
    }
    line[len++] = char(c);
    if (len >= GPS_LINE_RESTART)
      len = 0;
  }
  rtc_time_t t;
  (void)gps_local_time(&t);
  char buf[40];
  (void)gps_lat_string(buf);
  (void)gps_lon_string(buf);
  return 0;
}
