// Coupled stereo of the SBR encoder: level and balance of envelope and
// noise values, the per-frame choice between independent and coupled
// coding, coupled streams decoded by ffmpeg, faad and the firmware's own
// decoder with each channel's upper band at its level, and a dropped
// payload that leaves the parametric-stereo deltas of the next frames right.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "aacenc_fixture.h"
#include "audio/aacenc/aacenc_fixed.h"
#include "audio/aacenc/aacenc_sbr.h"

using namespace aacenc_test;

namespace {

TEST(AacEncSbrCouple, LevelAndBalanceOfBandEnergies)
{
  static aacenc_sbr_t s;
  static aacenc_sbr_channel_t l, r;
  s.n_high = 1;
  for (aacenc_sbr_channel_t *ch : {&l, &r}) {
    ch->frame.env_count = 1;
    ch->frame.freq_res[0] = 1;
    ch->frame.borders[0] = 0;
    ch->frame.borders[1] = 16;
  }
  const uint64_t e = 1ull << 36;
  struct {
    int amp_res;
    uint64_t left, right;
    int32_t balance, dist;
  } cases[] = {
      {0, e, e, 24, 0},     {1, e, e, 12, 0},         // equal channels: the centre
      {0, 4 * e, e, 28, 0}, {1, 4 * e, e, 14, 0},     // left 6 dB up
      {0, e, 4 * e, 20, 0}, {1, e, 4 * e, 10, 0},     // right 6 dB up
      {1, 8 * e, e, 14, 1}, {0, 1024 * e, e, 44, 0},  // 3 steps: the lower of 2 and 4
      {0, e, 0, 48, -1},    {1, 0, e, 0, -1},         // one channel silent: the edge
      {0, 0, 0, 24, 0},                               // silence
  };
  int32_t level[AACENC_SBR_MAX_ENV][AACENC_SBR_MAX_BANDS], bal[AACENC_SBR_MAX_ENV][AACENC_SBR_MAX_BANDS];
  for (const auto &c : cases) {
    l.amp_res = r.amp_res = c.amp_res;
    l.env_energy[0][0] = c.left;
    r.env_energy[0][0] = c.right;
    int32_t worst = aacenc_sbr_couple_envelope(&s, &l, &r, level, bal);
    EXPECT_EQ(bal[0][0], c.balance) << c.amp_res << " " << c.left << " " << c.right;
    if (c.dist >= 0) {
      EXPECT_EQ(worst, c.dist) << c.amp_res << " " << c.left << " " << c.right;
    }
  }
  // The level follows the pair's mean: one channel at twice the energy
  // and the other silent gives the same level as both at the energy, and
  // four times the energy (two octaves) is 4 steps of 1.5 dB or 2 of 3 dB.
  for (int res = 0; res < 2; res++) {
    l.amp_res = r.amp_res = res;
    int32_t v[3];
    uint64_t pairs[3][2] = {{e, e}, {2 * e, 0}, {4 * e, 4 * e}};
    for (int i = 0; i < 3; i++) {
      l.env_energy[0][0] = pairs[i][0];
      r.env_energy[0][0] = pairs[i][1];
      aacenc_sbr_couple_envelope(&s, &l, &r, level, bal);
      v[i] = level[0][0];
    }
    EXPECT_GT(v[0], 0);
    EXPECT_EQ(v[1], v[0]);
    EXPECT_EQ(v[2], v[0] + (res ? 2 : 4));
  }
}

TEST(AacEncSbrCouple, NoiseLevelAndBalance)
{
  const int32_t n = 1 << 24;  // the independent value of n is 11
  ASSERT_EQ(std::min(30, (18 - aacenc_ld4(n)) >> 2), 11);
  int32_t left[] = {n, 4 * n, n, 16 * n, n, 0};
  int32_t right[] = {n, n, 4 * n, n, 0, 0};
  int32_t want_bal[] = {12, 14, 10, 16, 24, 12};
  int32_t level[6], bal[6];
  aacenc_sbr_couple_noise(level, bal, left, right, 6);
  for (int k = 0; k < 6; k++)
    EXPECT_EQ(bal[k], want_bal[k]) << k;
  // Equal channels keep the value each would have alone (the decoders give
  // each channel half of twice the level's ratio); silence is the floor.
  EXPECT_EQ(level[0], 11);
  EXPECT_EQ(level[5], 30);
}

TEST(AacEncSbrCouple, BooksOfEachResolution)
{
  aacenc_sbr_coder_t env = {}, noise = {};
  env.update = noise.update = 1;
  EXPECT_EQ(aacenc_sbr_set_huffman(&env, &noise, 2), 1);
  ASSERT_EQ(aacenc_sbr_set_huffman(&env, &noise, 1), 0);
  EXPECT_EQ(env.update | noise.update, 0);
  EXPECT_EQ(env.f_bal->lav, 12);
  EXPECT_EQ(env.start_bal, 5);
  EXPECT_EQ(env.start_level, 6);
  // No time-direction book for 3 dB balance: never chosen.
  EXPECT_EQ(env.t_bal->code, nullptr);
  EXPECT_NE(noise.t_bal->code, nullptr);
  ASSERT_EQ(aacenc_sbr_set_huffman(&env, &noise, 0), 0);
  EXPECT_EQ(env.f_bal->lav, 24);
  EXPECT_NE(env.t_bal->code, nullptr);
  EXPECT_EQ(env.start_bal, 6);
  EXPECT_EQ(env.start_level, 7);
}

struct pair_stream_t {
  int rc = -1;
  std::vector<uint8_t> stream;
  int frames = 0, coupled = 0;
  int coupled_3db = 0;  // coupled frames at 3 dB amplitude resolution
  long sbr_bytes = 0;
  int32_t xover = 0, stop = 0;
};

// Encodes interleaved stereo with SBR (or SBR and parametric stereo);
// `hook` sees the SBR record before every frame.
pair_stream_t encode_pair(const std::vector<int16_t> &pcm, int rate, int bit_rate, int profile,
                          const std::function<void(aacenc_sbr_t *, int)> &hook)
{
  pair_stream_t e;
  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  e.rc = aacenc_open(&mem, rate, 2, bit_rate, profile, 0, 0, 0, 1);
  if (e.rc)
    return e;
  aacenc_sbr_t *s = ((aacenc_t *)mem.instance)->sbr;
  e.xover = s->start_freq_hz;
  e.stop = (s->sbr_rate * s->high[s->n_high] / 64 + 1) >> 1;
  size_t n = pcm.size() / 2, frames = (n + 2047) / 2048 + 2;
  for (size_t f = 0; f < frames; f++) {
    std::vector<int16_t> in(4096, 0);
    for (size_t k = 0; k < 2048 && f * 2048 + k < n; k++)
      for (int c = 0; c < 2; c++)
        in[2 * k + c] = pcm[(f * 2048 + k) * 2 + c];
    if (hook)
      hook(s, (int)f);
    uint8_t out[1536];
    aacenc_out_record_t o = {out, 1536, 0, 0};
    e.rc = aacenc_encode(&mem, in.data(), &o, 0);
    if (e.rc)
      return e;
    e.frames++;
    e.coupled += s->coupling;
    e.coupled_3db += s->coupling && s->ch[0].amp_res;
    e.sbr_bytes += s->payload_bytes;
    e.stream.insert(e.stream.end(), out, out + (o.end_bit - o.start_bit) / 8);
  }
  return e;
}

// Sets the stereo mode, and with fine = true the header's amplitude
// resolution to 1.5 dB, whose balance books are complete here.
std::function<void(aacenc_sbr_t *, int)> stereo_mode(int mode, bool fine = false)
{
  return [mode, fine](aacenc_sbr_t *s, int f) {
    s->stereo_mode = (int8_t)mode;
    if (fine && f == 0)
      s->header.amp_res = 0;
  };
}

// Power of channel c (of 2) between lo and hi Hz over 0.6 s from 0.25 s
// on (three periods of the tremolo below), by a DFT of 1024-sample blocks.
double band_power(const std::vector<int16_t> &x, int c, int rate, double lo, double hi)
{
  const size_t len = 1024;
  size_t from = (size_t)rate / 4, blocks = (size_t)rate * 6 / 10 / len;
  std::vector<double> win(len);
  for (size_t i = 0; i < len; i++)
    win[i] = 0.5 - 0.5 * cos(2 * M_PI * (double)i / len);
  double p = 0;
  for (size_t b = 0; b < blocks && (from + (b + 1) * len) * 2 <= x.size(); b++) {
    const int16_t *y = &x[(from + b * len) * 2 + c];
    for (size_t k = (size_t)(lo * len / rate); k <= (size_t)(hi * len / rate); k++) {
      double re = 0, im = 0, cr = 1, ci = 0, wr = cos(2 * M_PI * (double)k / len),
             wi = -sin(2 * M_PI * (double)k / len);
      for (size_t i = 0; i < len; i++) {
        double v = win[i] * y[2 * i];
        re += v * cr;
        im += v * ci;
        double t = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = t;
      }
      p += re * re + im * im;
    }
  }
  return p;
}

// A stereo test signal from an ffmpeg source graph.
std::vector<int16_t> stereo_signal(const std::string &graph, const std::string &name)
{
  return make_signal(graph, 48000, 2, name);
}

const char *kNearlyEqual = "anoisesrc=d=1.5:c=pink:r=48000:a=0.4:seed=21,pan=stereo|c0=c0|c1=0.9*c0";
// The right channel 6 dB down and 9 dB more above 12 kHz, the level swept
// by a tremolo so that most frames carry several envelopes at 3 dB.
const char *kUnequal = "anoisesrc=d=1.5:c=pink:r=48000:a=0.4:seed=22,tremolo=f=20:d=1,"
                       "pan=stereo|c0=c0|c1=0.5*c0,treble=g=-9:f=12000:c=FR";
// The right channel 12 dB down and the left 9 dB up above 11 kHz, so that
// the balance changes across the band (coded at 1.5 dB).
const char *kTilted = "anoisesrc=d=1.5:c=pink:r=48000:a=0.4:seed=31,pan=stereo|c0=c0|c1=0.5*c0,"
                      "treble=g=-12:f=11000:c=FR,treble=g=9:f=11000:c=FL";
// Nearly equal channels swept by a tremolo: envelopes at 3 dB whose balance
// is the same in every band.
const char *kSwept =
    "anoisesrc=d=1.5:c=pink:r=48000:a=0.4:seed=23,tremolo=f=20:d=1,pan=stereo|c0=c0|c1=0.9*c0";
// Different material left and right.
const char *kApart = "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*9300*t)|0.2*sin(2*PI*660*t)"
                     "+0.08*random(0):s=48000:d=1.5";

TEST(AacEncSbrCoupleChoice, CouplesOnlyWhereItSavesBits)
{
  struct {
    const char *name, *graph;
    bool mostly_coupled, fine;
  } cases[] = {{"couple_equal", kNearlyEqual, true, false},
               {"couple_tilt", kTilted, true, true},
               // Balances that differ from band to band at 3 dB have no code
               // words here; nor have noise-floor balances that do.
               {"couple_unequal", kUnequal, false, false},
               {"couple_apart", kApart, false, false}};
  for (const auto &c : cases) {
    std::vector<int16_t> pcm = stereo_signal(c.graph, c.name);
    ASSERT_FALSE(pcm.empty());
    pair_stream_t indep = encode_pair(pcm, 48000, 48000, AACENC_PROFILE_SBR, stereo_mode(1, c.fine));
    pair_stream_t cpl = encode_pair(pcm, 48000, 48000, AACENC_PROFILE_SBR, stereo_mode(2, c.fine));
    pair_stream_t trial = encode_pair(pcm, 48000, 48000, AACENC_PROFILE_SBR, stereo_mode(3, c.fine));
    ASSERT_EQ(indep.rc | cpl.rc | trial.rc, 0);
    EXPECT_EQ(indep.coupled, 0);
    EXPECT_GE(cpl.coupled, trial.coupled) << c.name;
    if (c.mostly_coupled) {
      EXPECT_GT(trial.coupled, trial.frames / 2) << c.name;
      EXPECT_LT(trial.sbr_bytes, indep.sbr_bytes * 9 / 10) << c.name;
    } else {
      EXPECT_LT(trial.coupled, trial.frames / 4) << c.name;
    }
    // The trial costs no more than the cheaper fixed choice, but for the
    // rounding of payloads to bytes.
    EXPECT_LE(trial.sbr_bytes, std::min(indep.sbr_bytes, cpl.sbr_bytes) + trial.frames) << c.name;
  }
}

bool read_wav(const std::string &path, int *rate, int *channels, std::vector<int16_t> *s)
{
  std::vector<uint8_t> d = read_file(path);
  if (d.size() < 44)
    return false;
  *channels = d[22] | d[23] << 8;
  *rate = d[24] | d[25] << 8 | d[26] << 16 | d[27] << 24;
  s->resize((d.size() - 44) / 2);
  memcpy(s->data(), d.data() + 44, s->size() * 2);
  return true;
}

// ffmpeg, faad and the firmware's decoder: every frame at the doubled rate
// without an error (but for the frames without SBR data that ffmpeg
// reports, counted); returns the three decodes (stereo, interleaved).
const char *kNoSbrData = "No quantized data read for sbr_dequant";

void decode_three(const std::string &path, size_t min_samples, std::vector<std::vector<int16_t>> *out,
                  int *dropped_reported)
{
  std::string errors;
  out->push_back(ffmpeg_decode(path, 2, &errors));
  // A frame whose SBR payload was dropped carries no SBR data.
  for (size_t at; (at = errors.find(kNoSbrData)) != std::string::npos;) {
    size_t from = errors.rfind('\n', at);
    errors.erase(from == std::string::npos ? 0 : from + 1,
                 errors.find('\n', at) - (from == std::string::npos ? 0 : from + 1) + 1);
    (*dropped_reported)++;
  }
  EXPECT_EQ(errors, "") << path;
  EXPECT_GE(out->back().size(), min_samples);
  std::string msgs;
  EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
  EXPECT_EQ(msgs.find("rror"), std::string::npos) << msgs;
  int rate = 0, ch = 0;
  out->emplace_back();
  EXPECT_TRUE(read_wav(path + ".faad.wav", &rate, &ch, &out->back()));
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(ch, 2);
  std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
  EXPECT_EQ(run(tool + " " + path + " " + path + ".ours.wav 2>" + path + ".ours.err"), 0);
  out->emplace_back();
  EXPECT_TRUE(read_wav(path + ".ours.wav", &rate, &ch, &out->back()));
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(ch, 2);
}

TEST(AacEncSbrCoupleStreams, EachChannelsUpperBandComesBackAtItsLevel)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  struct {
    const char *name, *graph;
    int mode, bit_rate;
    bool coupled, at_3db, fine;
  } cases[] = {{"couple_tilt_m3", kTilted, 3, 48000, true, false, true},
               {"couple_swept_m2", kSwept, 2, 64000, true, true, false},
               // Coupled where the balance can be coded, else independent.
               {"couple_unequal_m2", kUnequal, 2, 32000, false, false, false}};
  const char *names[] = {"ffmpeg", "faad", "ours"};
  for (const auto &c : cases) {
    std::vector<int16_t> pcm = stereo_signal(c.graph, c.name);
    ASSERT_FALSE(pcm.empty());
    pair_stream_t e = encode_pair(pcm, 48000, c.bit_rate, AACENC_PROFILE_SBR, stereo_mode(c.mode, c.fine));
    ASSERT_EQ(e.rc, 0);
    if (c.coupled) {
      EXPECT_GT(e.coupled, e.frames / 2) << c.name;
    }
    if (c.at_3db) {
      EXPECT_GT(e.coupled_3db, e.frames / 2) << c.name;
    }
    std::string path = work_dir() + "/" + c.name + ".aac";
    ASSERT_TRUE(write_file(path, e.stream));
    std::vector<std::vector<int16_t>> dec;
    int reported = 0;
    decode_three(path, pcm.size(), &dec, &reported);
    EXPECT_EQ(reported, 0);
    ASSERT_EQ(dec.size(), 3u);
    // The SBR range in three parts: a balance read with other code words
    // than were meant moves a part of one channel by several dB.
    double lo = e.xover + 400, hi = e.stop - 400, w = (hi - lo) / 3;
    for (int part = 0; part < 3; part++) {
      double a = lo + part * w, b = a + w;
      for (int ch = 0; ch < 2; ch++) {
        double in = band_power(pcm, ch, 48000, a, b);
        for (int d = 0; d < 3; d++) {
          double db = 10 * log10((band_power(dec[d], ch, 48000, a, b) + 1e-9) / (in + 1e-9));
          EXPECT_LT(fabs(db), 3.0) << c.name << " " << names[d] << " channel " << ch << ", " << a << "-" << b
                                   << " Hz";
        }
      }
    }
  }
}

}  // namespace

namespace {

// Amplitude of an f Hz tone in channel c (of 2) from sample a to b.
double tone(const std::vector<int16_t> &x, int c, double f, size_t a, size_t b)
{
  double re = 0, im = 0;
  for (size_t i = a; i < b && 2 * i + 1 < x.size(); i++) {
    re += x[2 * i + c] * cos(2 * M_PI * f * (double)i / 48000);
    im += x[2 * i + c] * sin(2 * M_PI * f * (double)i / 48000);
  }
  return 2 * sqrt(re * re + im * im) / (double)(b - a);
}

TEST(AacEncPsDroppedPayload, NextFramesCodeAgainstWhatWasSent)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  // A tone that moves from the left to the right channel in frame 12; the
  // payloads of frames 12 to 14 are too long for a limit of one byte and
  // are dropped, and no later frame sends a header: the frames after them
  // keep the new position, which only a delta against frame 11's sends.
  std::vector<int16_t> pcm = stereo_signal("aevalsrc=if(lt(t\\,0.533)\\,0.4\\,0.1)*sin(2*PI*1000*t)|"
                                           "if(lt(t\\,0.533)\\,0.1\\,0.4)*sin(2*PI*1000*t):s=48000:d=1.5",
                                           "ps_drop");
  ASSERT_FALSE(pcm.empty());
  int empty = 0;
  pair_stream_t e = encode_pair(pcm, 48000, 24000, AACENC_PROFILE_SBR_PS, [&](aacenc_sbr_t *s, int f) {
    if (f == 0)
      s->hdr_rep.period = 0;
    else
      empty += s->payload_bytes == 0;
    s->payload_limit = f >= 12 && f <= 14 ? 1 : AACENC_SBR_PAYLOAD_BYTES;
  });
  ASSERT_EQ(e.rc, 0);
  EXPECT_EQ(empty, 3);
  std::string path = work_dir() + "/ps_drop.aac";
  ASSERT_TRUE(write_file(path, e.stream));
  std::vector<std::vector<int16_t>> dec;
  int reported = 0;
  decode_three(path, pcm.size(), &dec, &reported);
  EXPECT_LE(reported, 3);
  ASSERT_EQ(dec.size(), 3u);
  // faad and the firmware's decoder go on across the frames without SBR
  // data (ffmpeg, which reports them, waits for the next header): before
  // the move the left channel leads, after it the right one, by about
  // 12 dB each.
  for (int d = 1; d < 3; d++) {
    const std::vector<int16_t> &x = dec[(size_t)d];
    double before = 20 * log10(tone(x, 0, 1000, 8000, 20000) / tone(x, 1, 1000, 8000, 20000));
    double after = 20 * log10(tone(x, 0, 1000, 44000, 68000) / tone(x, 1, 1000, 44000, 68000));
    EXPECT_GT(before, 6) << d;
    EXPECT_LT(after, -6) << d;
  }
}

}  // namespace

namespace {

// The transient information of a pair that shares one grid: position and
// flag per channel, or the split decision and 0.
TEST(AacEncSbrSharedGrid, TransientsOfBothChannelsAgree)
{
  struct {
    int32_t l[2], r[2], want_l[2], want_r[2];
  } cases[] = {
      {{9, 1}, {5, 1}, {5, 1}, {5, 1}},                                    // the earlier transient
      {{5, 1}, {5, 1}, {5, 1}, {5, 1}}, {{3, 1}, {1, 0}, {3, 1}, {3, 0}},  // the right one takes the position
      {{0, 0}, {7, 1}, {7, 1}, {7, 1}},  // a right-only transient reaches the grid
      {{1, 0}, {0, 0}, {1, 0}, {1, 0}},  // the larger split decision
      {{0, 0}, {1, 0}, {1, 0}, {1, 0}},
  };
  for (const auto &c : cases) {
    int32_t l[2] = {c.l[0], c.l[1]}, r[2] = {c.r[0], c.r[1]};
    aacenc_sbr_agree_transients(l, r);
    EXPECT_EQ(l[0], c.want_l[0]) << c.l[0] << "/" << c.l[1] << " " << c.r[0] << "/" << c.r[1];
    EXPECT_EQ(l[1], c.want_l[1]) << c.l[0] << "/" << c.l[1] << " " << c.r[0] << "/" << c.r[1];
    EXPECT_EQ(r[0], c.want_r[0]) << c.l[0] << "/" << c.l[1] << " " << c.r[0] << "/" << c.r[1];
    EXPECT_EQ(r[1], c.want_r[1]) << c.l[0] << "/" << c.l[1] << " " << c.r[0] << "/" << c.r[1];
  }
}

// Bursts in the right channel only, over steady noise in the left: a pair
// coded as level and balance places a transient border where the right
// channel has its attack, and ffmpeg, faad and the firmware's decoder take
// the stream.
TEST(AacEncSbrSharedGrid, RightChannelsTransientPlacesTheSharedBorder)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  const std::vector<size_t> onsets = {9000, 21500, 33850, 47333, 58100};
  std::vector<int16_t> pcm(2 * 72000);
  std::mt19937 rng(8);
  std::normal_distribution<double> g(0, 1);
  for (size_t i = 0; i < 72000; i++) {
    pcm[2 * i] = (int16_t)(1500 * g(rng));
    double v = 20 * g(rng);
    for (size_t p : onsets)
      if (i >= p && i < p + 6000)
        v += 7000 * g(rng) * std::exp(-(double)(i - p) / 1500.0);
    pcm[2 * i + 1] = (int16_t)std::max(-32768.0, std::min(32767.0, v));
  }
  // Per channel the frames with a detected transient, and the transient
  // borders of its grid as (frame, slot). The hook sees the record after
  // the previous frame; the first frames, where the noise starts, are left
  // out.
  struct seen_t {
    int flagged[2] = {0, 0};
    std::vector<std::pair<int, int>> borders[2];
  };
  auto watch = [](int mode, seen_t *seen) {
    return [mode, seen](aacenc_sbr_t *s, int f) {
      s->stereo_mode = (int8_t)mode;
      if (f < 3)
        return;
      for (int c = 0; c < 2; c++) {
        const aacenc_sbr_frame_info_t &fi = s->ch[c].frame;
        seen->flagged[c] += s->ch[c].tran_info[1];
        if (fi.tran_env)
          seen->borders[c].emplace_back(f, fi.borders[fi.tran_env]);
      }
    };
  };
  // Alone, only the right channel finds the attacks and marks them.
  seen_t alone;
  ASSERT_EQ(encode_pair(pcm, 48000, 64000, AACENC_PROFILE_SBR, watch(1, &alone)).rc, 0);
  EXPECT_EQ(alone.flagged[0], 0);
  EXPECT_GE(alone.flagged[1], (int)onsets.size());
  EXPECT_TRUE(alone.borders[0].empty());
  // (An attack at the end of a frame joins the next frame's first
  // envelope, which has no transient pointer.)
  EXPECT_GE(alone.borders[1].size(), onsets.size() - 1);

  // The pair's one grid has the right channel's transient borders.
  seen_t pair;
  pair_stream_t e = encode_pair(pcm, 48000, 64000, AACENC_PROFILE_SBR, watch(2, &pair));
  ASSERT_EQ(e.rc, 0);
  EXPECT_EQ(pair.flagged[1], alone.flagged[1]);
  EXPECT_EQ(pair.borders[0], alone.borders[1]);
  EXPECT_EQ(pair.borders[1], alone.borders[1]);
  std::string path = work_dir() + "/shared_grid_right_bursts.aac";
  ASSERT_TRUE(write_file(path, e.stream));
  std::vector<std::vector<int16_t>> dec;
  int reported = 0;
  decode_three(path, pcm.size(), &dec, &reported);
  EXPECT_EQ(reported, 0);
}

}  // namespace
