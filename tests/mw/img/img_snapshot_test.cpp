// The "Snapshot" task on the board's timer model: made once by the snapshot
// set-up, it ends a mechanically shuttered exposure when timer 2 runs out
// after the still's exposure time less the lens's shutter delay, in
// virtual time; arming refuses a record without a shutter position and a
// second exposure while one runs.
#include <gtest/gtest.h>

#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "comsvc/timer/timer.h"
#include "mw/img/aaa.h"
#include "mw/img/img_snapshot.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"
#include "sim/board/board.h"
#include "sim/models/board_fixture.h"

namespace {

uint32_t ms_now()
{
  SYSTIM t = {};
  (void)get_tim(&t);
  return uint32_t(t.ltime);
}

void run(std::function<void()> body)
{
  int code = board_fixture::run_on_sys_timers([&] {
    body();
    img_snapshot_stop();
    (void)dly_tsk(2);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

std::string ring() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

}  // namespace

TEST(Snapshot, TimerTwoEndsTheExposureAfterItsTimeLessTheShutterDelay)
{
  run([] {
    ASSERT_EQ(img_snapshot_init(), 0);
    ID id = img_mshutter.task_id;
    ASSERT_GT(id, 0);
    EXPECT_STREQ(task_get_name(id), "Snapshot");
    T_RTSK r = {};
    ASSERT_EQ(ref_tsk(id, &r), E_OK);
    EXPECT_EQ(r.tskbpri, 14);
    ASSERT_EQ(img_snapshot_init(), 0);
    EXPECT_EQ(img_mshutter.task_id, id) << "one task";
    EXPECT_EQ(img_snapshot_param.trigger_line, IMG_SNAPSHOT_NO_LINE);

    struct row {
      uint16_t shutter, delay_us;
      uint32_t want_ms;
    } rows[] = {
        {OV5653_SHUTTER_T15, 0, 67},     // 1/15 s
        {OV5653_SHUTTER_T60, 0, 17},     // 1/60 s
        {OV5653_SHUTTER_T15, 6667, 60},  // the shutter closes 6.7 ms late
        {OV5653_SHUTTER_T60, 20000, 0},  // a delay beyond the time: at once
    };
    for (const row &k : rows) {
      SCOPED_TRACE(k.delay_us);
      ASSERT_EQ(lens_mshutter_cal_value(k.delay_us), 0);
      img_ae_info_t e{};
      e.shutter_index = k.shutter;
      uint32_t before = img_mshutter.exposures;
      img_snapshot_vdsp_mark();
      (void)dly_tsk(5);
      ASSERT_EQ(img_mshutter_arm(&e), 0);
      EXPECT_GE(img_mshutter.vsync_diff_ms, 5u);  // the delay's own tick
      EXPECT_LE(img_mshutter.vsync_diff_ms, 6u);
      EXPECT_EQ(img_mshutter.expo_end_step, 2);
      if (k.want_ms) {
        EXPECT_EQ(img_mshutter_arm(&e), -1) << "one exposure at a time";
        uint32_t t0 = ms_now();
        for (int i = 0; i < 200 && img_mshutter.exposures == before; i++)
          (void)dly_tsk(1);
        EXPECT_NEAR(double(ms_now() - t0), double(k.want_ms), 3.0);  // polled in 1 ms delays
      }
      ASSERT_EQ(img_mshutter.exposures, before + 1);
      EXPECT_NEAR(double(img_mshutter.end_ms - img_mshutter.start_ms), double(k.want_ms), 1.0);
      EXPECT_EQ(img_mshutter.armed, 0);
    }
    std::string said = ring();
    EXPECT_NE(said.find("[***M.SHUTTER TEST***] exposure_time = 66696, mech_shutter_enable_time =0"),
              std::string::npos);
    EXPECT_NE(said.find("ME shutter time is 6"), std::string::npos);
    // Late in the frame the exposure ends a step later.
    img_ae_info_t e{};
    e.shutter_index = OV5653_SHUTTER_T60;
    ASSERT_EQ(lens_mshutter_cal_value(0), 0);
    img_snapshot_vdsp_mark();
    (void)dly_tsk(30);
    ASSERT_EQ(img_mshutter_arm(&e), 0);
    EXPECT_EQ(img_mshutter.expo_end_step, 3);
    for (int i = 0; i < 100 && img_mshutter.armed; i++)
      (void)dly_tsk(1);
    // No shutter position: refused.
    e.shutter_index = 0;
    EXPECT_EQ(img_mshutter_arm(&e), -1);
    EXPECT_EQ(img_mshutter_arm(nullptr), -1);
  });
}
