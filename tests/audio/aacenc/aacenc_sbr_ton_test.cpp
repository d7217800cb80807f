// The SBR encoder's tonality analysis driven directly with synthetic QMF
// rows (tones, noise, near-silence), and its effect on streams decoded by
// ffmpeg, faad and the firmware's own decoder: a tone the copied low band
// lacks comes back as a tone, white noise comes back flat at its level.
#include <gtest/gtest.h>

#include <complex>
#include <random>

#include "aacenc_fixture.h"
#include "audio/aacenc/aacenc_sbr.h"

using namespace aacenc_test;

namespace {

// An HE-AAC encoder opened in-process (48 kHz stereo, 64 kbit/s) whose SBR
// record gives real band tables and a set-up tonality state.
struct he_instance_t {
  std::vector<uint8_t> inst, sa, sb;
  aacenc_mem_record_t mem;
  aacenc_sbr_t *s = nullptr;
  explicit he_instance_t(int bit_rate = 64000, int rate = 48000)
      : inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES)
  {
    mem = {sa.data(), sb.data(), inst.data()};
    if (aacenc_open(&mem, rate, 2, bit_rate, AACENC_PROFILE_SBR, 0, 0, 0, 1) == 0)
      s = ((aacenc_t *)mem.instance)->sbr;
  }
};

// One frame of QMF rows: 32 slots x 64 bands.
struct rows_t {
  int32_t re[32][64] = {};
  int32_t im[32][64] = {};
};

// A complex tone of amplitude a in band k (one QMF band holds it alone).
void add_tone(rows_t *r, int k, double a, double w, int frame)
{
  for (int n = 0; n < 32; n++) {
    double ph = w * (n + 32 * frame);
    r->re[n][k] += (int32_t)lrint(a * cos(ph));
    r->im[n][k] += (int32_t)lrint(a * sin(ph));
  }
}

void add_noise(rows_t *r, int k0, int k1, double a, std::mt19937 *g)
{
  std::normal_distribution<double> nd(0.0, a);
  for (int n = 0; n < 32; n++)
    for (int k = k0; k < k1; k++) {
      r->re[n][k] += (int32_t)lrint(nd(*g));
      r->im[n][k] += (int32_t)lrint(nd(*g));
    }
}

const aacenc_sbr_tran_info_t kNoTransient = {0, 0};

struct frame_out_t {
  int32_t invf[AACENC_SBR_MAX_NOISE] = {};
  int32_t levels[2][AACENC_SBR_MAX_NOISE] = {};
  int32_t add_harmonic = 0;
  uint8_t vector[AACENC_SBR_MAX_BANDS] = {};
  int8_t comp[AACENC_SBR_MAX_BANDS] = {};
};

// Quotas and the tonality correction of one frame of channel 0.
frame_out_t run_frame(aacenc_sbr_t *s, const rows_t &r, const aacenc_sbr_tran_info_t &tran = kNoTransient,
                      int mh_mode = 2)
{
  aacenc_sbr_channel_t *ch = &s->ch[0];
  aacenc_sbr_tonality_quotas(&ch->ton, r.re, r.im, s->high[s->n_high], 0);
  aacenc_sbr_frame_info_t f = {};
  f.env_count = 1;
  f.borders[1] = 16;
  f.noise_count = 1;
  frame_out_t o;
  aacenc_sbr_tonality_correction(&ch->ton, o.invf, &f, o.levels, &o.add_harmonic, o.vector, o.comp, &tran,
                                 s->high, s->n_high, mh_mode);
  return o;
}

int band_of(const aacenc_sbr_t *s, int k)
{
  for (int j = 0; j < s->n_high; j++)
    if (k >= s->high[j] && k < s->high[j + 1])
      return j;
  return -1;
}

int noise_band_of(const aacenc_sbr_t *s, int k)
{
  for (int b = 0; b < s->n_noise; b++)
    if (k >= s->noise_table[b] && k < s->noise_table[b + 1])
      return b;
  return -1;
}

TEST(AacEncSbrTon, PatchesCopyEveryHighBandFromBelowTheCrossover)
{
  he_instance_t h;
  ASSERT_NE(h.s, nullptr);
  const aacenc_sbr_ton_t &t = h.s->ch[0].ton;
  int kx = h.s->high[0], usb = h.s->high[h.s->n_high];
  ASSERT_GE(t.patches.count, 1);
  for (int k = 0; k < kx; k++)
    EXPECT_EQ(t.band_map[k], k);
  for (int k = kx; k < usb; k++) {
    EXPECT_LT(t.band_map[k], kx) << "band " << k;
    EXPECT_GE(t.band_map[k], 1) << "band " << k;
  }
  // Consecutive target bands of one patch come from consecutive sources.
  for (int i = 0; i < t.patches.count; i++)
    for (int k = t.patches.target_start[i] + 1;
         k < t.patches.target_start[i] + t.patches.source_stop[i] - t.patches.source_start[i]; k++)
      EXPECT_EQ(t.band_map[k], t.band_map[k - 1] + 1);
}

// Tone, noise and near-silent bands in one frame: the tone's quota is far
// above 15, the noise's near 0, and a band more than 22 bits below the
// frame's loudest gets 0.
TEST(AacEncSbrTon, QuotasOfToneNoiseAndNearSilence)
{
  he_instance_t h;
  ASSERT_NE(h.s, nullptr);
  std::mt19937 g(5);
  rows_t r;
  add_tone(&r, 40, 1 << 20, 0.7, 0);
  add_noise(&r, 10, 30, 1 << 14, &g);
  // 2^-11 of the tone's amplitude: 16-bit parts of about 8, whose sums
  // need more than 22 bits of normalisation.
  add_tone(&r, 50, 512, 0.3, 0);
  // Two tones in one band: only a second-order predictor follows them.
  add_tone(&r, 44, 1 << 19, 0.4, 0);
  add_tone(&r, 44, 1 << 19, -1.9, 0);
  aacenc_sbr_ton_t *t = &h.s->ch[0].ton;
  aacenc_sbr_tonality_quotas(t, r.re, r.im, 64, 0);
  for (int b = 2; b < 4; b++) {
    EXPECT_GT(t->quota[b][40], 1000 * 2048) << "block " << b;
    EXPECT_GT(t->quota[b][44], 100 * 2048) << "block " << b;
    EXPECT_EQ(t->quota[b][50], 0) << "block " << b;
    double mean = 0;
    for (int k = 10; k < 30; k++)
      mean += t->quota[b][k] / 20.0;
    EXPECT_LT(mean, 0.5 * 2048) << "block " << b;
    EXPECT_GT(t->block_energy[b], 0);
  }
  // The next frame moves this one's quotas to the kept rows.
  rows_t quiet;
  aacenc_sbr_tonality_quotas(t, quiet.re, quiet.im, 64, 0);
  EXPECT_GT(t->quota[0][40], 1000 * 2048);
  EXPECT_EQ(t->quota[2][40], 0);
  EXPECT_EQ(t->block_energy[2], 0);
}

// A high-band tone over a noise-like low band: a missing harmonic, little
// inverse filtering and a low noise floor in its noise band; with the same
// tone in the copy's source band no sinusoid is asked for. White noise
// everywhere: strong inverse filtering and a noise floor at the maximum.
TEST(AacEncSbrTon, ToneWithoutCopyIsMissingNoiseIsWhitened)
{
  struct case_t {
    const char *name;
    bool tone, tone_in_source;
  } cases[] = {{"tone over noise", true, false},
               {"tone also in the source", true, true},
               {"white noise", false, false}};
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    he_instance_t h;
    ASSERT_NE(h.s, nullptr);
    aacenc_sbr_t *s = h.s;
    int kx = s->high[0], usb = s->high[s->n_high];
    int k = (kx + usb) / 2 + 2;
    int src = s->ch[0].ton.band_map[k];
    std::mt19937 g(7);
    frame_out_t o;
    for (int f = 0; f < 6; f++) {
      rows_t r;
      add_noise(&r, 1, usb, 1 << 12, &g);
      if (c.tone)
        add_tone(&r, k, 1 << 17, 0.9, f);
      if (c.tone_in_source)
        add_tone(&r, src, 1 << 17, 0.9, f);
      o = run_frame(s, r);
    }
    int j = band_of(s, k), b = noise_band_of(s, k);
    ASSERT_GE(j, 0);
    ASSERT_GE(b, 0);
    int32_t max_level = s->ch[0].ton.nf.max_level;
    if (!c.tone) {
      EXPECT_EQ(o.add_harmonic, 0);
      for (int i = 0; i < s->n_noise; i++) {
        EXPECT_GE(o.invf[i], 2) << "noise band " << i;
        EXPECT_GT(o.levels[0][i], max_level / 10 * 9) << "noise band " << i;
      }
    } else if (!c.tone_in_source) {
      EXPECT_EQ(o.add_harmonic, 1);
      EXPECT_EQ(o.vector[j], 1);
      for (int i = 0; i < s->n_high; i++) {
        if (i != j) {
          EXPECT_EQ(o.vector[i], 0) << "band " << i;
        }
      }
      EXPECT_LE(o.invf[b], 1);
      EXPECT_LT(o.levels[0][b], max_level / 8);
    } else {
      EXPECT_EQ(o.vector[j], 0);
      EXPECT_LE(o.invf[b], 1);
    }
  }
}

// A tone that starts in a stationary stream is not added before a
// transient allows new tones; the transient frame then admits it.
TEST(AacEncSbrTon, NewTonesWaitForATransient)
{
  he_instance_t h;
  ASSERT_NE(h.s, nullptr);
  aacenc_sbr_t *s = h.s;
  int usb = s->high[s->n_high], k = usb - 6;
  std::mt19937 g(9);
  frame_out_t o;
  for (int f = 0; f < 3; f++) {
    rows_t r;
    add_noise(&r, 1, usb, 1 << 12, &g);
    o = run_frame(s, r);
  }
  rows_t r;
  add_noise(&r, 1, usb, 1 << 12, &g);
  add_tone(&r, k, 1 << 17, 0.9, 3);
  o = run_frame(s, r);
  EXPECT_EQ(o.add_harmonic, 0);
  add_tone(&r, k, 1 << 17, 0.9, 4);
  o = run_frame(s, r, aacenc_sbr_tran_info_t{3, 1});
  EXPECT_EQ(o.vector[band_of(s, k)], 1);
  // Once detected, the guides keep it in stationary frames.
  o = run_frame(s, r);
  EXPECT_EQ(o.vector[band_of(s, k)], 1);
}

// A sinusoid in the lowest QMF band of its SBR band with a weaker tone
// just below it (which the copy brings, much stronger): the band below
// gets a negative compensation; without that tone it gets none. The
// compensation stays in the stationary frame that follows.
TEST(AacEncSbrTon, NeighbourOfASinusoidIsCompensated)
{
  for (bool side_tone : {true, false}) {
    SCOPED_TRACE(side_tone ? "tone below" : "noise below");
    he_instance_t h;
    ASSERT_NE(h.s, nullptr);
    aacenc_sbr_t *s = h.s;
    const aacenc_sbr_ton_t &t = s->ch[0].ton;
    int j = 0;
    for (int i = s->n_high - 2; i > 0 && !j; i--)
      if (s->high[i + 1] - s->high[i] >= 2 && t.band_map[s->high[i] - 1] != AACENC_SBR_NO_SOURCE)
        j = i;
    ASSERT_GT(j, 0);
    int k = s->high[j], usb = s->high[s->n_high];
    std::mt19937 g(11);
    frame_out_t o;
    for (int f = 0; f < 3; f++) {
      rows_t r;
      add_noise(&r, 1, usb, 1 << 12, &g);
      add_tone(&r, k, 1 << 15, 0.8, f);
      if (side_tone) {
        add_tone(&r, k - 1, 1 << 14, -0.6, f);
        add_tone(&r, t.band_map[k - 1], 1 << 18, 1.3, f);
      }
      o = run_frame(s, r, f < 2 ? aacenc_sbr_tran_info_t{2, 1} : kNoTransient);
      EXPECT_EQ(o.vector[j], 1) << "frame " << f;
      EXPECT_EQ(o.vector[j - 1], 0) << "frame " << f;
      if (side_tone) {
        EXPECT_LT(o.comp[j - 1], 0) << "frame " << f;
      } else {
        EXPECT_EQ(o.comp[j - 1], 0) << "frame " << f;
      }
    }
  }
}

// Missing-harmonics switch off: no sinusoids, no compensation.
TEST(AacEncSbrTon, SwitchOffClearsTheSinusoids)
{
  he_instance_t h;
  ASSERT_NE(h.s, nullptr);
  aacenc_sbr_t *s = h.s;
  rows_t r;
  add_tone(&r, s->high[s->n_high] - 5, 1 << 17, 0.9, 0);
  frame_out_t o = run_frame(s, r, kNoTransient, 0);
  EXPECT_EQ(o.add_harmonic, 0);
  for (int j = 0; j < s->n_high; j++) {
    EXPECT_EQ(o.vector[j], 0);
    EXPECT_EQ(o.comp[j], 0);
  }
}

// Two adjacent one-QMF-band detections whose peaks are neighbours: in a
// transient frame only the stronger keeps its detection.
TEST(AacEncSbrTon, TransientCleanupKeepsTheStrongerOfTwoNeighbours)
{
  const uint8_t high[] = {20, 21, 22, 23, 24, 26};
  struct case_t {
    int32_t q21, q22;
    int keep, drop;
  } cases[] = {{90000, 60000, 1, 2}, {60000, 90000, 2, 1}};
  for (const case_t &c : cases) {
    aacenc_sbr_mh_t mh = {};
    int32_t quota[64] = {};
    quota[21] = c.q21;
    quota[22] = c.q22;
    quota[25] = 70000;  // band 4, two QMF bands away: untouched
    uint8_t det[5] = {0, 1, 1, 0, 1};
    mh.diff_guide[1] = mh.diff_guide[2] = 50000;
    aacenc_sbr_mh_transient_cleanup(&mh, quota, high, 5, det);
    EXPECT_EQ(det[c.keep], 1);
    EXPECT_EQ(det[c.drop], 0);
    EXPECT_EQ(det[4], 1);
    EXPECT_EQ(mh.diff_guide[c.drop], 0);
    EXPECT_EQ(quota[high[c.drop]], 0);
    EXPECT_NE(quota[high[c.keep]], 0);
  }
}

TEST(AacEncSbrTon, CompensationAndNoiseCodes)
{
  int32_t v[4] = {10, 1, 7, 0};
  const int8_t comp[4] = {-2, 1, 0, 2};
  aacenc_sbr_env_compensate(v, comp, 4, 2);
  EXPECT_EQ(v[0], 6);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 7);
  EXPECT_EQ(v[3], 0);
  // Level 0.25 is noise at the signal's level (code 6); silence-like
  // levels saturate at 30; the full level gives 4.
  EXPECT_EQ(aacenc_sbr_noise_value(0x20000000), 6);
  EXPECT_EQ(aacenc_sbr_noise_value(INT32_MAX), 4);
  EXPECT_EQ(aacenc_sbr_noise_value(0), 30);
  EXPECT_EQ(aacenc_mul_div(1 << 20, 2048, 4096), 1 << 19);
  EXPECT_EQ(aacenc_mul_div(INT32_MAX, 2048, 1), INT32_MAX);
}

// Streams: encoded in-process with the SBR profile; `mh_off` switches the
// missing-harmonics detection off in both channels.
std::vector<uint8_t> encode_stream(const std::vector<int16_t> &pcm, int bit_rate, bool mh_off, int32_t *xover,
                                   int32_t *stop)
{
  he_instance_t h(bit_rate);
  std::vector<uint8_t> stream;
  if (!h.s)
    return stream;
  if (mh_off)
    h.s->ch[0].mh_mode = h.s->ch[1].mh_mode = 0;
  *xover = h.s->start_freq_hz;
  *stop = (h.s->sbr_rate * h.s->high[h.s->n_high] / 64 + 1) >> 1;
  size_t n = pcm.size() / 2;
  for (size_t f = 0; f < (n + 2047) / 2048 + 2; f++) {
    std::vector<int16_t> in(4096, 0);
    for (size_t k = 0; k < 2048 && f * 2048 + k < n; k++)
      for (int c = 0; c < 2; c++)
        in[2 * k + c] = pcm[(f * 2048 + k) * 2 + c];
    uint8_t out[1536];
    aacenc_out_record_t o = {out, 1536, 0, 0};
    if (aacenc_encode(&h.mem, in.data(), &o, 0))
      return {};
    stream.insert(stream.end(), out, out + (o.end_bit - o.start_bit) / 8);
  }
  return stream;
}

const char *const kDecoders[] = {"ffmpeg", "faad", "ours"};

std::vector<int16_t> wav_samples(const std::string &path)
{
  std::vector<uint8_t> d = read_file(path);
  std::vector<int16_t> s(d.size() > 44 ? (d.size() - 44) / 2 : 0);
  if (!s.empty())
    memcpy(s.data(), d.data() + 44, s.size() * 2);
  return s;
}

// The stream decoded by ffmpeg, faad and the firmware's own decoder
// (stereo, 16-bit, in the order of kDecoders), checked for errors.
std::vector<std::vector<int16_t>> decode_all(const std::string &path)
{
  std::vector<std::vector<int16_t>> out;
  std::string errors;
  out.push_back(ffmpeg_decode(path, 2, &errors));
  EXPECT_EQ(errors, "");
  std::string msgs;
  EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
  out.push_back(wav_samples(path + ".faad.wav"));
  std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
  EXPECT_EQ(run(tool + " " + path + " " + path + ".ours.wav 2>" + path + ".ours.err"), 0);
  out.push_back(wav_samples(path + ".ours.wav"));
  for (size_t d = 0; d < out.size(); d++)
    EXPECT_GE(out[d].size(), 60000u * 2) << kDecoders[d];  // 1.25 s
  return out;
}

// Power spectrum (per bin of rate / 8192) of channel 0 averaged over
// Hann-windowed blocks of 8192 samples from 0.4 s on.
std::vector<double> spectrum(const std::vector<int16_t> &x, int rate)
{
  const int n = 8192;
  std::vector<double> p(n / 2, 0.0);
  int blocks = 0;
  for (size_t from = (size_t)rate * 2 / 5; (from + n) * 2 <= x.size() && blocks < 6;
       from += n / 2, blocks++) {
    std::vector<std::complex<double>> a(n);
    for (int i = 0; i < n; i++)
      a[i] = x[(from + i) * 2] * (0.5 - 0.5 * cos(2 * M_PI * i / n));
    for (int i = 1, j = 0; i < n; i++) {
      int bit = n >> 1;
      for (; j & bit; bit >>= 1)
        j ^= bit;
      j ^= bit;
      if (i < j)
        std::swap(a[i], a[j]);
    }
    for (int len = 2; len <= n; len <<= 1) {
      std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
      for (int i = 0; i < n; i += len) {
        std::complex<double> u = 1;
        for (int k = 0; k < len / 2; k++, u *= w) {
          std::complex<double> t = a[i + k + len / 2] * u;
          a[i + k + len / 2] = a[i + k] - t;
          a[i + k] += t;
        }
      }
    }
    for (int i = 0; i < n / 2; i++)
      p[i] += std::norm(a[i]);
  }
  for (double &v : p)
    v /= blocks > 0 ? blocks : 1;
  return p;
}

double bin_sum(const std::vector<double> &p, int rate, double lo, double hi)
{
  double s = 0;
  for (size_t i = 0; i < p.size(); i++) {
    double f = (double)i * rate / 8192;
    if (f >= lo && f < hi)
      s += p[i];
  }
  return s;
}

double peak_db(const std::vector<double> &p, int rate, double f0)
{
  double m = 0;
  for (size_t i = 0; i < p.size(); i++) {
    double f = (double)i * rate / 8192;
    if (fabs(f - f0) < 150 && p[i] > m)
      m = p[i];
  }
  return 10 * log10(m + 1e-9);
}

// A tone in the upper band over a low band of noise: the copy brings no
// tone there, so the decoders' added sinusoid must carry it. Its peak comes
// back within a few dB of the input's; without the detection it does not.
TEST(AacEncSbrTonStreams, ToneMissingFromTheCopyComesBackAsATone)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  // The decoders place an added sinusoid at the centre of the middle QMF
  // band of its SBR band: the tone sits there, in the band that holds
  // about 14 kHz.
  double f0 = 0;
  {
    he_instance_t h;
    ASSERT_NE(h.s, nullptr);
    int j = band_of(h.s, 37);
    ASSERT_GE(j, 0);
    f0 = (((h.s->high[j] + h.s->high[j + 1]) >> 1) + 0.5) * 375.0;
  }
  char f0s[32];
  snprintf(f0s, sizeof(f0s), "%.1f", f0);
  std::vector<int16_t> pcm = make_signal(
      "anoisesrc=d=1.5:c=pink:r=48000:a=0.3:seed=3,lowpass=f=7000,lowpass=f=7000[n];"
      "sine=f=" +
          std::string(f0s) + ":r=48000:d=1.5,volume=0.1[t];[n][t]amix=inputs=2:normalize=0",
      48000, 2, "ton_missing_tone");
  ASSERT_GT(pcm.size(), 96000u);
  std::vector<double> in = spectrum(pcm, 48000);
  double in_db = peak_db(in, 48000, f0);
  for (bool off : {false, true}) {
    SCOPED_TRACE(off ? "detection off" : "detection on");
    int32_t xover = 0, stop = 0;
    std::vector<uint8_t> st = encode_stream(pcm, 64000, off, &xover, &stop);
    ASSERT_FALSE(st.empty());
    ASSERT_LT(xover, 13000);
    ASSERT_GT(stop, 15000);
    std::string path = work_dir() + "/ton_missing_tone" + (off ? "_off" : "") + ".aac";
    ASSERT_TRUE(write_file(path, st));
    std::vector<std::vector<int16_t>> dec = decode_all(path);
    for (size_t d = 0; d < dec.size(); d++) {
      std::vector<double> p = spectrum(dec[d], 48000);
      double db = peak_db(p, 48000, f0) - in_db;
      // The peak against the band around it.
      double ctx = 10 * log10(bin_sum(p, 48000, f0 - 1500, f0 + 1500) / 3000 * 48000 / 8192 + 1e-9);
      double prominence = peak_db(p, 48000, f0) - ctx;
      if (!off) {
        EXPECT_GT(db, -3) << kDecoders[d];
        EXPECT_LT(db, 3) << kDecoders[d];
        EXPECT_GT(prominence, 20) << kDecoders[d];
      } else {
        EXPECT_LT(prominence, 15) << kDecoders[d];
      }
    }
  }
}

// White noise: the upper band comes back at its level and flat, each
// quarter of it within 3 dB of the input's.
TEST(AacEncSbrTonStreams, WhiteNoiseComesBackFlat)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  std::vector<int16_t> pcm = make_signal("anoisesrc=d=1.5:c=white:r=48000:a=0.25:seed=21", 48000, 2,
                                         "ton_white");
  ASSERT_GT(pcm.size(), 96000u);
  int32_t xover = 0, stop = 0;
  std::vector<uint8_t> st = encode_stream(pcm, 64000, false, &xover, &stop);
  ASSERT_FALSE(st.empty());
  std::string path = work_dir() + "/ton_white.aac";
  ASSERT_TRUE(write_file(path, st));
  std::vector<double> in = spectrum(pcm, 48000);
  std::vector<std::vector<int16_t>> dec = decode_all(path);
  double lo = xover + 400, hi = stop - 400, step = (hi - lo) / 4;
  for (size_t d = 0; d < dec.size(); d++) {
    std::vector<double> p = spectrum(dec[d], 48000);
    for (int q = 0; q < 4; q++) {
      double a = lo + q * step, b = a + step;
      double db = 10 * log10((bin_sum(p, 48000, a, b) + 1e-9) / (bin_sum(in, 48000, a, b) + 1e-9));
      EXPECT_GT(db, -3) << kDecoders[d] << " " << a << "-" << b << " Hz";
      EXPECT_LT(db, 3) << kDecoders[d] << " " << a << "-" << b << " Hz";
    }
  }
}

}  // namespace
