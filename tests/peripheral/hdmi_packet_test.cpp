// HDMI audio clock regeneration and InfoFrames: every N and CTS of the
// table satisfies 128 x fs x CTS = f_TMDS x N exactly; the InfoFrames of
// every output mode and channel allocation pass a CEA-861 checker written
// in Python.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "peripheral/hdmi_packet.h"
#include "support/shell.h"

TEST(HdmiAcr, NAndCtsAreExactForEveryClockAndRate)
{
  // TMDS clocks as fractions of Hz: numerator, denominator.
  struct clk {
    uint64_t num, den;
  };
  const clk clocks[HDMI_CLOCK_CLASSES] = {
      {25200000000ull, 1001}, {25200000, 1},          {27000000, 1}, {27027000, 1},           {54000000, 1},
      {54054000, 1},          {74250000000ull, 1001}, {74250000, 1}, {148500000000ull, 1001}, {148500000, 1},
  };
  const uint64_t rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
  for (uint32_t c = 0; c < HDMI_CLOCK_CLASSES; c++) {
    // The stored clock is the exact one in 10 kHz, rounded down.
    EXPECT_EQ(hdmi_acr_clock(c), uint32_t(clocks[c].num / clocks[c].den / 10000)) << c;
    for (uint64_t fs : rates) {
      uint32_t n = 0, cts = 0;
      ASSERT_EQ(hdmi_acr_lookup(c, uint32_t(fs), &n, &cts), 0);
      EXPECT_EQ(128 * fs * cts * clocks[c].den, clocks[c].num * n) << "class " << c << " rate " << fs;
    }
  }
  uint32_t n, cts;
  ASSERT_EQ(hdmi_acr_lookup(HDMI_CLK_74_176, 48000, &n, &cts), 0);
  EXPECT_EQ(n, 11648u);
  EXPECT_EQ(cts, 140625u);
  ASSERT_EQ(hdmi_acr_lookup(HDMI_CLK_27, 22050, &n, &cts), 0);  // the 48 kHz column
  EXPECT_EQ(n, 6144u);
  EXPECT_EQ(cts, 27000u);
  EXPECT_EQ(hdmi_acr_lookup(HDMI_CLOCK_CLASSES, 48000, &n, &cts), -1);
}

TEST(HdmiInfoFrame, EveryModeAndAllocationPassesTheChecker)
{
  std::vector<hdmi_packet_t> frames;
  hdmi_packet_t p;
  for (uint32_t mode : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12})
    for (uint32_t aspect : {1, 2})
      for (uint32_t csc : {0, 1, 2}) {
        bool sd_interlaced = mode == 5 || mode == 6;
        hdmi_compose_avi(&p, sd_interlaced ? 1 : aspect, mode, sd_interlaced ? 1 : 0, csc);
        frames.push_back(p);
      }
  for (uint32_t ca = 0; ca < 32; ca++) {
    hdmi_compose_audio(&p, ca, hdmi_channel_count(ca));
    frames.push_back(p);
  }
  hdmi_compose_audio(&p, 5, 0);  // no channel count: two channels, allocation 0
  frames.push_back(p);

  std::string file = std::string(TEST_BINARY_DIR) + "/hdmi_infoframes.bin";
  FILE *f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const hdmi_packet_t &q : frames) {
    uint8_t rec[31];
    for (int i = 0; i < 3; i++)
      rec[i] = uint8_t(q.header[i]);
    for (int i = 0; i < 28; i++)
      rec[3 + i] = uint8_t(q.pb[i]);
    fwrite(rec, 1, sizeof rec, f);
  }
  fclose(f);
  std::string out;
  EXPECT_EQ(shell::run("python3 " TEST_SOURCE_DIR "/tests/peripheral/infoframe_check.py " + file, &out), 0)
      << out;
  // The VICs sent, in mode order, 16:9 RGB.
  EXPECT_NE(out.find("AVI vic 4 y 0 aspect 2 rep 0 ok"), std::string::npos) << out;
  EXPECT_NE(out.find("AVI vic 3 y 0 aspect 2 rep 0 ok"), std::string::npos);
  EXPECT_NE(out.find("AVI vic 6 y 2 aspect 1 rep 1 ok"), std::string::npos);
  EXPECT_NE(out.find("AVI vic 21 y 1 aspect 1 rep 1 ok"), std::string::npos);
  EXPECT_NE(out.find("audio cc 6 ca 31 ok"), std::string::npos);  // six or more channels: code 5
  EXPECT_NE(out.find("audio cc 2 ca 0 ok"), std::string::npos);

  EXPECT_EQ(hdmi_channel_count(0), 2u);
  EXPECT_EQ(hdmi_channel_count(0x0b), 6u);  // LFE, FC, RL, RR
  EXPECT_EQ(hdmi_channel_count(0x13), 8u);
  EXPECT_EQ(hdmi_channel_count(32), 0u);
}
