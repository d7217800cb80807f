// The motion detector on scenes that a sensor image manager of the test
// hands it: nothing for a still scene, one event for a change, and a level
// that sets how large a change has to be.
#include <vector>

#include "mw/cmd/mw_cmd_img.h"
#include "mw/mw.h"
#include "mw/start/mw_start.h"
#include "mw/mw_sys.h"
#include "mw_fixture.h"

namespace {

volatile uint16_t scene_luma;

// The luminance statistics: 96 records of 12 bytes, the value in bytes 4-5.
int sensor_func(mw_cmd_t cmd, int32_t p1, int32_t)
{
  if (cmd != MW_IMG_SENSOR_GET_AAA_STAT)
    return -1;
  auto b = mw_cmd_ptr<uint8_t>(p1);
  for (int i = 0; i < 96; i++) {
    uint16_t v = uint16_t(scene_luma + (i % 3));  // a little texture
    b[i * 12 + 4] = uint8_t(v);
    b[i * 12 + 5] = uint8_t(v >> 8);
  }
  return 0;
}
int sensor_init() { return 0; }
const mw_ops7_t sensor = {sensor_init, {}, sensor_func, nullptr};

std::vector<uint32_t> posts;
int on_event(uint32_t ev)
{
  posts.push_back(ev);
  return 0;
}

struct seen {
  size_t idle, after_change;
};

// A still scene of luminance 1000 for two seconds, then a step to `to` held
// for three seconds.
seen watch(int level, uint16_t to, bool enabled = true)
{
  seen s{9, 9};
  EXPECT_EQ(mwtest::run([&] {
              ASSERT_EQ(mw_img_cmd_sensor_register(&sensor), 0);
              (void)mw_set_event_cb(on_event);
              posts.clear();
              scene_luma = 1000;
              ASSERT_EQ(motion_detect_ctrl_init(), 0);
              if (enabled)
                motion_detect_enable(level);
              (void)dly_tsk(2000);
              s.idle = posts.size();
              scene_luma = to;
              (void)dly_tsk(3000);
              s.after_change = posts.size();
              for (uint32_t ev : posts)
                EXPECT_EQ(ev, HMI_EVENT_MOTION);
              motion_detect_disable();
            }),
            0);
  return s;
}

}  // namespace

TEST(MwMotion, OneEventForAChangeAndTheLevelSetsTheSize)
{
  struct row {
    int level;
    uint16_t to;
    bool enabled;
    size_t events;
  } rows[] = {
      {3, 1000, true, 0},                       // nothing moves
      {3, 3000, true, 1},                       // a large step: one event, none while it stays
      {1, 3000, true, 1},                       // the least sensitive level sees a large step
      {1, 1500, true, 0},                       // but not a middle one
      {8, 1020, true, 1},                       // the most sensitive level sees a small one
      {3, 1020, true, 0}, {3, 3000, false, 0},  // disabled: nothing
  };
  for (const row &r : rows) {
    seen s = watch(r.level, r.to, r.enabled);
    EXPECT_EQ(s.idle, 0u) << "level " << r.level << " to " << r.to;
    EXPECT_EQ(s.after_change, r.events) << "level " << r.level << " to " << r.to;
  }
  EXPECT_NE(mwtest::ring().find("=========== Motion detect proc inited! ============="), std::string::npos);
}
