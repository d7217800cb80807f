// The audio PLL on the clock controller's model: every (reference, mode)
// writes its coefficient entry in the programming order and locks, the MCLK
// the registers make is the mode's, and the source switches before or after
// the coefficients as the reference falls or rises.
#include <gtest/gtest.h>

#include "audio/audio_pll.h"
#include "chip/rct.h"
#include "comsvc/rct/rct.h"
#include "comsvc/util/print_capture.h"
#include "platform/bus/io.h"
#include "tests/audio/hw/audio_hw_fixture.h"

namespace {

constexpr uint32_t refs[AUDIO_PLL_REFS] = {
    13500000, 24000000, 27000000, 27027000,  48000000,  74175824, 74250000, 95904096,
    96000000, 98901099, 99000000, 148351648, 148500000, 90596763, 90687360, 64935064,
};

using writes = std::vector<std::pair<uint32_t, uint32_t>>;

writes entry_writes(const audio_pll_coef_t &e)
{
  return {{RCT_AUDIO_PLL_CTRL, e.control},    {RCT_AUDIO_PLL_CTRL, e.control | 0x10},
          {RCT_AUDIO_PLL_CTRL, e.control},    {RCT_AUDIO_PLL_FRAC, e.fraction},
          {RCT_AUDIO_PLL_INT, e.integer + 1}, {RCT_AUDIO_PLL_INT, e.integer},
          {RCT_AUDIO_PLL_POST, e.post + 1},   {RCT_AUDIO_PLL_POST, e.post},
          {RCT_AUDIO_PLL_CTRL, e.control + 1}};
}

writes as_pairs(const std::vector<rct_model_apll_write_t> &w)
{
  writes out;
  for (const auto &x : w)
    out.push_back({x.off, x.value});
  return out;
}

// Programs reference r (as the external clock, source 1) at mode m.
writes program(uint32_t ref, uint32_t mode)
{
  rct_set_ext_clk_freq(ref);
  rct_model_set_ext_clk(ref);
  audio_hw::pll_writes();
  audio_pll_program(1, mode);
  return as_pairs(audio_hw::pll_writes());
}

TEST(AudioPll, EveryReferenceAndModeWritesItsEntryLocksAndMakesTheModesMclk)
{
  int code = audio_hw::run([] {
    audio_pll_prepare_a();
    audio_pll_prepare_b();
    EXPECT_EQ(rct_model_peek(RCT_ANALOG_124), 0x3f770000u);
    EXPECT_EQ(rct_model_peek(RCT_ANALOG_12C), 0x69300u);
    for (int r = 0; r < AUDIO_PLL_REFS; r++) {
      for (int m = 0; m < AUDIO_PLL_MODES; m++) {
        SCOPED_TRACE(testing::Message() << "reference " << refs[r] << " mode " << m);
        const audio_pll_coef_t *e = audio_pll_coef(r, m);
        ASSERT_NE(e, nullptr);
        // Start from the lowest reference: the frequency never falls, so the
        // source follows the coefficients.
        program(refs[0], 2);
        writes got = program(refs[r], uint32_t(m));
        ASSERT_GE(got.size(), 13u);
        EXPECT_EQ(got[0].first, RCT_AUDIO_PLL_CTRL);
        EXPECT_EQ(got[0].second & RCT_APLL_ENABLE, 0u);
        EXPECT_EQ(writes(got.begin() + 1, got.begin() + 10), entry_writes(*e));
        EXPECT_EQ(writes(got.begin() + 10, got.end()),
                  (writes{{RCT_AUDIO_SRC_B, 1}, {RCT_AUDIO_SRC_A, 0}, {RCT_AUDIO_SRC_OVR, 0}}));
        EXPECT_TRUE(rct_model_peek(RCT_PLL_LOCK) & RCT_LOCK_AUDIO);
        EXPECT_EQ(audio_pll_get_mclk(), audio_pll_mode_mclk(uint32_t(m)));
        // The registers make the mode's MCLK (the 13.5 MHz reference's
        // first four entries are characterised values, checked below).
        if (r != 0 || m > 3) {
          EXPECT_NEAR(double(rct_model_audio_mclk_hz()), double(audio_pll_mode_mclk(uint32_t(m))), 1.0);
        }
      }
    }
    EXPECT_EQ(print_capture::count("audio pll lock fail"), 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(AudioPll, TheCharacterisedEntriesOfTheLowestReference)
{
  const audio_pll_coef_t want[4] = {
      {0x1000b, 0x10001, 0x98ead66, 0x1d031108},
      {0x10010, 0x10001, 0x1ad9ff8c, 0x1d021108},
      {0x10016, 0x10001, 0x98ead66, 0x1d021108},
      {0x10012, 0x10001, 0x1b089a03, 0x1d031108},
  };
  for (int m = 0; m < 4; m++) {
    const audio_pll_coef_t *e = audio_pll_coef(0, m);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->integer, want[m].integer) << m;
    EXPECT_EQ(e->post, want[m].post) << m;
    EXPECT_EQ(e->fraction, want[m].fraction) << m;
    EXPECT_EQ(e->control, want[m].control) << m;
  }
  EXPECT_EQ(audio_pll_coef(16, 0), nullptr);
  EXPECT_EQ(audio_pll_coef(0, 15), nullptr);
}

TEST(AudioPll, FallingReferenceSwitchesTheSourceFirstOthersAfterTheCoefficients)
{
  int code = audio_hw::run([] {
    program(48000000, 2);
    // Same reference, a new mode: nothing touches the source before the
    // coefficients.
    writes same = program(48000000, 3);
    EXPECT_EQ(same[0].first, RCT_AUDIO_PLL_CTRL);
    EXPECT_EQ(same[10].first, RCT_AUDIO_SRC_B);
    // A lower reference: the source first.
    writes fall = program(24000000, 3);
    EXPECT_EQ(writes(fall.begin(), fall.begin() + 3),
              (writes{{RCT_AUDIO_SRC_B, 1}, {RCT_AUDIO_SRC_A, 0}, {RCT_AUDIO_SRC_OVR, 0}}));
    EXPECT_EQ(fall[3].first, RCT_AUDIO_PLL_CTRL);
    EXPECT_EQ(fall.size(), 13u);

    // The on-chip 27 MHz: source bytes (0, 0). Source 3: the override only.
    audio_hw::pll_writes();
    audio_pll_program(0, 2);
    writes onchip = as_pairs(audio_hw::pll_writes());
    EXPECT_EQ(writes(onchip.end() - 3, onchip.end()),
              (writes{{RCT_AUDIO_SRC_B, 0}, {RCT_AUDIO_SRC_A, 0}, {RCT_AUDIO_SRC_OVR, 0}}));
    EXPECT_NEAR(double(rct_model_audio_mclk_hz()), 12288000.0, 1.0);
    audio_pll_program(3, 7);
    EXPECT_EQ(as_pairs(audio_hw::pll_writes()), (writes{{RCT_AUDIO_SRC_OVR, 1}}));
    EXPECT_EQ(audio_pll_get_mclk(), 6144000u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(AudioPll, UnlistedReferenceUsesIndexZeroAndSaysSo)
{
  int code = audio_hw::run([] {
    EXPECT_EQ(audio_pll_src_index(27000000), 2);
    EXPECT_EQ(audio_pll_src_index(64935064), 15);
    EXPECT_EQ(print_capture::count("Unsupport Audio PLL Source CLK Rate"), 0);
    EXPECT_EQ(audio_pll_src_index(12345678), 0);
    EXPECT_EQ(print_capture::count("Unsupport Audio PLL Source CLK Rate"), 1);
    writes got = program(200000000, 0);  // unlisted and rising: the source after the entry
    EXPECT_EQ(writes(got.begin() + 1, got.begin() + 10), entry_writes(*audio_pll_coef(0, 0)));
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
