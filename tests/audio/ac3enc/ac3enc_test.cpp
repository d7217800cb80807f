// AC-3 encoder: configuration and reply codes, the forward transform
// against a double-precision model, and the exponent stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/ac3_bitalloc/ac3_window.h"
#include "ac3enc_fixture.h"
#include "audio/ac3enc/ac3enc_internal.h"

namespace {

// Packs a test's parameters into the inherited request and returns the encoder's reply by value.
// The suites below are aliases of it, so gtest constructs a new one for each of their tests.
struct Fixture : ac3enctest::Request {
  ac3enc_reply_t run(int acmod, int fscod, int frmsizecod, int16_t arg = 0)
  {
    // acmod fills the low bits and fscod starts at bit 12, so acmod 2 with fscod 3 gives 0x3002.
    req.config = uint16_t(acmod | fscod << 12);
    // The size code goes in the high byte: 20 becomes 0x1400.
    req.rate = uint16_t(frmsizecod << 8);
    return ac3enc_encode({AC3ENC_CMD_ENCODE, arg, &req});
  }
};

using Ac3encConfig = Fixture;

TEST_F(Ac3encConfig, RateTableAndStatusCodes)
{
  // A status of -2 marks a row that must succeed. In the other rows status is the exact reply
  // expected, and bwcode and words are not read.
  struct Case {
    int acmod, fscod, frmsizecod, arg, status, bwcode, words;
  } cases[] = {
      {2, 0, 20, 0, -2, 8, 384},               // 48 kHz stereo 192 kbit/s
      {1, 1, 9, 0, -2, 4, 140},                // 44.1 kHz mono 64 kbit/s, odd code adds a word
      {0, 2, 30, 0, -2, 15, 1344},             // 32 kHz dual mono 448 kbit/s
      {1, 0, 26, 0, AC3ENC_BAD_RATE, -1, 0},   // mono 320 kbit/s
      {2, 0, 14, 0, AC3ENC_BAD_RATE, -1, 0},   // stereo 112 kbit/s
      {2, 0, 38, 0, AC3ENC_BAD_RATE, -1, 0},   // frmsizecod beyond the table
      {3, 3, 20, 0, AC3ENC_BAD_ACMOD, -1, 0},  // acmod wins over fscod 3
      {2, 3, 20, 0, AC3ENC_BAD_FSCOD, -1, 0},
      {2, 0, 20, 5, 5, -1, 0},  // a non-zero arg is the status
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "acmod " << c.acmod << " fscod " << c.fscod << " code "
                                    << c.frmsizecod);
    ac3enc_reply_t r = run(c.acmod, c.fscod, c.frmsizecod, int16_t(c.arg));
    EXPECT_EQ(r.version, 0x0201);
    if (c.status != -2) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.info->frame_words, 0);
      // A refused request reports no words and leaves the end at the start of the output.
      EXPECT_EQ(r.info->end, out);
      continue;
    }
    EXPECT_EQ(r.status, AC3ENC_OK);
    EXPECT_EQ(r.info->bwcode, c.bwcode);
    EXPECT_EQ(r.info->frame_words, c.words);
    // The end points at the last word, not past it: 384 words end at out + 383.
    EXPECT_EQ(r.info->end, out + c.words - 1);  // the word of crc2
    // This is the AC-3 rule endmant = 3 * (chbwcod + 12) + 37 with chbwcod = 4 * bwcode, so bwcode
    // 8 gives 169 and 15 gives 253.
    EXPECT_EQ(ac3enc_st.bc[0][0].endmant, 3 * 4 * c.bwcode + 73);
  }
}

TEST_F(Ac3encConfig, ClassEntry)
{
  ac3enc_exec_result_t r;
  // Command 0 answers with the version in status; the stray 77 and 99 must have no effect on it.
  ac3enc_exec(&r, {0, 77, nullptr, 99});
  EXPECT_EQ(r.status, 0x201);
  EXPECT_EQ(r.status2, 0);
  EXPECT_EQ(r.value, nullptr);
  // An unknown command sets both status fields to -1.
  ac3enc_exec(&r, {5, 0, nullptr, 0});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.status2, -1);
  EXPECT_EQ(r.value, nullptr);
  req.config = 3;
  // The class entry passes the encoder's status through and puts the version in value2.
  ac3enc_exec(&r, {AC3ENC_CMD_ENCODE, 0, &req, 0});
  EXPECT_EQ(r.status, AC3ENC_BAD_ACMOD);
  EXPECT_EQ(r.value2, 0x0201u);
}

// Double-precision model of the transform of one block.
std::vector<double> model(const std::vector<double> &x, bool shrt)
{
  // The table holds only the rising half of the symmetric window, as Q31. The upper half is read
  // mirrored: n = 256 takes entry 255 and n = 511 takes entry 0.
  auto w = [](int n) { return ac3_window[n < 256 ? n : 511 - n] / 2147483648.0; };
  std::vector<double> X(256);
  if (!shrt) {
    for (int k = 0; k < 256; k++) {
      double s = 0;
      for (int n = 0; n < 512; n++)
        s += x[n] * w(n) * cos(2 * M_PI / 2048 * (2 * n + 1) * (2 * k + 1) + M_PI / 4 * (2 * k + 1));
      X[k] = -4.0 / 512 * s;
    }
    return X;
  }
  // A switched block is two 256-point transforms of 128 coefficients each, interleaved: the first
  // half fills the even bins, the second the odd ones. With a = -1 the phase term vanishes for the
  // first half; with a = 1 it becomes pi/2 * (2k + 1).
  for (int half = 0; half < 2; half++)
    for (int k = 0; k < 128; k++) {
      double s = 0, a = half ? 1 : -1;
      for (int n = 0; n < 256; n++)
        s += x[256 * half + n] * w(256 * half + n) *
             cos(2 * M_PI / 1024 * (2 * n + 1) * (2 * k + 1) + M_PI / 4 * (2 * k + 1) * (1 + a));
      X[2 * k + half] = -4.0 / 256 * s;
    }
  return X;
}

TEST_F(Ac3encConfig, TransformMatchesModel)
{
  ac3enc_st.acmod = 1;
  ac3enc_init();
  std::vector<double> x(512);
  // The fixed seed makes the noise repeatable, and the unsigned product wraps by definition.
  // Sixteen bits of it map to [-1, 1), so a sample stays within 0.45.
  unsigned seed = 1;
  for (int n = 0; n < 512; n++) {
    seed = seed * 1103515245 + 12345;
    double noise = (int(seed >> 8 & 0xFFFF) - 32768) / 32768.0;
    x[n] = 0.3 * sin(0.05 * n) + 0.15 * noise;  // half-scale samples
  }
  for (bool shrt : {false, true}) {
    SCOPED_TRACE(shrt ? "short" : "long");
    // Both passes must start from the same silent history, or the long pass would leak into the
    // short one.
    memset(ac3enc_st.overlap, 0, 4 * 256);
    // Block 0 only loads the first 256 samples as history. Block 1 then transforms all 512 samples
    // of x, which is what the model computes.
    for (int blk = 0; blk < 2; blk++) {
      for (int n = 0; n < 256; n++)
        ac3enc_st.scratch[n] = int32_t(lrint(x[256 * blk + n] * 2147483648.0));
      ac3enc_st.bc[blk][0].blksw = int16_t(shrt && blk == 1);
      ac3enc_window(blk, 0);
      ac3enc_mdct(blk, 0);
    }
    std::vector<double> X = model(x, shrt);
    double err = 0, sig = 0;
    for (int k = 0; k < 256; k++) {
      // Coefficients are stored by block, then channel, then 256 bins, so this offset is block 1,
      // channel 0.
      double got = ac3enc_st.coefs[AC3ENC_MAXCH * 256 + k] / 2147483648.0;
      err += (got - X[k]) * (got - X[k]);
      sig += X[k] * X[k];
    }
    // The ratio is taken over the whole block: 100 dB means an error energy below 1e-10 of the
    // signal's.
    EXPECT_GT(10 * log10(sig / err), 100.0) << 10 * log10(sig / err);
  }
}

// The detector's high-pass sections without per-step saturation must give
// exactly the saturating sections' samples and state wherever they are
// taken, and must be refused where a sum could leave the 32-bit range.
TEST(Ac3encHighPass, FastSectionsMatchTheSaturatingOnesOrAreRefused)
{
  struct Case {
    const char *name;
    double level;  // of the samples, full scale 1
    int kind;      // 0 noise, 1 square at half the rate, 2 steps every 37 samples
    int refused;   // 1: some section goes the saturating way, 0: none, -1: either
  } cases[] = {
      {"quiet noise", 0.05, 0, 0},      {"half-scale noise", 0.5, 0, -1}, {"full-scale noise", 1.0, 0, 1},
      {"full-scale square", 1.0, 1, 1}, {"full-scale steps", 1.0, 2, 1},
  };
  for (const Case &c : cases) {
    for (int fscod = 0; fscod < 3; fscod++) {
      SCOPED_TRACE(std::string(c.name) + " fscod " + std::to_string(fscod));
      // One state per section for each path, saturating and fast, carried across all eight blocks
      // so that a small divergence would persist and show.
      int32_t hs[2][4] = {}, hf[2][4] = {};
      int refused = 0;
      unsigned seed = 7;
      for (int blk = 0; blk < 8; blk++) {
        std::vector<int32_t> in(256), mid_s(256), mid_f(256), out_s(256), out_f(256);
        for (int n = 0; n < 256; n++) {
          seed = seed * 1103515245 + 12345;
          // The steps count from the first block, so their edges run on across block boundaries.
          double v = c.kind == 0   ? (int(seed >> 8 & 0xFFFF) - 32768) / 32768.0
                     : c.kind == 1 ? ((n & 1) ? 1.0 : -1.0)
                                   : (((256 * blk + n) / 37) & 1 ? 1.0 : -1.0);
          // Full scale +1.0 is 2^31, one more than int32_t holds, so it is clamped before the
          // conversion.
          in[n] = int32_t(std::max(-2147483648.0, std::min(2147483647.0, v * c.level * 2147483648.0)));
        }
        // The sections are in cascade: section 1 reads what section 0 wrote. Each path feeds on
        // its own middle buffer.
        const int32_t *src[2] = {in.data(), mid_f.data()};
        int32_t *out_fast[2] = {mid_f.data(), out_f.data()};
        const int32_t *src_s[2] = {in.data(), mid_s.data()};
        int32_t *out_sat[2] = {mid_s.data(), out_s.data()};
        for (int sec = 0; sec < 2; sec++) {
          ac3enc_hp_section_sat(fscod, sec, hs[sec], src_s[sec], out_sat[sec]);
          int32_t before[4];
          memcpy(before, hf[sec], sizeof before);
          if (!ac3enc_hp_section_fast(fscod, sec, hf[sec], src[sec], out_fast[sec])) {
            refused++;
            ASSERT_EQ(0, memcmp(before, hf[sec], sizeof before)) << "a refused section changed its state";
            // The fallback restarts from the same state, which is why a refusal must leave it
            // untouched.
            ac3enc_hp_section_sat(fscod, sec, hf[sec], src[sec], out_fast[sec]);
          }
          ASSERT_EQ(0, memcmp(hs[sec], hf[sec], sizeof hs[sec])) << "block " << blk << " section " << sec;
        }
        ASSERT_EQ(out_s, out_f) << "block " << blk;
      }
      if (c.refused >= 0) {
        EXPECT_EQ(c.refused, refused > 0 ? 1 : 0) << refused;
      }
    }
  }
}

}  // namespace

namespace {

using Ac3encExps = Fixture;

TEST_F(Ac3encExps, LimitedSetsAreCodableAndNeverAboveTheExtracted)
{
  struct Case {
    int expstr;
    std::vector<int16_t> e;
  } cases[] = {
      {1, {10, 24, 0, 24, 24, 3, 20, 20, 20, 0}},
      {2, {15, 24, 24, 0, 0, 24, 24, 24, 24, 2}},
      {3, {20, 0, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24}},
  };
  // Bins per differential for each strategy, D15, D25 and D45; entry 0 stands for reuse and is not
  // used here.
  const int g[4] = {0, 1, 2, 4};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expstr);
    int n = int(c.e.size());
    // Rounds up, since bin 0 is coded on its own: 10 bins in pairs give 5 groups, 13 bins in fours
    // give 3.
    int ndiffs = (n - 1 + g[c.expstr] - 1) / g[c.expstr];
    int16_t e[AC3ENC_NBINS];
    for (int i = 0; i < AC3ENC_NBINS; i++)
      e[i] = i < n ? c.e[i] : 24;
    ac3enc_limit_exps(e, c.expstr, ndiffs);
    // The absolute exponent is a 4-bit field, so the third case's 20 has to come down.
    EXPECT_LE(e[0], 15);
    // Exponents may only be lowered: that costs precision, while raising one could overflow its
    // mantissa.
    for (int i = 0; i < n; i++)
      EXPECT_LE(e[i], c.e[i]) << "bin " << i;
    int prev = e[0];
    for (int i = 0; i < ndiffs; i++) {
      int v = e[1 + g[c.expstr] * i];
      // A differential can code steps of -2 to 2 only, measured between the first bins of
      // successive groups.
      EXPECT_LE(std::abs(v - prev), 2) << "group " << i;
      prev = v;
    }
  }
}

TEST_F(Ac3encExps, StrategiesReuseAndCoding)
{
  // Mono, blksw in block 3: new sets in 0, 3 and 4 (D25, D45, D25).
  ac3enc_st.nch = 1;
  for (int b = 0; b < 6; b++) {
    ac3enc_st.bc[b][0] = {};
    ac3enc_st.bc[b][0].endmant = 169;
    ac3enc_st.bc[b][0].gainrng = int16_t(3 - (b == 1));
    // Bins alternate between 8 and 9, except for a 1 at bin 40 of block 2. Only merging can bring
    // that low value into the first set.
    int16_t *e = ac3enc_exps_of(b, 0);
    for (int k = 0; k < 169; k++)
      e[k] = int16_t(k == 40 && b == 2 ? 1 : 8 + (k & 1));
  }
  ac3enc_st.bc[3][0].blksw = 1;
  ac3enc_select_chnewseg();
  ac3enc_assign_expstr();
  // Zero means reuse. The sets span 3, 1 and 2 blocks, and the single-block one gets the coarsest
  // strategy.
  const int16_t want[6] = {2, 0, 0, 3, 2, 0};
  for (int b = 0; b < 6; b++)
    EXPECT_EQ(ac3enc_st.bc[b][0].chexpstr, want[b]) << "block " << b;
  ASSERT_EQ(ac3enc_dfpe(), 0);
  const int16_t map[6] = {0, 0, 0, 1, 2, 2};
  for (int b = 0; b < 6; b++)
    EXPECT_EQ(ac3enc_st.bc[b][0].reuse_map, map[b]) << "block " << b;
  // The set of blocks 0 to 2 is their minimum: block 2's low exponent and
  // block 1's gain range reach slot 0.
  EXPECT_LE(ac3enc_slot(0)[40], 3);
  // Block 2 itself was given 3; the 2 comes from block 1, in the same set.
  EXPECT_EQ(ac3enc_st.bc[2][0].gainrng, 2);
  // 168 bins after bin 0 make 84 pairs, and three differentials to a word make 28 words.
  EXPECT_EQ(ac3enc_st.bc[0][0].ndiffs, 84);
  EXPECT_EQ(ac3enc_st.bc[0][0].nexpgrps, 28);
  ASSERT_EQ(ac3enc_fmtexps(0, 0), 0);
  // Decode the words back and compare with the slot.
  const int16_t *s = ac3enc_slot(0);
  EXPECT_EQ(ac3enc_st.bc[0][0].absexp, s[0]);
  int v = s[0];
  for (int i = 0; i < 84; i++) {
    int w = ac3enc_st.bc[0][0].expwords[i / 3];
    // A word holds three base-5 digits, the first in the 25s place, each biased by 2. So 62 is 2,
    // 2, 2, meaning no change, and 0 is three steps of -2.
    int m = i % 3 == 0 ? w / 25 : i % 3 == 1 ? w / 5 % 5 : w % 5;
    v += m - 2;
    EXPECT_EQ(v, s[1 + 2 * i]) << "group " << i;
  }
}

}  // namespace
