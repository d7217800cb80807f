// The ac3enc program end to end: WAV files of tones, noise and a
// speech-like signal coded in mono, dual mono and stereo at 32, 44.1 and
// 48 kHz over every supported bit rate; ffmpeg must decode every frame with
// its CRC check, the frames must have the standard's sizes, and the
// decoded sound must match the input (delay aligned) to a per-signal SNR.
// Our own decoder decodes the same streams as a second check.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/ac3dec/ac3dec.h"
#include "support/audio_ref.h"
#include "tools/common/wav_write.h"

namespace {

// Frame sizes in 16-bit words (48 kHz, 44.1 kHz even code, 32 kHz) by
// bit-rate index.
constexpr int kbps_of[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                             192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int words_table[3][19] = {
    {64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896, 1024, 1152, 1280},
    {69, 87, 104, 121, 139, 174, 208, 243, 278, 348, 417, 487, 557, 696, 835, 975, 1114, 1253, 1393},
    {96, 120, 144, 168, 192, 240, 288, 336, 384, 480, 576, 672, 768, 960, 1152, 1344, 1536, 1728, 1920},
};

enum signal_t { TONES, NOISE, SPEECH };
const char *signal_name[3] = {"tones", "noise", "speech"};

// Two channels of a test signal: the second one differs from the first so
// that stereo and dual mono carry two programmes.
std::vector<int16_t> make_signal(signal_t sig, int rate, int channels, int n)
{
  std::vector<int16_t> out(size_t(n) * channels);
  uint32_t seed = 12345;
  double lp[2] = {};
  for (int i = 0; i < n; i++) {
    double t = double(i) / rate;
    for (int c = 0; c < channels; c++) {
      double v = 0;
      if (sig == TONES) {
        v = 0.25 * sin(2 * M_PI * (440 + 110 * c) * t) + 0.15 * sin(2 * M_PI * 1250 * t + c) +
            0.08 * sin(2 * M_PI * 3100 * t);
      } else if (sig == NOISE) {
        seed = seed * 1664525 + 1013904223;
        double white = (int32_t(seed) / 2147483648.0);
        lp[c] = 0.95 * lp[c] + 0.05 * white;  // weighted toward low frequencies
        v = 2.0 * lp[c] + 0.02 * white;
      } else {
        // Voiced syllables at 4 per second, a gliding pitch and harmonics
        // falling by 1/k with formant-like emphasis, then a fricative.
        double syl = fmod(t * 4 + 0.5 * c, 1.0);
        double env = syl < 0.7 ? sin(M_PI * syl / 0.7) : 0;
        double f0 = 120 + 40 * sin(2 * M_PI * 1.3 * t) + 60 * c;
        for (int k = 1; k * f0 < 5000; k++) {
          double f = k * f0, a = (f - 700) / 300, b = (f - 1800) / 400;
          double formant = 1 / (1 + a * a) + 0.6 / (1 + b * b) + 0.1;
          v += formant / k * sin(2 * M_PI * f0 * k * t + k);
        }
        v *= 0.25 * env;
        // A fricative between the syllables: a burst of white noise.
        seed = seed * 1664525 + 1013904223;
        if (syl > 0.75 && syl < 0.9)
          v += 0.08 * (int32_t(seed) / 2147483648.0);
      }
      out[size_t(i) * channels + c] = int16_t(lrint(32767 * std::max(-1.0, std::min(1.0, v))));
    }
  }
  return out;
}

void write_wav(const std::string &path, const std::vector<int16_t> &pcm, int rate, int channels)
{
  wav_writer_t w;
  ASSERT_TRUE(wav_open(&w, path.c_str(), uint32_t(rate), uint16_t(channels)));
  std::vector<uint8_t> b(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); i++)
    put_le16(&b[2 * i], uint16_t(pcm[i]));
  ASSERT_TRUE(wav_write(&w, b.data(), uint32_t(b.size())));
  ASSERT_TRUE(wav_close(&w));
}

// SNR in dB of the decoded signal against the input at delay d.
double snr_at(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int channels, int d, int step)
{
  double s = 0, e = 0;
  size_t frames = in.size() / channels;
  for (size_t i = 0; i < frames; i += size_t(step))
    for (int c = 0; c < channels; c++) {
      size_t j = (i + size_t(d)) * channels + c;
      double x = in[i * channels + c], y = j < out.size() ? out[j] : 0;
      s += x * x;
      e += (x - y) * (x - y);
    }
  return 10 * log10(s / std::max(e, 1e-9));
}

// The best delay up to 600 samples, and the SNR there.
double aligned_snr(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int channels, int *delay)
{
  double best = -1e9;
  for (int d = 0; d <= 600; d++) {
    double snr = snr_at(in, out, channels, d, 5);
    if (snr > best) {
      best = snr;
      *delay = d;
    }
  }
  return snr_at(in, out, channels, *delay, 1);
}

std::vector<int16_t> our_decode(const std::vector<uint8_t> &data, int acmod)
{
  ac3dec_fe_config_t cfg{};
  cfg.outmode = uint16_t(acmod);
  cfg.pcm_scale = INT32_MAX;
  ac3dec_fe_init(&cfg);
  std::vector<int16_t> pcm;
  static int16_t buf[1536 * 6];
  size_t pos = 0;
  while (pos + 2 <= data.size()) {
    ac3dec_fe_frame_t info{};
    int32_t len = ac3dec_fe_decode_frame(data.data() + pos, uint32_t(data.size() - pos), buf, &info);
    if (len <= 0)
      break;
    pcm.insert(pcm.end(), buf, buf + 1536 * info.nout);
    pos += size_t(len);
  }
  return pcm;
}

struct stream_case_t {
  int acmod;
  int rate;
  int kbps;
  signal_t sig;
};

TEST(Ac3encStream, FfmpegDecodesEveryFrameWithTheStandardSizesAndTheInputsSound)
{
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  const std::string enc = std::string(TEST_BINARY_DIR) + "/tools/ac3enc/ac3enc";
  const std::string dir = test_dir("ac3enc");
  // Lowest SNR (dB) per signal at the lowest and at the highest bit rate of
  // the mode; in between the bound is interpolated.
  const double floor_lo[3] = {38, 10, 12}, floor_hi[3] = {48, 15, 17};
  std::vector<stream_case_t> cases;
  const int rates[3] = {48000, 44100, 32000};
  int rot = 0;
  for (int acmod : {1, 0, 2})
    for (int rate : rates)
      for (int k = acmod == 1 ? 4 : 8; k <= (acmod == 1 ? 12 : 15); k++)
        cases.push_back({acmod, rate, kbps_of[k], signal_t(rot++ % 3)});
  for (const stream_case_t &c : cases) {
    int channels = c.acmod == 1 ? 1 : 2;
    std::string name = dir + "/" + std::to_string(c.acmod) + "_" + std::to_string(c.rate) + "_" +
                       std::to_string(c.kbps) + "_" + signal_name[c.sig];
    SCOPED_TRACE(name);
    int n = c.rate / 4;
    std::vector<int16_t> in = make_signal(c.sig, c.rate, channels, n);
    write_wav(name + ".wav", in, c.rate, channels);
    ASSERT_EQ(run_cmd(enc + (c.acmod == 0 ? " -d" : "") + " -b " + std::to_string(c.kbps) + " " + name +
                      ".wav " + name + ".ac3"),
              0);
    // Frames: sync word, the requested rate and mode, the table's size.
    std::vector<uint8_t> s = read_file(name + ".ac3");
    int fscod = c.rate == 48000 ? 0 : c.rate == 44100 ? 1 : 2;
    size_t pos = 0;
    int frames = 0;
    while (pos + 8 <= s.size()) {
      ASSERT_EQ(get_be16(&s[pos]), 0x0B77) << "frame " << frames;
      ASSERT_EQ(s[pos + 4] >> 6, fscod);
      int code = s[pos + 4] & 0x3F;
      ASSERT_EQ(kbps_of[code >> 1], c.kbps);
      ASSERT_EQ(s[pos + 6] >> 5, c.acmod);
      pos += 2 * size_t(words_table[fscod][code >> 1] + (fscod == 1 ? (code & 1) : 0));
      frames++;
    }
    ASSERT_EQ(pos, s.size());
    ASSERT_EQ(frames, (n + 256 + 1535) / 1536);
    // ffmpeg: every frame with its CRCs; the two channels of dual mono
    // come out as a pair.
    std::string raw = name + ".raw";
    ASSERT_EQ(run_cmd("ffmpeg -v error -y -err_detect crccheck+explode -i " + name + ".ac3 -f s16le " + raw),
              0);
    std::vector<uint8_t> rb = read_file(raw);
    std::vector<int16_t> out(rb.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
      out[i] = int16_t(get_le16(&rb[2 * i]));
    ASSERT_EQ(out.size(), size_t(frames) * 1536 * channels);
    int delay = 0;
    double snr = aligned_snr(in, out, channels, &delay);
    int lo = c.acmod == 1 ? 64 : 128, hi = c.acmod == 1 ? 256 : 448;
    double bound = floor_lo[c.sig] + (floor_hi[c.sig] - floor_lo[c.sig]) * (c.kbps - lo) / double(hi - lo);
    EXPECT_EQ(delay, 256);
    EXPECT_GT(snr, bound) << "SNR " << snr;
    // Our decoder hears the same (its dither draws differ from ffmpeg's).
    std::vector<int16_t> ours = our_decode(s, c.acmod);
    double ours_snr = snr_at(in, ours, channels, delay, 1);
    EXPECT_GT(ours_snr, snr - 1.0) << "our decoder " << ours_snr << " ffmpeg " << snr;
    printf("%-40s SNR %6.2f dB (our decoder %6.2f)\n", name.substr(dir.size() + 1).c_str(), snr, ours_snr);
  }
}

TEST(Ac3encStream, RangeProfileStreamsDecodeAndUnsupportedRatesAreRefused)
{
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  const std::string enc = std::string(TEST_BINARY_DIR) + "/tools/ac3enc/ac3enc";
  const std::string dir = test_dir("ac3enc");
  std::vector<int16_t> st = make_signal(SPEECH, 48000, 2, 24000);
  std::vector<int16_t> mono = make_signal(TONES, 48000, 1, 24000);
  write_wav(dir + "/drc_st.wav", st, 48000, 2);
  write_wav(dir + "/drc_mono.wav", mono, 48000, 1);
  // Range words and compr in every frame (stereo, and both channels of
  // dual mono): ffmpeg decodes every frame with its CRCs.
  for (const char *mode : {"", "-d "}) {
    SCOPED_TRACE(mode);
    std::string out = dir + "/drc_st" + (*mode ? "_dual" : "") + ".ac3";
    ASSERT_EQ(run_cmd(enc + " -r " + mode + "-b 192 " + dir + "/drc_st.wav " + out), 0);
    EXPECT_EQ(run_cmd("ffmpeg -v error -y -err_detect crccheck+explode -i " + out + " -f null -"), 0);
  }
  // Mono at 320 kbit/s and stereo at 112 kbit/s are not in the rate table;
  // 100 kbit/s is no AC-3 rate at all.
  EXPECT_NE(run_cmd(enc + " -b 320 " + dir + "/drc_mono.wav " + dir + "/bad.ac3"), 0);
  EXPECT_NE(run_cmd(enc + " -b 112 " + dir + "/drc_st.wav " + dir + "/bad.ac3"), 0);
  EXPECT_NE(run_cmd(enc + " -b 100 " + dir + "/drc_st.wav " + dir + "/bad.ac3"), 0);
}

}  // namespace

namespace {

// Raw 16-bit samples of a file through ffmpeg's low-pass at 12 kHz (four
// stages): the band the comparison of clicks is made in.
std::vector<int16_t> in_band(const std::string &in, const std::string &raw)
{
  if (run_cmd("ffmpeg -v error -y -i " + in +
              " -af lowpass=f=12000,lowpass=f=12000,lowpass=f=12000,lowpass=f=12000 -f s16le " + raw) != 0)
    return {};
  std::vector<uint8_t> b = read_file(raw);
  std::vector<int16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = int16_t(get_le16(&b[2 * i]));
  return v;
}

}  // namespace

// Clicks at every offset of a block, over a quiet tone, come back with the
// SNR of the rest of the coding and of ffmpeg's encoder: one in the first samples of a block is
// not put at the edge of a short transform, where its energy would go to
// the top lines no stream carries.
TEST(Ac3encStream, ClicksAtEveryBlockOffsetKeepTheirSnr)
{
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  const std::string enc = std::string(TEST_BINARY_DIR) + "/tools/ac3enc/ac3enc";
  const std::string dir = test_dir("ac3enc");
  for (int rate : {48000, 44100, 32000})
    for (double level : {0.5, 0.05})
      for (int offset : {0, 1, 64, 128, 255}) {
        std::string name = dir + "/click_" + std::to_string(rate) + "_" + std::to_string(int(level * 100)) +
                           "_" + std::to_string(offset);
        SCOPED_TRACE(name);
        std::vector<int16_t> x(static_cast<size_t>(rate));
        for (size_t i = 0; i < x.size(); i++) {
          double v = 0.01 * sin(2 * M_PI * 440 * double(i) / rate);
          // A click every 24 blocks from block 20 on, at the offset.
          size_t start = size_t(256 * 20 + offset), phase = (i - start) % (256 * 24);
          if (i >= start && phase == 0)
            v += level;
          else if (i >= start && phase == 1)
            v -= level / 2;
          x[i] = int16_t(lrint(32767 * v));
        }
        write_wav(name + ".wav", x, rate, 1);
        ASSERT_EQ(run_cmd(enc + " -b 192 " + name + ".wav " + name + ".ac3"), 0);
        std::vector<int16_t> a = in_band(name + ".wav", name + ".in.raw");
        std::vector<int16_t> b = in_band(name + ".ac3", name + ".out.raw");
        ASSERT_FALSE(a.empty());
        double snr = snr_at(a, b, 1, 256, 1);
        // ffmpeg's encoder on the same input, at its own delay.
        ASSERT_EQ(run_cmd("ffmpeg -v error -y -i " + name + ".wav -c:a ac3 -b:a 192k " + name + ".ff.ac3"),
                  0);
        std::vector<int16_t> f = in_band(name + ".ff.ac3", name + ".ff.raw");
        int delay = 0;
        double peer = aligned_snr(a, f, 1, &delay);
        printf("click %5d Hz level %.2f offset %3d: in-band SNR %5.1f dB (ffmpeg %5.1f dB)\n", rate, level,
               offset, snr, peer);
        EXPECT_GT(snr, 39.0);
        EXPECT_GT(snr, peer - 1.5) << "ffmpeg's encoder does better on the click";
      }
}
