// The gyro stabiliser's debug copy on the board with the gyro model fitted
// and shaken: each frame's raw samples go to the debug buffers and to an
// attached log, which ends when full; off, nothing more is copied.
#include <gtest/gtest.h>

#include <algorithm>

#include "mw/img/img_eis.h"
#include "mw/img/img_eis_gyro.h"
#include "peripheral/gyro.h"
#include "peripheral/hmi_fixture.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"
#include "sim/models/gyro_model.h"

TEST(EisGyroDebug, TheRawSamplesOfEachFrameAreCopiedAndLogged)
{
  gyro_model_set_fitted(1);
  hmi_fixture::Options o;
  o.polls = false;
  int code = hmi_fixture::run(
      [] {
        gyro_probe();
        img_eis_init(GYRO_KIND_GYRO);
        ov5653_state.cur_mode = 1, ov5653_state.cur_fps = 30;
        ASSERT_EQ(img_eis_enable(), 0);
        ASSERT_EQ(img_eis_start(), 0);
        ASSERT_EQ(gyro_model_shake(10, 5, 5), 0);
        (void)dly_tsk(600);  // the gyro settles
        static uint16_t log[2 * 40];
        eis_gyro_debug(1, log, 40);
        for (int f = 0; f < 10; f++)
          eis_gyro_step();
        const uint16_t *x = nullptr, *y = nullptr;
        uint32_t n = eis_gyro_debug_frame(&x, &y);
        EXPECT_EQ(n, eis_run.samples);
        EXPECT_EQ(eis_gyro_debug_count(), 40u) << "the log ends when full";
        // The samples follow the shake: 10 and 5 deg/s at 8 counts each
        // around the zero-rate level.
        int lo[2] = {4096, 4096}, hi[2] = {0, 0};
        for (uint32_t k = 0; k < 40; k++)
          for (int a = 0; a < 2; a++) {
            lo[a] = std::min(lo[a], int(log[2 * k + a]));
            hi[a] = std::max(hi[a], int(log[2 * k + a]));
          }
        EXPECT_GT(hi[0] - lo[0], 40);
        EXPECT_LE(hi[0], GYRO_MODEL_ZERO_COUNTS + 81);
        EXPECT_GT(hi[1] - lo[1], 20);
        EXPECT_LE(hi[1], GYRO_MODEL_ZERO_COUNTS + 41);
        eis_gyro_debug(0, nullptr, 0);
        eis_gyro_step();
        EXPECT_EQ(eis_gyro_debug_count(), 0u);
        (void)img_eis_disable();
        gyro_model_still();
        img_eis_init(GYRO_KIND_NONE);
        ov5653_state.cur_mode = 0, ov5653_state.cur_fps = 0;
      },
      o);
  gyro_model_set_fitted(0);
  gyro_set_fitted(0);
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}
