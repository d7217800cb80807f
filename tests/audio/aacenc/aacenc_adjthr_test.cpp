// Perceptual entropy and threshold adaptation on small hand-made elements.
#include <gtest/gtest.h>

#include <algorithm>

#include "aacenc_fixture.h"

namespace {

// A mono long-window element of 20 bands of 16 lines, energies falling
// with frequency, thresholds 30 dB below.
struct element_t {
  aacenc_adj_thr_t adj{};
  aacenc_psy_out_ch_t ch{};
  aacenc_psy_out_elem_t eo{};
  aacenc_qc_out_elem_t oe{};
  aacenc_pe_data_t pd{};
  int32_t lines[1][AACENC_MAX_BANDS] = {};
  aacenc_psy_out_ch_t *po[1] = {&ch};
  int32_t shares[2] = {};
  element_t(bool silent)
  {
    aacenc_element_info_t el{};
    el.element_count = 1;
    el.channels = 1;
    aacenc_element_bits_t eb{};
    eb.bitrate = 64000;
    aacenc_adj_thr_init(&adj, &el, &eb, 15000, 48000);
    ch.band_count = ch.bands_per_group = ch.max_bands = 20;
    ch.window_sequence = AACENC_LONG;
    for (int b = 0; b <= 20; b++)
      ch.band_offsets[b] = 16 * b;
    for (int b = 0; b < 20; b++) {
      ch.energy[b] = silent ? 0 : 0x10000000 >> (b / 2);
      ch.thr[b] = silent ? 1000 : ch.energy[b] / 1000;
      ch.spread[b] = ch.energy[b] / 4;
      ch.min_snr[b] = 0x0ccccccd;
      lines[0][b] = 12;
    }
  }
  int32_t run(int32_t average_bits, int32_t reservoir, int32_t max_bits = 6144)
  {
    aacenc_adjust_thresholds(&adj, &adj.elem[0], po, &eo, shares, lines, 1, &oe, average_bits, reservoir,
                             max_bits, 400, 60, &pd);
    return pd.pe;
  }
};

TEST(AacEncAdjThr, SilentElementKeepsItsThresholdsAndTheFloorShare)
{
  element_t e(true);
  e.run(1000, 3000);
  EXPECT_EQ(e.oe.pe, e.adj.elem[0].pe_offset);
  EXPECT_EQ(e.shares[0], 200);
  EXPECT_EQ(e.ch.thr[5], 1000);
}

TEST(AacEncAdjThr, ThresholdsRiseUntilThePeFitsTheBudget)
{
  element_t rich(false);
  int32_t before[20];
  std::copy(rich.ch.thr, rich.ch.thr + 20, before);
  int32_t pe_after = rich.run(20000, 3000);
  EXPECT_EQ(pe_after, rich.oe.pe);  // budget above the PE: nothing to do
  EXPECT_TRUE(std::equal(before, before + 20, rich.ch.thr));

  element_t poor(false);
  pe_after = poor.run(700, 0);
  int32_t desired = poor.adj.elem[0].bits_for_pe_last;
  EXPECT_LT(desired, poor.oe.pe / 2);
  EXPECT_LE(pe_after, desired * 115 / 100);
  EXPECT_GE(pe_after, desired * 90 / 100);  // the rest is shared out
  for (int b = 0; b < 20; b++)
    EXPECT_GE(poor.ch.thr[b], before[b]) << b;  // noise may grow, never shrink
  EXPECT_EQ(poor.shares[0], 1000);
}

TEST(AacEncAdjThr, AFullReservoirSpendsAndAnEmptyOneSaves)
{
  element_t empty(false), full(false);
  empty.run(1000, 0);
  full.run(1000, 6000);
  EXPECT_LT(empty.adj.elem[0].bits_for_pe_last, 1180);
  EXPECT_GT(full.adj.elem[0].bits_for_pe_last, 1180);
  // The correction follows the last frame's bits but stays within 85..115.
  for (int f = 0; f < 12; f++) {
    full.adj.elem[0].dyn_bits_last = f % 2 ? 600 : 1400;
    full.run(1000, 3000);
    EXPECT_GE(full.adj.elem[0].pe_correction, 85);
    EXPECT_LE(full.adj.elem[0].pe_correction, 115);
  }
}

}  // namespace

namespace {

// A channel pair of 20 long bands; bands 2 to 4 are M/S with a side
// channel 15 dB below the mid channel, so that the mid channel's allowed
// noise covers it.
struct pair_t {
  aacenc_adj_thr_t adj{};
  aacenc_psy_out_ch_t ch[2]{};
  aacenc_psy_out_elem_t eo{};
  aacenc_qc_out_elem_t oe{};
  aacenc_pe_data_t pd{};
  int32_t lines[2][AACENC_MAX_BANDS] = {};
  aacenc_psy_out_ch_t *po[2] = {&ch[0], &ch[1]};
  int32_t shares[2] = {};
  pair_t()
  {
    aacenc_element_info_t el{};
    el.element_count = 1;
    el.channels = 2;
    aacenc_element_bits_t eb{};
    eb.bitrate = 96000;
    aacenc_adj_thr_init(&adj, &el, &eb, 15000, 48000);
    eo.common_window = 1;
    for (int c = 0; c < 2; c++) {
      aacenc_psy_out_ch_t &p = ch[c];
      p.band_count = p.bands_per_group = p.max_bands = 20;
      p.window_sequence = AACENC_LONG;
      for (int b = 0; b <= 20; b++)
        p.band_offsets[b] = 16 * b;
      for (int b = 0; b < 20; b++) {
        p.energy[b] = 0x10000000 >> (b / 2);
        if (c == 1 && b >= 2 && b <= 4)
          p.energy[b] >>= 5;
        p.thr[b] = p.energy[b] / 1000;
        p.spread[b] = p.energy[b] / 4;
        p.min_snr[b] = 0x0ccccccd;
        lines[c][b] = 12;
      }
    }
    for (int b = 2; b <= 4; b++)
      eo.ms_flags[b] = 1;
  }
  void run(int32_t average_bits)
  {
    aacenc_adjust_thresholds(&adj, &adj.elem[0], po, &eo, shares, lines, 2, &oe, average_bits, 0, 12288, 400,
                             60, &pd);
  }
  bool hole(int c, int b) const { return ch[c].thr[b] >= ch[c].energy[b]; }
};

TEST(AacEncAdjThr, MsSideBandsCoveredByTheMidNoiseBecomeHolesFirst)
{
  // A budget that needs a few holes: the covered side bands go first, the
  // mid channel keeps its lines there.
  pair_t tight;
  tight.run(800);
  for (int b = 2; b <= 4; b++) {
    EXPECT_TRUE(tight.hole(1, b)) << b;
    EXPECT_FALSE(tight.hole(0, b)) << b;
  }
  EXPECT_FALSE(tight.hole(1, 18));
  // Enough bits: no band is given up.
  pair_t rich;
  rich.run(1200);
  for (int c = 0; c < 2; c++)
    for (int b = 0; b < 20; b++)
      EXPECT_FALSE(rich.hole(c, b)) << c << " " << b;
}

}  // namespace
