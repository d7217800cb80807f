// The NMEA sentence reader: the decoders' fields and masks on the Part's
// sentences, damaged checksums, dates across New Year, the reporting cycle,
// and the reader's fields against gpsd's reports of the same log (gpsfake
// feeding gpsd, its JSON in pipe mode), with sentences made by pynmea2.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "peripheral/nmea.h"

namespace {

// The record starts zeroed and lives as long as the Reader. Date, fix and cycle state carry over
// from one sentence to the next, so the order of the read() calls matters within a test, and a new
// Reader forgets everything.
struct Reader {
  gps_record_t rec{};
  uint32_t read(const char *s) { return nmea_read_sentence(s, &rec); }
};

// With the checksum the sentence's text has.
std::string with_sum(const std::string &body)
{
  // The XOR of the characters after the "$", so body must start with "$" and must not have a "*"
  // part yet. For "$AB" it is 0x41 ^ 0x42 = 0x03 and the tail is "*03". The two digits are needed,
  // as a single one is refused as a damaged sum.
  uint8_t sum = 0;
  for (char c : body.substr(1))
    sum ^= uint8_t(c);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X", sum);
  return body + tail;
}

// Midnight between a ZDA and a GGA goes into the next day, month and year
// (calendar.timegm((2027, 1, 1, 0, 0, 1)) = 1798761601); a day that is no
// day of its month is left as it is (it once overflowed).
TEST(Nmea, MidnightTakesTheDateIntoTheNextMonthAndYear)
{
  // The expected month counts from 0 and the year from 1900, so 1 January 2027 is 1, 0, 127. The
  // second case ends February in a leap year, where the day after the 28th is the 29th.
  const struct {
    const char *zda, *gga;
    double fix_time;
    int mday, mon, year;
  } cases[] = {
      {"$GPZDA,235959,31,12,2026,00,00", "$GPGGA,000001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
       1798761601.0, 1, 0, 127},
      {"$GPZDA,235959,28,02,2028,00,00", "$GPGGA,000001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
       1835395201.0, 29, 1, 128},  // calendar.timegm((2028, 2, 29, 0, 0, 1))
  };
  for (const auto &c : cases) {
    // A new Reader for each case, so the clock and date of one cannot count as a midnight in the
    // other.
    Reader r;
    ASSERT_EQ(r.read(with_sum(c.zda).c_str()) & NMEA_TIME, NMEA_TIME) << c.zda;
    // GGA carries a time of day but no date. Its time can be complete only because the ZDA before
    // it left a date, and the step from 23:59:59 back to 00:00:01 is what moves that date on.
    ASSERT_EQ(r.read(with_sum(c.gga).c_str()) & NMEA_TIME, NMEA_TIME) << c.gga;
    EXPECT_DOUBLE_EQ(r.rec.data.fix.fix_time, c.fix_time) << c.zda;
    EXPECT_EQ(r.rec.nmea_date.mday, c.mday) << c.zda;
    EXPECT_EQ(r.rec.nmea_date.mon, c.mon) << c.zda;
    EXPECT_EQ(r.rec.nmea_date.year, c.year) << c.zda;
  }
  // A day outside the calendar is refused, and midnight leaves a record
  // without a day as it is.
  Reader r;
  EXPECT_EQ(r.read(with_sum("$GPZDA,235959,2147483647,12,2026,00,00").c_str()), NMEA_ERROR);
  (void)r.read(with_sum("$GPGGA,000001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,").c_str());
  // The refused ZDA stored no day, so there is none for midnight to advance: it must stay 0 and
  // not become 1.
  EXPECT_EQ(r.rec.nmea_date.mday, 0);
}

TEST(Nmea, RmcOnAClearedRecordGivesDatePositionSpeedTrackStatusAndMode)
{
  Reader r;
  uint32_t m = r.read("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A");
  // NMEA_CLEAR is masked out because the first timed sentence also opens a reporting cycle, which
  // has its own test below.
  EXPECT_EQ(m & ~NMEA_CLEAR, NMEA_TIME | NMEA_LATLON | NMEA_SPEED | NMEA_TRACK | NMEA_STATUS | NMEA_MODE)
      << nmea_mask_dump(m);
  EXPECT_EQ(r.rec.nmea_date.year, 194);  // 2094
  EXPECT_EQ(r.rec.nmea_date.mon, 2);
  EXPECT_EQ(r.rec.nmea_date.mday, 23);
  // The field is degrees and minutes run together: 4807.038 is 48 + 7.038 / 60 = 48.1173, and
  // 01131.000 is 11 + 31 / 60 = 11.5167.
  EXPECT_NEAR(r.rec.data.fix.latitude, 48.1173, 1e-4);
  EXPECT_NEAR(r.rec.data.fix.longitude, 11.5167, 1e-4);
  // Knots become metres per second: 22.4 * 0.514444 = 11.5236.
  EXPECT_NEAR(r.rec.data.fix.speed, 11.5236, 1e-4);
  EXPECT_DOUBLE_EQ(r.rec.data.fix.track, 84.4);
  EXPECT_EQ(r.rec.data.fix_status, 1);
  EXPECT_EQ(r.rec.data.fix.fix_mode, 2);
  EXPECT_STREQ(r.rec.data.last_type_name, "RMC");
  // "V" after a fix: no fix.
  m = r.read(with_sum("$GPRMC,123520,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W").c_str());
  // Compared whole, without masking: although the sentence has a time, a position and a speed,
  // none of them may be reported with status "V".
  EXPECT_EQ(m, NMEA_ONLINE | NMEA_STATUS | NMEA_MODE) << nmea_mask_dump(m);
  EXPECT_EQ(r.rec.data.fix_status, 0);
  EXPECT_EQ(r.rec.data.fix.fix_mode, 1);
}

TEST(Nmea, ADamagedChecksumGivesErrorAndChangesNothing)
{
  Reader r;
  r.read("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A");
  // The fix data and the date are compared with this copy separately, so the rest of the record is
  // left out of the check. Comparing bytes also works for a double that holds NaN, which == would
  // call different.
  gps_record_t before = r.rec;
  const char *damaged[] = {
      "$GPRMC,123519,A,4907.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",  // a digit changed
      "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B",  // the sum changed
      "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6",   // half a sum
      "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*ZZ",
  };
  for (const char *s : damaged) {
    EXPECT_EQ(r.read(s), NMEA_ERROR) << s;
    EXPECT_EQ(memcmp(&before.data, &r.rec.data, sizeof before.data), 0) << s;
    EXPECT_EQ(memcmp(&before.nmea_date, &r.rec.nmea_date, sizeof before.nmea_date), 0) << s;
  }
}

TEST(Nmea, EveryDateSetsTheYearAlsoAfterNewYear)
{
  Reader r;
  r.read(with_sum("$GPRMC,235959,A,4807.038,N,01131.000,E,0,0,311226,,").c_str());
  EXPECT_EQ(r.rec.nmea_date.year + 1900, 2026);
  // The hour falls from 23 to 0 here, but the sentence brings its own date. The day must be 1 and
  // not 2: midnight may not be added to a date that is already the new one.
  r.read(with_sum("$GPRMC,000000,A,4807.038,N,01131.000,E,0,0,010127,,").c_str());
  EXPECT_EQ(r.rec.nmea_date.year + 1900, 2027);
  EXPECT_EQ(r.rec.nmea_date.mon, 0);
  EXPECT_EQ(r.rec.nmea_date.mday, 1);
  EXPECT_DOUBLE_EQ(r.rec.data.fix.fix_time, 1798761600.0);  // calendar.timegm((2027, 1, 1, 0, 0, 0))
}

TEST(Nmea, AZdaDateOutsideTheCalendarIsRefusedAndChangesNothing)
{
  Reader r;
  EXPECT_EQ(r.read(with_sum("$GPZDA,201530.00,04,07,2002,00,00").c_str()), NMEA_TIME);
  EXPECT_EQ(r.rec.nmea_date.year + 1900, 2002);
  EXPECT_EQ(r.rec.nmea_date.mon, 6);
  EXPECT_EQ(r.rec.nmea_date.mday, 4);
  nmea_date_t before = r.rec.nmea_date;
  // In turn: day 0, day 32, a day too large for an int, month 13, month 0 and year 0. All have
  // hour 10, earlier than the accepted 20, so a reader that stored the time before checking the
  // date would see the clock go back.
  const char *bad[] = {"$GPZDA,101530.00,00,07,2002,00,00",
                       "$GPZDA,101530.00,32,07,2002,00,00",
                       "$GPZDA,101530.00,3083333333333,07,2002,00,00",
                       "$GPZDA,101530.00,04,13,2002,00,00",
                       "$GPZDA,101530.00,04,00,2002,00,00",
                       "$GPZDA,101530.00,04,07,0,00,00"};
  for (const char *s : bad) {
    EXPECT_EQ(r.read(with_sum(s).c_str()), NMEA_ERROR) << s;
    EXPECT_EQ(memcmp(&before, &r.rec.nmea_date, sizeof before), 0) << s;
  }
  // The hour did not move back, so no midnight was counted either.
  EXPECT_EQ(r.read(with_sum("$GPZDA,201531.00,04,07,2002,00,00").c_str()), NMEA_TIME);
  EXPECT_EQ(r.rec.nmea_date.mday, 4);
}

TEST(Nmea, GgaBeforeADateHasNoTimeAndAnEmptyAltitudeDropsToTwoDimensions)
{
  Reader r;
  uint32_t m = r.read(with_sum("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,").c_str());
  // Without an earlier date the time of day cannot become a full time, so the time bit stays off
  // while position, status and mode are still taken.
  EXPECT_EQ(m & NMEA_TIME, 0u);
  EXPECT_NE(m & NMEA_LATLON, 0u);
  EXPECT_EQ(r.rec.data.fix_status, 1);
  EXPECT_EQ(r.rec.data.fix.fix_mode, 3);
  EXPECT_DOUBLE_EQ(r.rec.data.fix.altitude, 545.4);
  EXPECT_DOUBLE_EQ(r.rec.data.geoid_sep, 46.9);
  m = r.read(with_sum("$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,,M,46.9,M,,").c_str());
  // The missing altitude alone takes the mode from 3 to 2. The position is still good, and the
  // mask has to report the change of mode.
  EXPECT_EQ(r.rec.data.fix.fix_mode, 2);
  EXPECT_NE(m & NMEA_MODE, 0u);
}

TEST(Nmea, ThreeGsvPartsGiveTenSatellites)
{
  Reader r;
  // Each satellite takes four fields: number, elevation, azimuth and signal. The parts hold 4, 4
  // and 2 of them, which matches the total of 10 in the third field.
  const char *parts[] = {"$GPGSV,3,1,10,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45",
                         "$GPGSV,3,2,10,15,30,100,40,17,10,050,33,19,60,200,44,22,05,010,30",
                         "$GPGSV,3,3,10,24,45,270,42,25,15,135,38"};
  // NMEA_ERROR for the first two parts means only that the set is incomplete. Their satellites are
  // kept, and the last part reports all of them.
  uint32_t want[] = {NMEA_ERROR, NMEA_ERROR, NMEA_SATELLITE};
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(r.read(with_sum(parts[i]).c_str()), want[i]) << i;
  EXPECT_EQ(r.rec.data.sats_in_view, 10);
  // Index 9 is the second satellite of the third part, so the parts were appended one after the
  // other.
  EXPECT_EQ(r.rec.data.sat_prn[9], 25);
  EXPECT_DOUBLE_EQ(r.rec.data.sat_snr[0], 46);
  EXPECT_EQ(r.read(with_sum("$GPGSV,1,1,01,01,40,083").c_str()), NMEA_ERROR);  // fields not in fours
}

TEST(Nmea, TwoRmcOneSecondApartEndTheCycleAndAGgaOfTheSameTimeDoesNot)
{
  Reader r;
  uint32_t a = r.read(with_sum("$GPRMC,120000,A,4807.038,N,01131.000,E,0,0,191226,,").c_str());
  uint32_t b = r.read(with_sum("$GPRMC,120001,A,4807.038,N,01131.000,E,0,0,191226,,").c_str());
  uint32_t c = r.read(with_sum("$GPGGA,120001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,").c_str());
  // The first sentence opens a cycle but cannot end one. The second has a new time, so it opens
  // the next cycle, and by now RMC is known as the type that ends one, hence the report. The GGA
  // repeats 12:00:01, belongs to the same cycle and sets neither bit.
  EXPECT_NE(a & NMEA_CLEAR, 0u);
  EXPECT_EQ(a & NMEA_REPORT, 0u);
  EXPECT_NE(b & NMEA_CLEAR, 0u);
  EXPECT_NE(b & NMEA_REPORT, 0u);
  EXPECT_EQ(c & (NMEA_CLEAR | NMEA_REPORT), 0u);
  EXPECT_EQ(r.rec.cycle_end_types, 1u << 4);  // RMC
  EXPECT_EQ(r.rec.cycle_end_known, 1);
}

TEST(Nmea, ASentenceOf92CharactersIsRefused)
{
  Reader r;
  std::string s = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
  // Padded with zeros to exactly 92 characters and given no checksum. The result is NMEA_ONLINE
  // rather than NMEA_ERROR, and the untouched mode shows that no field was decoded.
  s += std::string(92 - s.size(), '0');
  ASSERT_EQ(s.size(), 92u);
  EXPECT_EQ(r.read(s.c_str()), NMEA_ONLINE);
  EXPECT_EQ(r.rec.data.fix.fix_mode, 0);
  EXPECT_STREQ(nmea_mask_dump(NMEA_TIME | NMEA_LATLON | NMEA_REPORT), "{TIME|LATLON|REPORT}");
  EXPECT_STREQ(nmea_mask_dump(0), "{}");
}

// ---- Against gpsd ---------------------------------------------------------------------

std::string run(const std::string &cmd)
{
  // Gives what the command prints, and the callers judge success by that text, not by the exit
  // status. Error messages are included only where the command itself has 2>&1. A pipe that cannot
  // be opened gives an empty string.
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

// The number after "key": in a JSON line (NAN when it is not there).
double json_num(const std::string &line, const std::string &key, size_t from = 0)
{
  // from lets a caller start inside an array, such as at one satellite of a SKY report, and get
  // the first match after it.
  size_t at = line.find("\"" + key + "\":", from);
  // The 3 stands for the two quotes and the colon around the key, and atof stops at the comma or
  // bracket behind the number. The NAN for a missing key fails EXPECT_NEAR, as no comparison with
  // it holds.
  return at == std::string::npos ? NAN : atof(line.c_str() + at + key.size() + 3);
}

std::string json_str(const std::string &line, const std::string &key)
{
  size_t at = line.find("\"" + key + "\":\"");
  if (at == std::string::npos)
    return "";
  // One more than in json_num, for the quote that opens the value. The value ends at the next
  // quote, so this suits strings without escaped quotes.
  at += key.size() + 4;
  return line.substr(at, line.find('"', at) - at);
}

// A log of three reporting cycles made by pynmea2 (so that every checksum is
// right), south and east of the equator, the receiver climbing; a last RMC
// with a damaged checksum that both readers must ignore.
const char *LOG_SCRIPT = R"(
import pynmea2, sys
L = ["# Name: three cycles"]
sats = [("01","40","083","46"), ("02","17","308","41"), ("12","07","344","39"), ("14","22","228","45"), ("15","30","100","40")]
for i in range(3):
    t = "0600%02d" % i
    lat = "3351.%03d" % (100 + 37 * i)
    L.append(str(pynmea2.RMC("GP", "RMC", (t, "A", lat, "S", "15112.500", "E", "%d.5" % (10 + i), "27%d.0" % i, "150327", "", ""))))
    L.append(str(pynmea2.GGA("GP", "GGA", (t, lat, "S", "15112.500", "E", "1", "05", "1.1", "%d.5" % (30 + i), "M", "22.0", "M", "", ""))))
    L.append(str(pynmea2.GSA("GP", "GSA", ("A", "3", "01", "02", "12", "14", "15", "", "", "", "", "", "", "", "2.1", "1.1", "1.8"))))
    L.append(str(pynmea2.GSV("GP", "GSV", ("2", "1", "05") + sats[0] + sats[1] + sats[2] + sats[3])))
    L.append(str(pynmea2.GSV("GP", "GSV", ("2", "2", "05") + sats[4])))
bad = str(pynmea2.RMC("GP", "RMC", ("060003", "A", "3400.000", "S", "15112.500", "E", "1.0", "1.0", "150327", "", "")))
L.append(bad[:-1] + ("0" if bad[-1] != "0" else "1"))
open(sys.argv[1], "w").write("\r\n".join(L) + "\r\n")
)";

TEST(NmeaAgainstGpsd, TimePositionAltitudeSpeedTrackModeDopsAndSatellitesAgree)
{
  // The import prints nothing when it works, so any output at all counts as a missing module.
  if (access("/usr/bin/gpsfake", X_OK) != 0 || run("/usr/bin/python3 -c 'import pynmea2' 2>&1") != "")
    GTEST_SKIP() << "gpsfake or python3-nmea2 missing";
  // The process number keeps the files of test runs going on at the same time apart.
  std::string dir = "/tmp/fwnmea_" + std::to_string(getpid());
  std::string script = dir + ".py", log = dir + ".log";
  FILE *f = fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(LOG_SCRIPT, f);
  fclose(f);
  ASSERT_EQ(run("/usr/bin/python3 " + script + " " + log + " 2>&1"), "");
  // gpsfake now and then fails to start its daemon on a loaded machine (no
  // output at all): such a run is tried again, a few times.
  std::string json;
  for (int attempt = 0; attempt < 3 && json.find("\"class\":\"TPV\"") == std::string::npos; attempt++)
    json = run("timeout 60 gpsfake -1 -q -p -c 0.02 " + log + " 2>/dev/null");
  // Later lines replace earlier ones, which leaves gpsd's last report of each class. That is the
  // one to hold against the reader's record after the whole log.
  std::string tpv, sky;
  for (size_t at = 0, end; at < json.size(); at = end + 1) {
    end = json.find('\n', at);
    if (end == std::string::npos)
      end = json.size();
    std::string line = json.substr(at, end - at);
    if (line.find("\"class\":\"TPV\"") != std::string::npos)
      tpv = line;
    if (line.find("\"class\":\"SKY\"") != std::string::npos)
      sky = line;
  }
  ASSERT_FALSE(tpv.empty()) << json;
  ASSERT_FALSE(sky.empty()) << json;

  Reader r;
  std::string text = run("cat " + log);
  int errors = 0;
  // Relies on the line break the script writes after the last sentence, so that each line has an
  // end to be found.
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] != '$')
      continue;
    // Only RMC is counted, because the first part of each GSV pair also returns NMEA_ERROR while
    // its set is incomplete.
    if (r.read(line.c_str()) == NMEA_ERROR && line.compare(3, 3, "RMC") == 0)
      errors++;
  }
  unlink(script.c_str());
  unlink(log.c_str());
  EXPECT_EQ(errors, 1);  // the damaged one

  const gps_data_t &g = r.rec.data;
  tm t{};
  ASSERT_EQ(sscanf(json_str(tpv, "time").c_str(), "%d-%d-%dT%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                   &t.tm_hour, &t.tm_min, &t.tm_sec),
            6);
  // gpsd writes the full year and months from 1, while tm counts years from 1900 and months from
  // 0. timegm then reads the result as UTC, independent of the machine's time zone.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  EXPECT_DOUBLE_EQ(g.fix.fix_time, double(timegm(&t)));
  EXPECT_NEAR(g.fix.latitude, json_num(tpv, "lat"), 1e-9);
  EXPECT_NEAR(g.fix.longitude, json_num(tpv, "lon"), 1e-9);
  EXPECT_NEAR(g.fix.altitude, json_num(tpv, "altMSL"), 1e-4);
  // gpsd prints rounded decimals, so the tolerances follow the field. The last good cycle has 12.5
  // knots, about 6.43 metres per second.
  EXPECT_NEAR(g.fix.speed, json_num(tpv, "speed"), 1e-3);
  EXPECT_NEAR(g.fix.track, json_num(tpv, "track"), 1e-4);
  EXPECT_EQ(g.fix.fix_mode, int(json_num(tpv, "mode")));
  EXPECT_NEAR(g.pdop, json_num(sky, "pdop"), 1e-6);
  EXPECT_NEAR(g.hdop, json_num(sky, "hdop"), 1e-6);
  EXPECT_NEAR(g.vdop, json_num(sky, "vdop"), 1e-6);
  EXPECT_EQ(g.sats_in_view, int(json_num(sky, "nSat")));
  EXPECT_EQ(g.sats_used, int(json_num(sky, "uSat")));
  // Walks through the satellites in gpsd's order, which must match the order of the GSV fields.
  // The other keys are looked up from the "PRN" just found, so they have to follow it within the
  // same satellite.
  size_t at = 0;
  for (int i = 0; i < g.sats_in_view; i++) {
    at = sky.find("\"PRN\":", at);
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_EQ(g.sat_prn[i], int(json_num(sky, "PRN", at))) << i;
    EXPECT_EQ(g.sat_elevation[i], int(json_num(sky, "el", at))) << i;
    EXPECT_EQ(g.sat_azimuth[i], int(json_num(sky, "az", at))) << i;
    EXPECT_DOUBLE_EQ(g.sat_snr[i], json_num(sky, "ss", at)) << i;
    // Steps off the match, or the next search would find the same satellite again.
    at++;
  }
}

}  // namespace
