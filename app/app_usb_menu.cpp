// USB_MENU: what a connected computer gets, chosen with the up, down and
// set keys (mass storage, charging only, the camera), or REC by itself
// after 5 s without a key when the preference says so.
#include "app/app_usb_menu.h"

#include "app/afw.h"
#include "app/app_device.h"
#include "app/app_main_loop.h"
#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/mw_transit.h"
#include "mw/vxp/vxp.h"
#include "peripheral/hmi.h"

// Runs the menu on two timer groups and three keys. Starting it subscribes a one-second countdown
// that any accepted key cancels; set then jumps to another application or stays here charging,
// with a 250 ms battery animation. Both timer callbacks reset their own counters when they are
// unsubscribed, so stopping only has to unsubscribe them.
usb_menu_state_t usb_menu_state;

namespace {

constexpr int GROUP_1S = 1, GROUP_250MS = 3;
constexpr uint32_t MSG_CHARGE_COMPLETE = 0xde;
constexpr uint32_t KEY_UP = HMI_EV_KEY_PRESS(HMI_KEY_UP), KEY_DOWN = HMI_EV_KEY_PRESS(HMI_KEY_DOWN),
                   KEY_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET);
constexpr uint32_t USB_CONNECTED = 0x00030001u;
constexpr int AUTO_CHOICE_S = 5;

usb_menu_state_t &st = usb_menu_state;
// Not cleared here again once set, so the start beep sounds on the first start only.
bool started_once;

int on_init()
{
  printk("usb_menu_app.on_init");
  sys_status.run_phase = 2;
  return 0;
}

int on_start()
{
  if (!started_once) {
    started_once = true;
    app_beep(0);
  }
  (void)mw_rec_transit(7, 0x10000000u);
  app_idle_stop();
  st.second_flag = 0;
  st.idle_s = 0;
  (void)app_timer_subscribe(GROUP_1S, usb_menu_app_tick);
  return 0;
}

int on_stop()
{
  printk("usb_menu_app.on_stop");
  (void)app_timer_unsubscribe(GROUP_1S, usb_menu_app_tick);
  (void)app_timer_unsubscribe(GROUP_250MS, app_batt_charge_anim);
  (void)VXP_gfx_cmd(MW_GFX_CLEAR, 0, 0);
  app_repaint(&usb_menu_app);
  return 0;
}

int on_usb_insert(uint32_t)
{
  // A new connection gets the full wait again.
  st.idle_s = 0;
  return 1;
}

int on_key(uint32_t word)
{
  // Once charging was chosen, keys neither beep nor move the cursor.
  if (st.charging)
    return 1;
  printk("usb_menu_app.on_key");
  // Even a mere cursor move drops the one-second timer, so the automatic choice stays off until
  // on_start subscribes it again.
  app_beep(2);
  (void)app_timer_unsubscribe(GROUP_1S, usb_menu_app_tick);
  if (word == KEY_UP) {
    // The cursor wraps: up from 0 gives 2, and down from 2 gives 0.
    st.cursor = st.cursor == 0 ? 2 : uint8_t(st.cursor - 1);
  } else if (word == KEY_DOWN) {
    st.cursor = st.cursor == 2 ? 0 : uint8_t(st.cursor + 1);
  } else if (st.cursor == 0) {
    afw_jump_to(AFW_APP(APP_MSC));
  } else if (st.cursor == 1) {
    // Charging has no application of its own: the menu stays current and the flag locks the keys.
    st.charging = 1;
    app_screensaver_start();
    (void)app_timer_subscribe(GROUP_250MS, app_batt_charge_anim);
  } else {
    afw_jump_to(AFW_APP(APP_REC));
  }
  return 1;
}

const app_msg_entry_t MSGS[] = {
    {KEY_UP, on_key, "on_key", 0},  {KEY_DOWN, on_key, "on_key", 0},
    {KEY_SET, on_key, "on_key", 0}, {USB_CONNECTED, on_usb_insert, "on_usb_insert", 0},
    {0, nullptr, nullptr, 0},
};

void init_screen() {}
int paint(app_desc_t *) { return 0; }
constexpr app_screen_t SCREEN = {init_screen, paint};

}  // namespace

app_desc_t usb_menu_app = {0, "USB_MENU", MSGS, &usb_menu_state.mw, &SCREEN, on_init, on_start, on_stop};

void usb_menu_app_tick(int why)
{
  if (why == APP_TIMER_REMOVED) {
    st.idle_s = 0;
    return;
  }
  // Only the fifth tick gets past this test. The unsubscription that follows calls back here with
  // APP_TIMER_REMOVED, and without the preference the menu then simply waits for a key.
  if (++st.idle_s != AUTO_CHOICE_S)
    return;
  (void)app_timer_unsubscribe(GROUP_1S, usb_menu_app_tick);
  if (app_pref_get8(PREF_USB_AUTO_CAMERA) == 1) {
    // Set before the jump to tell this path from a camera choice made by key, which leaves the
    // flag at 0.
    st.second_flag = 1;
    afw_jump_to(AFW_APP(APP_REC));
  }
  st.idle_s = 0;
}

void app_batt_charge_anim(int why)
{
  static uint32_t step;
  if (why == APP_TIMER_REMOVED) {
    step = 0;
    return;
  }
  // The battery fills in four pictures, each three ticks long.
  static constexpr int32_t FILLING[4] = {0x54, 0x55, 0x56, APP_BMP_BATTERY_FULL};
  step++;
  // Steps 1 and 2 give picture 0, steps 3 to 5 picture 1, 6 to 8 picture 2, and step 9 the full
  // battery, which restarts the count: nine ticks, or 2.25 s, a round.
  uint32_t i = step / 3;
  if (i <= 3) {
    (void)VXP_gfx_cmd(MW_GFX_SET_BITMAP, APP_OBJ_BATTERY, FILLING[i]);
    if (i == 3)
      step = 0;
  }
  // Comes after the animation's picture so that a finished charge overrides it within the same
  // tick.
  if (app_batt_charge_done()) {
    (void)VXP_gfx_cmd(MW_GFX_SET_BITMAP, APP_OBJ_BATTERY, APP_BMP_BATTERY_FULL);
    // The message box of the application services is the GUI's.
    if (usb_menu_state.charging)
      printk("usb_menu_app: message 0x%x", unsigned(MSG_CHARGE_COMPLETE));
  }
  (void)VXP_gfx_cmd(MW_GFX_SHOW, 0, APP_OBJ_BATTERY);
}
