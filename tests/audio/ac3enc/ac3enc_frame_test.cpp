// AC-3 encoder frame stages: the SNR offset search and the skip fields,
// quantisation and grouping, the byte-swapped output with its CRCs, the
// dynamic-range profile and rematrixing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ac3enc_fixture.h"
#include "audio/ac3enc/ac3enc_internal.h"

namespace {

using ac3enctest::crc_bits;

struct Frame : ac3enctest::Request {
  void SetUp() override
  {
    ac3enc_byte_swap = 0;
    Request::SetUp();
  }
  void TearDown() override { ac3enc_byte_swap = 0; }
  void fill(int pos, double amp, double freq, int rate, uint32_t noise_seed = 0)
  {
    uint32_t seed = noise_seed;
    for (int i = 0; i < 1536; i++) {
      double v = amp * sin(2 * M_PI * freq * i / rate);
      if (noise_seed) {
        seed = seed * 1664525 + 1013904223;
        v = amp * (int32_t(seed) / 2147483648.0);
      }
      buf[pos][size_t(i)] = int32_t(lrint(v * 2147483647.0));
    }
  }
  ac3enc_reply_t run(int acmod, int fscod, int frmsizecod, uint16_t extra = 0)
  {
    req.config = uint16_t(acmod | fscod << 12 | extra);
    req.rate = uint16_t(frmsizecod << 8);
    return ac3enc_encode({AC3ENC_CMD_ENCODE, 0, &req});
  }
  // Every block but the last ends (after its skip field) less than 9 bits
  // before its sixth of the frame or beyond it; the first two end within
  // 5/8; the padding and the trailer fill the rest.
  void expect_skip_layout()
  {
    const ac3enc_state_t &s = ac3enc_st;
    int32_t share = (s.frame_bits + 3) / 6, used = s.hdr_bits;
    for (int b = 0; b < 6; b++) {
      const ac3enc_blk_t &k = s.blk[b];
      used += k.fixed_bits + k.mant_bits + k.skip_bits;
      if (k.skiple) {
        EXPECT_GE(k.skip_bits, 9);
        EXPECT_EQ(k.skip_bits, 9 + 8 * k.skipl);
      }
      if (s.pad_bits > 0 && b < 5) {
        EXPECT_GT(used, share * (b + 1) - 9) << "block " << b;
      }
      if (b == 1) {
        EXPECT_LE(used, s.first_bits);
      }
    }
    EXPECT_EQ(used + s.pad_bits + 18, s.frame_bits);
  }
};

TEST_F(Frame, OffsetSearchClimbsToItsLastProbeWhenEverythingFits)
{
  // Silence: every exponent 24, so no offset needs any mantissa bit.
  ac3enc_reply_t r = run(2, 0, 30);
  ASSERT_EQ(r.status, AC3ENC_OK);
  EXPECT_EQ(ac3enc_st.snr_x, 400);
  EXPECT_EQ(ac3enc_st.blk[0].csnroffst, 40);
  EXPECT_EQ(ac3enc_st.bc[0][1].fsnroffst, 0);
  expect_skip_layout();
}

TEST_F(Frame, NothingFitsGivesNoMantissasAndTheSpareBitsInSkipFields)
{
  fill(1, 0.9, 0, 48000, 7);
  ASSERT_EQ(run(1, 0, 8).status, AC3ENC_OK);
  ac3enc_state_t &s = ac3enc_st;
  EXPECT_GT(s.snr_x, -240);
  // Again with blocks 0 and 1 already beyond five eighths: no offset fits.
  s.first_bits = 0;
  ac3enc_gbita_e();
  for (int b = 0; b < 6; b++) {
    EXPECT_EQ(s.blk[b].csnroffst, 0);
    EXPECT_EQ(s.bc[b][0].fsnroffst, 0);
    EXPECT_EQ(s.blk[b].mant_bits, 0);
  }
  for (int k = 0; k < s.bc[0][0].endmant; k++)
    ASSERT_EQ(s.bap[0][k], 0);
}

TEST_F(Frame, NoisyFrameFillsTheFrameWithSkipFieldsAtTheSixths)
{
  fill(0, 0.5, 0, 44100, 3);
  fill(2, 0.3, 1000, 44100);
  ASSERT_EQ(run(2, 1, 23).status, AC3ENC_OK);  // 44.1 kHz, odd code: one more word
  EXPECT_EQ(ac3enc_st.frame_words, 488);
  expect_skip_layout();
}

TEST_F(Frame, QuantisersAndGroups)
{
  ac3enc_state_t &s = ac3enc_st;
  s.nch = 2;
  for (int c = 0; c < 2; c++) {
    s.bc[0][c].endmant = 4;
    s.bc[0][c].reuse_map = int16_t(c);
  }
  int32_t *x0 = s.coefs, *x1 = s.coefs + 256;
  const uint8_t bap0[4] = {1, 3, 3, 15}, bap1[4] = {1, 5, 15, 6};
  const int32_t c0[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                c1[4] = {0, INT32_MAX, -65536, 0x0C000000};
  for (int k = 0; k < 4; k++) {
    s.bap[0][k] = bap0[k];
    s.bap[1][k] = bap1[k];
    x0[k] = c0[k];
    x1[k] = c1[k];
  }
  ac3enc_grpmants(0);
  const uint16_t *m0 = s.mants, *m1 = s.mants + 256;
  // Two bap-1 members over two channels, levels 0 and 1, completed with
  // the zero level 1: (9 x 0 + 3 x 1 + 1) in the top 5 bits.
  EXPECT_EQ(m0[0], 4 << 11);
  EXPECT_EQ(m1[0], 0);
  EXPECT_EQ(m0[1], 0 << 13);   // -1.0, 7 levels: level 0
  EXPECT_EQ(m0[2], 6 << 13);   // largest positive: level 6
  EXPECT_EQ(m0[3], 0x7FFF);    // 16 bits, the rounding sum saturates
  EXPECT_EQ(m1[1], 14 << 12);  // 15 levels: level 14
  EXPECT_EQ(m1[2], 0xFFFF);    // -2^-15 rounds to -1 in 16 bits
  EXPECT_EQ(m1[3], 0x1000);    // 5 bits: 0.09375 rounds up to 2/16
}

TEST_F(Frame, ByteSwappedOutputHoldsTheSameStreamAndBothCrcsVerify)
{
  fill(0, 0.4, 440, 48000);
  fill(2, 0.2, 3000, 48000);
  ASSERT_EQ(run(2, 0, 20).status, AC3ENC_OK);
  std::vector<uint16_t> plain(out, out + 384);
  // The same frame from a fresh state, with swapped words.
  ac3enc_version_query();
  ac3enc_byte_swap = 1;
  ASSERT_EQ(run(2, 0, 20).status, AC3ENC_OK);
  for (int i = 0; i < 384; i++)
    ASSERT_EQ(out[i], uint16_t(plain[size_t(i)] << 8 | plain[size_t(i)] >> 8)) << "word " << i;
  // In memory the swapped buffer is the stream (on this little-endian host).
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(out);
  EXPECT_EQ(bytes[0], 0x0B);
  EXPECT_EQ(bytes[1], 0x77);
  int first = 384 / 2 + 384 / 8;
  EXPECT_EQ(crc_bits(bytes + 2, size_t(2 * first - 2)), 0);
  EXPECT_EQ(crc_bits(bytes + 2 * first, size_t(2 * (384 - first))), 0);
}

TEST_F(Frame, RangeProfileSilenceAndFullScaleSine)
{
  ac3enc_state_t &s = ac3enc_st;
  // Silence: no cut, no range words, compr 0xE200.
  ASSERT_EQ(run(1, 0, 8, 0x800).status, AC3ENC_OK);
  for (int b = 0; b < 6; b++) {
    EXPECT_EQ(s.blk[b].dynrng, 0);
    EXPECT_EQ(s.blk[b].dynrnge, 0);
  }
  EXPECT_EQ(s.compr, 0xE200);
  EXPECT_EQ(s.frame_level[0], 0x7FFF);
  // A steady full-scale sine (block energy 0.125) settles at the full cut.
  s.acmod = 1;
  s.config = 0x800;
  for (int b = 0; b < 6; b++)
    s.bc[b][0].energy = 0x10000000;
  for (int f = 0; f < 400; f++)
    ac3enc_drc_profile();
  EXPECT_EQ(s.blk[5].dynrng, 0x8000);
  EXPECT_EQ(s.blk[5].dynrnge, 0);  // unchanged within the frame
  EXPECT_EQ(s.lowest_gain[0], 0x8000);
  // A drop of more than 6 dB holds the tracker.
  int32_t trk = s.drc[0].trk_level;
  for (int b = 0; b < 6; b++)
    s.bc[b][0].energy = 0x10000000 >> 4;  // 12 dB quieter
  ac3enc_drc_profile();
  EXPECT_EQ(s.drc[0].trk_level, trk);
  EXPECT_EQ(s.drc[0].hold, 2000 - 6);
  // Off: state reset and compr 0xE200.
  s.config = 0;
  ac3enc_drc_profile();
  EXPECT_EQ(s.drc[0].trk_level, 0x1D42A5A1);
  EXPECT_EQ(s.compr, 0xE200);
}

TEST_F(Frame, IdenticalChannelsAreRematrixedAfterTheHysteresis)
{
  ac3enc_state_t &s = ac3enc_st;
  fill(0, 0.3, 2000, 48000, 11);
  buf[2] = buf[0];
  // The second frame: the first starts from silence with switched blocks.
  ASSERT_EQ(run(2, 0, 20).status, AC3ENC_OK);
  ASSERT_EQ(run(2, 0, 20).status, AC3ENC_OK);
  EXPECT_EQ(s.blk[0].rematstr, 1);
  for (int b = 0; b < 6; b++)
    for (int band = 0; band < 4; band++)
      EXPECT_EQ(s.blk[b].rematflg[band], 1) << "block " << b << " band " << band;
  // The difference channel carries nothing.
  for (int b = 0; b < 6; b++)
    for (int k = 13; k < s.bc[b][1].endmant; k++)
      ASSERT_EQ(s.coefs[(b * 2 + 1) * 256 + k], 0) << "block " << b << " bin " << k;
  // One channel switching blocks stops rematrixing in that block.
  for (int b = 0; b < 6; b++)
    for (int c = 0; c < 2; c++)
      s.bc[b][c].blksw = 0, s.bc[b][c].stationary = 1;
  s.bc[2][1].blksw = 1;
  ac3enc_rematrix_decide(2);
  for (int band = 0; band < 4; band++)
    EXPECT_EQ(s.blk[2].rematflg[band], 0);
}

}  // namespace
