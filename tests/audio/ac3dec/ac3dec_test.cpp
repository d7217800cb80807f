// The AC-3 decoder against ffmpeg's decoder (dynamic range off unless said) on streams
// from ffmpeg's two AC-3 encoders, its stereo downmixes, and the status
// sequence of damaged frames.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/ac3_bitalloc/ac3_bitalloc.h"
#include "audio/ac3dec/ac3dec.h"
#include "audio/ac3dec/ac3dec_internal.h"
#include "support/audio_ref.h"

namespace {

// Tones on every channel (quiet bins stay quiet, so the decoders' different
// dither generators do not show).
std::string make_ac3(const std::string &name, const char *codec, int channels, int rate, const char *bitrate,
                     const std::string &extra = "")
{
  std::string dir = test_dir("ac3dec");
  std::string out = dir + "/" + name + ".ac3";
  std::string expr = "0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t+1)|0.3*sin(2*PI*220*t)|"
                     "0.2*sin(2*PI*1000*t)|0.2*sin(2*PI*3000*t)|0.3*sin(2*PI*60*t)";
  const char *layout = channels == 6   ? "5.1|c0=c0|c1=c1|c2=c2|c3=c5|c4=c3|c5=c4"
                       : channels == 2 ? "stereo|c0=c0|c1=c1"
                                       : "mono|c0=c0";
  // Faded in and out: the transients at the ends would fill quiet bins with
  // dither, which each decoder draws from its own generator.
  run_cmd("ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs=" + expr + ":s=" + std::to_string(rate) +
          ":d=1\" -filter_complex \"[0]pan=" + layout +
          ",afade=t=in:d=0.1,afade=t=out:st=0.85:d=0.15\" -c:a " + codec + " -b:a " + bitrate + " " + extra +
          " " + out);
  return out;
}

struct decoded_t {
  int nout = 0;
  uint32_t rate = 0;
  std::vector<int16_t> pcm;  // interleaved in output-channel order
  std::vector<uint16_t> positions;
  std::vector<int16_t> statuses;  // six per frame
};

decoded_t decode(const std::vector<uint8_t> &data, ac3dec_fe_config_t cfg)
{
  decoded_t r;
  ac3dec_fe_init(&cfg);
  static int16_t pcm[1536 * 6];
  size_t pos = 0;
  while (pos + 2 <= data.size()) {
    ac3dec_fe_frame_t info{};
    int32_t len = ac3dec_fe_decode_frame(data.data() + pos, uint32_t(data.size() - pos), pcm, &info);
    if (len <= 0) {
      pos++;
      continue;
    }
    r.nout = info.nout;
    r.rate = info.rate;
    r.positions.assign(info.positions, info.positions + info.nout);
    r.pcm.insert(r.pcm.end(), pcm, pcm + 1536 * info.nout);
    r.statuses.insert(r.statuses.end(), info.status, info.status + 6);
    pos += size_t(len);
  }
  return r;
}

ac3dec_fe_config_t native_config(int acmod, int lfe)
{
  ac3dec_fe_config_t c{};
  c.outmode = uint16_t(acmod);
  c.outlfe = uint16_t(lfe);
  c.pcm_scale = INT32_MAX;
  return c;
}

// ffmpeg's decode as raw 16-bit PCM in its channel order (L R C LFE Ls Rs).
std::vector<int16_t> ffmpeg_decode(const std::string &file, const std::string &opts = "")
{
  std::string raw = file + ".ref.raw";
  run_cmd("ffmpeg -v error -y -drc_scale 0 " + opts + " -i " + file + " -f s16le " + raw);
  std::vector<uint8_t> b = read_file(raw);
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); i++)
    s[i] = int16_t(get_le16(&b[2 * i]));
  return s;
}

// Channel o of ours in ffmpeg's order.
std::vector<int16_t> channel(const decoded_t &d, int position)
{
  std::vector<int16_t> c;
  for (int o = 0; o < d.nout; o++)
    if (d.positions[size_t(o)] == position)
      for (size_t i = size_t(o); i < d.pcm.size(); i += size_t(d.nout))
        c.push_back(d.pcm[i]);
  return c;
}

std::vector<int16_t> ref_channel(const std::vector<int16_t> &ref, int nch, int index)
{
  std::vector<int16_t> c;
  for (size_t i = size_t(index); i < ref.size(); i += size_t(nch))
    c.push_back(ref[i]);
  return c;
}

struct ac3_case_t {
  const char *name;
  const char *codec;
  int channels, rate;
  const char *bitrate;
  int acmod, lfe;
  const char *extra;
};

class Ac3Ffmpeg : public ::testing::TestWithParam<ac3_case_t> {};

TEST_P(Ac3Ffmpeg, MatchesFfmpeg)
{
  ASSERT_TRUE(have_tool("ffmpeg"));
  const ac3_case_t &c = GetParam();
  std::string file = make_ac3(c.name, c.codec, c.channels, c.rate, c.bitrate, c.extra);
  decoded_t d = decode(read_file(file), native_config(c.acmod, c.lfe));
  std::vector<int16_t> ref = ffmpeg_decode(file);
  ASSERT_EQ(d.nout, c.channels);
  ASSERT_EQ(d.pcm.size(), ref.size());
  for (int16_t st : d.statuses)
    ASSERT_EQ(st, 0);
  // ffmpeg's order by position: L R C LFE Ls Rs, as present.
  static const int order6[6] = {AC3_POS_L, AC3_POS_R, AC3_POS_C, AC3_POS_LFE, AC3_POS_LS, AC3_POS_RS};
  static const int order2[2] = {AC3_POS_L, AC3_POS_R};
  static const int order1[1] = {AC3_POS_C};
  const int *order = c.channels == 6 ? order6 : c.channels == 2 ? order2 : order1;
  for (int k = 0; k < c.channels; k++) {
    pcm_diff_t diff = pcm_compare(ref_channel(ref, c.channels, k), channel(d, order[k]));
    bool lfe = order[k] == AC3_POS_LFE;
    EXPECT_LE(diff.max, lfe ? 64 : 16) << c.name << " channel " << k;
    EXPECT_LE(diff.rms, lfe ? 3.0 : 2.0) << c.name << " channel " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Ac3Ffmpeg,
    ::testing::Values(
        ac3_case_t{"stereo_coupled_48k", "ac3", 2, 48000, "192k", 2, 0, ""},
        ac3_case_t{"stereo_fixed_44k", "ac3_fixed", 2, 44100, "160k", 2, 0, ""},
        ac3_case_t{"stereo_uncoupled_32k", "ac3", 2, 32000, "256k", 2, 0, "-channel_coupling 0"},
        ac3_case_t{"mono_48k", "ac3", 1, 48000, "96k", 1, 0, ""},
        ac3_case_t{"surround51_48k", "ac3", 6, 48000, "448k", 7, 1, ""},
        ac3_case_t{"surround51_fixed_48k", "ac3_fixed", 6, 48000, "384k", 7, 1, ""},
        ac3_case_t{"surround51_annexd_48k", "ac3", 6, 48000, "448k", 7, 1,
                   "-dmix_mode ltrt -ltrt_cmixlev 0.595 -ltrt_surmixlev 0.5 -loro_cmixlev 0.707 "
                   "-loro_surmixlev 0.595 -dsurex_mode on -ad_conv_type hdcd"}),
    [](const ::testing::TestParamInfo<ac3_case_t> &i) { return std::string(i.param.name); });

// Stereo downmixes of a 3/2 stream without Annex D data, from ffmpeg's own
// 5.1 decode: Lo/Ro = L + clev C + slev Ls (Rs) with the stream's levels,
// Lt/Rt = L + 0.7071 C -
// 0.7071 (Ls + Rs); the sums exceed 1, so the block gain drops by the 11 dB
// step (2^-1 x (1 + 1/6) / 2 in the linear rule).
TEST(Ac3Downmix, LoRoAndLtRtFollowTheMatrix)
{
  ASSERT_TRUE(have_tool("ffmpeg"));
  std::string file = make_ac3("downmix51", "ac3", 6, 48000, "448k");
  std::vector<uint8_t> data = read_file(file);
  std::vector<int16_t> ref = ffmpeg_decode(file);
  auto ch = [&](int k) { return ref_channel(ref, 6, k); };
  std::vector<int16_t> L = ch(0), R = ch(1), C = ch(2), Ls = ch(4), Rs = ch(5);
  const double gain = std::pow(10.0, -11.0 / 20);  // the overload step: 11 dB
  struct {
    const char *name;
    uint16_t stereomode;
    double c, s_same, s_other;                   // C weight, surround weight on its own side and the other
    int sign_l;                                  // sign of the surrounds in the left output
  } modes[] = {{"Lo/Ro", 2, 0.5946, 0.5, 0, 1},  // the encoder's default cmixlev 1, surmixlev 1
               {"Lt/Rt", 1, 0.7071, 0.7071, 0.7071, -1}};
  for (const auto &m : modes) {
    ac3dec_fe_config_t cfg = native_config(2, 0);
    cfg.stereomode = m.stereomode;
    decoded_t d = decode(data, cfg);
    ASSERT_EQ(d.nout, 2) << m.name;
    std::vector<int16_t> l = channel(d, AC3_POS_L), r = channel(d, AC3_POS_R);
    ASSERT_EQ(l.size(), L.size());
    double err_l = 0, err_r = 0, ref_pow = 0;
    for (size_t i = 0; i < L.size(); i++) {
      double el = gain * (L[i] + m.c * C[i] + m.sign_l * (m.s_same * Ls[i] + m.s_other * Rs[i]));
      double er = gain * (R[i] + m.c * C[i] + (m.s_same * Rs[i] + m.s_other * Ls[i]));
      err_l += (el - l[i]) * (el - l[i]);
      err_r += (er - r[i]) * (er - r[i]);
      ref_pow += el * el;
    }
    double n = double(L.size());
    EXPECT_LT(std::sqrt(err_l / n), 4.0) << m.name;
    EXPECT_LT(std::sqrt(err_r / n), 4.0) << m.name;
    EXPECT_GT(std::sqrt(ref_pow / n), 1000.0) << m.name;
  }
}

// A frame whose CRC fails, with a repetition limit of 3: blocks 0 to 2 are
// repeated and 3 to 5 muted; the next damaged frame is muted throughout; a
// good frame decodes and resets the count. Limit 0 repeats every block.
TEST(Ac3Concealment, CrcFailureStatusSequence)
{
  ASSERT_TRUE(have_tool("ffmpeg"));
  std::string file = make_ac3("crc", "ac3", 2, 48000, "192k");
  std::vector<uint8_t> data = read_file(file);
  uint32_t frame = 192000 / 8 * 1536 / 48000;  // bytes per frame
  ASSERT_GE(data.size(), 6 * frame);
  data[2 * frame + 100] ^= 0x10;  // frames 2 and 3 damaged
  data[3 * frame + 200] ^= 0x01;
  ac3dec_fe_config_t cfg = native_config(2, 0);
  cfg.conceal_limit = 3;
  decoded_t d = decode(data, cfg);
  std::vector<int16_t> expect = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1,
                                 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0};
  ASSERT_GE(d.statuses.size(), expect.size());
  EXPECT_EQ(std::vector<int16_t>(d.statuses.begin(), d.statuses.begin() + long(expect.size())), expect);
  cfg.conceal_limit = 0;
  d = decode(data, cfg);
  for (int b = 12; b < 24; b++)
    EXPECT_EQ(d.statuses[size_t(b)], 1) << b;
}

// Dialogue normalisation: dialnorm 11 with the custom mode that applies it
// lowers the level by 20 dB.
TEST(Ac3Gain, DialnormElevenIsMinusTwentyDb)
{
  ASSERT_TRUE(have_tool("ffmpeg"));
  std::string file = make_ac3("dialnorm11", "ac3", 2, 48000, "192k", "-dialnorm -11");
  std::vector<uint8_t> data = read_file(file);
  ac3dec_fe_config_t cfg = native_config(2, 0);
  decoded_t plain = decode(data, cfg);
  cfg.compmode = 1;
  decoded_t normed = decode(data, cfg);
  double p = 0, q = 0;
  for (size_t i = 0; i < plain.pcm.size(); i++) {
    p += double(plain.pcm[i]) * plain.pcm[i];
    q += double(normed.pcm[i]) * normed.pcm[i];
  }
  double db = 10 * std::log10(q / p);
  EXPECT_NEAR(db, -20.0, 0.3);
}

// The dither level's column is chosen by the first bin of a bin's band (below
// 29, below 37, the rest); the decoder compares the bin with two borders.
TEST(Ac3Dither, ColumnBordersFollowTheBands)
{
  for (int bin = 0; bin < AC3_BA_BINS; bin++) {
    int first = ac3_ba_band_start(ac3_ba_band_of(bin));
    int want = first < 29 ? 0 : first < 37 ? 1 : 2;
    int got = bin < AC3DEC_DITHER_COL1 ? 0 : bin < AC3DEC_DITHER_COL2 ? 1 : 2;
    EXPECT_EQ(got, want) << "bin " << bin;
  }
}

TEST(Ac3Header, StatusesAndEntries)
{
  // bsid 11 in an otherwise valid header: command 1 answers 4.
  uint16_t words[10] = {0x0B77, 0, 0x1000 | 22, uint16_t(11 << 11 | 2 << 5), 0, 0, 0, 0, 0, 0};
  words[2] = uint16_t(0 << 14 | 22 << 8 | words[3] >> 8);
  // Header bits: fscod 0, frmsizecod 22, then bsid and the rest.
  words[2] = uint16_t(0x0000 | 22 << 8 | (11 << 3));
  ac3dec_header_request_t hr{5, words, 0, 0, 0};
  ac3dec_reply_t r = ac3dec_dispatch({1, 0, &hr});
  EXPECT_EQ(r.version, AC3DEC_VERSION);
  EXPECT_EQ(r.status, 4);
  words[0] = 0x1234;
  EXPECT_EQ(ac3dec_dispatch({1, 0, &hr}).status, 1);
  words[0] = 0x0B77;
  words[2] = uint16_t(3 << 14 | 22 << 8 | (8 << 3));
  EXPECT_EQ(ac3dec_dispatch({1, 0, &hr}).status, 2);
  words[2] = uint16_t(0 << 14 | 40 << 8 | (8 << 3));
  EXPECT_EQ(ac3dec_dispatch({1, 0, &hr}).status, 3);
  ac3dec_reply_t unknown = ac3dec_dispatch({9, 0, nullptr});
  EXPECT_EQ(unknown.version, 0xFFFF);
  EXPECT_EQ(unknown.status, -1);
  ac3dec_exec_result_t res;
  ac3dec_exec(&res, {0, 123, nullptr});
  EXPECT_EQ(res.status, 0x701);
  ac3dec_exec(&res, {7, 0, nullptr});
  EXPECT_EQ(res.status, 0xFFFF);
  EXPECT_EQ(res.status2, 0xFFFF);
}

}  // namespace

namespace {

// Noise at high rates puts bits in every band up to the bandwidth, where
// the hearing threshold decides the allocation: a wrong pointer anywhere
// loses the frame's mantissa alignment, which the block statuses show.
TEST(Ac3Allocation, NoiseAtHighRatesParsesEveryBlock)
{
  ASSERT_TRUE(have_tool("ffmpeg"));
  struct {
    int rate;
    const char *bitrate;
    const char *coupling;
  } cases[] = {{44100, "384k", "0"}, {44100, "640k", "1"}, {48000, "448k", "1"}, {32000, "448k", "0"}};
  for (const auto &c : cases) {
    std::string file = test_dir("ac3dec") + "/noise_" + std::to_string(c.rate) + "_" + c.bitrate + ".ac3";
    ASSERT_EQ(run_cmd("ffmpeg -v error -y -f lavfi -i \"anoisesrc=d=1:a=0.3:c=pink\" -ar " +
                      std::to_string(c.rate) + " -ac 2 -c:a ac3 -b:a " + c.bitrate + " -channel_coupling " +
                      c.coupling + " " + file),
              0);
    decoded_t d = decode(read_file(file), native_config(2, 0));
    ASSERT_GT(d.statuses.size(), 60u);
    int bad = 0;
    for (int16_t st : d.statuses)
      bad += st != 0;
    EXPECT_EQ(bad, 0) << c.rate << " " << c.bitrate;
  }
}

}  // namespace

namespace {

// A karaoke 3/2 stream (bsmod 7) to one output without reproduction
// settings: C = 0.7071 L + 0.7071 R + 1.4142 clev C + 0.7071 slev (Ls + Rs),
// always with the overload step of the gain.
TEST(Ac3Downmix, KaraokeToMono)
{
  ASSERT_TRUE(have_tool("ffmpeg"));
  std::string file = make_ac3("karaoke51", "ac3", 6, 48000, "448k", "-audio_service_type ka");
  std::vector<uint8_t> data = read_file(file);
  ASSERT_EQ(data[5] & 7, 7);  // bsmod
  std::vector<int16_t> ref = ffmpeg_decode(file);
  auto ch = [&](int k) { return ref_channel(ref, 6, k); };
  std::vector<int16_t> L = ch(0), R = ch(1), C = ch(2), Ls = ch(4), Rs = ch(5);
  decoded_t d = decode(data, native_config(1, 0));
  ASSERT_EQ(d.nout, 1);
  std::vector<int16_t> c = channel(d, AC3_POS_C);
  ASSERT_EQ(c.size(), L.size());
  const double gain = std::pow(10.0, -11.0 / 20), clev = 0.5946, slev = 0.5;  // the overload step: 11 dB
  double err = 0, pow = 0;
  for (size_t i = 0; i < L.size(); i++) {
    double e = gain * (0.7071 * (L[i] + R[i]) + 1.4142 * clev * C[i] + 0.7071 * slev * (Ls[i] + Rs[i]));
    err += (e - c[i]) * (e - c[i]);
    pow += e * e;
  }
  EXPECT_LT(std::sqrt(err / double(L.size())), 4.0);
  EXPECT_GT(std::sqrt(pow / double(L.size())), 1000.0);
}

}  // namespace

namespace {

// A stream with dynamic-range words (the project's encoder with its range
// profile) over loud and quiet spells, decoded with the words scaled in the
// log domain as ffmpeg's drc_scale does: full, half and off.
TEST(Ac3Gain, ScaledDynamicRangeWordsMatchFfmpeg)
{
  ASSERT_TRUE(have_tool("ffmpeg"));
  std::string dir = test_dir("ac3dec");
  std::string file = dir + "/drc.ac3";
  ASSERT_EQ(run_cmd("ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs=if(lt(mod(t\\,1)\\,0.5)\\,0.7\\,0.02)*"
                    "sin(2*PI*440*t)|if(lt(mod(t\\,1)\\,0.5)\\,0.6\\,0.03)*sin(2*PI*660*t+1):s=48000:d=3\" " +
                    dir + "/drc.wav && " + std::string(TEST_BINARY_DIR) + "/tools/ac3enc/ac3enc -r -b 192 " +
                    dir + "/drc.wav " + file),
            0);
  std::vector<uint8_t> data = read_file(file);
  double off_power = 0;
  for (double scale : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(scale);
    ac3dec_fe_config_t cfg = native_config(2, 0);
    cfg.cut_scale = cfg.boost_scale = scale >= 1 ? INT32_MAX : int32_t(std::lround(scale * 2147483648.0));
    decoded_t d = decode(data, cfg);
    char opt[32];
    snprintf(opt, sizeof opt, "-drc_scale %.1f", scale);
    std::vector<int16_t> ref = ffmpeg_decode(file, opt);
    ASSERT_EQ(d.pcm.size(), ref.size());
    // Level of each 256-sample block: the quiet spells' zero-bit mantissas
    // are dithered, each decoder from its own generator, so the samples
    // differ there by a few LSB while the gains must agree.
    double worst = 0;
    for (int k = 0; k < 2; k++) {
      std::vector<int16_t> a = ref_channel(ref, 2, k), b = channel(d, k ? AC3_POS_R : AC3_POS_L);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i + 256 <= a.size(); i += 256) {
        double pa = 0, pb = 0;
        for (size_t j = i; j < i + 256; j++)
          pa += double(a[j]) * a[j], pb += double(b[j]) * b[j];
        if (pa > 256.0 * 100 * 100)  // blocks above 100 LSB RMS
          worst = std::max(worst, std::fabs(10 * std::log10(pb / pa)));
      }
    }
    printf("drc scale %.1f: blocks within %.3f dB of ffmpeg\n", scale, worst);
    EXPECT_LT(worst, 0.1);
    double p = 0;
    for (int16_t v : d.pcm)
      p += double(v) * v;
    if (scale == 0)
      off_power = p;
    else  // the words do change the level
      EXPECT_GT(std::fabs(10 * std::log10(p / off_power)), 0.5);
  }
}

}  // namespace
