// The AC-3 encoder's transforms against the decoder's: long and switched
// blocks in any order, taken through the encoder's window and forward
// transform and back through the decoder's inverse transforms, window and
// overlap without quantisation, give the input back (one block later).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/ac3dec/ac3dec_internal.h"
#include "audio/ac3enc/ac3enc_internal.h"

namespace {

// The input through both transforms, block by block: blksw[b] switches
// block b. Output samples in the input's scale.
std::vector<double> round_trip(const std::vector<double> &x, const std::vector<int> &blksw)
{
  alignas(8) static uint8_t workmem[AC3ENC_WORKMEM_BYTES];
  EXPECT_EQ(ac3enc_assign_workmem(workmem, sizeof workmem), 0);
  ac3enc_version_query();
  ac3enc_st.acmod = 1;
  ac3enc_init();
  memset(ac3enc_st.overlap, 0, sizeof(int32_t) * 256);
  static int32_t out_c[256];
  static int32_t *outs[6] = {out_c, out_c, out_c, out_c, out_c, out_c};
  static ac3dec_block_request_t req{};
  req.out = outs;
  req.pcm_scale = INT32_MAX;
  ac3dec_state_t &d = ac3dec_st;
  d.req = &req;
  d.outmode = 1;
  d.nout = 1;
  memset(d.delay, 0, sizeof d.delay);
  std::vector<double> y;
  for (size_t b = 0; b < blksw.size(); b++) {
    for (int n = 0; n < 256; n++)
      ac3enc_st.scratch[n] = int32_t(lrint(x[256 * b + size_t(n)] * 1073741824.0));
    ac3enc_st.bc[0][0].blksw = int16_t(blksw[b]);
    ac3enc_window(0, 0);
    ac3enc_mdct(0, 0);
    int32_t c[256];
    memcpy(c, ac3enc_st.coefs, sizeof c);
    if (blksw[b])
      ac3dec_imdct_short(c);
    else
      ac3dec_imdct_long(c);
    memcpy(d.accum[0], c, sizeof c);
    ac3dec_window_overlap(0);
    memcpy(d.delay[0], d.accum[0] + 128, sizeof d.delay[0]);
    for (int n = 0; n < 256; n++)
      y.push_back(out_c[n]);
  }
  return y;
}

// SNR of y against x one block later, with the best gain.
double snr(const std::vector<double> &x, const std::vector<double> &y, size_t from, size_t to)
{
  double xy = 0, yy = 0;
  for (size_t i = from; i < to; i++)
    xy += x[i] * y[i + 256], yy += y[i + 256] * y[i + 256];
  double g = yy > 0 ? xy / yy : 0, s = 0, e = 0;
  for (size_t i = from; i < to; i++) {
    double d = x[i] - g * y[i + 256];
    s += x[i] * x[i], e += d * d;
  }
  return 10 * std::log10(s / std::max(e, 1e-30));
}

TEST(Ac3Transforms, EncoderAndDecoderReconstructLongAndSwitchedBlocks)
{
  struct tdac_case {
    const char *what;
    int click_at;  // sample of the click, or -1 for noise alone
  } cases[] = {{"noise", -1},
               {"click at a block start", 256 * 4},
               {"click 1 in", 256 * 4 + 1},
               {"click 64 in", 256 * 4 + 64},
               {"click 128 in", 256 * 4 + 128},
               {"click 255 in", 256 * 4 + 255}};
  // Blocks 3..6 switched in turn around the click in block 4.
  const std::vector<std::vector<int>> patterns = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                  {0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
                                                  {0, 0, 0, 1, 1, 1, 0, 0, 0, 0},
                                                  {0, 0, 0, 0, 1, 1, 0, 0, 0, 0},
                                                  {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  for (const tdac_case &c : cases) {
    std::vector<double> x(256 * 10);
    unsigned seed = 7;
    for (size_t n = 0; n < x.size(); n++) {
      seed = seed * 1103515245 + 12345;
      x[n] = 0.01 * ((int(seed >> 8 & 0xFFFF) - 32768) / 32768.0);
    }
    if (c.click_at >= 0)
      x[size_t(c.click_at)] += 0.5, x[size_t(c.click_at) + 1] -= 0.25;
    for (size_t p = 0; p < patterns.size(); p++) {
      SCOPED_TRACE(std::string(c.what) + ", pattern " + std::to_string(p));
      std::vector<double> y = round_trip(x, patterns[p]);
      EXPECT_GT(snr(x, y, 256, 256 * 8), 60.0);
    }
  }
}

}  // namespace
