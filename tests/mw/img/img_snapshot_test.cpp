// The "Snapshot" task on the board's timer model: made once by the snapshot
// set-up, it ends a mechanically shuttered exposure when timer 2 runs out
// after the still's exposure time less the lens's shutter delay, in
// virtual time; arming refuses a record without a shutter position and a
// second exposure while one runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "comsvc/timer/timer.h"
#include "mw/img/aaa.h"
#include "mw/img/img_snapshot.h"
#include "mw/img/img_still.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"
#include "sim/board/board.h"
#include "sim/models/gpio_model.h"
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

namespace {

struct snap_log {
  std::vector<std::pair<std::string, int>> calls;
  uint32_t start = 0;
} snap;

const img_still_sensor_ops_t SNAP_OPS = {
    [](uint32_t m) {
      return snap.calls.push_back({"mode", int(m)}), 0;
    },
    nullptr,
    [](int on) {
      return snap.calls.push_back({"pin", on}), 0;
    },
    [](int on) {
      return snap.calls.push_back({"enable", on}), 0;
    },
    nullptr,
    [](uint32_t, uint32_t v) {
      return snap.start = v, snap.calls.push_back({"exposure", 0}), 0;
    },
    nullptr,
    nullptr,
    nullptr,
    [](img_snapshot_param_t *p) {
      // The trigger line on GPIO 40 (rising edges), the exposure-end line on
      // GPIO 41 (both edges).
      *p = {40, IMG_SNAPSHOT_NO_LINE, 0, 0, 0, 41, IRQ_TYPE_EDGE_RISING, IRQ_TYPE_EDGE_BOTH};
      return 0;
    },
    [](int close) {
      return snap.calls.push_back({"shutter", close}), 0;
    },
};
const img_still_board_t SNAP_BOARD = {&SNAP_OPS, 0, 0, 0, 0, 0, 0, 0, 0};

int calls_of(const char *op, int a)
{
  int n = 0;
  for (const auto &c : snap.calls)
    n += c.first == op && c.second == a;
  return n;
}

}  // namespace

// A sensor with a trigger and an exposure-end line: the snapshot set-up
// makes both GPIO inputs with their handlers; the trigger's edge closes the
// shutter, the exposure-end line's edges switch the sensor's trigger on and
// off; an exposure starts the sensor at the table value moved by where in
// the frame it begins, and its end switches the sensor to mode 13 and
// closes the shutter.
TEST(Snapshot, LinesOfASensorWithTriggerAndExposureEndDriveShutterAndTrigger)
{
  snap = {};
  run([] {
    ASSERT_EQ(img_still_set_board(&SNAP_BOARD), 0);
    gpio_init();
    gpio_model_set_input(40, 0);
    gpio_model_set_input(41, 0);
    ASSERT_EQ(img_snapshot_init(), 0);
    EXPECT_EQ(img_snapshot_param.trigger_line, 40);
    EXPECT_EQ(img_snapshot_param.expo_end_line, 41);
    EXPECT_EQ(calls_of("pin", 1), 1) << "the trigger pin selected for the exposure-end line";
    gpio_model_set_input(40, 1);
    (void)dly_tsk(1);
    EXPECT_EQ(img_mshutter.trigger_irqs, 1u);
    EXPECT_EQ(calls_of("shutter", 1), 1);
    gpio_model_set_input(41, 1);
    (void)dly_tsk(1);
    gpio_model_set_input(41, 0);
    (void)dly_tsk(1);
    EXPECT_EQ(img_mshutter.expo_end_irqs, 2u);
    EXPECT_EQ(calls_of("enable", 1), 1) << "on at the first edge";
    EXPECT_EQ(calls_of("enable", 0), 1) << "off at the next";
    // A new shot starts again with "on".
    img_snapshot_expo_end_rearm();
    gpio_model_set_input(41, 1);
    (void)dly_tsk(1);
    EXPECT_EQ(calls_of("enable", 1), 2);

    // Where the exposure begins in the frame: d < 27 ms ends it in step 2
    // with the start value moved by (27 - d) x 512000, later in step 3 and
    // by 16777216 + 118784 more.
    ASSERT_EQ(lens_mshutter_cal_value(0), 0);
    std::vector<uint32_t> diffs;
    for (uint32_t d : {5u, 30u}) {
      SCOPED_TRACE(d);
      img_ae_info_t e{};
      e.shutter_index = OV5653_SHUTTER_T60;
      uint32_t entry = 0;
      ASSERT_EQ(ov5653_get_table_entry(e.shutter_index, &entry), 0);
      img_snapshot_vdsp_mark();
      (void)dly_tsk(d);
      uint32_t before = img_mshutter.exposures;
      ASSERT_EQ(img_mshutter_arm(&e), 0);
      uint32_t got = img_mshutter.vsync_diff_ms;
      diffs.push_back(got);
      EXPECT_EQ(img_mshutter.expo_end_step, got < 27 ? 2 : 3);
      int64_t want = int64_t(entry) + (27 - int64_t(got)) * 512000 + (got >= 27 ? 16777216 + 118784 : 0);
      EXPECT_EQ(snap.start, uint32_t(want));
      for (int i = 0; i < 100 && img_mshutter.exposures == before; i++)
        (void)dly_tsk(1);
      EXPECT_EQ(img_mshutter.exposures, before + 1);
    }
    EXPECT_EQ(calls_of("mode", 13), 2) << "mode 13 at each exposure's end";
    EXPECT_EQ(calls_of("shutter", 1), 3);
    std::string said = ring();
    for (uint32_t d : diffs)
      EXPECT_NE(said.find("vdsp_vsync_diff_time = " + std::to_string(d)), std::string::npos);
    ASSERT_EQ(diffs.size(), 2u);
    EXPECT_LT(diffs[0], 27u);
    EXPECT_GE(diffs[1], 27u);
    (void)img_still_set_board(nullptr);
  });
}
