// A recording's data log on the whole firmware: the G-sensor's samples, ten
// a second, as "[S]" lines of Y, Z and X in mg in D:\DCIM\INFO\FILE0001.dat
// beside D:\DCIM\100MEDIA\FILE0001.MP4; without a GPS fix no "[G]" line.
#include <gtest/gtest.h>

#include <string>

#include "system/app_board.h"

using namespace appboard;

TEST(AppSystem, ARecordingKeepsTheGSensorsSamplesInItsDataLog)
{
  board b("256M");
  std::string log = b.boot([] {
    ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
    ASSERT_EQ(monitor_command(
                  "gsensor 833 100 -200", [](void *, const char *) {}, nullptr),
              0);
    ASSERT_TRUE(tap("record", "start recording... AV..."));
    (void)dly_tsk(4000);
    ASSERT_TRUE(tap("record", "recording stoped..."));
    (void)dly_tsk(500);
  });
  EXPECT_EQ(log, "");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mtype -i " + b.img + " ::/DCIM/INFO/FILE0001.dat", &out), 0) << out;
  int lines = 0;
  size_t at = 0;
  for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1, lines++)
    ASSERT_EQ(out.substr(at, nl + 1 - at), "[S]\t100\t-200\t833\r\n") << "line " << lines << ":\n" << out;
  EXPECT_EQ(at, out.size()) << "whole lines";
  // About four seconds at ten a second.
  EXPECT_GE(lines, 30) << out;
  EXPECT_LE(lines, 45) << out;
  EXPECT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA", &out), 0);
  EXPECT_EQ(out, "::/DCIM/100MEDIA/FILE0001.MP4\n");
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img, &out), 0) << out;
}
