// The SBR encoder's time grid: the transient detector and frame splitter on
// synthetic slot energies, the grid generator's frame classes and borders,
// and every grid it makes read back by the firmware decoder's grid parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audio/aacdec/aacdec.h"
#include "audio/aacdec/aacdec_bs.h"
#include "audio/aacdec/aacdec_sbr_dec.h"
#include "audio/aacenc/aacenc.h"
#include "audio/aacenc/aacenc_core.h"
#include "audio/aacenc/aacenc_sbr.h"

namespace {

aacenc_sbr_config_t test_config()
{
  aacenc_sbr_config_t c;
  aacenc_sbr_config_defaults(&c, 2, 1024);
  aacenc_sbr_configure(&c, 64000, 2, 24000, 0, 0);
  return c;
}

// Slot energies (one row of 64 bands per SBR slot) run through the
// detector and splitter frame by frame, as the SBR frame runs them: call n
// sees frame n - 1 (the grid's frame) and frame n (its look-ahead).
struct detector_run_t {
  aacenc_sbr_tran_det_t det;
  std::vector<std::vector<int32_t>> rows;  // per slot
  uint8_t high[3] = {20, 30, 40};

  explicit detector_run_t(size_t slots) : rows(slots, std::vector<int32_t>(64, 0))
  {
    aacenc_sbr_config_t c = test_config();
    aacenc_sbr_tran_setup(&det, &c, 48000);
  }
  void level(size_t from, size_t to, int32_t low, int32_t high_band)
  {
    for (size_t t = from; t < to && t < rows.size(); t++)
      for (int k = 0; k < 64; k++)
        rows[t][k] = k < high[0] ? low : high_band;
  }
  // Transient information of call n (n >= 1).
  std::pair<int32_t, int32_t> call(size_t n)
  {
    int32_t *p[32];
    for (int r = 0; r < 32; r++)
      p[r] = rows[16 * (n - 1) + r].data();
    int32_t tran[2];
    aacenc_sbr_transient_detect(p, 0, 0, &det, high[0], high[2], tran, 1);
    aacenc_sbr_frame_split(p, 0, 0, &det, high, 2, 1, 16, tran, nullptr);
    return {tran[0], tran[1]};
  }
};

TEST(AacEncSbrTransient, RiseFoundAtItsSlotOnceAndSteadyInputIsLeftAlone)
{
  // A rise of the high band at each slot of a frame's detection range
  // (slots 4..19 of the frame whose grid is made): found once, at position
  // slot - 4, whatever the frame before.
  for (int onset = 4; onset < 20; onset++) {
    detector_run_t d(16 * 8);
    size_t at = 16 * 4 + (size_t)onset;
    d.level(0, at, 5000, 3000);
    d.level(at, d.rows.size(), 5000, 3000000);
    int found = 0;
    d.call(1);  // the start of the input is a rise from silence
    for (size_t n = 2; n < 7; n++) {
      auto t = d.call(n);
      if (t.second) {
        found++;
        EXPECT_EQ(n, 5u) << "onset " << onset;
        EXPECT_EQ(t.first, onset - 4) << "onset " << onset;
      }
    }
    EXPECT_EQ(found, 1) << "onset " << onset;
  }
  // Steady levels and a slow fade-in: no transient, and no split of a
  // steady frame.
  detector_run_t s(16 * 8);
  s.level(0, s.rows.size(), 5000, 3000);
  detector_run_t fade(16 * 8);
  for (size_t t = 0; t < fade.rows.size(); t++)
    fade.level(t, t + 1, 5000, 3000 + 300 * (int32_t)t);
  s.call(1);
  fade.call(1);
  for (size_t n = 2; n < 7; n++) {
    auto t = s.call(n);
    EXPECT_EQ(t.second, 0) << n;
    EXPECT_EQ(t.first, 0) << n;
    EXPECT_EQ(fade.call(n).second, 0) << n;
  }
  // A frame whose second half is four times as strong as its first (two
  // octaves) is split; a fall is no transient.
  detector_run_t h(16 * 8);
  h.level(0, 16 * 8, 5000, 3000);
  h.level(16 * 3 + 8, 16 * 4, 5000, 12000);
  h.level(16 * 4, 16 * 8, 5000, 3000);
  bool split = false;
  h.call(1);
  for (size_t n = 2; n < 7; n++) {
    auto t = h.call(n);
    EXPECT_EQ(t.second, 0) << n;
    if (n == 4)
      split = t.first == 1;
  }
  EXPECT_TRUE(split);
}

// The grid fields written by the encoder, read by the decoder's parser.
bool read_back(const aacenc_sbr_grid_t &g, aacdec_sbr_grid_t *out, int32_t *bits_written, int32_t *bits_read)
{
  uint8_t buf[16] = {};
  aacenc_bitbuf_t b;
  aacenc_bitbuf_create(&b, buf, sizeof(buf), 0);
  *bits_written = aacenc_sbr_write_grid(&b, &g);
  aacdec_bs_t bs;
  aacdec_bs_open(&bs, buf, 8 * (int32_t)sizeof(buf));
  bool ok = aacdec_sbr_grid(&bs, out) == 0;
  *bits_read = bs.bits_used;
  return ok;
}

struct gen_t {
  aacenc_sbr_grid_gen_t g;
  const int32_t pattern[6] = {0, 2, 4, 0, 0, 0};
  gen_t(int static_framing = 0)
  {
    aacenc_sbr_config_t c = test_config();
    c.static_framing = (int16_t)static_framing;
    c.static_env_log2 = 2;
    aacenc_sbr_grid_setup(&g, &c);
  }
  aacenc_sbr_frame_info_t next(int32_t pos, int32_t flag)
  {
    int32_t tran[2] = {pos, flag}, scratch[16];
    return *aacenc_sbr_grid_generate(&g, tran, pattern, scratch);
  }
  std::vector<int32_t> borders(const aacenc_sbr_frame_info_t &f)
  {
    return std::vector<int32_t>(f.borders, f.borders + f.env_count + 1);
  }
};

TEST(AacEncSbrGrid, ClassesAndBordersAroundATransient)
{
  gen_t a;
  aacenc_sbr_frame_info_t f = a.next(0, 0);
  EXPECT_EQ(a.g.grid.frame_class, AACENC_SBR_FIXFIX);
  EXPECT_EQ(a.borders(f), (std::vector<int32_t>{0, 16}));
  f = a.next(1, 0);  // split decision
  EXPECT_EQ(a.borders(f), (std::vector<int32_t>{0, 8, 16}));
  EXPECT_EQ(f.noise_count, 2);
  EXPECT_EQ(f.noise_borders[1], 8);

  // A click at slot 10: FIXVAR with an envelope starting at it, then VARFIX
  // carrying on from where the FIXVAR frame ended.
  f = a.next(6, 1);
  EXPECT_EQ(a.g.grid.frame_class, AACENC_SBR_FIXVAR);
  std::vector<int32_t> b = a.borders(f);
  ASSERT_GT(f.tran_env, 0);
  EXPECT_EQ(f.borders[f.tran_env], 10);
  EXPECT_EQ(f.freq_res[f.tran_env], 0) << "the transient envelope is short, low resolution";
  EXPECT_EQ(f.borders[f.tran_env + 1], 12);
  int32_t end = b.back();
  f = a.next(0, 0);
  EXPECT_EQ(a.g.grid.frame_class, AACENC_SBR_VARFIX);
  EXPECT_EQ(f.borders[0], end - 16);
  f = a.next(0, 0);
  EXPECT_EQ(a.g.grid.frame_class, AACENC_SBR_FIXFIX);

  // Transients in two frames in a row: FIXVAR, then VARVAR.
  gen_t v;
  v.next(6, 1);
  end = v.g.info.borders[v.g.info.env_count];
  f = v.next(8, 1);
  EXPECT_EQ(v.g.grid.frame_class, AACENC_SBR_VARVAR);
  EXPECT_EQ(f.borders[0], end - 16);
  ASSERT_GT(f.tran_env, 0);
  EXPECT_EQ(f.borders[f.tran_env], 12);

  // Positions 4 and 5 keep the segments after the transient group at 4
  // slots, so that the frame's end stays within reach of the next frame.
  for (int32_t pos : {4, 5}) {
    gen_t p;
    p.next(pos, 1);
    const aacenc_sbr_grid_gen_t &g = p.g;
    int32_t t = pos + 4;
    std::vector<int32_t> all(g.info.borders, g.info.borders + g.info.env_count + 1);
    for (int i = 0; i < g.n_follow; i++)
      all.push_back(g.follow_bord[i] + 16);
    for (size_t i = 1; i < all.size(); i++)
      if (all[i - 1] >= t + 6 && all[i] > all[i - 1]) {
        EXPECT_LE(all[i] - all[i - 1], 4) << "position " << pos;
      }
  }

  // Static framing: the 4-envelope template whatever the detector says.
  gen_t s(1);
  for (int32_t flag : {0, 1}) {
    f = s.next(6, flag);
    EXPECT_EQ(s.g.grid.frame_class, AACENC_SBR_FIXFIX);
    EXPECT_EQ(s.borders(f), (std::vector<int32_t>{0, 4, 8, 12, 16}));
    EXPECT_EQ(f.noise_borders[1], 8);
  }
}

// Random transient sequences: every grid is one the decoder accepts, gives
// the decoder the frame info the encoder works with, keeps its envelopes at
// least 2 slots long and at most 5, and starts where the last one ended.
TEST(AacEncSbrGrid, RandomTransientsGiveGridsTheDecoderReadsBackAlike)
{
  std::mt19937 rng(7);
  int classes[4] = {};
  for (int run = 0; run < 40; run++) {
    gen_t a;
    int32_t prev_end = 16;
    int density = 1 + run % 4;  // transients in 1 of 4 frames .. every frame
    for (int n = 0; n < 200; n++) {
      int32_t flag = (int32_t)(rng() % 4) < density ? 1 : 0;
      int32_t pos = flag ? (int32_t)(rng() % 16) : (int32_t)(rng() % 2);
      aacenc_sbr_frame_info_t f = a.next(pos, flag);
      const aacenc_sbr_grid_t &g = a.g.grid;
      classes[g.frame_class]++;
      SCOPED_TRACE("run " + std::to_string(run) + " frame " + std::to_string(n) + " class " +
                   std::to_string(g.frame_class));
      ASSERT_GE(f.env_count, 1);
      ASSERT_LE(f.env_count, 5);
      EXPECT_EQ(f.borders[0], prev_end - 16);
      for (int e = 0; e < f.env_count; e++)
        EXPECT_GE(f.borders[e + 1] - f.borders[e], 2) << "envelope " << e;
      EXPECT_GE(f.borders[f.env_count], 16);
      EXPECT_LE(f.borders[f.env_count], 19);
      prev_end = f.borders[f.env_count];

      aacdec_sbr_grid_t d = {};
      int32_t wrote = 0, read = 0;
      ASSERT_TRUE(read_back(g, &d, &wrote, &read));
      EXPECT_EQ(read, wrote);
      EXPECT_EQ(d.frame_class, g.frame_class);
      ASSERT_EQ(d.n_env, f.env_count);
      for (int e = 0; e <= f.env_count; e++)
        EXPECT_EQ(d.border[e], f.borders[e]) << e;
      for (int e = 0; e < f.env_count; e++)
        EXPECT_EQ(d.freq_res[e], f.freq_res[e]) << e;
      ASSERT_EQ(d.n_noise, f.noise_count);
      for (int q = 0; q <= f.noise_count; q++)
        EXPECT_EQ(d.noise_border[q], f.noise_borders[q]) << q;
      // The transient envelope by the standard's pointer rule.
      int32_t te = 0;
      if (d.frame_class == AACDEC_SBR_VARFIX)
        te = d.pointer > 1 ? d.pointer - 1 : 0;
      else if (d.frame_class != AACDEC_SBR_FIXFIX)
        te = d.pointer > 0 ? d.n_env + 1 - d.pointer : 0;
      EXPECT_EQ(te, f.tran_env);
      if (flag && pos + 4 < prev_end) {
        // A transient inside the frame starts an envelope, or (right
        // behind the frame's start) joins the first one.
        if (f.borders[0] + 2 > pos + 4) {
          EXPECT_EQ(f.tran_env, 0);
        } else {
          ASSERT_GT(f.tran_env, 0) << "pos " << pos << " borders " << ::testing::PrintToString(a.borders(f));
          EXPECT_EQ(f.borders[f.tran_env], pos + 4);
        }
      }
      if (HasFailure())
        return;
    }
  }
  for (int c = 0; c < 4; c++)
    EXPECT_GT(classes[c], 20) << "class " << c;
}

}  // namespace

namespace {

// Every frame's last envelope as the firmware's decoder delta-decodes it
// from the payloads, on the high-resolution bands, equals the values the
// encoder quantised: time-direction steps between envelopes of either
// resolution and across frames refer to what the decoder holds.
TEST(AacEncSbrEnvelopes, DecoderRebuildsTheValuesAcrossResolutionsAndFrames)
{
  std::vector<int16_t> in(2 * 2048 * 40, 0);
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0, 1);
  for (size_t i = 0; i < in.size() / 2; i++) {
    // Steady noise and tones, whose uneven spectrum makes steps in time
    // cheaper than steps across bands, and a decaying burst every 9000
    // samples.
    double t = (double)i / 48000;
    double v = 200 * g(rng) + 600 * std::sin(2 * M_PI * 13100 * t) + 400 * std::sin(2 * M_PI * 16300 * t) +
               500 * std::sin(2 * M_PI * 7000 * t);
    size_t p = i % 9000;
    if (p < 5000)
      v += 9000 * g(rng) * std::exp(-(double)p / 1200.0);
    in[2 * i] = (int16_t)std::max(-32768.0, std::min(32767.0, v));
  }
  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  ASSERT_EQ(aacenc_open(&mem, 48000, 1, 32000, AACENC_PROFILE_SBR, 0, 0, 0, 1), 0);
  aacenc_sbr_t *s = ((aacenc_t *)mem.instance)->sbr;
  ASSERT_NE(s, nullptr);
  aacdec_sbr_t *d = aacdec_sbr_open(24000, 1024, 0, 1);
  ASSERT_NE(d, nullptr);
  static aacdec_sbr_payload_t store;
  static int32_t pcm[4096];
  std::vector<int32_t> expected;
  int32_t expected_class = -1;
  int low_time = 0, compared = 0;  // low-resolution envelopes coded in time
  for (size_t f = 0; f < in.size() / 4096; f++) {
    int32_t len = 0;
    ASSERT_EQ(aacenc_sbr_encode_frame(s, in.data() + f * 4096, 2, &len, store.p[0].bytes, 0), 0);
    if (f >= 1) {
      // This payload was written by the last call.
      store.count = 1;
      store.p[0].element_id = 0;
      store.p[0].extension_type = store.p[0].bytes[0] >> 4;
      store.p[0].byte_count = len;
      memset(pcm, 0, sizeof(pcm));
      int32_t channels = 1;
      aacdec_sbr_decode(d, &store, pcm, &channels, 0, 1, 1);
      ASSERT_EQ(d->sbr_error, 0) << "frame " << f;
      const aacdec_sbr_chdata_t &cd = d->ch[0].data;
      EXPECT_EQ(cd.grid.frame_class, expected_class) << "frame " << f;
      int l = cd.grid.n_env - 1;
      for (int k = 0; k < s->n_high; k++) {
        int v;
        if (cd.grid.freq_res[l]) {
          v = cd.env[l][k];
        } else {
          int i = 0;
          while (i + 1 < d->tables.n_low && d->tables.f_low[i + 1] <= d->tables.f_high[k])
            i++;
          v = cd.env[l][i];
        }
        ASSERT_EQ(v, expected[(size_t)k]) << "frame " << f << " band " << k;
      }
      compared++;
    }
    const aacenc_sbr_channel_t &ch = s->ch[0];
    expected.assign(ch.env_coder.prev, ch.env_coder.prev + s->n_high);
    expected_class = ch.grid_gen.grid.frame_class;
    for (int e = 0; e < ch.frame.env_count; e++)
      low_time += ch.frame.freq_res[e] == 0 && ch.env_dir[e] == 1;
  }
  EXPECT_GT(compared, 30);
  EXPECT_GT(low_time, 3);
}

}  // namespace
