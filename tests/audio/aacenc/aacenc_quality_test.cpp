// Quality beside ffmpeg's native AAC encoder at the same bit rate: SNR of
// tones and segmental SNR of noise and a speech-like signal against the
// input, delay aligned, printed as one table.
#include <gtest/gtest.h>

#include <cmath>

#include "aacenc_fixture.h"

using namespace aacenc_test;

namespace {

struct quality_case_t {
  const char *name;
  const char *signal;
  int rate, channels, bit_rate;
  bool segmental;
  double margin_db;  // how far below the peer ours may stay
};

TEST(AacEncQuality, NoWorseThanTheNativeEncoderByTheStatedMargin)
{
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg is needed";
  static const quality_case_t cases[] = {
      {"tone 1 kHz", "sine=f=1000:d=1.5", 44100, 1, 64000, false, 6.0},
      {"two tones", "sine=f=440:d=1.5,volume=0.5[a];sine=f=3520:d=1.5,volume=0.5[b];[a][b]amix", 48000, 2,
       128000, false, 6.0},
      {"pink noise", "anoisesrc=d=1.5:a=0.3:c=pink:seed=7", 44100, 2, 128000, true, 3.0},
      {"speech-like",
       "aevalsrc='0.4*sin(2*PI*(140+30*sin(2*PI*3*t))*t)*(0.6+0.4*sin(2*PI*4*t))"
       "+0.2*sin(2*PI*(700+200*sin(2*PI*2*t))*t)*(0.5+0.5*sin(2*PI*5*t))':d=1.5",
       16000, 1, 32000, true, 3.0},
      // Clicks over a quiet tone: the coded band reaches half the sample
      // rate, its top spectral line included.
      {"clicks 8k", "aevalsrc='0.02*sin(2*PI*440*t)+0.5*eq(mod(n,1000),300)':s=8000:d=1.5", 8000, 1, 32000,
       false, 3.0},
      {"clicks 16k", "aevalsrc='0.02*sin(2*PI*440*t)+0.5*eq(mod(n,2000),300)':s=16000:d=1.5", 16000, 1, 64000,
       false, 3.0},
      {"clicks 22k", "aevalsrc='0.02*sin(2*PI*440*t)+0.5*eq(mod(n,2205),300)':s=22050:d=1.5", 22050, 1, 64000,
       false, 3.0},
  };
  printf("\n%-12s %6s %3s %7s %9s %9s %7s\n", "signal", "rate", "ch", "bit/s", "ours dB", "ffmpeg dB",
         "margin");
  for (const quality_case_t &c : cases) {
    std::string name = std::string("q_") + std::to_string(&c - cases);
    std::vector<int16_t> pcm = make_signal(c.signal, c.rate, c.channels, name);
    ASSERT_FALSE(pcm.empty()) << c.name;
    encoded_t e = encode(pcm, c.rate, c.channels, c.bit_rate);
    ASSERT_EQ(e.rc, 0) << c.name;
    std::string ours = work_dir() + "/" + name + ".aac", peer = work_dir() + "/" + name + "_peer.aac";
    ASSERT_TRUE(write_file(ours, e.stream));
    std::string raw = work_dir() + "/" + name + ".s16";
    ASSERT_EQ(run("ffmpeg -v error -y -f s16le -ar " + std::to_string(c.rate) + " -ac " +
                  std::to_string(c.channels) + " -i " + raw + " -c:a aac -b:a " + std::to_string(c.bit_rate) +
                  " -f adts " + peer),
              0);
    std::string err1, err2;
    std::vector<int16_t> d1 = ffmpeg_decode(ours, c.channels, &err1);
    std::vector<int16_t> d2 = ffmpeg_decode(peer, c.channels, &err2);
    EXPECT_EQ(err1, "") << c.name;
    double q1 = snr_db(pcm, d1, c.channels, nullptr, c.segmental);
    double q2 = snr_db(pcm, d2, c.channels, nullptr, c.segmental);
    printf("%-12s %6d %3d %7d %9.2f %9.2f %7.1f%s\n", c.name, c.rate, c.channels, c.bit_rate, q1, q2,
           c.margin_db, c.segmental ? "  (segmental)" : "");
    EXPECT_GE(q1, q2 - c.margin_db) << c.name;
  }
}

// A tone on the top spectral line of a full-band coding comes back at its
// level, as one a line lower does.
TEST(AacEncQuality, ATopLineToneKeepsItsLevel)
{
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg is needed";
  for (int f : {7985, 7995}) {
    SCOPED_TRACE(f);
    std::string name = "top_" + std::to_string(f);
    std::vector<int16_t> pcm = make_signal("sine=f=" + std::to_string(f) + ":d=1.5,volume=0.5", 16000, 1,
                                           name);
    ASSERT_FALSE(pcm.empty());
    encoded_t e = encode(pcm, 16000, 1, 64000);
    ASSERT_EQ(e.rc, 0);
    std::string ours = work_dir() + "/" + name + ".aac", err;
    ASSERT_TRUE(write_file(ours, e.stream));
    std::vector<int16_t> d = ffmpeg_decode(ours, 1, &err);
    EXPECT_EQ(err, "");
    auto power = [](const std::vector<int16_t> &v, size_t from, size_t to) {
      double p = 0;
      for (size_t i = from; i < to && i < v.size(); i++)
        p += double(v[i]) * v[i];
      return p;
    };
    ASSERT_GT(d.size(), 20000u);
    double level = 10 * std::log10(power(d, 4000, 20000) / power(pcm, 4000, 20000));
    EXPECT_NEAR(level, 0.0, 1.0);
  }
}

}  // namespace

namespace {

// The scale-factor search levels (the front end's quality value): every
// level decodes without error in ffmpeg and faad, and the finer searches
// keep the quality of the plain estimate.
TEST(AacEncQuality, SearchLevelsDecodeAndKeepTheQuality)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  struct level_case_t {
    const char *signal;
    int rate, channels, bit_rate;
    bool segmental;
  } cases[] = {
      {"sine=f=1000:d=1.5", 44100, 1, 64000, false},
      {"anoisesrc=d=1.5:a=0.3:c=pink:seed=7", 44100, 2, 96000, true},
      {"sine=f=440:d=1.5,volume=0.5[a];sine=f=3520:d=1.5,volume=0.5[b];[a][b]amix", 32000, 2, 48000, false},
  };
  printf("\n%-6s %6s %3s %7s %8s %8s %8s %8s\n", "case", "rate", "ch", "bit/s", "level 0", "level 1",
         "level 2", "level 3");
  for (const level_case_t &c : cases) {
    std::string base = "lvl_" + std::to_string(&c - cases);
    std::vector<int16_t> pcm = make_signal(c.signal, c.rate, c.channels, base);
    ASSERT_FALSE(pcm.empty());
    double q[4];
    for (int level = 0; level < 4; level++) {
      encoded_t e = encode(pcm, c.rate, c.channels, c.bit_rate, false, false, false, level);
      ASSERT_EQ(e.rc, 0) << base << " level " << level;
      std::string path = work_dir() + "/" + base + "_" + std::to_string(level) + ".aac";
      ASSERT_TRUE(write_file(path, e.stream));
      std::string errors, msgs;
      std::vector<int16_t> dec = ffmpeg_decode(path, c.channels, &errors);
      EXPECT_EQ(errors, "") << base << " level " << level;
      EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
      EXPECT_EQ(msgs.find("rror"), std::string::npos) << msgs;
      q[level] = snr_db(pcm, dec, c.channels, nullptr, c.segmental);
    }
    printf("%-6s %6d %3d %7d %8.2f %8.2f %8.2f %8.2f\n", base.c_str(), c.rate, c.channels, c.bit_rate, q[0],
           q[1], q[2], q[3]);
    for (int level = 1; level < 4; level++)
      EXPECT_GE(q[level], q[0] - 1.0) << base << " level " << level;
    // Tones gain clearly from the assimilation of neighbouring bands.
    if (!c.segmental) {
      EXPECT_GT(q[2], q[0] + 3.0) << base;
    }
  }
}

}  // namespace
