// The battery indicator: the picture of each level of the key and battery
// poll, the USB picture while USB powers the camcorder, and the lowest
// level's blinking, which ends in the power-off request unless a USB cable
// comes in first.
#include "app_fixture.h"

#include "app/app_device.h"

using namespace apptest;

namespace {

constexpr int GROUP_250MS = 3;

bool blink_subscribed()
{
  const app_timer_group_t &g = app_timer_groups[GROUP_250MS];
  for (app_timer_cb cb : g.slot)
    if (cb == app_batt_low_blink)
      return true;
  return false;
}

// The main loop's handling of the timer ticks within ms; the other words
// as posted, unhandled.
std::vector<uint32_t> ticks_for(uint32_t ms)
{
  std::vector<uint32_t> other;
  uint64_t end = hmi_fixture::now_ms() + ms;
  for (uint64_t now; (now = hmi_fixture::now_ms()) < end;) {
    uint32_t w = 0;
    if (hmi_receive_event_timeout(&w, int(end - now)) != 0)
      break;
    if ((w >> 16) == (HMI_EV_TIMER(0) >> 16))
      app_main_handle(w);
    else
      other.push_back(w);
  }
  return other;
}

TEST(AppBattery, EachLevelHasItsPictureAndUsbPowerShowsThePlug)
{
  const struct {
    uint16_t level;
    uint8_t usb_at_boot;
    int32_t bitmap;
    bool blinks;
  } rows[] = {{4, 0, 0x53, false}, {3, 0, 0x56, false}, {2, 0, 0x55, false}, {1, 0, 0x57, true},
              {0, 0, 0x1c, false}, {1, 1, 0x5d, false}, {9, 0, 0x53, false}};
  for (const auto &r : rows) {
    run([&] {
      afw_init();
      app_batt_state = {};
      app_status.battery_level = r.level;
      sys_status.usb_at_boot = r.usb_at_boot;
      app_main_handle(HMI_EV_BATTERY);
      EXPECT_EQ(app_batt_state.bitmap, r.bitmap) << "level " << r.level;
      EXPECT_EQ(blink_subscribed(), r.blinks) << "level " << r.level;
      // A level that rises again ends the blinking.
      app_status.battery_level = 3;
      app_batt_icon_update();
      EXPECT_FALSE(blink_subscribed()) << "level " << r.level;
    });
  }
}

TEST(AppBattery, TheLowestLevelBlinksIntoThePowerOffUnlessUsbComesIn)
{
  std::vector<uint32_t> empty, charged;
  run([&] {
    afw_init();
    app_batt_state = {};
    app_status.battery_level = 1;
    app_batt_icon_update();
    // Four ticks blink; the fifth asks for the power-off, once.
    std::vector<uint32_t> first = ticks_for(900);
    EXPECT_TRUE(first.empty()) << "no power-off within four ticks";
    empty = ticks_for(1000);
    EXPECT_FALSE(blink_subscribed());
  });
  run([&] {
    afw_init();
    app_batt_state = {};
    app_status.battery_level = 1;
    app_batt_icon_update();
    (void)ticks_for(600);
    sys_status.usb_connected = 1;
    charged = ticks_for(1500);
    EXPECT_FALSE(blink_subscribed());
  });
  EXPECT_EQ(empty,
            (std::vector<uint32_t>{HMI_EV_KEY_PRESS(HMI_KEY_POWER), HMI_EV_KEY_RELEASE(HMI_KEY_POWER)}));
  EXPECT_TRUE(charged.empty());
}

}  // namespace
