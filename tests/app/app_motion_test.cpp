// Motion detection by the sensitivity preference, on scenes a stand-in
// sensor image implementation hands the detector: off sees nothing, the
// most sensitive level a small change, the least sensitive not a middle one.
#include "app_fixture.h"

#include "app/app_device.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/start/mw_start.h"

using namespace apptest;

namespace {

volatile uint16_t scene_luma;

// The luminance statistics: 96 records of 12 bytes, the value in bytes 4-5.
int sensor_func(mw_cmd_t cmd, int32_t p1, int32_t)
{
  if (cmd != MW_IMG_SENSOR_GET_AAA_STAT)
    return -1;
  auto b = mw_cmd_ptr<uint8_t>(p1);
  for (int i = 0; i < 96; i++) {
    uint16_t v = uint16_t(scene_luma + (i % 3));
    b[i * 12 + 4] = uint8_t(v);
    b[i * 12 + 5] = uint8_t(v >> 8);
  }
  return 0;
}
const mw_ops7_t SENSOR = {nullptr, {}, sensor_func, nullptr};

std::vector<uint32_t> events;
int on_event(uint32_t ev)
{
  events.push_back(ev);
  return 0;
}

TEST(AppMotion, TheSensitivityPreferenceSwitchesAndLevelsTheDetector)
{
  const struct {
    uint8_t sensitivity;
    uint16_t to;
    size_t events;
  } rows[] = {{0, 3000, 0}, {8, 1020, 1}, {1, 1500, 0}, {1, 3000, 1}};
  for (auto r : rows) {
    run([&] {
      mw_ctx.sensor_img = &SENSOR;
      (void)mw_set_event_cb(on_event);
      events.clear();
      scene_luma = 1000;
      ASSERT_EQ(motion_detect_ctrl_init(), 0);
      app_pref_set8(PREF_MOTION_SENS, r.sensitivity);
      app_motion_detect_apply();
      (void)dly_tsk(2000);
      EXPECT_TRUE(events.empty()) << "a still scene";
      scene_luma = r.to;
      (void)dly_tsk(3000);
      EXPECT_EQ(events.size(), r.events) << int(r.sensitivity) << " to " << r.to;
      app_pref_set8(PREF_MOTION_SENS, 0);
      app_motion_detect_apply();
      (void)mw_set_event_cb(nullptr);
      mw_ctx.sensor_img = nullptr;
    });
  }
}

}  // namespace
