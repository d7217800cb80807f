// Encoder stages on their own: request codes, fixed-point helpers, code
// tables, transform against a double-precision MDCT, block switching, the
// frame bit budget and frames that cannot be coded.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/aac_common/aac_huff_tables.h"
#include "audio/aacenc/aacenc_core.h"
#include "audio/aacenc/aacenc_fixed.h"

namespace {

TEST(AacEncOpen, RequestsAnswerTheirCodes)
{
  // Each row holds a request and the answer it must get: 0 accepts, 3 refuses the sample rate, 4
  // the channel count, 5 the bit rate and 6 the profile.
  struct row_t {
    int32_t rate, ch, br, profile, code;
  };
  // Bit-rate limits are probed from both sides: 320000 passes and 320001 fails for a 48 kHz pair,
  // 80000 and 80001 for a 12 kHz pair. The last row has two faults, five channels and profile 9,
  // and must answer 6, so the profile is judged ahead of the channel count.
  static const row_t rows[] = {
      {48000, 2, 320000, 0, 0}, {48000, 2, 320001, 0, 5}, {48000, 2, 31999, 0, 5},  {8000, 1, 8000, 0, 0},
      {8000, 1, 7999, 0, 5},    {12000, 2, 80000, 0, 0},  {12000, 2, 80001, 0, 5},  {16000, 1, 80000, 0, 0},
      {24000, 1, 80001, 0, 5},  {44100, 1, 16000, 0, 0},  {47000, 1, 64000, 0, 3},  {96000, 1, 64000, 0, 3},
      {48000, 3, 64000, 0, 4},  {48000, 0, 64000, 0, 4},  {48000, 2, 64000, 2, 6},  {48000, 2, 64000, 7, 6},
      {22050, 1, 32000, 1, 3},  {48000, 1, 14000, 1, 0},  {48000, 2, 128001, 1, 5}, {48000, 1, 32000, 3, 6},
      {48000, 2, 16000, 3, 0},  {48000, 2, 64001, 3, 5},  {32000, 5, 64000, 9, 6},
  };
  for (const row_t &r : rows)
    EXPECT_EQ(aacenc_check_request(r.rate, r.ch, r.br, r.profile), r.code)
        << r.rate << " Hz " << r.ch << " ch " << r.br << " bit/s profile " << r.profile;

  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  for (const row_t &r : rows) {
    // Open must refuse with the very code that the request check gives. Accepted rows are skipped
    // here.
    if (r.code) {
      EXPECT_EQ(aacenc_open(&mem, r.rate, r.ch, r.br, r.profile, 0, 0, 0, 1), r.code);
    }
  }
  // Flags and quality out of range, and missing memory.
  EXPECT_EQ(aacenc_open(&mem, 48000, 2, 128000, 0, 2, 0, 0, 1), 6);
  EXPECT_EQ(aacenc_open(&mem, 48000, 2, 128000, 0, 0, 0, 4, 1), 6);
  // The second scratch pointer is null. The same record serves again below, where encode must also
  // answer 1.
  aacenc_mem_record_t partial = {sa.data(), nullptr, inst.data()};
  EXPECT_EQ(aacenc_open(&partial, 48000, 2, 128000, 0, 0, 0, 0, 1), 1);
  EXPECT_EQ(aacenc_open(nullptr, 48000, 2, 128000, 0, 0, 0, 0, 1), 1);
  // This open must succeed before the calls below, since the channel count and the encode call
  // work on the instance it sets up.
  EXPECT_EQ(aacenc_open(&mem, 48000, 2, 128000, 0, 0, 0, 0, 1), 0);
  EXPECT_EQ(aacenc_channel_count(&mem), 2);
  int16_t pcm[2048] = {};
  uint8_t out[1536];
  aacenc_out_record_t o = {out, 1536, 0, 0};
  EXPECT_EQ(aacenc_encode(&mem, nullptr, &o, 0), 1);
  EXPECT_EQ(aacenc_encode(&partial, pcm, &o, 0), 1);

  // Sizes come back in 32-bit words, in the order of the memory record: scratch A, scratch B,
  // instance. The factor 4 turns them into bytes for comparison with the fixed buffer sizes.
  uint32_t words[3];
  EXPECT_EQ(aacenc_get_mem_size(48000, 2, 128000, 0, words), 0);
  EXPECT_LE(words[0] * 4, (uint32_t)AACENC_SCRATCH_A_BYTES);
  EXPECT_LE(words[1] * 4, (uint32_t)AACENC_SCRATCH_B_BYTES);
  EXPECT_LE(words[2] * 4, (uint32_t)AACENC_INSTANCE_BYTES);
  EXPECT_EQ(aacenc_get_mem_size(48000, 2, 320001, 0, words), 5);
  EXPECT_EQ(aacenc_get_mem_size(48000, 2, 64000, 1, words), 0);
  EXPECT_LE(words[1] * 4, (uint32_t)AACENC_SCRATCH_B_BYTES);
  EXPECT_LE(words[2] * 4, (uint32_t)AACENC_INSTANCE_BYTES);
}

TEST(AacEncFixed, HelpersGiveTheirKnownValues)
{
  // Quotients are in Q31 and end a few units short of the exact value, towards zero. 5/5 would be
  // 2^31, which an int32_t cannot hold, and gives 2^31 - 4; -1/2 gives -(2^30 - 4).
  EXPECT_EQ(aacenc_div_frac(1, 3), 715827876);
  EXPECT_EQ(aacenc_div_frac(5, 5), 2147483644);
  EXPECT_EQ(aacenc_div_frac(-1, 2), -1073741820);
  // The result is 2^(first / second) in Q31. An exponent of 0 saturates at the largest int32_t,
  // -7/7 gives one unit less than a half, and -160/5 = -32 falls below the last bit and gives 0.
  EXPECT_EQ(aacenc_pow2_neg_frac(0, 7), 0x7FFFFFFF);
  EXPECT_EQ(aacenc_pow2_neg_frac(-7, 7), 0x3FFFFFFF);
  EXPECT_EQ(aacenc_pow2_neg_frac(-32 * 5, 5), 0);
  // This is 4 log2(x / 2^31) in whole steps, so a half gives -4 and a quarter -8. Just under full
  // scale is rounded down to -1. Zero has no logarithm and gives -128, lower than the -124 or so
  // that an input of 1 yields.
  EXPECT_EQ(aacenc_ld4(0x40000000), -4);
  EXPECT_EQ(aacenc_ld4(0x7FFFFFFF), -1);
  EXPECT_EQ(aacenc_ld4(0x20000000), -8);
  EXPECT_EQ(aacenc_ld4(0), -128);
  EXPECT_NEAR(aacenc_sqrt_norm(0x40000000), 1518500248, 2);
  EXPECT_EQ(aacenc_sqrt_norm(0), 0);
  int32_t last = aacenc_ld4(1);
  // The factor 1.189 is about 2^(1/4), so x climbs by roughly one step of the result each time.
  // The + 1 keeps small values moving, as 2 * 1189 / 1000 is 2 again in integers, and the 64-bit
  // type holds the product.
  for (int64_t x = 2; x < INT32_MAX; x = x * 1189 / 1000 + 1) {
    int32_t v = aacenc_ld4((int32_t)x);
    EXPECT_GE(v, last);
    EXPECT_NEAR(v, 4 * log2((double)x / 2147483648.0), 1.0);
    last = v;
  }
  // Input is Q31 and output Q30. Fractions above 0.25 keep the result below 2, the limit of a
  // signed Q30 value: 0.26 gives about 1.96.
  for (double f : {0.26, 0.5, 0.7, 0.99}) {
    int32_t x = (int32_t)(f * 2147483648.0);
    EXPECT_NEAR(aacenc_inv_sqrt(x) / 1073741824.0, 1 / sqrt(f), 1e-6);
  }
}

TEST(AacEncTables, CodebooksArePrefixFreeAndComplete)
{
  // A code is complete when the sum of 2^-len over its words is 1. These powers of two add without
  // rounding in a double, so the exact comparison below holds.
  auto check = [](const char *name, int n, auto code, auto len) {
    double kraft = 0;
    std::set<std::string> words;
    for (int i = 0; i < n; i++) {
      kraft += ldexp(1.0, -len[i]);
      // A code word may have no bits set above its stated length, or the string built from it
      // would hide them.
      ASSERT_EQ(code[i] >> len[i], 0u) << name << " entry " << i;
      std::string w;
      for (int b = len[i] - 1; b >= 0; b--)
        w += ((code[i] >> b) & 1) ? '1' : '0';
      // The set drops duplicates, so its size equals n only if the words are distinct. The prefix
      // loop depends on that check, because it skips equal words.
      words.insert(w);
    }
    EXPECT_EQ(kraft, 1.0) << name;
    EXPECT_EQ((int)words.size(), n) << name;
    for (const std::string &a : words) {
      for (const std::string &b : words) {
        if (a != b) {
          EXPECT_NE(b.compare(0, a.size(), a), 0) << name << ": " << a << " prefixes " << b;
        }
      }
    }
  };
  // Entry counts by codebook number; codebook 0 has no code words. The counts are powers of the
  // number of levels per line: 81 is 3^4 or 9^2, 64 is 8^2, 169 is 13^2 and 289 is 17^2.
  static const int entries[12] = {0, 81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};
  for (int cb = 1; cb < 12; cb++) {
    const aac_huff_book_t &bk = aac_huff_books[cb];
    ASSERT_EQ(bk.entries, entries[cb]);
    check(("codebook " + std::to_string(cb)).c_str(), bk.entries, bk.code, bk.len);
  }
  check("scale factors", 121, aac_huff_code_sf, aac_huff_len_sf);
}

// Double-precision MDCT of 2 M windowed samples: 2 sum z[n] cos(...).
static std::vector<double> mdct_ref(const std::vector<double> &z)
{
  size_t n = z.size(), m = n / 2;
  std::vector<double> x(m);
  // The phase term is 512.5 for a 2048-sample window and 64.5 for a 256-sample one. A different
  // offset would give other coefficients, not just another scale.
  double n0 = (n / 2.0 + 1) / 2;
  for (size_t k = 0; k < m; k++) {
    double s = 0;
    for (size_t i = 0; i < n; i++)
      s += z[i] * cos(2 * M_PI / n * (i + n0) * (k + 0.5));
    x[k] = 2 * s;
  }
  return x;
}

// Long window as the square root of a running sum over a Kaiser kernel with alpha 4, normalised by
// the total. The kernel is symmetric, so w[k]^2 + w[1023 - k]^2 = 1, which overlapping halves need
// for reconstruction. Indices 1024 to 2047 mirror the rising half.
static double kbd(int k)
{
  // Power series of the modified Bessel function of order 0. The argument reaches at most 4 pi,
  // about 12.6, so terms shrink from j = 7 on and 79 of them are ample.
  auto i0 = [](double x) {
    double s = 1, t = 1;
    for (int j = 1; j < 80; j++) {
      t *= (x / (2 * j)) * (x / (2 * j));
      s += t;
    }
    return s;
  };
  static std::vector<double> w;
  // Built on the first call and kept, as the reference asks for it sample by sample.
  if (w.empty()) {
    std::vector<double> b(1025);
    double tot = 0;
    for (int j = 0; j <= 1024; j++)
      tot += b[j] = i0(M_PI * 4 * sqrt(1 - pow(2.0 * j / 1024 - 1, 2)));
    double acc = 0;
    for (int j = 0; j < 1024; j++)
      w.push_back(sqrt((acc += b[j]) / tot));
  }
  return k < 1024 ? w[k] : w[2047 - k];
}

TEST(AacEncTransform, MatchesADoublePrecisionMdctUnderItsScale)
{
  uint32_t seed = 12345;
  auto rnd = [&]() {
    seed = seed * 1103515245 + 12345;
    return (int16_t)((seed >> 16) & 0xffff);
  };
  for (int amp : {32767, 1000, 20}) {
    // Input is read with a stride of 2. The odd samples stay 0, so reading the wrong channel would
    // show up as an error.
    std::vector<int16_t> delay(AACENC_DELAY), in(2 * 1024);
    for (auto &v : delay)
      v = (int16_t)(rnd() * (int64_t)amp / 32768);
    for (int i = 0; i < 1024; i++)
      in[2 * i] = (int16_t)(rnd() * (int64_t)amp / 32768);
    for (int ws : {AACENC_LONG, AACENC_SHORT}) {
      // The transform moves the delay buffer on, so it works on a copy. The reference still needs
      // the old samples, and both window types must start from the same ones.
      std::vector<int16_t> d = delay;
      std::vector<int32_t> spectrum(1024), scratch(1024);
      int32_t scale = 0;
      aacenc_transform(d.data(), in.data(), 2, spectrum.data(), &scale, ws, scratch.data());
      // The spectrum is block floating point: one unit of it is worth 2^(scale - 16) in the
      // reference's terms.
      double unit = ldexp(1.0, scale - 16), worst = 0, peak = 0;
      int blocks = ws == AACENC_SHORT ? 8 : 1, n = ws == AACENC_SHORT ? 256 : 2048;
      for (int w = 0; w < blocks; w++) {
        std::vector<double> z(n);
        for (int k = 0; k < n; k++) {
          // Positions count through the delay buffer and on into the new frame. Short windows
          // start at 448 and advance by 128, so the eighth covers 1344 to 1599; the long window
          // covers 0 to 2047.
          int pos = ws == AACENC_SHORT ? 448 + 128 * w + k : k;
          double s = pos < AACENC_DELAY ? delay[pos] : in[2 * (pos - AACENC_DELAY)];
          // Short blocks use a 256-sample sine window, mirrored at 128, and long blocks the
          // Kaiser-Bessel one.
          double win = ws == AACENC_SHORT ? sin(M_PI / 256 * ((k < 128 ? k : 255 - k) + 0.5)) : kbd(k);
          z[k] = s * win;
        }
        std::vector<double> x = mdct_ref(z);
        for (int k = 0; k < n / 2; k++) {
          worst = std::max(worst, fabs(spectrum[w * n / 2 + k] * unit - x[k]));
          peak = std::max(peak, fabs(x[k]));
        }
      }
      // Fixed-point error small against the largest coefficient.
      EXPECT_LT(worst, peak * 2e-4 + 4) << "amplitude " << amp << " window " << ws;
      // The delay buffer moved on by one frame.
      EXPECT_EQ(d[576], in[0]);
      // Together with the check above, this fixes the shift at 1024 samples: new input begins at
      // position 1600 and so lands at index 576.
      EXPECT_EQ(d[0], delay[1024]);
    }
  }
  // Silence: the largest headroom, an all-zero spectrum and scale 0.
  std::vector<int16_t> z(AACENC_DELAY), in(2048);
  // Lines start at 1 and the scale at -1, so a result that was never written cannot pass for
  // silence.
  std::vector<int32_t> spectrum(1024, 1), scratch(1024);
  int32_t scale = -1;
  aacenc_transform(z.data(), in.data(), 2, spectrum.data(), &scale, AACENC_LONG, scratch.data());
  EXPECT_EQ(scale, 0);
  for (int32_t v : spectrum)
    ASSERT_EQ(v, 0);
}

TEST(AacEncBlockSwitching, AClickGivesStartShortStop)
{
  // Window sequences are 0 long, 1 long-start, 2 eight-short and 3 long-stop. A click in frame 2
  // gives the start window in that frame and the short ones in frame 3, so the decision runs one
  // frame ahead.
  struct case_t {
    const char *what;
    std::vector<std::pair<int, int>> clicks;  // frame, first sample
    std::vector<int> want;
  } cases[] = {
      {"click in window 4", {{2, 600}}, {0, 0, 1, 2, 3, 0, 0}},
      // An attack in the last window carries into the next frame.
      {"click in window 7", {{2, 900}}, {0, 0, 1, 2, 2, 3, 0}},
      // An attack during a long-stop frame turns it into eight short windows.
      {"click during long-stop", {{2, 600}, {4, 600}}, {0, 0, 1, 2, 2, 2, 3}},
  };
  for (const case_t &c : cases) {
    // The state lives through all seven frames of a case, because each decision depends on the
    // frames before it.
    aacenc_block_switch_t bs = {};
    std::vector<int> seq;
    for (int f = 0; f < 7; f++) {
      std::vector<int16_t> in(2048, 0);
      for (int i = 0; i < 1024; i++)
        in[2 * i] = (int16_t)(((i * 7919) % 61) - 30);  // quiet, steady
      for (auto k : c.clicks)
        if (k.first == f)
          for (int i = k.second; i < k.second + 10; i++)
            in[2 * i] = 30000;
      aacenc_block_switching(&bs, in.data(), 2);
      aacenc_sync_block_switching(&bs, nullptr, 1);
      seq.push_back(bs.window_sequence);
      // Frame 4 would have been the long-stop. Now eight-short, its windows fall into groups of 3,
      // 3 and 2, which add up to 8.
      if (c.clicks.size() == 2 && f == 4) {
        EXPECT_EQ(bs.group_count, 3);
        EXPECT_EQ(bs.group_len[0] * 100 + bs.group_len[1] * 10 + bs.group_len[2], 332);
      }
    }
    EXPECT_EQ(seq, c.want) << c.what;
  }
  // A pair decides together: long and eight-short, long-start and
  // long-stop both become eight-short.
  for (auto p : std::vector<std::pair<int, int>>{{0, 2}, {1, 3}, {3, 1}}) {
    aacenc_block_switch_t a = {}, b = {};
    a.window_sequence = p.first;
    b.window_sequence = p.second;
    // Only the second channel has energy and a grouping, so the first can reach a group count of 2
    // only by taking it over.
    b.group_count = 2;
    b.max_win_energy = 5;
    aacenc_sync_block_switching(&a, &b, 2);
    EXPECT_EQ(a.window_sequence, 2);
    EXPECT_EQ(b.window_sequence, 2);
    EXPECT_EQ(a.group_count, 2);  // the louder channel's grouping
  }
}

// One frame needs 128000 * 1024 / 48000 = 2730.67 bits, or 341.33 bytes. Two frames of 341 bytes
// and one of 342 make 8192 bits, exactly three frames' worth.
TEST(AacEncBitBudget, PaddingBytesComeEveryThirdFrameAt48kHz128k)
{
  aacenc_qc_state_t qc = {};
  aacenc_element_info_t el = {};
  el.element_count = 1;
  el.el[0].type = AACENC_EL_CPE;
  qc.header_bits = 3;
  qc.padding_rest = 48000;
  // A share of 0x7fff is practically 1 in Q15, so the single element gets the whole frame less the
  // 3 header bits, as checked in the loop.
  qc.element_bits[0].bit_share = 0x7fff;
  std::vector<int> bits;
  for (int f = 0; f < 6; f++) {
    aacenc_frame_bit_budget(&qc, &el, 128000, 48000, 0, 0);
    bits.push_back(qc.frame_average_bits);
    EXPECT_EQ(qc.element_bits[0].average_bits, qc.frame_average_bits - 3);
  }
  std::vector<int> want = {2728, 2728, 2736, 2728, 2728, 2736};
  EXPECT_EQ(bits, want);
}

TEST(AacEncFrame, ABudgetBelowTheSideBitsFailsTheFrameInsteadOfHanging)
{
  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  ASSERT_EQ(aacenc_open(&mem, 48000, 2, 64000, 0, 0, 0, 0, 1), 0);
  int16_t pcm[2048];
  for (int i = 0; i < 2048; i++)
    pcm[i] = (int16_t)((i * 7919) % 20000 - 10000);
  uint8_t out[1536];
  // The caller keeps nearly all of the frame's bits for itself.
  int ok_frames = 0, failed = 0;
  for (int f = 0; f < 8; f++) {
    // The last two fields start out different, 16 and 0, so the equality checked on failure must
    // come from the encoder.
    aacenc_out_record_t o = {out, 1536, 16, 0};
    int rc = aacenc_encode(&mem, pcm, &o, 30000);
    if (rc == 0) {
      ok_frames++;
    } else {
      EXPECT_EQ(rc, 2);
      EXPECT_EQ(o.end_bit, o.start_bit);  // nothing delivered
      failed++;
    }
  }
  EXPECT_GT(failed, 0);
  // An ordinary budget codes again.
  aacenc_out_record_t o = {out, 1536, 0, 0};
  // The instance is not reopened, so this also shows that failed frames leave it usable.
  EXPECT_EQ(aacenc_encode(&mem, pcm, &o, 0), 0);
  EXPECT_GT(o.end_bit, 0);
}

TEST(AacEncQuantiser, SmallValuesTakeTheNearestLevelAndLargeOnesTheOffset)
{
  // At gain -124 the step is 1: the input is |x|^(3/4) in Q7 itself. Up to
  // 3 the decision lies halfway between the reconstruction levels k^(4/3)
  // (0.5946, 1.5280, 2.5167, 3.5119 in the |x|^(3/4) domain); above it the
  // rounding offset is 0.4054.
  struct row_t {
    // Inputs sit on both sides of each border. 0.5946 * 128 is 76.1, so 76 gives 0 and 77 gives 1.
    // The step from 3 to 4 already follows the offset: 460 / 128 + 0.4054 is 3.999 and stays 3,
    // while 461 reaches 4.007.
    int32_t p34;
    int16_t q;
  } rows[] = {
      {76, 0},  {77, 1},  {195, 1},   {196, 2},   {322, 2},   {323, 3},  {449, 3},
      {460, 3}, {461, 4}, {1356, 10}, {1357, 11}, {-196, -2}, {-77, -1},
  };
  for (const row_t &r : rows) {
    int16_t q = 99;
    int32_t v = r.p34;
    // The return value is the magnitude of this single line; the sign appears only in q.
    EXPECT_EQ(aacenc_quantise_band(-124, 1, &v, &q), std::abs(r.q)) << r.p34;
    EXPECT_EQ(q, r.q) << r.p34;
  }
}

TEST(AacEncQuantiser, BandDistortionMatchesADoubleReconstruction)
{
  // Lines over a wide range of magnitudes; the quantiser's own values are
  // reconstructed in double precision as q^(4/3) 2^((gain + 124) / 4).
  std::vector<int32_t> spectrum(64), p34(64);
  uint32_t seed = 12345;
  for (int i = 0; i < 64; i++) {
    seed = seed * 1103515245u + 12345u;
    // Magnitudes run from 2^8 to just under 2^30, so both the line and its Q7 value to the power
    // 3/4 fit an int32_t.
    double mag = std::pow(2.0, 8 + (seed >> 8) % 22) * (1 + (seed & 255) / 256.0);
    spectrum[i] = (int32_t)((seed >> 31) ? -mag : mag);
    p34[i] = (int32_t)std::lround(std::pow(std::fabs((double)spectrum[i]), 0.75) * 128) *
             (spectrum[i] < 0 ? -1 : 1);
  }
  for (int32_t gain : {-90, -60, -40, -20, 0}) {
    std::vector<int16_t> q(64);
    aacenc_quantise_band(gain, 64, p34.data(), q.data());
    double want = 0;
    for (int i = 0; i < 64; i++) {
      // 8191 is the largest magnitude the escape code of codebook 11 can carry. Reconstruction
      // stops there, and what is left of the line counts as distortion.
      int a = std::abs(q[i]) > 8191 ? 8191 : std::abs(q[i]);
      double rec = std::pow(a, 4.0 / 3.0) * std::pow(2.0, (gain + 124) / 4.0);
      double d = std::fabs((double)spectrum[i]) - rec;
      // Squared errors are summed in units of 2^31, the scale in which the encoder returns them.
      want += d * d / 2147483648.0;
    }
    int32_t got = aacenc_band_distortion(spectrum.data(), p34.data(), 64, gain);
    // A sum too large for an int32_t must saturate, not wrap to a small or negative distortion.
    if (want >= 2147483647.0)
      EXPECT_EQ(got, INT32_MAX) << gain;
    else
      EXPECT_NEAR(got, want, want * 0.001 + 64) << gain;
  }
  // A band without lines reports the largest distortion, not 0.
  EXPECT_EQ(aacenc_band_distortion(spectrum.data(), p34.data(), 0, 0), INT32_MAX);
}

TEST(AacEncWriter, BitsKeepTheirNeighboursAndAWriteBeyondTheEndFails)
{
  uint8_t buf[4] = {0xff, 0xff, 0xff, 0xff};
  aacenc_bitbuf_t b;
  aacenc_bitbuf_create(&b, buf, 2, 4);  // two bytes, start inside the first
  aacenc_write_bits(&b, 0x5, 4);
  EXPECT_EQ(buf[0], 0xf5);
  aacenc_write_bits(&b, 0x00, 8);
  EXPECT_EQ(buf[1], 0x00);
  EXPECT_EQ(b.overflow, 0);
  // Twelve bits have filled the space from bit 4 to the end of the second byte, so these two have
  // no room and must set the flag.
  aacenc_write_bits(&b, 0x3, 2);
  EXPECT_EQ(b.overflow, 1);
  EXPECT_EQ(buf[0], 0xf5);  // no wrap to the start
  // The third byte lies in the array but outside the two bytes given to the writer.
  EXPECT_EQ(buf[2], 0xff);
}

TEST(AacEncWriter, FillPlanningAndCodebookEleven)
{
  aacenc_element_info_t el = {};
  el.element_count = 1;
  aacenc_qc_state_t qc = {};
  qc.header_bits = 3;
  qc.frame_max_bits = 6144;
  struct {
    // A fill element takes 7 bits plus whole bytes, so 9 grows to 15. The largest has 8 more count
    // bits and 269 payload bytes, 2167 bits in all; for 2168 the one bit left over costs another
    // empty element of 7.
    int32_t fill, want;
  } rows[] = {{2168, 2167 + 7}, {9, 15}, {7, 7}, {0, 0}};
  for (auto r : rows) {
    aacenc_qc_out_t o = {};
    o.elem[0].static_bits = 0;
    o.elem[0].fill_bits = r.fill;
    aacenc_finalize_bits(&el, &qc, &o);
    EXPECT_EQ(o.frame_fill_bits, r.want) << r.fill;
    EXPECT_EQ((o.frame_static_bits + o.frame_fill_bits + o.align_bits) % 8, 0);
  }
  // Escapes: 16 -> prefix 0 and 0000; 31 -> 0 and 1111; 32 -> 10 and 00000.
  uint8_t buf[64] = {};
  int16_t v[2] = {16, 0};
  struct {
    int16_t val;
    int esc_bits;
  } esc[] = {{16, 5}, {31, 5}, {32, 7}, {8191, 21}};
  // 8191 lies in the range from 2^12, so its escape is eight ones, a zero and 12 bits, 21 in all.
  for (auto e : esc) {
    aacenc_bitbuf_t b;
    aacenc_bitbuf_create(&b, buf, sizeof(buf), 0);
    v[0] = e.val;
    aacenc_write_spectrum(v, 2, 11, &b);
    int32_t counts[12];
    aacenc_band_bit_count(v, 2, e.val, counts);
    // The counted bits must equal the written ones, or a frame planned from the counts would miss
    // its size.
    EXPECT_EQ(b.bits_written, counts[11]) << e.val;
    // Codebook 11 has 17 levels per line, with 16 marking an escape, so the pair (16, 0) is entry
    // 16 * 17 + 0. The 1 added below is the sign of the nonzero line; a zero has none.
    int idx = 16 * 17;
    EXPECT_EQ(b.bits_written, aac_huff_books[11].len[idx] + 1 + e.esc_bits) << e.val;
  }
}

}  // namespace
