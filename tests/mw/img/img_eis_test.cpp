// The stabiliser's capture-window change: the rounding of Q8 offsets in and
// outside the window mode, the Bayer pattern index, the window moved with
// the direction signs, and the refusals of an inactive or locked stabiliser;
// its filter taking a hand shake out and following a pan; the digital
// stabiliser's estimate from the DSP's motion records.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "base/byteorder.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_eis_dis.h"
#include "mw/img/img_eis_filter.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_pipe.h"
#include "mw/img/img_slowshutter.h"
#include "peripheral/ov5653.h"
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

// ---- The gyro stabiliser's filter -------------------------------------------

namespace {

constexpr double FPS = 30, FOCAL_MM = 6.7, PX_PER_DEG = FOCAL_MM / 0.0014 * M_PI / 180;
constexpr double COUNTS_PER_DPS = 8;  // the board's gyro

// The frame's mean rate of an angle sequence in Q8 converter counts.
int32_t rate_q8(double deg_from, double deg_to)
{
  return int32_t(lround((deg_to - deg_from) * FPS * COUNTS_PER_DPS * 256));
}

}  // namespace

// Under a hand shake of 2 deg/s at 5 Hz on both axes the picture's
// frame-to-frame motion left after the window offsets is at most a quarter
// of the motion without them.
TEST(EisFilter, AHandShakeIsTakenOutOfThePicture)
{
  const eis_filter_param_t *p = eis_filter_tuning();
  for (double hz : {5.0, 3.0, 8.0}) {
    SCOPED_TRACE(hz);
    eis_filter_reset();
    double amp = 2.0 / (2 * M_PI * hz);  // deg: a peak rate of 2 deg/s
    auto angle = [&](int n, double phase) { return amp * sin(2 * M_PI * hz * n / FPS + phase); };
    double raw = 0, left = 0, prev_s[2] = {0, 0};
    for (int n = 0; n < 300; n++) {
      int32_t r[2] = {rate_q8(angle(n, 0), angle(n + 1, 0)), rate_q8(angle(n, 1), angle(n + 1, 1))};
      int32_t off[2];
      eis_filter(r, uint32_t(FOCAL_MM * 100), uint8_t(FPS), p, off);
      for (int a = 0; a < 2; a++) {
        double ph = a ? 1 : 0;
        double pos = angle(n + 1, ph) * PX_PER_DEG, s = pos - off[a] / 256.0;  // the picture after the window
        if (n >= 60) {
          raw += fabs(pos - angle(n, ph) * PX_PER_DEG);
          left += fabs(s - prev_s[a]);
        }
        prev_s[a] = s;
      }
    }
    EXPECT_LE(left, 0.25 * raw) << "left " << left << " of " << raw;
    EXPECT_GT(raw, 100.0) << "the shake moved the picture";
  }
}

// A steady turn is a pan: the window does not fight it beyond its margin,
// and comes back to the centre once the turn ends. No motion: no offset.
TEST(EisFilter, APanIsFollowedAndTheWindowComesBackToTheCentre)
{
  const eis_filter_param_t *p = eis_filter_tuning();
  eis_filter_reset();
  int32_t off[2] = {};
  const int32_t none[2] = {0, 0};
  for (int n = 0; n < 30; n++) {
    eis_filter(none, 670, 30, p, off);
    ASSERT_EQ(off[0], 0);
    ASSERT_EQ(off[1], 0);
  }
  const int32_t turn[2] = {rate_q8(0, 10.0 / FPS), 0};  // 10 deg/s on one axis
  int32_t most = 0;
  for (int n = 0; n < 90; n++) {
    eis_filter(turn, 670, 30, p, off);
    most = std::max(most, abs(off[0]));
    EXPECT_EQ(off[1], 0);
  }
  EXPECT_EQ(eis_filter_state.pan[0], 1) << "the turn is a pan";
  EXPECT_LE(most, p->axis[0].limit_q8);
  int back = -1;
  for (int n = 0; n < 200 && back < 0; n++) {
    eis_filter(none, 670, 30, p, off);
    if (abs(off[0]) < 256 && eis_filter_state.pan[0] == 0)
      back = n;
  }
  EXPECT_GE(back, 0) << "the window never came back";
  EXPECT_LT(back, 120);
}

// ---- Enable and start --------------------------------------------------------

// The variants' refusals and the gyro's samples per frame; the board's
// kind 0xff never enables.
TEST(EisRun, EachVariantRefusesItsModesAndTheGyroCountsItsSamples)
{
  struct row {
    const char *what;
    uint8_t kind, mode;
    uint16_t fps;
    int rc;
    const char *text;  // nullptr: none
    uint8_t gyro;
    uint16_t samples, skip;  // after enable, the gyro's
  } rows[] = {
      {"no stabiliser", 0xff, 1, 30, -1, nullptr, 0, 0, 0},
      {"gyro, 30 fps", 1, 1, 30, 0, nullptr, 1, 33, 0},
      {"gyro, 60 fps", 1, 1, 60, 0, nullptr, 1, 16, 0},
      {"gyro in mode 8", 1, 8, 30, -1, "current mode doesn't support EIS!", 0, 0, 0},
      {"DIS, 30 fps", 0, 1, 30, 0, nullptr, 0, 0, 0},
      {"DIS, 60 fps", 0, 1, 60, -1, "current mode doesn't support DIS!", 0, 0, 0},
      {"DIS in mode 4", 0, 4, 30, -1, "current mode doesn't support DIS!", 0, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    eis_win = {};
    img_eis_init(r.kind);
    eis_run.no_memory = 0;  // no heap here: the sample buffers are the board's
    ov5653_state.cur_mode = r.mode;
    ov5653_state.cur_fps = r.fps;
    size_t from = boardsvc::ring_text().size();
    EXPECT_EQ(img_eis_enable(), r.rc);
    std::string said = boardsvc::ring_text().substr(from);
    if (r.text) {
      EXPECT_NE(said.find(r.text), std::string::npos) << said;
    }
    EXPECT_EQ(eis_run.refused, r.text ? 1 : 0);
    EXPECT_EQ(eis_win.active, r.rc == 0 ? 1 : 0);
    EXPECT_EQ(img_eis_get_state(), r.rc == 0 ? 1 : 0);
    if (r.rc == 0 && r.gyro) {
      EXPECT_EQ(eis_win.gyro, 1);
      EXPECT_EQ(eis_run.samples, r.samples);
      EXPECT_EQ(eis_run.skip, r.skip);
      // A run samples every 5 ms: 6 a frame at 30 fps, 3 ms left.
      ASSERT_EQ(img_eis_start(), 0);
      if (r.fps == 30) {
        EXPECT_EQ(eis_run.samples, 6);
        EXPECT_EQ(eis_run.skip, 3);
      }
    }
    if (r.rc == 0 && !r.gyro) {
      EXPECT_EQ(eis_run.dis_skip, 10);
    }
    if (r.rc != 0) {
      EXPECT_EQ(img_eis_start(), -1) << "nothing to start";
    }
  }
  // Locked: enable changes nothing; active: enable again is a no-op.
  eis_win = {};
  img_eis_init(1);
  eis_run.no_memory = 0;
  ov5653_state.cur_mode = 1, ov5653_state.cur_fps = 30;
  eis_win.lock = 1;
  EXPECT_EQ(img_eis_enable(), -1);
  EXPECT_EQ(eis_win.active, 0);
  eis_win.lock = 0;
  ASSERT_EQ(img_eis_enable(), 0);
  uint32_t runs = eis_run.runs;
  EXPECT_EQ(img_eis_enable(), 0);
  EXPECT_EQ(eis_run.runs, runs);
  // Slow shutter at 15 fps: the frames are twice as long, and so are the
  // runs' sample counts (13 of 5 ms, 1 ms left).
  ASSERT_EQ(img_eis_start(), 0);
  EXPECT_EQ(eis_run.samples, 6);
  img_slowshutter_ctl_t saved = img_slowshutter_ctl;
  img_slowshutter_ctl.current = 15, img_slowshutter_ctl.divisor = 2;
  EXPECT_EQ(img_eis_frame_fps(), 15);
  img_eis_frame_counts();
  EXPECT_EQ(eis_run.samples, 13);
  EXPECT_EQ(eis_run.skip, 1);
  img_slowshutter_ctl = saved;
  img_eis_init(0xff);  // the board's own again
  ov5653_state.cur_mode = 0, ov5653_state.cur_fps = 0;
}

// ---- The digital stabiliser's estimate --------------------------------------

namespace {

// One frame's motion record as the DSP leaves it, copied for the estimate.
void dis_frame(bool valid, bool measured, int32_t mv_x, int32_t mv_y, uint32_t quality = 900)
{
  memset(dis_state.rec, 0, sizeof dis_state.rec);
  put_le32(dis_state.rec + DIS_REC_FLAGS, measured ? DIS_REC_MEASURED : 0);
  put_le32(dis_state.rec + DIS_REC_MV_X, uint32_t(mv_x));
  put_le32(dis_state.rec + DIS_REC_MV_Y, uint32_t(mv_y));
  put_le32(dis_state.rec + DIS_REC_QUALITY, quality);
  dis_state.valid = valid ? 1 : 0;
}

}  // namespace

// Under a steady 5 Hz shake at 30 fps the offsets follow the position of
// the next picture (the prediction), so that the picture moved against
// them stays within a small part of the shake; without the prediction
// the offsets are a frame late and take out nothing.
TEST(DisEstimate, TheWindowFollowsTheShakeOfTheNextPicture)
{
  for (int predict = 1; predict >= 0; predict--) {
    SCOPED_TRACE(predict ? "with the prediction" : "without it");
    eis_filter_reset();
    dis_state = {};
    ASSERT_EQ(dis_algo_init(), 0);
    ASSERT_EQ(aaa_dis_set_param(DIS_P_PREDICT, uint32_t(predict)), 0);
    // The content's position: 3 pixels of sine at 5 Hz; each record gives
    // its move since the last picture.
    auto pos = [](int k) { return 3.0 * 256 * sin(2 * M_PI * 5 * k / 30.0); };
    double left = 0, shake = 0;
    int32_t off[2] = {}, prev_off[2] = {};
    for (int k = 1; k < 150; k++) {
      int32_t mv = int32_t(lround(pos(k) - pos(k - 1)));
      dis_frame(true, true, mv, -mv);
      dis_estimate(off);
      // The window set now takes picture k + 1.
      if (k > 100) {
        double d_next = pos(k + 1) - pos(k);
        shake += fabs(d_next);
        left += fabs(d_next - (off[0] - prev_off[0]));
      }
      prev_off[0] = off[0], prev_off[1] = off[1];
    }
    if (predict)
      EXPECT_LT(left, 0.25 * shake) << left << " of " << shake;
    else
      EXPECT_GT(left, 0.8 * shake) << left << " of " << shake;
    EXPECT_EQ(dis_state.invalid, 0u);
  }
  (void)aaa_dis_set_param(DIS_P_PREDICT, 1);
}

// A frame without its record (or without a measurement, or with a poor
// match) keeps the last offsets; a motion far from the recent median (a
// passing object) is taken as the median; a parameter outside the record
// is refused.
TEST(DisEstimate, MissingAndOddFramesDoNotMoveTheWindow)
{
  eis_filter_reset();
  dis_state = {};
  ASSERT_EQ(dis_algo_init(), 0);
  ASSERT_EQ(aaa_dis_set_param(DIS_P_PREDICT, 0), 0);
  int32_t off[2] = {}, kept[2] = {};
  for (int k = 0; k < 4; k++) {
    dis_frame(true, true, 512, 0);
    dis_estimate(off);
  }
  kept[0] = off[0], kept[1] = off[1];
  struct row {
    const char *what;
    bool valid, measured;
    uint32_t quality;
  } rows[] = {
      {"no record this frame", false, true, 900},
      {"no measurement", true, false, 900},
      {"a poor match", true, true, 50},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    dis_frame(r.valid, r.measured, 5000, 5000, r.quality);
    dis_estimate(off);
    EXPECT_EQ(off[0], kept[0]);
    EXPECT_EQ(off[1], kept[1]);
  }
  EXPECT_EQ(dis_state.invalid, 3u);
  int32_t before = dis_state.pos[0];
  dis_frame(true, true, 512 + 20 * 256, 0);  // 20 pixels more than the frames before
  dis_estimate(off);
  EXPECT_EQ(dis_state.odd, 1u);
  EXPECT_EQ(dis_state.pos[0] - before, 512) << "the median's motion";
  EXPECT_EQ(aaa_dis_set_param(DIS_PARAM_WORDS, 1), -1);
  uint32_t p[DIS_PARAM_WORDS];
  img_get_dis_params(p);
  EXPECT_EQ(p[DIS_P_PREDICT], 0u);
  (void)aaa_dis_set_param(DIS_P_PREDICT, 1);
}
