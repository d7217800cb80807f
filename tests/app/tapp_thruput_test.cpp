// "t app stream_thruput" on a card in the booted board: twenty seconds of
// writes through a stream (from the start again once the card is full),
// twenty of reads, the rates printed and the file removed; a drive that is
// not there gives the usage; the USB streams are not measured.
#include <gtest/gtest.h>

#include <stdio.h>

#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::run;
using shboard::st;

// The rate printed on the line that starts with what: Mbit/s, or -1.
double rate(const std::string &out, const std::string &what)
{
  size_t at = out.find(what);
  double v = -1;
  if (at == std::string::npos || sscanf(out.c_str() + at + what.size(), "%lf", &v) != 1)
    return -1;
  return v;
}

TEST(TappThruput, AStreamWritesAndReadsTwentySecondsEachAtTheCardsRate)
{
  std::string img = shboard::card_with({});
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  cfg.bytes_per_s = 10000000;  // 10 MB/s: about 76 Mbit/s as the command counts them (2^17 bytes)
  std::vector<std::string> said;
  const sdsys::result &r = sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(shboard::wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        ASSERT_TRUE(sdsys::wait_mw_started());
        said.push_back(run(st("t app stream_thruput file d 65536"), 120000));
        said.push_back(run(st("t app stream_thruput file z 4096")));
        said.push_back(run(st("t app stream_thruput usbvideo d 4096")));
        said.push_back(run(st("t app stream_thruput file d 0")));
      },
      false, 600);
  ASSERT_EQ(said.size(), 4u);
  EXPECT_NE(said[0].find("rc=0"), std::string::npos) << said[0];
  const std::string &t = r.ring;  // the console log
  EXPECT_NE(t.find("--- file write size=65536 ---"), std::string::npos) << t;
  // Each pass: twenty seconds, its rate the bytes it moved in 2^17-byte
  // megabits a second. The writes moved more than the 64 MB card holds:
  // the file started again when the card was full.
  for (const char *pass : {"write", "read"}) {
    long long bytes = -1;
    double secs = -1;
    std::string moved = std::string("(bs=65536) ") + (pass[0] == 'w' ? "wrote " : "read ");
    size_t at = t.find(moved), el = t.find(std::string("(bs=65536) ") + pass + " time elapsed : ");
    ASSERT_NE(at, std::string::npos) << t;
    ASSERT_NE(el, std::string::npos) << t;
    ASSERT_EQ(sscanf(t.c_str() + at + moved.size(), "%lld", &bytes), 1);
    ASSERT_EQ(sscanf(t.c_str() + t.find(" : ", el) + 3, "%lf", &secs), 1);
    EXPECT_GE(secs, 20.0) << pass;
    EXPECT_LT(secs, 20.5) << pass;
    EXPECT_GT(bytes, 64ll << 20) << pass;
    double r = rate(t, std::string("(bs=65536) ") + pass + " throughput : ");
    EXPECT_NEAR(r, double(bytes) / 131072.0 / secs, 0.01) << pass << t;
  }
  EXPECT_EQ(t.find("open file fail"), std::string::npos) << t;
  const char *usage = "Usage: app [slot] [bs]\r\nWhere\r\n  bs is an option that means block size\r\n";
  EXPECT_NE(said[1].find(usage), std::string::npos) << said[1];
  EXPECT_NE(said[1].find("rc=fail"), std::string::npos) << said[1];
  EXPECT_EQ(said[2].find("file write"), std::string::npos) << said[2];
  EXPECT_NE(said[2].find("rc=0"), std::string::npos) << said[2];
  EXPECT_NE(said[3].find(usage), std::string::npos) << "a block of 0 bytes: " << said[3];
  std::string out;
  EXPECT_NE(imgdisk::sh("mdir -i " + img + " ::/throughput_65536.bin", &out), 0) << "removed: " << out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &out), 0) << out;
  unlink(img.c_str());
}

}  // namespace
