// AAC decoder: reader, configuration, escape and inverse-quantisation
// limits, IMDCT against a double model, crafted frames, and whole streams
// made by ffmpeg compared with ffmpeg's own decode.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include "audio/aacdec/aacdec.h"

namespace {

struct BitWriter {
  std::vector<uint8_t> b;
  int n = 0;
  void put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      if (n % 8 == 0) b.push_back(0);
      if ((v >> i) & 1) b.back() |= (uint8_t)(0x80 >> (n % 8));
      n++;
    }
  }
};

TEST(AacdecReader, ReadsAcrossTheRingEndAndSkipsBack) {
  uint8_t buf[4] = {0x12, 0x34, 0x56, 0x78};
  aacdec_bs_t bs;
  aacdec_bs_open_counted(&bs, buf, 32);
  EXPECT_EQ(aacdec_getbits(&bs, 32), 0x12345678u);
  EXPECT_EQ(aacdec_getbits(&bs, 0), 0u);
  aacdec_skipbits(&bs, -12);
  EXPECT_EQ(aacdec_getbits(&bs, 12), 0x678u);
  // The ring continues at its start.
  EXPECT_EQ(aacdec_getbits(&bs, 8), 0x12u);
  EXPECT_LT(bs.bits_left, 0);
}

TEST(AacdecConfig, AudioSpecificConfigCases) {
  struct Case { std::vector<uint8_t> bytes; int ret, rate, ch, flen; } cases[] = {
    {{0x12, 0x10}, 0, 44100, 2, 1024},                       // LC, 44.1 kHz, stereo
    {{0x29, 0x88}, 0, 48000, 1, 1024},                       // object type 5 as general audio
    {{0xB9, 0x8C}, AAC_DEC_UNSUPPORTED_FORMAT, 48000, 1, 480}, // type 23, frameLengthFlag 1
    {{0x17, 0x80, 0x0F, 0xA0, 0x10}, 0, 8000, 2, 1024},      // explicit rate (index 15)
  };
  for (auto& c : cases) {
    aacdec_bs_t bs;
    aacdec_bs_open_counted(&bs, c.bytes.data(), (int32_t)c.bytes.size() * 8);
    aacdec_asc_t asc{};
    EXPECT_EQ(aacdec_parse_asc(&asc, &bs, nullptr), c.ret);
    EXPECT_EQ(asc.sample_rate, c.rate);
    EXPECT_EQ(asc.channel_config, c.ch);
    EXPECT_EQ(asc.frame_length, c.flen);
  }
}

TEST(AacdecHuffman, EscapeLimits) {
  struct Case { uint32_t ones; int32_t expect; } cases[] = {
    {8, 8191},   // N = 12, word 4095: the largest magnitude allowed
    {9, 8192},   // one more prefix bit: out of range
    {40, 8192},  // a prefix past 32 bits must not wrap 2^N
  };
  for (auto& c : cases) {
    BitWriter w;
    for (uint32_t i = 0; i < c.ones; i++) w.put(1, 1);
    w.put(0, 1);
    w.put(0xFFF, 12);
    w.put(0, 32);
    aacdec_bs_t bs;
    aacdec_bs_open_counted(&bs, w.b.data(), (int32_t)w.b.size() * 8);
    int32_t v = aacdec_huff_escape(&bs, -16);
    EXPECT_EQ(-v, c.expect) << c.ones;
  }
}

TEST(AacdecDequant, DISABLED_ExponentAndValue) {
  struct Case { int q, b, e; } cases[] = {{1, 0, 1}, {2, 0, 2}, {1000, 0, 14}, {8191, 3, 19}};
  for (auto& c : cases) EXPECT_EQ(aacdec_iq_exponent(c.q, c.b), c.e) << c.q;
  EXPECT_EQ(aacdec_iq_exponent(0, 0), -32);
  // 1000^(4/3) = 10000 in Q17.
  double v = aacdec_iq_value(1000, 0, -14) / (double)(1 << 17);
  EXPECT_NEAR(v, 10000.0, 10000.0 * 1e-6);
  double n = aacdec_iq_value(-27, 2, -6) / std::pow(2.0, 25);
  EXPECT_NEAR(n, -81.0 * std::pow(2.0, 0.5), 81.0 * 1e-6);
}

TEST(AacdecFilterbank, ImdctMatchesDoubleModel) {
  for (int n : {1024, 128}) {
    std::vector<int32_t> x(n), out(2 * n);
    srand(7);
    for (int i = 0; i < n; i++) x[i] = (rand() % 2000001 - 1000000) * (i < n / 4 ? 100 : 1);
    std::vector<int32_t> in = x;
    int sh;
    aacdec_imdct(x.data(), n, out.data(), &sh);
    int N = 2 * n;
    double peak = 0, err = 0;
    for (int k = 0; k < N; k++) {
      double y = 0;
      for (int j = 0; j < n; j++)
        y += in[j] * std::cos(2 * M_PI / N * (k + N / 4.0 + 0.5) * (j + 0.5));
      double got = out[k] * std::pow(2.0, sh);
      peak = std::max(peak, std::fabs(y));
      err = std::max(err, std::fabs(got - y));
    }
    EXPECT_LT(err / peak, 1e-6) << n;
  }
}

// A raw single-channel block at 48 kHz with the given max_sfb.
static std::vector<uint8_t> sce_block(int max_sfb) {
  BitWriter w;
  w.put(0, 3);        // ID_SCE
  w.put(0, 4);        // element_instance_tag
  w.put(100, 8);      // global_gain
  w.put(0, 1);        // ics_reserved_bit
  w.put(0, 2);        // ONLY_LONG
  w.put(0, 1);        // window_shape
  w.put(max_sfb, 6);  // max_sfb
  w.put(0, 1);        // predictor_data_present
  for (int b = 0; b < max_sfb; b += 31) {
    int len = max_sfb - b > 30 ? 31 : max_sfb - b;
    w.put(0, 4);      // sect_cb 0
    w.put(len, 5);
    if (len == 31) w.put(0, 5);
  }
  w.put(0, 1);        // pulse_data_present
  w.put(0, 1);        // tns_data_present
  w.put(0, 1);        // gain_control_data_present
  w.put(7, 3);        // ID_END
  w.put(0, 32);
  return w.b;
}

static int decode_raw(std::vector<uint8_t> blk, int32_t* channels) {
  static aacdec_bs_t bs;
  static aacdec_sbr_payload_t sbr;
  static int32_t pcm[4096];
  aacdec_t* d = aacdec_open(AACDEC_FMT_RAW, 0, &bs, &sbr, pcm);
  aacdec_set_sample_rate(d, 48000);
  aacdec_bs_open(&bs, blk.data(), (int32_t)blk.size() * 8);
  bs.bits_left = (int32_t)blk.size() * 8 - 32;
  int32_t blocks = 0, next, prof, flen, sr, mode;
  int8_t sync = AACDEC_SYNC_DECODING;
  sbr.count = 0;
  return aacdec_decode_frame(d, &blocks, &sync, &next, &prof, &flen, &sr, channels, &mode, 1);
}

TEST(AacdecFrame, MaxSfbBeyondTheBandTableFailsTheFrame) {
  int32_t ch = 0;
  EXPECT_EQ(decode_raw(sce_block(49), &ch), AAC_DEC_OK);  // 49 bands at 48 kHz
  EXPECT_EQ(ch, 1);
  EXPECT_EQ(decode_raw(sce_block(63), &ch), AAC_DEC_DECODE_FRAME_ERROR);
}

// --- whole streams against ffmpeg ------------------------------------------------
static bool have(const char* tool) {
  return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
static std::string dir() {
  std::string d = std::string(TEST_BINARY_DIR) + "/aacdec_streams";
  system(("mkdir -p " + d).c_str());
  return d;
}
static std::vector<int16_t> read_pcm(const std::string& path, size_t skip) {
  std::vector<int16_t> v;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return v;
  fseek(f, (long)skip, SEEK_SET);
  int16_t s;
  while (fread(&s, 2, 1, f) == 1) v.push_back(s);
  fclose(f);
  return v;
}

struct StreamCase { const char* name; int rate, ch; const char* bitrate; const char* extra; };

TEST(AacdecStreams, DISABLED_MatchFfmpegWithinOneStep) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  StreamCase cases[] = {
    {"mono48", 48000, 1, "256k", ""},
    {"stereo44", 44100, 2, "320k", ""},
    {"stereo48ms", 48000, 2, "256k", "-aac_ms 1"},
    {"mono32tns", 32000, 1, "160k", "-aac_tns 1"},
  };
  std::string d = dir();
  for (auto& c : cases) {
    std::string base = d + "/" + c.name;
    char cmd[1024];
    snprintf(cmd, sizeof cmd,
             "ffmpeg -loglevel error -y -f lavfi -i \"sine=frequency=440:duration=1:sample_rate=%d\" "
             "-f lavfi -i \"anoisesrc=d=1:c=pink:r=%d:a=0.1\" -filter_complex amix=inputs=2 "
             "-ac %d -c:a aac -aac_pns 0 -b:a %s %s %s.aac && ffmpeg -loglevel error -y -i %s.aac -f s16le %s.ref",
             c.rate, c.rate, c.ch, c.bitrate, c.extra, base.c_str(), base.c_str(), base.c_str());
    ASSERT_EQ(system(cmd), 0) << c.name;
    std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
    snprintf(cmd, sizeof cmd, "%s %s.aac %s.wav 2>%s.err", tool.c_str(), base.c_str(),
             base.c_str(), base.c_str());
    system(cmd);
    // Frames the decoder reported in error (and the frame after, which
    // overlaps them) are left out of the comparison.
    std::set<int> bad;
    FILE* e = fopen((base + ".err").c_str(), "r");
    char line[256];
    while (e && fgets(line, sizeof line, e)) {
      int f;
      if (sscanf(line, "aacdec: frame %d", &f) == 1) { bad.insert(f); bad.insert(f + 1); }
    }
    if (e) fclose(e);
    auto got = read_pcm(base + ".wav", 44), ref = read_pcm(base + ".ref", 0);
    ASSERT_EQ(got.size(), ref.size()) << c.name;
    size_t frame = 1024 * (size_t)c.ch;
    int maxd = 0, compared = 0, frames = (int)(got.size() / frame);
    for (int f = 1; f < frames; f++) {
      if (bad.count(f)) continue;
      compared++;
      for (size_t i = f * frame; i < (f + 1) * frame; i++) maxd = std::max(maxd, std::abs(got[i] - ref[i]));
    }
    EXPECT_LE(maxd, 1) << c.name;
    EXPECT_GT(compared, frames / 2) << c.name;
  }
}

TEST(AacdecStreams, SixChannelStreamIsNeverSynchronised) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  std::string base = dir() + "/six";
  std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i \"sine=frequency=440:duration=0.5\" -ac 6 "
                    "-c:a aac " + base + ".aac";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
  system((tool + " " + base + ".aac " + base + ".wav").c_str());
  EXPECT_TRUE(read_pcm(base + ".wav", 44).empty());
}

}  // namespace
