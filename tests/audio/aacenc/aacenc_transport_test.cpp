// Transports around raw frames (ADIF, ADTS, LATM in LOAS) decoded by ffmpeg
// and faad, the header bit writer and the version record.
#include <gtest/gtest.h>

#include "aacenc_fixture.h"
#include "audio/aacenc/aacenc_transport.h"

using namespace aacenc_test;

namespace {

TEST(AacEncHdrWriter, ContinuesInsideAByteAndAlignsAsAsked)
{
  uint8_t buf[4] = {0x11, 0xab, 0xcd, 0xef};
  aacenc_hdr_writer_t w;
  aacenc_hdr_writer_open(&w, buf, 4, 12);
  aacenc_hdr_write(&w, 4, 0x5);
  aacenc_hdr_align_keep(&w);
  EXPECT_EQ(buf[1], 0xa5);
  EXPECT_EQ(aacenc_hdr_align_zero(&w), 0);  // on a boundary: nothing
  // Three bits then keep-alignment: the low five bits of the byte survive.
  aacenc_hdr_write(&w, 3, 0x7);
  aacenc_hdr_align_keep(&w);
  EXPECT_EQ(buf[2], 0xed);
  aacenc_hdr_write(&w, 2, 0x1);
  EXPECT_EQ(aacenc_hdr_align_zero(&w), 6);
  EXPECT_EQ(buf[3], 0x40);
  EXPECT_EQ(w.overflow, 0);
  aacenc_hdr_write(&w, 8, 0xff);
  aacenc_hdr_align_zero(&w);
  EXPECT_EQ(w.overflow, 1);  // a fifth byte would fall beyond the buffer
  EXPECT_EQ(buf[0], 0x11);
}

TEST(AacEncTransport, VersionAndSamplingIndices)
{
  aacenc_version_t v;
  EXPECT_EQ(aacenc_get_version(nullptr), 1);
  ASSERT_EQ(aacenc_get_version(&v), 0);
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 2);
  EXPECT_EQ(v.revision, 0);
  EXPECT_STREQ(v.date, "Jan  8 2010");
  struct {
    int32_t rate, index;
  } cases[] = {{96000, 0}, {50000, 3}, {48000, 3}, {44100, 4}, {8000, 11}, {9000, 11}, {0, 15}};
  for (const auto &c : cases)
    EXPECT_EQ(aacenc_sf_index(c.rate), c.index) << c.rate;
  EXPECT_EQ(aacenc_sf_rate(4), 44100);
  EXPECT_EQ(aacenc_sf_rate(12), -1);

  aacenc_tp_t tp;
  aacenc_tp_config_t cfg = {2, 48000, 2, 128000, 1024, 500};
  ASSERT_EQ(aacenc_tp_init_latm(&tp, &cfg, 1), 0);
  EXPECT_EQ(tp.mux_period, 23);
  uint8_t out[64], pay[3] = {1, 2, 3};
  aacenc_hdr_writer_t w;
  aacenc_hdr_writer_open(&w, out, sizeof(out), 0);
  EXPECT_EQ(aacenc_tp_end_frame(&tp, pay, 20, &w), 2);  // not whole bytes
  cfg.sample_rate = 50000;
  EXPECT_NE(aacenc_tp_init_adif(&tp, &cfg), 0);
}

// Raw frames of our encoder wrapped by each transport.
std::vector<uint8_t> wrap(const std::vector<uint8_t> &raw, const std::vector<int> &frames, int format,
                          const aacenc_tp_config_t &cfg, std::vector<int> *sizes)
{
  aacenc_tp_t tp;
  if (format == AACENC_TP_ADIF)
    aacenc_tp_init_adif(&tp, &cfg);
  else if (format == AACENC_TP_ADTS)
    aacenc_tp_init_adts(&tp, &cfg);
  else
    aacenc_tp_init_latm(&tp, &cfg, 1);
  std::vector<uint8_t> out;
  size_t pos = 0;
  for (int bytes : frames) {
    uint8_t buf[2048];
    aacenc_hdr_writer_t w;
    aacenc_hdr_writer_open(&w, buf, sizeof(buf), 0);
    if (aacenc_tp_begin_frame(&tp, &w) || aacenc_tp_end_frame(&tp, raw.data() + pos, 8 * bytes, &w))
      return {};
    pos += bytes;
    out.insert(out.end(), buf, buf + w.len);
    sizes->push_back(w.len);
  }
  return out;
}

TEST(AacEncTransportRef, AdifAdtsAndLoasStreamsDecode)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  struct {
    int rate, channels, bit_rate;
  } streams[] = {{44100, 2, 96000}, {16000, 1, 32000}};
  for (const auto &s : streams) {
    std::string base = "tp_" + std::to_string(s.rate) + "_" + std::to_string(s.channels);
    std::vector<int16_t> pcm = make_signal("sine=f=660:d=1", s.rate, s.channels, base);
    ASSERT_FALSE(pcm.empty());
    encoded_t e = encode(pcm, s.rate, s.channels, s.bit_rate, false, false, true);
    ASSERT_EQ(e.rc, 0);
    aacenc_tp_config_t cfg = {2, s.rate, s.channels, s.bit_rate, 1024, 500};
    // ffmpeg reads no ADIF files and faad no LOAS. ADTS and LOAS are
    // measured from ffmpeg's samples; ADIF must give faad the very samples
    // of the ADTS stream (faad doubles the rate of low-rate streams, so
    // its output is compared, not measured).
    struct {
      int format;
      const char *name;
      bool ffmpeg, faad;
    } tps[] = {{AACENC_TP_ADTS, "adts", true, true},
               {AACENC_TP_ADIF, "adif", false, true},
               {AACENC_TP_LOAS, "loas", true, false}};
    std::vector<uint8_t> adts_faad;
    for (const auto &t : tps) {
      std::vector<int> sizes;
      std::vector<uint8_t> stream = wrap(e.stream, e.frame_bytes, t.format, cfg, &sizes);
      ASSERT_FALSE(stream.empty()) << t.name;
      std::string path = work_dir() + "/" + base + "." + t.name;
      ASSERT_TRUE(write_file(path, stream));
      std::string raw = path + ".s16", log = path + ".log";
      if (t.ffmpeg) {
        std::string demuxer = t.format == AACENC_TP_LOAS ? "-f loas " : "";
        int rc = run("ffmpeg -v error -y " + demuxer + "-i " + path + " -f s16le " + raw + " 2>" + log);
        std::vector<uint8_t> l = read_file(log);
        EXPECT_EQ(rc, 0) << t.name;
        EXPECT_EQ(std::string(l.begin(), l.end()), "") << t.name;
        std::vector<uint8_t> d = read_file(raw);
        std::vector<int16_t> dec(d.size() / 2);
        memcpy(dec.data(), d.data(), dec.size() * 2);
        EXPECT_GT(snr_db(pcm, dec, s.channels), 10.0) << t.name;
      }
      if (t.faad) {
        std::string msgs;
        EXPECT_EQ(run("faad -q -f 2 -o " + raw + ".faad " + path + " >" + log + " 2>&1"), 0) << t.name;
        std::vector<uint8_t> l = read_file(log);
        EXPECT_EQ(std::string(l.begin(), l.end()).find("rror"), std::string::npos) << t.name;
        std::vector<uint8_t> d = read_file(raw + ".faad");
        EXPECT_GT(d.size(), pcm.size()) << t.name;
        if (t.format == AACENC_TP_ADTS)
          adts_faad = d;
        else
          EXPECT_TRUE(d == adts_faad) << t.name;
      }
      if (t.format == AACENC_TP_ADIF) {
        // Identifier, then the 23-bit rate after four flag bits; a stereo
        // stream's front element is a pair (faad does not read that bit).
        auto bits = [&](int from, int n) {
          uint32_t v = 0;
          for (int i = from; i < from + n; i++)
            v = (v << 1) | ((stream[i / 8] >> (7 - i % 8)) & 1);
          return v;
        };
        EXPECT_EQ(memcmp(stream.data(), "ADIF", 4), 0);
        EXPECT_EQ(bits(36, 23), (uint32_t)s.bit_rate);
        // 4 elements-1, 20 fullness, then the PCE: its pair flag is bit 34.
        EXPECT_EQ(bits(59 + 4 + 20 + 34, 1), s.channels == 2 ? 1u : 0u);
      }
      if (t.format == AACENC_TP_LOAS) {
        // Sync word and length of every frame; the configuration in the
        // first frame of every 500 ms only.
        size_t pos = 0;
        for (size_t f = 0; f < sizes.size(); f++) {
          const uint8_t *h = stream.data() + pos;
          ASSERT_EQ((h[0] << 3) | (h[1] >> 5), 0x2b7);
          ASSERT_EQ(((h[1] & 0x1f) << 8) | h[2], sizes[f] - 3);
          int period = s.rate * 500 / (1024 * 1000);
          EXPECT_EQ(h[3] >> 7, f % period == 0 ? 0 : 1) << f;
          pos += sizes[f];
        }
      }
    }
  }
}

}  // namespace
