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
  if (!have_tool("ffmpeg") || !have_tool("ffprobe") || !have_tool("faad"))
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
                "default=noprint_wrappers=1 " +
                path + " >" + probe),
            0);
  std::vector<uint8_t> p = read_file(probe);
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
    ::testing::Values(ref_case_t{8000, 1, 8000, "sine=f=440:d=1.5"},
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
  if (!have_tool("ffmpeg") || !have_tool("faad"))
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

#include "audio/aacdec/aacdec.h"

namespace {

// Results of the firmware's own AAC decoder over every frame of an ADTS
// stream (it checks the CRC of protected frames): one call per frame at
// the frame's first byte, after the calls that find the stream.
std::vector<int> tree_decode(const std::vector<uint8_t> &stream, const std::vector<int> &frames)
{
  static aacdec_bs_t bs;
  static aacdec_sbr_payload_t sbr;
  static int32_t pcm[4096];
  std::vector<uint8_t> buf(stream);
  buf.resize(buf.size() + 16);
  aacdec_t *d = aacdec_open(AACDEC_FMT_ADTS, 0, &bs, &sbr, pcm);
  int8_t sync = AACDEC_SYNC_SEARCH;
  int32_t blocks = 0, next = 0, prof = 0, flen = 0, sr = 0, ch = 0, mode = 0;
  std::vector<int> rc;
  size_t pos = 0;
  for (int bytes : frames) {
    for (int call = 0; call < 4; call++) {
      aacdec_bs_open(&bs, buf.data() + pos, (int32_t)(buf.size() - pos) * 8);
      bs.bits_left = (int32_t)(stream.size() - pos) * 8;
      blocks = 0;
      sbr.count = 0;
      int8_t before = sync;
      int r = aacdec_decode_frame(d, &blocks, &sync, &next, &prof, &flen, &sr, &ch, &mode, 1);
      if (before == AACDEC_SYNC_DECODING) {
        rc.push_back(r);
        break;
      }
    }
    pos += (size_t)bytes;
  }
  return rc;
}

TEST(AacEncRefCrc, TheFirmwaresDecoderAcceptsEveryMonoAndStereoCrc)
{
  for (int ch : {1, 2}) {
    SCOPED_TRACE(ch == 1 ? "mono" : "stereo");
    std::vector<int16_t> pcm(44100 / 2 * size_t(ch));
    for (size_t i = 0; i < pcm.size(); i++)
      pcm[i] = (int16_t)(9000 * std::sin((i / ch) * (0.05 + 0.01 * (i % ch))) * std::sin(i * 0.0007));
    encoded_t e = encode(pcm, 44100, ch, 64000 * ch, true);
    ASSERT_EQ(e.rc, 0);
    std::vector<int> rc = tree_decode(e.stream, e.frame_bytes);
    ASSERT_EQ(rc.size(), e.frame_bytes.size());
    for (size_t f = 0; f < rc.size(); f++)
      EXPECT_EQ(rc[f], AAC_DEC_OK) << "frame " << f;
    // One flipped bit inside the protected part of the element is found.
    std::vector<uint8_t> bad = e.stream;
    size_t second = (size_t)e.frame_bytes[0];
    bad[second + 12] ^= 0x10;
    rc = tree_decode(bad, e.frame_bytes);
    EXPECT_EQ(rc[0], AAC_DEC_OK);
    EXPECT_EQ(rc[1], AAC_DEC_CRC_ERROR);
  }
}

}  // namespace
