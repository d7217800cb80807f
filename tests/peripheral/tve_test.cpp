// The on-chip TV encoder on plain bus storage: the colour subcarrier
// words against fsc x 2^32 / 27 MHz, the eight analog modes' channel set-up,
// the encoder control by format and extra, and the refused modes.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "chip/vout.h"
#include "mw/mw_fixture.h"
#include "peripheral/tve_dve.h"
#include "peripheral/vout/vout_dev.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_reg.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"

namespace {

uint32_t reg(uint32_t off) { return readl(VOUT_REG(off)); }

// Runs body with the encoder registered and channel 0 set up.
void with_tve(const std::function<void()> &body)
{
  ASSERT_EQ(mwtest::run([&] {
              bus_reset();
              (void)vout_init();
              ASSERT_EQ(tve_board_register(), 0);
              body();
            }),
            0);
}

}  // namespace

TEST(TvEncoder, SubcarrierWordsAreTheIncrementAt27MHz)
{
  struct row {
    uint32_t mode;
    double fsc;
  } rows[] = {{TVE_MODE_NTSC, 315e6 / 88}, {TVE_MODE_PAL, 4433618.75}};
  for (const row &r : rows) {
    uint32_t word = 0;
    with_tve([&] {
      ASSERT_EQ(tve_op_config4(0, r.mode, 2, 0), 0);
      for (uint32_t i = 0; i < 4; i++)
        word |= (reg(0x80 + 4 * i) & 0xff) << (8 * i);
    });
    EXPECT_EQ(word, uint32_t(llround(r.fsc * 4294967296.0 / 27e6))) << r.mode;
  }
}

// Each mode's frame, active window, field height and name; the interlaced
// modes program the second field's sync.
TEST(TvEncoder, TheEightModesProgramTheirFrameAndModeInfo)
{
  struct row {
    uint32_t mode;
    uint32_t h_total, v_total, act_start, act_end;
    uint16_t w, h, field_h;
    const char *name;
  } rows[] = {
      {1, 1650, 750, 260u << 16 | 25, 1539u << 16 | 744, 1280, 720, 720, "Analog TV 720@60P"},
      {7, 1980, 750, 260u << 16 | 25, 1539u << 16 | 744, 1280, 720, 720, "Z9 Analog TV 720@50P"},
      {2, 858, 525, 122u << 16 | 36, 841u << 16 | 518, 720, 480, 480, "Analog TV 480P"},
      {3, 2200, 563, 192u << 16 | 21, 2111u << 16 | 560, 1920, 1080, 540, "Analog TV 1080I"},
      {8, 2640, 563, 192u << 16 | 21, 2111u << 16 | 560, 1920, 1080, 540, "Analog TV 1080I"},
      {4, 864, 625, 132u << 16 | 44, 851u << 16 | 619, 720, 576, 576, "Analog TV 576P"},
      {5, 1716, 263, 274u << 16 | 22, 1713u << 16 | 261, 720, 480, 240, "NTSC TV"},
      {6, 1728, 313, 286u << 16 | 23, 1725u << 16 | 311, 720, 576, 288, "PAL TV"},
  };
  for (const row &r : rows) {
    uint32_t frame = 0, as = 0, ae = 0, vs1 = 0;
    vout_mode_info_t mi{};
    with_tve([&] {
      writel(VOUT_REG(VOUT_VSYNC1), 0x5a5a);
      ASSERT_EQ(tve_op_config4(0, r.mode, 2, 0), 0);
      frame = reg(VOUT_FRAME), as = reg(VOUT_ACT_START), ae = reg(VOUT_ACT_END), vs1 = reg(VOUT_VSYNC1);
      mi = *vout_get_channel(0);
    });
    EXPECT_EQ(frame, (r.h_total - 1) << 16 | (r.v_total - 1)) << r.name;
    EXPECT_EQ(as, r.act_start) << r.name;
    EXPECT_EQ(ae, r.act_end) << r.name;
    EXPECT_EQ(vs1 != 0x5a5a, r.field_h != r.h) << r.name;
    EXPECT_EQ(mi.mode, r.mode);
    EXPECT_EQ(mi.width, r.w);
    EXPECT_EQ(mi.height, r.h);
    EXPECT_EQ(mi.field_height, r.field_h);
    EXPECT_EQ(mi.format, 2);
    EXPECT_STREQ(mi.name, r.name);
  }
}

// Format 1 switches the encoder control off, format 2 loads it; the value
// operation re-applies it with the stored mode and extra; extra 1 on NTSC
// sets the parameter word and the three words at 0x660.
TEST(TvEncoder, FormatValueAndExtra)
{
  uint32_t f1 = 9, f2 = 0, again = 9, par = 0, w660[3] = {};
  with_tve([&] {
    ASSERT_EQ(tve_op_config4(0, TVE_MODE_NTSC, 1, 0), 0);
    f1 = reg(VOUT_TVE_CTRL);
    ASSERT_EQ(tve_op_set_value(0, 2), 0);
    f2 = reg(VOUT_TVE_CTRL);
    ASSERT_EQ(tve_op_set_value(0, 1), 0);
    again = reg(VOUT_TVE_CTRL);
    ASSERT_EQ(tve_op_config4(0, TVE_MODE_NTSC, 2, 1), 0);
    par = reg(VOUT_TVE_PARAM);
    for (uint32_t i = 0; i < 3; i++)
      w660[i] = reg(VOUT_TVE_660 + 4 * i);
  });
  EXPECT_EQ(f1, 0u);
  EXPECT_EQ(f2, 0x780bb814u);
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(par, 0x6a5u);
  EXPECT_EQ(w660[0], 0x800000b8u);
  EXPECT_EQ(w660[1], 0x4e0u);
  EXPECT_EQ(w660[2], 0x438u);
}

TEST(TvEncoder, ModesOutsideTheTableAreRefusedAfterTheReset)
{
  for (uint32_t mode : {0u, 9u}) {
    int rc = 0;
    std::vector<uint32_t> ctrl;
    with_tve([&] {
      bus_log_clear();
      rc = tve_op_config4(0, mode, 2, 0);
      for (size_t i = 0; i < bus_log_count(); i++) {
        bus_write_t w;
        bus_log_get(i, &w);
        if (w.addr == VOUT_REG(VOUT_CTRL))
          ctrl.push_back(w.value);
      }
    });
    EXPECT_EQ(rc, -1) << mode;
    ASSERT_GE(ctrl.size(), 2u);
    EXPECT_EQ(ctrl[0], 0x60000000u);
    EXPECT_EQ(ctrl[1], 0x80000000u);
    EXPECT_NE(mwtest::ring().find("Unsupported TVE mode"), std::string::npos);
  }
}
