// The stabiliser's capture-window change: the rounding of Q8 offsets in and
// outside the window mode, the Bayer pattern index, the window moved with
// the direction signs, and the refusals of an inactive or locked stabiliser.
#include <gtest/gtest.h>

#include "mw/img/img_eis.h"
#include "mw/img/img_mgr.h"
#include "support/board_services.h"

TEST(EisCapwin, OffsetsRoundByTheirModesRules)
{
  struct row {
    int32_t q8;
    int window, adjust, parity;
    int32_t px;
  } rows[] = {
      // Outside the window mode: toward zero, odd results to the nearer even neighbour.
      {384, 0, 0, 0, 2},
      {-384, 0, 0, 0, -2},
      {256, 0, 0, 0, 0},
      {-256, 0, 0, 0, 0},
      {255, 0, 0, 0, 0},
      {512, 0, 0, 0, 2},
      {700, 0, 0, 0, 2},
      {800, 0, 0, 0, 4},
      // The window mode: the nearest pixel; with the parity rule an odd pixel
      // against an even window start moves toward the exact value.
      {384, 1, 0, 0, 2},
      {320, 1, 0, 0, 1},
      {-320, 1, 0, 0, -1},
      {320, 1, 1, 0, 2},
      {300, 1, 1, 1, 1},
      {200, 1, 1, 0, 0},
  };
  for (const row &r : rows)
    EXPECT_EQ(img_eis_round(r.q8, r.window, r.adjust, r.parity), r.px)
        << r.q8 << " window " << r.window << " adjust " << r.adjust;
  EXPECT_EQ(img_eis_bayer_index(2, 4), 2);
  EXPECT_EQ(img_eis_bayer_index(2, -3), 1);
  EXPECT_EQ(img_eis_bayer_index(-1, 3), 3);
  EXPECT_EQ(img_eis_bayer_index(1, 0), 0);
}

TEST(EisCapwin, AnInactiveOrLockedStabiliserRefusesTheChange)
{
  printk_preinit();
  eis_win = {};
  img_config.vin_mode = 7;
  EXPECT_EQ(img_eis_change_capwin(384, 0), -1);
  EXPECT_GE(boardsvc::count_of("EIS disable !!!, vin: 7"), 1u);
  eis_win.active = 1;
  eis_win.lock = 1;
  EXPECT_EQ(img_eis_change_capwin(384, 0), -1);
  EXPECT_GE(boardsvc::count_of("EIS change capwin !!!"), 1u);
  // Active outside the window mode, the horizontal sign reversed.
  eis_win = {};
  eis_win.active = 1;
  eis_win.sign[0] = -1;
  eis_win.x = 100, eis_win.y = 50, eis_win.w = 1920, eis_win.h = 1080;
  EXPECT_EQ(img_eis_change_capwin(384, -384), 0);
  EXPECT_EQ(eis_win.last[0], -2);
  EXPECT_EQ(eis_win.last[1], -2);
  eis_win = {};
}
