// Slow shutter: the divisor of each base rate, and a change stepped over
// the VDSP periods: the recorder told (active, divisor) in period 1, the
// sensor switched in period 2, done in period 6, a second request kept
// until then.
#include <gtest/gtest.h>

#include "img_fakes.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_slowshutter.h"
#include "mw/mw_fixture.h"
#include "peripheral/ov5653.h"

namespace {

std::vector<imgtest::sent> slow_shutter_words()
{
  std::vector<imgtest::sent> v;
  for (const imgtest::sent &s : imgtest::log)
    if (s.to == 'R' && s.cmd == MW_REC_SET_SLOW_SHUTTER)
      v.push_back(s);
  return v;
}

}  // namespace

TEST(SlowShutter, DivisorsOfTheBaseRates)
{
  struct row {
    uint8_t base, target;
    int divisor;
  } rows[] =
      {
          {60, 60, 1}, {60, 30, 2}, {60, 15, 4}, {60, 8, 8}, {60, 4, 16},
          {30, 60, 1}, {30, 30, 1}, {30, 15, 2}, {30, 4, 8}, {50, 12, 4},
          {50, 3, 16}, {25, 50, 1}, {25, 6, 4},  {50, 8, 0},  // 8 fps has no divisor at base 50
          {60, 12, 0},                                        // nor 12 at 60
          {10, 5, -1},                                        // a base without slow shutter
      };
  for (const row &r : rows)
    EXPECT_EQ(img_slowshutter_divisor(r.base, r.target), r.divisor) << int(r.base) << " " << int(r.target);
}

TEST(SlowShutter, AChangeRunsOverSixPeriodsAndAKeptRequestFollows)
{
  ASSERT_EQ(mwtest::run([] {
              imgtest::install_fakes(0);
              ov5653_state.cur_fps = ov5653_state.req_fps = 60;
              ASSERT_EQ(img_init_slowshutter(), 0);
              imgtest::expect_log(imgtest::log, {{'R', MW_REC_SET_SLOW_SHUTTER, 1, 1},
                                                 {'R', MW_REC_SET_NO_PIPE_FLUSH, 0, 0}});
              imgtest::log.clear();
              // Refusals: no slow shutter for sensor modes 8, 9 and 18, nor a
              // rate without a divisor; the current rate has nothing to do.
              EXPECT_EQ(img_set_slowshutter(8, 15), -1);
              EXPECT_EQ(img_set_slowshutter(1, 60), 1);
              EXPECT_EQ(img_set_slowshutter(1, 12), -1);
              for (int i = 0; i < 8; i++)
                EXPECT_EQ(img_slowshutter_frame(), 0);
              EXPECT_TRUE(imgtest::log.empty()) << "a refused rate starts no change";
              EXPECT_EQ(ov5653_state.req_fps, 60);
              // 15 fps from the 60 fps mode: divisor 4.
              ASSERT_EQ(img_set_slowshutter(1, 15), 0);
              EXPECT_EQ(img_slowshutter_ctl.divisor, 4);
              img_slowshutter_report_t rep{};
              for (int p = 1; p <= 6; p++) {
                ASSERT_EQ(img_slowshutter_frame(), 0);
                ASSERT_EQ(img_get_slowshutter_state(&rep), 0);
                EXPECT_EQ(rep.count, p);
                EXPECT_EQ(slow_shutter_words().size(), 1u) << "period " << p;
                EXPECT_EQ(ov5653_state.req_fps, p >= 2 ? 15 : 60) << "period " << p;
                EXPECT_EQ(rep.done, p == 6 ? 1 : 0);
                if (p == 3) {
                  EXPECT_EQ(img_set_slowshutter(1, 30), 1) << "kept for after the change";
                }
              }
              imgtest::expect_log(slow_shutter_words(), {{'R', MW_REC_SET_SLOW_SHUTTER, 1, 4}});
              EXPECT_EQ(rep.changing, 0);
              EXPECT_EQ(img_slowshutter_ctl.current, 15);
              // The kept request starts on the next period.
              imgtest::log.clear();
              ASSERT_EQ(img_slowshutter_frame(), 0);
              imgtest::expect_log(slow_shutter_words(), {{'R', MW_REC_SET_SLOW_SHUTTER, 1, 2}});
              for (int p = 2; p <= 6; p++)
                ASSERT_EQ(img_slowshutter_frame(), 0);
              EXPECT_EQ(ov5653_state.req_fps, 30);
              EXPECT_EQ(img_slowshutter_ctl.done, 1);
            }),
            0);
}

// The rate a video exposure asks for: the base rate while the shutter is
// at most one base period (1/60 s at 60, 1/30 s at 30), the slow rate whose
// period holds a longer one, down to 1/15 s; nothing beyond.
TEST(SlowShutter, TheExposureAsksForTheRateWhosePeriodHoldsIt)
{
  ASSERT_EQ(mwtest::run([] {
              imgtest::install_fakes(0);
              struct row {
                uint8_t mode, base;
                uint16_t shutter;
                int result;
                uint8_t target;
              } rows[] = {
                  {1, 60, 1268, 1, 60},  // 1/120 s at base 60: the base rate, as now
                  {1, 60, OV5653_SHUTTER_T60, 1, 60},
                  {1, 60, OV5653_SHUTTER_T60 - 1, 0, 30},
                  {1, 60, OV5653_SHUTTER_T30, 0, 30},
                  {1, 60, OV5653_SHUTTER_T30 - 1, 0, 15},
                  {1, 60, OV5653_SHUTTER_T15, 0, 15},
                  {1, 60, OV5653_SHUTTER_T15 - 1, 1, 60},  // longer than the lines go: no change
                  {0, 30, OV5653_SHUTTER_T60, 1, 30},
                  {0, 30, OV5653_SHUTTER_T30, 1, 30},
                  {0, 30, OV5653_SHUTTER_T30 - 1, 0, 15},
              };
              for (const row &r : rows) {
                SCOPED_TRACE(std::to_string(r.mode) + " " + std::to_string(r.shutter));
                ov5653_state.cur_fps = ov5653_state.req_fps = r.base;
                ASSERT_EQ(img_init_slowshutter(), 0);
                EXPECT_EQ(img_slowshutter_for_exposure(r.mode, r.shutter), r.result);
                EXPECT_EQ(img_slowshutter_ctl.target, r.target);
              }
            }),
            0);
}
