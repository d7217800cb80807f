// Temporal noise shaping: the prediction and its filter on small spectra,
// and streams of a transient-rich signal decoded by ffmpeg and faad.
#include <gtest/gtest.h>

#include "aacenc_fixture.h"
#include "audio/aacenc/aacenc_fixed.h"

using namespace aacenc_test;

namespace {

// A long-block TNS configuration over lines 0..n of one band per line.
struct tns_bench_t {
  aacenc_tns_config_t cfg{};
  int32_t offsets[AACENC_FRAME + 1];
  int32_t energy[AACENC_FRAME];
  int32_t scratch[AACENC_FRAME];
  explicit tns_bench_t(int n)
  {
    cfg.active = 1;
    cfg.max_order = 12;
    cfg.coef_res = 4;
    cfg.threshold = 141;
    cfg.lpc_stop_band = cfg.lpc_stop_line = cfg.stop_line = n;
    for (int i = 0; i <= n; i++)
      offsets[i] = i;
  }
  void energies(const int32_t *s, int n)
  {
    // One band for all lines: the weighting is a common factor.
    cfg.lpc_stop_band = 1;
    offsets[1] = n;
    int64_t e = 0;
    for (int i = 0; i < n; i++)
      e += ((int64_t)s[i] * s[i]) >> 31;
    energy[0] = e > INT32_MAX ? INT32_MAX : (int32_t)e;
  }
};

TEST(AacEncTns, FlatSpectrumStaysOffAndAClickSwitchesItOn)
{
  const int n = 512;
  tns_bench_t flat(n);
  std::vector<int32_t> s(n);
  uint32_t seed = 7;
  for (int i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = (int32_t)(seed >> 8) - (1 << 23);  // white: no prediction across frequency
  }
  flat.energies(s.data(), n);
  aacenc_tns_filter_t f{};
  EXPECT_EQ(aacenc_tns_detect(&f, &flat.cfg, s.data(), flat.offsets, flat.energy, flat.scratch), 0);
  EXPECT_GE(f.gain, 95);
  EXPECT_LT(f.gain, 125);

  // A click a few samples into the block: its spectrum is a slow cosine
  // across frequency, highly predictable.
  tns_bench_t click(n);
  for (int k = 0; k < n; k++)
    s[k] = (int32_t)(2.0e7 * cos(M_PI / 1024 * (k + 0.5) * (3 + 0.5 + 512)));
  click.energies(s.data(), n);
  EXPECT_EQ(aacenc_tns_detect(&f, &click.cfg, s.data(), click.offsets, click.energy, click.scratch), 1);
  EXPECT_GT(f.gain, 1000);
  aacenc_tns_info_t info{};
  std::vector<int32_t> filtered = s;
  aacenc_tns_encode(&info, &f, 49, &click.cfg, n, filtered.data(), 0);
  EXPECT_EQ(info.tns_active[0], 1);
  EXPECT_EQ(info.coef_res[0], 4);
  EXPECT_EQ(info.length[0], 49);
  // A pure cosine needs two coefficients: the small trailing ones are dropped.
  EXPECT_GE(info.order[0], 1);
  EXPECT_LT(info.order[0], 12);
  EXPECT_GT(std::abs(f.parcor[info.order[0] - 1]), 0x0CCCCCD0);
  // The filtered spectrum holds far less energy: the prediction worked.
  double e0 = 0, e1 = 0;
  for (int i = 0; i < n; i++) {
    e0 += (double)s[i] * s[i];
    e1 += (double)filtered[i] * filtered[i];
  }
  EXPECT_LT(e1, e0 / 10);
  int32_t bits = aacenc_tns_side_bits(&info, AACENC_LONG);
  EXPECT_EQ(bits, 2 + 1 + 6 + 5 + 2 + (4 - aacenc_tns_compress(&info, 0)) * info.order[0]);
  // Coefficients within -4..3 at 4-bit resolution go in 3 bits each.
  aacenc_tns_info_t small{};
  small.tns_active[0] = 1;
  small.coef_res[0] = 4;
  small.order[0] = 3;
  small.coef[0] = -4;
  small.coef[1] = 3;
  EXPECT_EQ(aacenc_tns_side_bits(&small, AACENC_LONG), 2 + 1 + 6 + 5 + 2 + 3 * 3);
  small.coef[2] = 4;
  EXPECT_EQ(aacenc_tns_side_bits(&small, AACENC_LONG), 2 + 1 + 6 + 5 + 2 + 4 * 3);
}

// The analysis filter is what a decoder's all-pole filter (coefficients
// built by the step-up recursion, run upwards) undoes.
TEST(AacEncTns, DecoderSynthesisUndoesTheAnalysisFilter)
{
  const int order = 4, n = 200;
  const int32_t parcor[order] = {-1713728946, 1262259218, -775760571, 446486956};
  std::vector<int32_t> x(n), e(n);
  for (int i = 0; i < n; i++)
    x[i] = e[i] = (int32_t)(3.0e8 * sin(0.05 * i * i) * exp(-0.01 * i));
  aacenc_tns_analysis_filter(e.data(), n, parcor, order);
  double a[order + 1] = {1}, t[order + 1];
  for (int m = 1; m <= order; m++) {
    double k = parcor[m - 1] / 2147483648.0;
    for (int i = 1; i < m; i++)
      t[i] = a[i] + k * a[m - i];
    for (int i = 1; i < m; i++)
      a[i] = t[i];
    a[m] = k;
  }
  std::vector<double> y(n);
  double worst = 0;
  for (int i = 0; i < n; i++) {
    double v = e[i];
    for (int j = 1; j <= order && j <= i; j++)
      v -= a[j] * y[i - j];
    y[i] = v;
    worst = std::max(worst, std::abs(v - x[i]));
  }
  EXPECT_LT(worst, 64.0);
}

TEST(AacEncTns, SecondChannelTakesTheFirstFilterWhenGainsAreClose)
{
  aacenc_tns_filter_t first{}, second{};
  first.active = 1;
  first.gain = 300;
  for (int j = 0; j < 12; j++)
    first.parcor[j] = 1000 * (j + 1);
  struct {
    int32_t gain, active;
    bool shared;
  } cases[] = {{306, 0, true}, {295, 0, true}, {330, 0, false}, {150, 1, false}};
  for (const auto &c : cases) {
    second = {};
    second.gain = c.gain;
    second.active = c.active;
    aacenc_tns_sync(&second, &first, 12);
    EXPECT_EQ(second.parcor[11] == first.parcor[11], c.shared) << c.gain;
    EXPECT_EQ(second.active, c.shared ? 1 : c.active) << c.gain;
  }
}

TEST(AacEncTns, ConfigurationBandsAndLagWindow)
{
  static const int16_t off48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                                  64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                                  240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                                  640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
  aacenc_psy_config_t pc{};
  pc.band_count = 49;
  for (int i = 0; i <= 49; i++)
    pc.band_offset[i] = off48[i];
  pc.active_bands = 39;
  aacenc_tns_config_t t;
  aacenc_tns_configure(&t, &pc, true, 48000, 64000, 2, 0);
  EXPECT_EQ(t.active, 0);  // switched off, the rest still filled
  EXPECT_EQ(t.max_band, 40);
  EXPECT_EQ(t.stop_band, 40);
  EXPECT_EQ(t.stop_line, 672);
  EXPECT_EQ(t.threshold, 141);
  EXPECT_EQ(t.lpc_stop_band, 39);  // 16 kHz lies above the active bands
  // 1275 Hz is line 54.4: nearer to the border at 56 than to 48.
  EXPECT_EQ(t.start_band, 12);
  EXPECT_EQ(t.start_line, 56);
  EXPECT_EQ(aacenc_freq_to_band(30000, 48000, 49, pc.band_offset), 49);
  // The lag window falls from about 1 with the lag.
  EXPECT_GT(t.acf_window[0], 0x7f000000);
  for (int j = 1; j <= 12; j++)
    EXPECT_LT(t.acf_window[j], t.acf_window[j - 1]);
  EXPECT_EQ(aacenc_freq_to_band(1275, 48000, 49, pc.band_offset), 12);
}

TEST(AacEncTnsRef, TransientsSwitchTnsOnAndDecodeWithoutLoss)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  struct {
    int rate, channels, bit_rate;
  } cases[] = {{48000, 1, 64000}, {44100, 2, 128000}, {16000, 1, 24000}};
  for (const auto &c : cases) {
    std::string name = "tns_" + std::to_string(c.rate) + "_" + std::to_string(c.channels);
    std::vector<int16_t> pcm = make_signal(
        "aevalsrc='0.5*exp(-160*mod(t,0.1))*(2*random(0)-1)+0.05*sin(2*PI*440*t)':d=1.5", c.rate, c.channels,
        name);
    ASSERT_FALSE(pcm.empty());
    double q[2];
    for (int tns = 0; tns < 2; tns++) {
      encoded_t e = encode(pcm, c.rate, c.channels, c.bit_rate, false, tns == 1);
      ASSERT_EQ(e.rc, 0) << name;
      if (tns)
        EXPECT_GT(e.tns_frames, (int)e.frame_bytes.size() / 3) << name;
      else
        EXPECT_EQ(e.tns_frames, 0) << name;
      std::string path = work_dir() + "/" + name + (tns ? "_on" : "_off") + ".aac";
      ASSERT_TRUE(write_file(path, e.stream));
      std::string errors, msgs;
      std::vector<int16_t> dec = ffmpeg_decode(path, c.channels, &errors);
      EXPECT_EQ(errors, "") << path;
      EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
      EXPECT_EQ(msgs.find("rror"), std::string::npos) << msgs;
      q[tns] = snr_db(pcm, dec, c.channels, nullptr, 1);
    }
    printf("%-16s segmental SNR without TNS %6.2f dB, with %6.2f dB\n", name.c_str(), q[0], q[1]);
    EXPECT_GE(q[1], q[0] - 1.0) << name;
  }
}

}  // namespace
