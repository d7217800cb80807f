// GPS receiver: the line collector hands over exactly one line, the parser
// takes checked RMC, GSV, GGA and VTG sentences into the fix, and the fix's
// date and time shifted by the time zone carry across days and years.
#include "app_fixture.h"

#include <stdio.h>
#include <string.h>

#include "app/app_gps.h"

using namespace apptest;

namespace {

std::string sentence(const std::string &body, bool lower = false)
{
  uint8_t sum = 0;
  for (char c : body)
    sum ^= uint8_t(c);
  char cks[4];
  snprintf(cks, sizeof cks, lower ? "%02x" : "%02X", sum);
  return "$" + body + "*" + cks;
}

void feed(const std::string &s)
{
  for (char c : s)
    gps_rx_char(uint8_t(c));
}

std::string take()
{
  char buf[GPS_LINE_SIZE];
  return gps_take_line(buf, sizeof buf) < 0 ? "<none>" : buf;
}

void parse(const std::string &s)
{
  std::vector<char> b(s.begin(), s.end());
  b.push_back(0);
  gps_parse_sentence(b.data());
}

TEST(GpsLines, EachLineIsHandedOverAloneWithoutItsEndOrAnEarlierLongerLine)
{
  run([] {
    gps_rx_char('x');  // not running: nothing collected
    feed("\n");
    EXPECT_EQ(take(), "<none>");
    up500_start();
    feed("$GPGSV,1,1,12,LONG,LINE,OF,SATELLITES*00\r\n");
    EXPECT_EQ(take(), "$GPGSV,1,1,12,LONG,LINE,OF,SATELLITES*00");
    EXPECT_EQ(take(), "<none>") << "taken once";
    feed("$GPVTG*11\n");  // no CR: nothing in the buffer ends it but the length
    EXPECT_EQ(take(), "$GPVTG*11") << "no bytes of the longer line before";
    feed("\r\n\n");
    EXPECT_EQ(take(), "<none>") << "empty lines are not handed over";
    // A line that reaches 255 bytes starts again.
    feed(std::string(300, 'a') + "\n");
    EXPECT_EQ(take(), std::string(300 - 255, 'a'));
    up500_stop();
  });
}

TEST(GpsParse, ChecksummedRmcSetsTheFixAndTheOtherSentencesFollowIt)
{
  run([] {
    gps_ctx = {};
    parse(sentence("GPRMC,123519,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W", true));
    EXPECT_EQ(gps_has_fix(), 0) << "lower-case checksum digits do not match";
    parse(sentence("GPRMC,123519,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W"));
    ASSERT_EQ(gps_has_fix(), 1);
    char lat[24], lon[24];
    gps_lat_string(lat);
    gps_lon_string(lon);
    EXPECT_STREQ(lat, "N48.117300");
    EXPECT_STREQ(lon, "E11.516666");
    EXPECT_STREQ(gps_ctx.date, "230394");
    parse(sentence("GPGSV,2,1,08,01,40,083,46"));
    EXPECT_EQ(gps_ctx.sats_in_view, 8u);
    parse(sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M"));
    EXPECT_STREQ(gps_ctx.altitude, "545.4");
    // The km/h speed with every course field sent, the magnetic course or
    // both courses empty (empty fields shift the ones after them), and with
    // the mode field of newer receivers.
    parse(sentence("GPVTG,054.7,T,034.4,M,005.5,N,014.2,K"));
    EXPECT_EQ(gps_speed(), 14);
    parse(sentence("GPVTG,054.7,T,,M,005.5,N,012.2,K"));
    EXPECT_EQ(gps_speed(), 12);
    parse(sentence("GPVTG,,T,,M,005.5,N,010.2,K"));
    EXPECT_EQ(gps_speed(), 10);
    parse(sentence("GPVTG,054.7,T,034.4,M,005.5,N,016.9,K,A"));
    EXPECT_EQ(gps_speed(), 16);
    // Status V clears the fix; what follows it is ignored.
    parse(sentence("GPRMC,123520,V,4807.0380,N,01131.0000,E,022.4,084.4,230394"));
    EXPECT_EQ(gps_has_fix(), 0);
    parse(sentence("GPGSV,2,1,03,01,40,083,46"));
    EXPECT_EQ(gps_ctx.sats_in_view, 8u);
  });
}

TEST(GpsParse, ZeroDegreesOrMinutesAreTakenAsReadAndOnlyAMalformedFieldKeepsThePosition)
{
  run([] {
    gps_ctx = {};
    parse(sentence("GPRMC,1,A,4807.0380,N,01131.0000,E,0,0,230394"));
    parse(sentence("GPRMC,2,A,4800.0000,S,00000.0000,W,0,0,230394"));
    char lat[24], lon[24];
    gps_lat_string(lat);
    gps_lon_string(lon);
    EXPECT_STREQ(lat, "S48.000000");
    EXPECT_STREQ(lon, "W0.000000");
    EXPECT_EQ(gps_has_fix(), 1);
    parse(sentence("GPRMC,3,A,12,N,01131.0000,E,0,0,230394"));  // no minutes point
    gps_lat_string(lat);
    EXPECT_STREQ(lat, "N48.000000") << "the old latitude is kept";
  });
}

TEST(GpsClock, TheTimeZoneCarriesAcrossDaysMonthsAndYears)
{
  run([] {
    struct {
      int8_t tz;
      const char *time, *date;
      int year, month, day, hour;
    } cases[] = {
        {8, "200000", "311211", 2012, 0, 1, 4},     // into the new year
        {-3, "010000", "010312", 2012, 1, 29, 22},  // back to 29 February of a leap year
        {-3, "010000", "010313", 2013, 1, 28, 22},
        {0, "235959", "150611", 2011, 5, 15, 23},
    };
    for (auto c : cases) {
      app_pref_set8(PREF_TIME_ZONE, uint8_t(c.tz));
      strcpy(gps_ctx.time, c.time);
      strcpy(gps_ctx.date, c.date);
      rtc_time_t t;
      ASSERT_EQ(gps_local_time(&t), 0);
      EXPECT_EQ(t.year, c.year) << c.date << " " << c.time;
      EXPECT_EQ(t.month, c.month) << c.date << " " << c.time;
      EXPECT_EQ(t.day, c.day) << c.date << " " << c.time;
      EXPECT_EQ(t.hour, c.hour) << c.date << " " << c.time;
    }
    gps_ctx.date[0] = 0;
    rtc_time_t t;
    EXPECT_EQ(gps_local_time(&t), -1);
  });
}

}  // namespace
