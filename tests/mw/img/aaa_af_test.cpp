// Auto focus on its own: the lens is the motor lens's driver (its points
// and curves), moved at once to each target; the AF tiles' vertical focus
// sums fall with the distance between the lens and the subject's sharp
// position, a period late as on the board (the statistics lag the move).
#include <gtest/gtest.h>

#include <string.h>

#include "iav/img/img_dsp.h"
#include "mw/img/aaa_af.h"
#include "peripheral/lens.h"
#include "platform/bus/bus.h"
#include "sim/models/lens_model.h"
#include "support/board_services.h"

namespace {

void put16(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

struct af_rig {
  uint8_t stats[IMG_AAA_STAT_SIZE] = {};
  uint16_t tiles[6] = {0, 0, 240, 216, 8, 5};  // 1920 x 1080
  aaa_af_io_t io{};
  int32_t pos = 1000, seen = 1000;  // the lens now, and where the statistics were taken
  int32_t subject = 0;
  uint32_t moves = 0;

  explicit af_rig(uint8_t kind)
  {
    (void)lens_model_attach();
    lens_model_set_kind(kind);
    io.lens_kind = kind;
    if (kind >= 64)
      aaa_af_init(&io);
    else
      aaa_af_init_lens_b(&io);
    io.tiles = tiles;
    io.stats = stats;
    io.fps = 30;
    io.mode = io.next_mode = 1;
  }
  ~af_rig()
  {
    lens_model_set_kind(0);
    bus_detach(0x7000f000u);
  }

  // Focus sums peak at the subject: a sharp picture and a blur that grows
  // with the distance (the stand-in's box blur of one pixel per 8
  // positions).
  void fill()
  {
    int32_t d = seen - subject;
    double r = (d < 0 ? -d : d) / 8.0;
    uint32_t fv2 = uint32_t(20000.0 / (1.0 + r * r / 4.0));
    for (int t = 0; t < AAA_AF_TILES; t++) {
      uint8_t *p = stats + IMG_AAA_AF_OFFSET + 8 * t;
      put16(p, 30000);
      put16(p + 2, fv2);
      put16(p + 4, fv2);
    }
  }

  void step()
  {
    fill();
    seen = pos;
    lens_focus_status_t f{};
    (void)lens_get_focus_status(&f);
    f.point = uint32_t(pos);
    f.motor = 0;
    io.focus = f;
    (void)lens_get_zoom_status(&io.zoom);
    io.focus_target = f.point;
    if (io.lens_kind >= 64)
      aaa_af_control(&io);
    else
      aaa_af_control_lens_b(&io);
    if (io.focus_target != f.point) {
      pos = int32_t(io.focus_target);
      moves++;
    }
  }
};

}  // namespace

TEST(AutoFocus, SpeedAndThresholdRulesAtTheirBreakpoints)
{
  struct row {
    uint32_t m, v;
    uint32_t speed, th;
  } rows[] = {
      {1296, 180, 180, 80},                          // up to 36^2: the full speed
      {1297, 180, 179, 79},                          // 36 V / sqrt(M), 2880 / sqrt(M)
      {11663, 180, 60, 26},  {11664, 180, 60, 26},   // from 108^2: V / 3
      {20735, 300, 100, 20}, {20736, 300, 100, 20},  // from 144^2 the threshold 20
  };
  for (const row &r : rows) {
    af_speed_t s = af_step_for_fv(r.m, r.v, 0);
    EXPECT_EQ(s.speed, r.speed) << r.m;
    EXPECT_EQ(s.th, r.th) << r.m;
  }
  EXPECT_EQ(af_step_for_fv(20736, 300, 1).th, 100u);  // the first search's threshold
  // Single AF: base 200 up to 1296, 36 x base / sqrt(M) below 5184, base / 2 above.
  EXPECT_EQ(af_saf_step_for_fv(1296, 300, 0).th, 200u);
  EXPECT_EQ(af_saf_step_for_fv(2500, 300, 0).th, 144u);
  EXPECT_EQ(af_saf_step_for_fv(5184, 300, 0).th, 100u);
  EXPECT_EQ(af_saf_step_for_fv(5184, 100, 1).speed, 120u);  // digital zoom: at least 120
}

TEST(AutoFocus, FocusValueTakesTheAreaTilesAndTheShiftOfTheWidth)
{
  af_rig rig(0x40);
  // Only the centre tiles (area 0: rows 2-4, columns 3-6) carry a value.
  memset(rig.stats, 0, sizeof rig.stats);
  for (int row = 1; row <= 3; row++)
    for (int col = 2; col <= 5; col++)
      put16(rig.stats + IMG_AAA_AF_OFFSET + 8 * (row * 8 + col) + 4, 1000);
  // k = (1440000 / 216) / 240 = 27; 12 tiles: S2 = 12e6; 1920 wide: shift 11.
  EXPECT_EQ(aaa_af_focus_value(rig.stats, 0, 0, rig.tiles, nullptr), 27u * (12000000u >> 11) / 100);
  uint16_t narrow[6] = {0, 0, 200, 216, 8, 5};  // 1600 wide: shift 9, k = 33
  EXPECT_EQ(aaa_af_focus_value(rig.stats, 0, 0, narrow, nullptr), 33u * (12000000u >> 9) / 100);
  // All 40 tiles (area 2, as with digital zoom): the scale (5 k) / rows.
  rig.io.dzoom = 1;
  EXPECT_EQ(aaa_af_focus_value(rig.stats, 0, 0, rig.tiles, &rig.io), (5 * 27u / 5) * (12000000u >> 11) / 100);
}

TEST(AutoFocus, SingleAfParksWithinOneUStepOfTheSharpPositionBothFamilies)
{
  struct row {
    uint8_t kind;
    int32_t start, subject;
  } rows[] = {
      {0x40, 1000, 300},  {0x40, 1000, 777}, {0x40, 200, 1500},
      {0x40, 1800, 1210}, {0x41, 1000, 640}, {0x41, 300, 1400},  // infinity at the low positions
      {9, 1000, 420},     {9, 100, 1333},    {20, 1500, 900},
  };
  for (const row &r : rows) {
    af_rig rig(r.kind);
    rig.pos = rig.seen = r.start;
    rig.subject = r.subject;
    rig.io.in[AAA_AF_IN_PARAM] = 0x7;  // the second family: every mode enabled
    rig.io.in[AAA_AF_IN_SPEED] = 5;
    rig.step();
    rig.io.next_mode = 2;  // capture ready: single AF
    int n = 0;
    rig.step();
    for (; n < 3000 && rig.io.busy; n++)
      rig.step();
    EXPECT_LT(n, 3000) << "kind " << int(r.kind) << " subject " << r.subject;
    for (int i = 0; i < 5; i++)
      rig.step();  // the last move lands
    EXPECT_NEAR(rig.pos, r.subject, 4) << "kind " << int(r.kind) << " from " << r.start;
  }
}

TEST(AutoFocus, ContinuousAfFindsAndFollowsTheSubject)
{
  for (uint8_t kind : {uint8_t(0x40), uint8_t(9)}) {
    af_rig rig(kind);
    rig.io.in[AAA_AF_IN_PARAM] = 0x7;
    rig.io.in[AAA_AF_IN_SPEED] = 5;
    rig.subject = 600;
    for (int i = 0; i < 900; i++)
      rig.step();
    EXPECT_NEAR(rig.pos, 600, 8) << int(kind);
    rig.subject = 1400;  // the subject moved
    for (int i = 0; i < 1200; i++)
      rig.step();
    EXPECT_NEAR(rig.pos, 1400, 8) << int(kind);
    uint32_t moves = rig.moves;
    for (int i = 0; i < 150; i++)
      rig.step();
    EXPECT_LE(rig.moves - moves, 20u) << "kind " << int(kind) << ": in focus, the lens rests";
  }
}

TEST(AutoFocus, SecondFamilyProfilesRatesSpeedsAndLogLines)
{
  af_rig rig(10);
  af_b_view_t v{};
  aaa_af_b_get_view(&v);
  EXPECT_EQ(v.info_word, 0x33300000u);
  EXPECT_EQ(rig.io.info_word, 0x33300000u);
  struct rate_row {
    uint8_t fps;
    uint32_t gain, limit;
    uint8_t eff, low;
  } rates[] = {
      {120, 0, 0, 30, 0}, {240, 0, 0, 30, 0}, {25, 99, 0, 30, 1}, {60, 5, 6, 60, 1}, {30, 6, 6, 30, 0}};
  for (const rate_row &r : rates) {
    uint8_t eff = 0, low = 9;
    aaa_af_b_rate(r.fps, r.gain, r.limit, &eff, &low);
    EXPECT_EQ(eff, r.eff) << int(r.fps);
    EXPECT_EQ(low, r.low) << int(r.fps);
  }
  EXPECT_EQ(aaa_af_b_speed_pos(1), 1);
  EXPECT_EQ(aaa_af_b_speed_pos(10), 181);
  EXPECT_EQ(aaa_af_b_speed_pos(11), 0);
  int32_t lo = 0, hi = 0;
  aaa_af_b_range(1, 200, 1800, 1000, 150, 15, &lo, &hi);  // [macro, far - d]
  EXPECT_EQ(lo, 150);
  EXPECT_EQ(hi, 1785);
  aaa_af_b_range(2, 200, 1800, 1000, 150, 15, &lo, &hi);
  EXPECT_EQ(lo, 1800);
  EXPECT_EQ(hi, 1800);
  int32_t fit[16] = {2, 12345678, 1000, 99999999, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  char line[AAA_AF_B_LOG_LINE + 1] = {};
  aaa_af_b_log_line(fit, line);
  EXPECT_EQ(line[AAA_AF_B_LOG_LINE - 1], '\n');
  EXPECT_EQ(std::string(line, 6), "    2 ");
  int32_t wide[16] = {123456, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 77777};
  aaa_af_b_log_line(wide, line);
  // One value a digit too wide: the line is cut at 105 bytes, its line end lost.
  EXPECT_EQ(line[AAA_AF_B_LOG_LINE - 1], '7');
  EXPECT_EQ(std::string(line, 7), "123456 ");
}

TEST(AutoFocus, SearchesPrintTheirBoundaries)
{
  struct row {
    bool single;
    int32_t start, subject;
    uint8_t selector;
    const char *text;
  } rows[] = {
      {false, 1000, 2000, 0, "Detect FAR Boundary (CAF: FS)"},  // sharp beyond the far limit (1970)
      {false, 1000, 1000, 3, "Out of FAR Boundary (CAF)"},      // the macro pair's limits end at 270
      {true, 1000, 0, 0, "Detect NEAR Boundary (SAF: FS)"},
      {true, 1000, 1000, 3, "Out of FAR Boundary (SAF)"},
  };
  for (const row &r : rows) {
    printk_preinit();
    af_rig rig(0x40);
    rig.pos = rig.seen = r.start;
    rig.subject = r.subject;
    rig.io.in[AAA_AF_IN_BOUNDARY] = r.selector;
    rig.step();
    if (r.single)
      rig.io.next_mode = 2;
    for (int i = 0; i < 600 && boardsvc::count_of(r.text) == 0; i++)
      rig.step();
    EXPECT_GE(boardsvc::count_of(r.text), 1u) << r.text;
  }
}
