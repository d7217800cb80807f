// USB_MENU: the 5 s automatic choice of REC only with the preference, the
// cursor wrapping over the three choices, and keys doing nothing once
// charging only was chosen, which also starts the screen saver and the
// battery's charge animation until USB_MENU stops.
#include "app_fixture.h"

#include "app/app_usb_menu.h"
#include "sim/models/gpio_model.h"
#include "sim/models/jack_model.h"

using namespace apptest;

namespace {

TEST(UsbMenu, FiveSecondsWithoutAKeyGoToRecOnlyWithThePreference)
{
  for (uint8_t pref : {1, 0}) {
    run([&] {
      afw_init();
      usb_menu_state = {};
      app_pref_set8(0x8f, pref);
      afw_switch_to(AFW_APP(APP_USB_MENU));
      EXPECT_EQ(sys_status.run_phase, 2);
      (void)pump(7000);
      EXPECT_EQ(afw_ctx.current, AFW_APP(pref ? APP_REC : APP_USB_MENU)) << int(pref);
      EXPECT_EQ(usb_menu_state.second_flag, pref);
    });
  }
}

TEST(UsbMenu, KeysMoveTheCursorAroundAndDoNothingAfterChargingOnly)
{
  run([] {
    afw_init();
    usb_menu_state = {};
    app_pref_set8(0x8f, 1);
    app_pref_set8(PREF_SCREEN_SAVER, 15);
    sys_status.lcd = sys_status.screen_on = 1;
    afw_switch_to(AFW_APP(APP_USB_MENU));
    const uint32_t up = HMI_EV_KEY_PRESS(HMI_KEY_UP), down = HMI_EV_KEY_PRESS(HMI_KEY_DOWN),
                   set = HMI_EV_KEY_PRESS(HMI_KEY_SET);
    app_main_handle(up);
    EXPECT_EQ(usb_menu_state.cursor, 2) << "0 wraps to 2";
    app_main_handle(down);
    EXPECT_EQ(usb_menu_state.cursor, 0) << "2 wraps to 0";
    app_main_handle(down);
    app_main_handle(set);
    EXPECT_EQ(usb_menu_state.charging, 1);
    app_main_handle(down);
    app_main_handle(set);
    EXPECT_EQ(usb_menu_state.cursor, 1);
    // A key stopped the 5 s choice: still here after it.
    (void)pump(7000);
    EXPECT_EQ(afw_ctx.current, AFW_APP(APP_USB_MENU));
    EXPECT_EQ(sys_status.screen_on, 1);
    // The screen saver runs while charging: 15 s after the last key.
    (void)pump(9000);
    EXPECT_EQ(sys_status.screen_on, 0);
  });
}

bool animating()
{
  for (app_timer_cb cb : app_timer_groups[3].slot)
    if (cb == app_batt_charge_anim)
      return true;
  return false;
}

TEST(UsbMenu, ChargingOnlyAnimatesTheBatteryUntilTheChargeCompletesAndStopsWithTheMenu)
{
  std::string said;
  run([&] {
    afw_init();
    usb_menu_state = {};
    gpio_model_set_input(JACK_GPIO_CHARGE_DONE, 0);
    afw_switch_to(AFW_APP(APP_USB_MENU));
    EXPECT_FALSE(animating());
    app_main_handle(HMI_EV_KEY_PRESS(HMI_KEY_DOWN));
    app_main_handle(HMI_EV_KEY_PRESS(HMI_KEY_SET));
    EXPECT_TRUE(animating()) << "charging only";
    uint32_t from = printk_ctrl.in_off;
    (void)pump(1000);
    EXPECT_EQ(std::string(printk_ctrl.ring + from, printk_ctrl.in_off - from).find("message 0xde"),
              std::string::npos);
    gpio_model_set_input(JACK_GPIO_CHARGE_DONE, 1);
    (void)pump(1000);
    said = std::string(printk_ctrl.ring + from, printk_ctrl.in_off - from);
    afw_jump_to(AFW_APP(APP_REC));
    EXPECT_FALSE(animating()) << "stopped with USB_MENU";
    gpio_model_set_input(JACK_GPIO_CHARGE_DONE, 0);
  });
  EXPECT_NE(said.find("usb_menu_app: message 0xde"), std::string::npos) << said;
}

}  // namespace
