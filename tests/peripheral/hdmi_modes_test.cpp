// The output modes against edid-decode's CEA timings of their VICs: the
// transmitter's timing registers (porches, sync widths, polarities, active
// sizes) programmed from each mode's timing-table entry, and the digital
// mode table's frame totals and active window sizes.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "chip/hdmi.h"
#include "peripheral/hdmi.h"
#include "peripheral/vout/vout_dmode.h"
#include "platform/bus/io.h"
#include "sim/models/board_fixture.h"
#include "support/shell.h"

namespace {

// Checks the driver's timing tables against an independent source, so a wrong table entry cannot
// confirm itself. For each row, cea() runs edid-decode and parses its text into a Cea. The test
// then programs that timing through hdmi_set_video_timing(), reads the registers back and, if the
// row has a digital mode, compares that table entry too. Vertical porches and sync count lines of
// one field, while va counts the whole frame.
struct Cea {
  int ha, va, hf, hs, hb, vf, vs, vb;
  bool hpos, vpos, interlaced;
};

Cea cea(int vic)
{
  std::string out = shell::output("edid-decode --vic " + std::to_string(vic) + " -L");
  Cea c{};
  char scan = 0, hp = 0, vp = 0;
  size_t colon = out.find(':'), h = out.find("Hfront"), v = out.find("Vfront");
  EXPECT_TRUE(colon != std::string::npos && h != std::string::npos && v != std::string::npos) << out;
  // EXPECT_TRUE does not stop the function, so this return keeps npos from being used as an offset
  // below.
  if (colon == std::string::npos || h == std::string::npos || v == std::string::npos)
    return c;
  // Two conversions are enough, as only an 'i' right after the height matters: it marks an
  // interlaced format.
  EXPECT_GE(sscanf(out.c_str() + colon + 1, " %dx%d%c", &c.ha, &c.va, &scan), 2) << out;
  c.interlaced = scan == 'i';
  EXPECT_EQ(sscanf(out.c_str() + h, "Hfront %d Hsync %d Hback %d Hpol %c", &c.hf, &c.hs, &c.hb, &hp), 4)
      << out;
  EXPECT_EQ(sscanf(out.c_str() + v, "Vfront %d Vsync %d Vback %d Vpol %c", &c.vf, &c.vs, &c.vb, &vp), 4)
      << out;
  c.hpos = hp == 'P';
  c.vpos = vp == 'P';
  return c;
}

uint32_t reg(uint32_t off) { return readl(HDMI_BASE + off); }

}  // namespace

TEST(HdmiModes, TimingRegistersAndDigitalModesEqualEdidDecode)
{
  ASSERT_EQ(shell::run("command -v edid-decode >/dev/null"), 0) << "edid-decode (Debian package edid-decode)";
  struct Row {
    int mode;   // output mode (-1: none of the digital table)
    int index;  // timing-table entry
    int vic;
    int repetition;  // pixel repetition of the VOUT's clocks
  };
  const Row rows[] = {
      {-1, 11, 16, 1}, {1, 2, 4, 1},   {2, 1, 2, 1},   {3, 3, 5, 1},    {4, 12, 17, 1},  {5, 4, 6, 2},
      {6, 15, 21, 2},  {7, 13, 19, 1}, {8, 14, 20, 1}, {-1, 24, 31, 1}, {11, 26, 33, 1}, {12, 27, 34, 1},
  };
  board_fixture::run([&] {
    for (const Row &r : rows) {
      SCOPED_TRACE("VIC " + std::to_string(r.vic));
      const Cea c = cea(r.vic);
      // Stops on failure, since the registers could still hold the previous row's timing.
      ASSERT_EQ(hdmi_set_video_timing(uint32_t(r.index)), 0);
      EXPECT_EQ(reg(HDMI_V_TIMING), uint32_t(c.vf << 12 | c.vs << 6 | c.vb));
      EXPECT_EQ(reg(HDMI_H_TIMING), uint32_t(c.hf << 20 | c.hs << 10 | c.hb));
      EXPECT_EQ(reg(HDMI_H_ACTIVE), uint32_t(c.ha));
      EXPECT_EQ(reg(HDMI_V_ACTIVE), uint32_t(c.interlaced ? c.va / 2 : c.va));
      // The polarity bits are set for negative sync, so positive polarity contributes 0.
      EXPECT_EQ(reg(HDMI_SYNC_MODE), (c.interlaced ? HDMI_SYNC_INTERLACED : 0) |
                                         (c.vpos ? 0 : HDMI_SYNC_VNEG) | (c.hpos ? 0 : HDMI_SYNC_HNEG));
      if (r.mode < 0)
        continue;
      const vout_dmode_t *d = vout_digital_mode(uint32_t(r.mode));
      ASSERT_NE(d, nullptr);
      int h_total = c.ha + c.hf + c.hs + c.hb;
      // Interlaced blanking occurs once per field, plus one odd line per frame: 1080 + 2 * 22 + 1
      // = 1125 for VIC 20.
      int v_total = c.va + (c.vf + c.vs + c.vb) * (c.interlaced ? 2 : 1) + (c.interlaced ? 1 : 0);
      EXPECT_EQ(d->h_total * r.repetition, h_total);
      // The table holds the longer field's total, (1125 + 1) / 2 = 563.
      EXPECT_EQ(d->v_total, c.interlaced ? (v_total + 1) / 2 : v_total);
      // Window bounds are inclusive, hence the + 1; with repetition 2, 720 table pixels match 1440
      // in CEA terms.
      EXPECT_EQ((d->act_h_end - d->act_h_start + 1) * r.repetition, c.ha);
      EXPECT_EQ(d->width * r.repetition, c.ha);
      EXPECT_EQ(d->height, c.va);
      EXPECT_EQ(d->act_v_end - d->act_v_start + 1, c.interlaced ? c.va / 2 : c.va);
      EXPECT_EQ(d->field_height, c.interlaced ? c.va / 2 : c.va);
      EXPECT_EQ(d->interlaced != 0, c.interlaced);
    }
  });
  // The entry count is the first index out of range.
  EXPECT_EQ(hdmi_set_video_timing(HDMI_TIMINGS), -1);
  EXPECT_EQ(vout_digital_mode(9), nullptr);
  // 148.5 MHz / 1.001, with the fraction dropped.
  EXPECT_EQ(vout_mode_clock_hz(0), 148351648u);
  EXPECT_EQ(vout_mode_clock_hz(-1), 27000000u);
}
