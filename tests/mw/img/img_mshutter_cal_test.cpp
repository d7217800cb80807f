// The mechanical-shutter delay search against a brightness model of the
// shutter (1 per cent brighter per 20 us of delay short of the true one):
// it converges in shrinking steps, ends when it alternates at the 50 us
// step, and fails on abnormal light (2.5 times the target, a delay that
// would go negative) and on a shutter that never matches; the board's
// lens has no mechanical shutter.
#include <gtest/gtest.h>

#include "base/byteorder.h"
#include "mw/img/img_mshutter_cal.h"
#include "mw/mw_fixture.h"

namespace {

constexpr uint32_t TARGET = 100000;

struct model {
  int kind;  // 0 the shutter's delay model, 1 a constant brightness
  int32_t true_delay;
  double constant;
  int probes = 0;
};

uint32_t probe(uint32_t delay, void *arg)
{
  model &m = *static_cast<model *>(arg);
  m.probes++;
  if (m.kind == 1)
    return uint32_t(TARGET * m.constant);
  return uint32_t(TARGET * (1.0 + (m.true_delay - int32_t(delay)) / 2000.0));
}

}  // namespace

TEST(MshutterCal, TheDelaySearchConvergesAlternatesToAnEndAndFailsOnAbnormalLight)
{
  ASSERT_EQ(mwtest::run([] {
              struct row {
                const char *name;
                model m;
                uint16_t start;
                int rc;
                int32_t delay_found;
              } rows[] = {
                  {"converges", {0, 2920, 0}, 2500, 0, 2900},
                  {"alternates at 50", {0, 2525, 0}, 2450, 0, 2550},
                  {"2.5 times as bright", {1, 0, 2.5}, 1000, -3, 0},
                  {"a delay below 0", {1, 0, 0.9}, 100, -3, 0},
                  {"never matches", {1, 0, 1.2}, 100, -2, 0},
              };
              for (row &r : rows) {
                SCOPED_TRACE(r.name);
                img_mshutter_cal_t rec{};
                rec.delay = r.start;
                int rc = img_mshutter_search(TARGET, r.start, probe, &r.m, &rec);
                EXPECT_EQ(rc, r.rc);
                if (rc == 0) {
                  EXPECT_EQ(rec.delay, r.delay_found);
                } else {
                  EXPECT_EQ(get_le32(reinterpret_cast<const uint8_t *>(&rec.delay)), TARGET);
                  EXPECT_EQ(rec.experiment, int32_t(TARGET * r.m.constant));
                }
                EXPECT_LE(r.m.probes, 20);
              }
              std::string said = mwtest::ring();
              EXPECT_NE(said.find("M.shutter calibration success(1) !!!"), std::string::npos);
              EXPECT_NE(said.find("delay_time:2550"), std::string::npos);
              EXPECT_NE(said.find("M.shutter calibration fail(-3) !!!  Abnormal lighting"),
                        std::string::npos);
              EXPECT_NE(said.find("M.shutter calibration fail(-2) !!!  Cannot converge"), std::string::npos);
              EXPECT_NE(said.find("#1 step_index:1 dir:1 curr_step:500 curr_thd:15"), std::string::npos);
              // The board's lens: no mechanical shutter.
              img_mshutter_cal_t rec{};
              EXPECT_EQ(img_mshutter_calibrate(&rec), -1);
              EXPECT_NE(mwtest::ring().find("M.shutter calibration fail(-1) !!!  No M.shutter exists"),
                        std::string::npos);
            }),
            0);
}
