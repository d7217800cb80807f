// The battery indicator: the picture of each level of the key and battery
// poll, the USB picture while USB powers the camcorder, and the lowest
// level's blinking, which ends in the power-off request unless a USB cable
// comes in first.
#include "app_fixture.h"

#include "app/app_device.h"
#include "app/app_prefs.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/mw.h"
#include "sim/models/adc_model.h"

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

// The graphics manager's show, hide and move of the low-battery object.
std::vector<std::string> gfx_calls;
struct move_req {
  int32_t id;
  int32_t *x, *y;
};
int gfx_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd == MW_GFX_SHOW && p2 == APP_OBJ_BATTERY_LOW)
    gfx_calls.push_back("show");
  if (cmd == MW_GFX_HIDE && p2 == APP_OBJ_BATTERY_LOW)
    gfx_calls.push_back("hide");
  if (cmd == MW_GFX_MOVE) {
    const auto *q = mw_cmd_ptr<const move_req>(uint32_t(p2));
    if (q->id == APP_OBJ_BATTERY_LOW)
      gfx_calls.push_back("move " + std::to_string(*q->x) + "," + std::to_string(*q->y));
  }
  return 0;
}
const mw_ops7_t fake_gfx = {nullptr, {}, gfx_func, nullptr};

// The battery tick's reading of ADC channel 3: each range gives its level
// (kept as preference 0x5a; a reading above the ranges keeps the level),
// and readings below 479 count down from ten to the power-off request,
// the low-battery object shown at (1, 15) on odd counts and hidden on even
// ones; one good reading starts the count afresh.
TEST(AppBattery, TheBatteryTickReadsTheLevelAndCountsALowBatteryDownToThePowerOff)
{
  const struct {
    uint32_t reading;
    int level;
  } rows[] = {{0, 0},   {500, 0}, {501, 1}, {516, 1}, {517, 2},  {532, 2},
              {533, 3}, {548, 3}, {549, 4}, {900, 4}, {1020, 4}, {1023, -1}};
  std::vector<uint32_t> before, at_zero, after, afresh;
  run([&] {
    for (const auto &r : rows) {
      app_pref_set16(PREF_BATTERY, 7);
      adc_model_set_input(3, r.reading);
      EXPECT_EQ(app_batt_level_update(), r.level) << r.reading;
      EXPECT_EQ(app_pref_get16(PREF_BATTERY), r.level < 0 ? 7 : r.level) << r.reading;
    }
    (void)posted();
    mw_ctx.gfx = &fake_gfx;
    gfx_calls.clear();
    adc_model_set_input(3, APP_BATT_LOW_READING - 1);
    for (int i = 0; i < APP_BATT_LOW_TICKS - 1; i++)
      (void)app_batt_level_update();
    before = posted();
    (void)app_batt_level_update();
    at_zero = posted();
    (void)app_batt_level_update();
    after = posted();
    EXPECT_EQ(gfx_calls.size(), size_t(APP_BATT_LOW_TICKS + APP_BATT_LOW_TICKS / 2));
    EXPECT_EQ(std::vector<std::string>(gfx_calls.begin(), gfx_calls.begin() + 4),
              (std::vector<std::string>{"move 1,15", "show", "hide", "move 1,15"}));
    EXPECT_EQ(gfx_calls.back(), "hide") << "count 0 is even";
    // A good reading, then low ones again: ten more before the request.
    adc_model_set_input(3, APP_BATT_LOW_READING);
    (void)app_batt_level_update();
    adc_model_set_input(3, 100);
    for (int i = 0; i < APP_BATT_LOW_TICKS - 1; i++)
      (void)app_batt_level_update();
    EXPECT_TRUE(posted().empty());
    (void)app_batt_level_update();
    afresh = posted();
    mw_ctx.gfx = nullptr;
  });
  EXPECT_TRUE(before.empty());
  EXPECT_EQ(at_zero, (std::vector<uint32_t>{HMI_EV_KEY_PRESS(HMI_KEY_POWER)}));
  EXPECT_TRUE(after.empty()) << "asked once";
  EXPECT_EQ(afresh, at_zero);
}

}  // namespace
