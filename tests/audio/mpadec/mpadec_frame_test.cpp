// Frame level, damaged streams and the arithmetic limits of the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "audio/mpadec/mpadec_l3.h"
#include "mpa_gen.h"
#include "mpadec_fixture.h"

namespace {

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
  std::vector<uint8_t> s;
  for (const auto &p : parts)
    s.insert(s.end(), p.begin(), p.end());
  return s;
}

TEST(MpadecHeader, ValidityAndLength)
{
  struct {
    uint32_t word;
    int ok;
    int32_t len;
  } cases[] = {
      {0xFFFB9000, 1, 413},  // MPEG-1 Layer III 128 kbit/s 44.1 kHz
      {0xFFFB9200, 1, 414},  // the same with padding
      {0xFFE38800, 1, 572},  // MPEG-2.5 Layer III 64 kbit/s 8 kHz: 72 x 64000 / 8000 - 4
      {0xFFFBF000, 0, 0},    // bit-rate index 15
      {0xFFFB9C00, 0, 0},    // sampling code 3
      {0xFFF99000, 0, 0},    // layer code 0
      {0xFFEB9000, 0, 0},    // reserved version
      {0xFFFB9002, 0, 0},    // emphasis 2
      {0xFFDB9000, 0, 0},    // sync short of 11 bits
  };
  for (const auto &c : cases) {
    EXPECT_EQ(mpadec_header_ok(c.word, 0), c.ok) << std::hex << c.word;
    if (c.ok) {
      EXPECT_EQ(mpa_frame_len(c.word), c.len) << std::hex << c.word;
    }
  }
  EXPECT_EQ(mpadec_header_ok(0xFFFB9000, 3), 1);
  EXPECT_EQ(mpadec_header_ok(0xFFFB9000, 2), 0);
}

// The same stream fed in chunks of every size, after leading garbage, gives
// the same PCM: the step resumes wherever the input runs out.
TEST(MpadecFrame, ChunkingAndGarbageDoNotChangeOutput)
{
  mpa_gen_t gen(7);
  mpa_gen_opts_t o;
  o.mode = 0;
  std::vector<uint8_t> stream;
  for (int i = 0; i < 6; i++)
    stream = concat({stream, gen.layer3(o)});
  mpa_decoded_t whole = mpa_decode(stream, uint32_t(stream.size()));
  ASSERT_EQ(whole.frames, 6);
  for (uint32_t chunk : {1u, 7u, 500u}) {
    mpa_decoded_t d = mpa_decode(stream, chunk);
    EXPECT_EQ(d.pcm, whole.pcm) << "chunk " << chunk;
  }
  std::vector<uint8_t> garbage(300, 0x00);
  garbage[10] = 0xFF;  // a lone sync byte among the garbage
  mpa_decoded_t g = mpa_decode(concat({garbage, stream}), 64);
  EXPECT_EQ(g.pcm, whole.pcm);
}

TEST(MpadecFrame, HeaderOfAnotherRateIsDropped)
{
  mpa_gen_t gen(3);
  mpa_gen_opts_t a, b;
  a.mode = b.mode = 0;
  b.sf_code = 1;  // 48 kHz inside a 44.1 kHz stream
  std::vector<uint8_t> s = concat({gen.layer3(a), gen.layer3(b), gen.layer3(a), gen.layer3(a)});
  mpa_decoded_t d = mpa_decode(s);
  EXPECT_EQ(d.frames, 3);
  EXPECT_EQ(d.rate, 44100u);
}

// Faults in the layer data: each frame is concealed, the stream goes on,
// and nothing outside the tables or the frame's data is read.
TEST(MpadecDamage, Layer2GroupCodeBeyondTable)
{
  mpa_gen_t gen(11), twin(11);
  std::vector<uint8_t> good = gen.layer2_grouped(-1);
  std::vector<uint8_t> bad = gen.layer2_grouped(5);
  twin.layer2_grouped(-1);
  std::vector<uint8_t> good2 = twin.layer2_grouped(-1);  // bad without its fault
  mpa_decoded_t d = mpa_decode(concat({good, bad, good}));
  EXPECT_EQ(d.frames, 3);
  EXPECT_EQ(d.errors, 1);
  EXPECT_EQ(d.pcm.size(), 3u * 1152 * 2);
  mpa_decoded_t clean = mpa_decode(concat({good, good2, good}));
  EXPECT_EQ(clean.errors, 0);
  // Granules before the damaged one decode as in a clean frame.
  size_t upto = 1152 * 2 + 5 * 96 * 2;
  EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + long(upto), clean.pcm.begin()));
}

TEST(MpadecDamage, Layer3BadSideInfoIsDropped)
{
  struct {
    const char *name;
    bool bad_region;
    bool overlong;
    int bitrate_index;
    size_t samples;  // per channel
  } cases[] = {
      // Side information no stream carries: the frame is dropped.
      {"region index past the band table", true, false, 14, 2 * 1152},
      // Values past the main data: that granule is silent, the frame stays.
      {"big values past the frame's data", false, true, 2, 3 * 1152},
  };
  for (const auto &c : cases) {
    mpa_gen_t gen(21);
    mpa_gen_opts_t ok, bad;
    ok.mode = bad.mode = 0;
    ok.bitrate_index = bad.bitrate_index = c.bitrate_index;
    bad.bad_region = c.bad_region;
    bad.overlong = c.overlong;
    if (c.bad_region)
      bad.block = 0;
    std::vector<uint8_t> s = concat({gen.layer3(ok), gen.layer3(bad), gen.layer3(ok)});
    mpa_decoded_t d = mpa_decode(s);
    mpa_decoded_t clean = mpa_decode(concat({gen.layer3(ok)}));
    EXPECT_EQ(clean.errors, 0) << c.name;
    EXPECT_EQ(d.errors, 1) << c.name;
    EXPECT_EQ(d.pcm.size(), 2 * c.samples) << c.name;
  }
}

TEST(MpadecArithmetic, MidSideSaturates)
{
  int32_t l[576] = {}, r[576] = {};
  l[0] = INT32_MAX, r[0] = INT32_MAX;  // M + S overflows upwards
  l[1] = INT32_MIN, r[1] = INT32_MAX;  // M - S overflows downwards
  l[2] = 1000, r[2] = -300;
  mpadec_l3_ms_stereo(l, r);
  EXPECT_EQ(l[0], INT32_MAX);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(l[1], -1);
  EXPECT_EQ(r[1], INT32_MIN);
  EXPECT_EQ(l[2], 700);
  EXPECT_EQ(r[2], 1300);
}

// A loud mid/side stream (global gain at its top) runs through every stage
// without overflow (the sanitizer build checks) and clips to full scale.
TEST(MpadecArithmetic, LoudStreamClips)
{
  mpa_gen_t gen(5);
  mpa_gen_opts_t o;
  o.mode = 1;
  o.mode_ext = 2;
  o.gain_lo = 240;
  o.gain_hi = 255;
  std::vector<uint8_t> s;
  for (int i = 0; i < 4; i++)
    s = concat({s, gen.layer3(o)});
  mpa_decoded_t d = mpa_decode(s);
  ASSERT_EQ(d.frames, 4);
  int peak = 0;
  for (int16_t v : d.pcm)
    peak = std::max(peak, std::abs(int(v)));
  EXPECT_GE(peak, 32767);
}

TEST(MpadecSynth, ImpulseReachesSixteenBlocks)
{
  mpadec_state_t *st = mpa_test_state();
  mpadec_init(st);
  uint8_t out[128 * 20] = {};
  int32_t pos = 0;
  int32_t block[32] = {};
  block[3] = 1 << 28;  // 0.5
  mpadec_synth_mono(st, block, out, &pos);
  block[3] = 0;
  for (int i = 1; i < 18; i++)
    mpadec_synth_mono(st, block, out, &pos);
  EXPECT_EQ(pos, 18 * 128);
  for (int b = 0; b < 18; b++) {
    bool any = false;
    for (int j = 0; j < 32; j++) {
      int16_t l = int16_t(get_le16(out + b * 128 + 4 * j));
      int16_t r = int16_t(get_le16(out + b * 128 + 4 * j + 2));
      EXPECT_EQ(l, r);
      any |= l != 0 && l != -1;
    }
    if (b < 15) {
      EXPECT_TRUE(any) << "block " << b;
    }
    if (b >= 16) {
      EXPECT_FALSE(any) << "block " << b;
    }
  }
  EXPECT_EQ(st->synth_phase, (16 - 18 % 16) % 16);
}

}  // namespace

namespace {

// The matrixing and the long-block transform against their sums in double
// precision, from quiet input to input loud enough to saturate: the fast
// algorithms scale loud blocks down before they transform them, and their
// results must still follow the sums (saturated to 32 bits, as the sums
// were), sign and order included.
TEST(MpadecTransforms, FastTransformsFollowTheirSums)
{
  const double amps[] = {3000.0, 1 << 22, 1 << 25, 1 << 27, 1 << 30, 2147483647.0};
  std::mt19937 rng(11);
  for (double amp : amps) {
    std::uniform_real_distribution<double> u(-amp, amp);
    double worst_d = 0, peak_d = 0, worst_i = 0, peak_i = 0;
    for (int round = 0; round < 20; round++) {
      // Every other block is one spike: its largest output is the input.
      int32_t s[32];
      for (int n = 0; n < 32; n++)
        s[n] = round & 1 ? (n == round % 32 ? int32_t(amp) : 0) : int32_t(u(rng));
      int32_t col17[17], col16[16];
      mpadec_dct32(col17, col16, s);
      for (int k = 0; k < 32; k++) {
        double ref = 0;
        for (int n = 0; n < 32; n++)
          ref += s[n] * std::cos(M_PI * k * (2 * n + 1) / 64);
        ref = std::clamp(ref, -2147483648.0, 2147483647.0);
        int32_t got = k <= 16 ? col17[16 - k] : col16[k - 16];
        worst_d = std::max(worst_d, std::fabs(got - ref));
        peak_d = std::max(peak_d, std::fabs(ref));
      }
      int32_t x[18], prev[18] = {}, next[18], out[32 * 18];
      for (int k = 0; k < 18; k++)
        x[k] = s[k];
      mpadec_imdct36(x, prev, next, 0, out);
      for (int i = 0; i < 36; i++) {
        double raw = 0;
        for (int k = 0; k < 18; k++)
          raw += x[k] * std::cos(M_PI / 72 * (2 * i + 19) * (2 * k + 1));
        double ref = std::clamp(raw, -2147483648.0, 2147483647.0) * std::sin(M_PI / 36 * (i + 0.5));
        double got = i < 18 ? out[32 * i] : next[i - 18];
        worst_i = std::max(worst_i, std::fabs(got - ref));
        peak_i = std::max(peak_i, std::fabs(ref));
      }
    }
    // 2^14 is one step of 16-bit output at the matrixing's scale.
    EXPECT_LT(worst_d, 2e-6 * peak_d + 128) << "matrixing, amplitude " << amp << ", peak " << peak_d;
    EXPECT_LT(worst_i, 2e-6 * peak_i + 128) << "long transform, amplitude " << amp << ", peak " << peak_i;
  }
}

}  // namespace
