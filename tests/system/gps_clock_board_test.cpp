// The GPS receiver on the whole firmware: the receiver task on UART 0 at
// 9600 baud, the board monitor's "gps FILE.nmea" feeding a log with a fix;
// the clock is set from the fix once, shifted by the time zone, and a later
// change of the clock is left alone.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "app/app_gps.h"
#include "app/app_prefs.h"
#include "mw/vxp/vxp_file.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

std::string with_checksum(const std::string &body)
{
  unsigned sum = 0;
  for (char c : body)
    sum ^= uint8_t(c);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X", sum);
  return "$" + body + tail;
}

TEST(GpsClockBoard, TheFirstFixSetsTheClockOnceInTheTimeZone)
{
  const struct {
    int8_t zone;
    const char *time, *date;
    int year, month, day, hour;
  } rows[] = {
      {8, "200000", "311211", 2012, 0, 1, 4},     // into the new year
      {-3, "010000", "010312", 2012, 1, 29, 22},  // back to 29 February
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(int(r.zone));
    std::string nmea = imgdisk::tmp_name("fix.nmea");
    FILE *f = fopen(nmea.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string body = std::string("GPRMC,") + r.time + ",A,4807.038,N,01131.000,E,000.0,000.0," + r.date +
                       ",,";
    fprintf(
        f, "%s\r\n%s\r\n", with_checksum(body).c_str(),
        with_checksum("GPGGA," + std::string(r.time) + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")
            .c_str());
    fclose(f);
    board b("256M");
    rtc_time_t set = {}, later = {};
    std::string log = b.boot([&] {
      ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
      app_pref_set8(PREF_TIME_ZONE, uint8_t(r.zone));
      // The receiver, as start-up would start it were UART 0 not the console.
      ASSERT_EQ(gps_start(), 0);
      gps_apply_pref();
      ASSERT_EQ(monitor_command(("gps " + nmea + " loop").c_str(), [](void *, const char *) {}, nullptr), 0);
      ASSERT_TRUE(sdsys::wait_until([] { return gps_clock_request == 0; }, 10000)) << "the clock was set";
      ASSERT_EQ(VXP_get_time(&set), 0);
      // A clock changed afterwards stays: the fix sets it only once.
      rtc_time_t other = {};
      other.year = 2020, other.month = 6, other.day = 15, other.hour = 10;
      ASSERT_EQ(VXP_set_time(&other), 0);
      (void)dly_tsk(5000);
      ASSERT_EQ(VXP_get_time(&later), 0);
      (void)monitor_command(
          "gps stop", [](void *, const char *) {}, nullptr);
    });
    unlink(nmea.c_str());
    ASSERT_EQ(log, "");
    EXPECT_EQ(set.year, r.year);
    EXPECT_EQ(set.month, r.month);
    EXPECT_EQ(set.day, r.day);
    EXPECT_EQ(set.hour, r.hour);
    EXPECT_LE(set.min, 1);
    EXPECT_EQ(later.year, 2020);
    EXPECT_EQ(later.month, 6);
    EXPECT_EQ(later.day, 15);
  }
}

}  // namespace
