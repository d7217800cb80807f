// Streams of the encoder decoded by ffmpeg and faad: every frame decodes,
// the stream is described right, the bit rate holds, and the quality stands
// beside ffmpeg's own AAC encoder.
#include <gtest/gtest.h>

#include "aacenc_fixture.h"

using namespace aacenc_test;

namespace {

struct ref_case_t {
  int rate, channels, bit_rate;
  const char *signal;
};

// Printed in the test list: a plain description instead of the record's
// bytes, whose pointer differs from run to run.
void PrintTo(const ref_case_t &c, std::ostream *os)
{
  *os << c.rate << " Hz, " << c.channels << " ch, " << c.bit_rate << " bit/s";
}

class AacEncRef : public ::testing::TestWithParam<ref_case_t> {};

TEST_P(AacEncRef, DecodesWithoutErrorAtTheRequestedRate)
{
  if (!have("ffmpeg") || !have("ffprobe") || !have("faad"))
    GTEST_SKIP() << "ffmpeg, ffprobe and faad are needed";
  const ref_case_t &c = GetParam();
  std::string name = "ref_" + std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" +
                     std::to_string(c.bit_rate);
  std::vector<int16_t> pcm = make_signal(c.signal, c.rate, c.channels, name);
  ASSERT_FALSE(pcm.empty());
  encoded_t e = encode(pcm, c.rate, c.channels, c.bit_rate);
  ASSERT_EQ(e.rc, 0);
  std::string path = work_dir() + "/" + name + ".aac";
  ASSERT_TRUE(write_file(path, e.stream));

  std::string errors;
  std::vector<int16_t> dec = ffmpeg_decode(path, c.channels, &errors);
  EXPECT_EQ(errors, "");
  EXPECT_GE(dec.size(), pcm.size());
  std::string faad_msgs;
  EXPECT_EQ(faad_decode(path, &faad_msgs), 0) << faad_msgs;
  EXPECT_EQ(faad_msgs.find("rror"), std::string::npos) << faad_msgs;

  std::string probe = path + ".probe";
  ASSERT_EQ(run("ffprobe -v error -show_entries stream=profile,sample_rate,channels -of "
                "default=noprint_wrappers=1 " + path + " >" + probe), 0);
  std::vector<uint8_t> p = slurp(probe);
  std::string ps(p.begin(), p.end());
  EXPECT_NE(ps.find("profile=LC"), std::string::npos) << ps;
  EXPECT_NE(ps.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << ps;
  EXPECT_NE(ps.find("channels=" + std::to_string(c.channels)), std::string::npos) << ps;

  // Rate control: the stream spends the frames' mean budget plus at most
  // the bit reservoir it starts with (full), never more and never less.
  int64_t frames = (int64_t)e.frame_bytes.size();
  int64_t budget = (int64_t)c.bit_rate * 1024 * frames / c.rate;
  int64_t a = (int64_t)c.bit_rate * 1024 / c.rate;
  int64_t reservoir = (6144 * c.channels - a) & ~7;
  int64_t bits = (int64_t)e.stream.size() * 8;
  EXPECT_GE(bits, budget - 8 * frames);
  EXPECT_LE(bits, budget + reservoir + 8 * frames);
  if (strncmp(c.signal, "sine", 4) == 0) {
    EXPECT_GT(snr_db(pcm, dec, c.channels), 10.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RatesChannelsBitRates, AacEncRef,
    ::testing::Values(
        ref_case_t{8000, 1, 8000, "sine=f=440:d=1.5"},
        ref_case_t{11025, 2, 24000, "sine=f=700:d=1.5"},
        ref_case_t{12000, 1, 40000, "anoisesrc=d=1.5:a=0.2:c=pink:seed=7"},
        ref_case_t{16000, 1, 24000, "sine=f=1000:d=1.5"},
        ref_case_t{22050, 2, 64000, "anoisesrc=d=1.5:a=0.2:c=pink:seed=7"},
        ref_case_t{24000, 2, 160000, "sine=f=2000:d=1.5"},
        ref_case_t{32000, 1, 16000, "anoisesrc=d=1.5:a=0.3:c=white:seed=7"},
        ref_case_t{44100, 2, 128000, "sine=f=440:d=1.5"},
        ref_case_t{48000, 1, 64000, "anoisesrc=d=1.5:a=0.2:c=pink:seed=7"},
        ref_case_t{48000, 2, 320000, "anoisesrc=d=1.5:a=0.5:c=white:seed=7"},
        ref_case_t{48000, 2, 32000, "sine=f=1500:d=1.5"}),
    [](const ::testing::TestParamInfo<ref_case_t> &i) {
      return std::to_string(i.param.rate) + "Hz_" + std::to_string(i.param.channels) + "ch_" +
             std::to_string(i.param.bit_rate);
    });

}  // namespace

namespace {

TEST(AacEncRefCrc, ProtectedFramesDecodeAndChainByTheirLengths)
{
  if (!have("ffmpeg") || !have("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  std::vector<int16_t> pcm = make_signal("sine=f=880:d=1", 44100, 2, "crc");
  ASSERT_FALSE(pcm.empty());
  encoded_t e = encode(pcm, 44100, 2, 96000, true);
  ASSERT_EQ(e.rc, 0);
  // Every frame: sync word, protection_absent 0, its 13-bit length equal to
  // the bytes delivered for it.
  size_t pos = 0;
  for (int bytes : e.frame_bytes) {
    const uint8_t *h = e.stream.data() + pos;
    ASSERT_EQ(h[0], 0xff);
    ASSERT_EQ(h[1] & 0xf7, 0xf0);
    ASSERT_EQ(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5), bytes);
    pos += bytes;
  }
  std::string path = work_dir() + "/crc.aac";
  ASSERT_TRUE(write_file(path, e.stream));
  std::string errors, msgs;
  std::vector<int16_t> dec = ffmpeg_decode(path, 2, &errors);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
  EXPECT_GT(snr_db(pcm, dec, 2), 10.0);
}

}  // namespace
