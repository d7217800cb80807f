// The board's GPS receiver: the monitor's "gps FILE" sends a log's
// reporting cycles into UART 0 at 9600 baud, one RMC-to-RMC cycle a virtual
// second, the driver's receive callback gets them, "loop" starts the file
// again, "gps stop" ends it; the log's comment lines are not sent.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comsvc/uart/uart.h"
#include "peripheral/hmi_fixture.h"
#include "sim/board/gps_feed.h"
#include "sim/board/monitor.h"

namespace {

// Builds an NMEA sentence: the checksum is the exclusive or of the characters between "$" and "*",
// written as two hex digits. For the body "AB" it is 0x41 ^ 0x42 = 0x03, which gives "$AB*03".
std::string with_checksum(const std::string &body)
{
  unsigned sum = 0;
  for (char c : body)
    sum ^= uint8_t(c);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X", sum);
  return "$" + body + tail;
}

struct arrival {
  std::string line;
  uint64_t ms;
};
std::vector<arrival> lines;
std::string partial;
uint64_t t0;

// Puts the received bytes together into lines. The line ends are dropped, so sentences from CR LF
// and from plain LF lines compare equal to the strings they were made from.
void on_byte(uint8_t b)
{
  if (b == '\n') {
    // The time is that of the line's last byte, counted from t0, so it includes the time on the
    // wire.
    lines.push_back({partial, hmi_fixture::now_ms() - t0});
    partial.clear();
  } else if (b != '\r') {
    partial.push_back(char(b));
  }
}

std::vector<std::string> replies;
void capture(void *, const char *line) { replies.push_back(line); }

TEST(GpsFeed, CyclesGoIntoTheUartOneASecondAndStopWhenAsked)
{
  const std::string rmc1 = with_checksum("GPRMC,120000,A,4807.038,N,01131.000,E,000.0,000.0,190126,,");
  const std::string gga1 = with_checksum("GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  const std::string rmc2 = with_checksum("GPRMC,120001,A,4807.038,N,01131.000,E,000.0,000.0,190126,,");
  std::string path = "/tmp/fwgps_" + std::to_string(getpid()) + ".nmea";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The last sentence ends with LF alone and the others with CR LF, so both line ends are covered.
  fprintf(f, "# gpsfake log\n%s\r\n%s\r\n%s\n", rmc1.c_str(), gga1.c_str(), rmc2.c_str());
  fclose(f);
  char err[256];
  // Two cycles, as each RMC sentence starts one: rmc1 with gga1, then rmc2 by itself.
  EXPECT_EQ(gps_feed_check(path.c_str(), err, sizeof err), 2);
  EXPECT_EQ(gps_feed_check("/nonexistent.nmea", err, sizeof err), -1);
  lines.clear();
  replies.clear();
  int code = hmi_fixture::run(
      [&] {
        uart_init();
        uart_set_baud(0, 9600);
        uart_add_rx_callback(0, on_byte);
        // Taken right before the command, so that cycle k is due at about 1000 * k ms.
        t0 = hmi_fixture::now_ms();
        ASSERT_EQ(monitor_command(("gps " + path + " loop").c_str(), capture, nullptr), 0);
        (void)dly_tsk(3500);  // cycles at 0, 1, 2 and 3 s
        // Stops between the cycle at 3 s and the one due at 4 s. The wait behind it would let a
        // further cycle arrive and make lines too long.
        ASSERT_EQ(monitor_command("gps stop", capture, nullptr), 0);
        (void)dly_tsk(2000);
      },
      {false});
  unlink(path.c_str());
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_NE(replies[0].find("2 cycles one a second, looped"), std::string::npos) << replies[0];
  EXPECT_EQ(replies[1], "gps: stopped");
  // The file's three lines twice over: cycles of 2, 1, 2 and 1 lines.
  const std::vector<std::string> want = {rmc1, gga1, rmc2, rmc1, gga1, rmc2};
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_EQ(lines[i].line, want[i]) << i;
  // Each cycle's first line arrives within its second: about 70 characters
  // at 9600 baud take 73 ms.
  const size_t firsts[] = {0, 2, 3, 5};
  for (size_t k = 0; k < 4; k++) {
    EXPECT_GE(lines[firsts[k]].ms, 1000 * k + 60) << k;
    EXPECT_LE(lines[firsts[k]].ms, 1000 * k + 120) << k;
  }
  EXPECT_EQ(gps_feed_cycles_sent(), 4u);
}

TEST(GpsFeed, AFileWithoutAnRmcSentenceIsRefused)
{
  std::string path = "/tmp/fwgps_norm_" + std::to_string(getpid()) + ".nmea";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "%s\n", with_checksum("GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,").c_str());
  fclose(f);
  char err[256];
  EXPECT_EQ(gps_feed_check(path.c_str(), err, sizeof err), -1);
  EXPECT_NE(std::string(err).find("holds no RMC sentence"), std::string::npos) << err;
  // Cleared so that the count below covers just the two malformed commands, one usage line for
  // each.
  replies.clear();
  EXPECT_EQ(monitor_command("gps", capture, nullptr), -1);
  EXPECT_EQ(monitor_command("gps a b c", capture, nullptr), -1);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], "error: gps FILE.nmea [loop] | gps stop");
  unlink(path.c_str());
}

}  // namespace
