// "Host Control Manager": the application's main loop with its global
// handling of keys, cables and timers, the USB re-insertion wait and the
// idle power-off.
#include "app/app_main_loop.h"

#include <string.h>

#include "app/afw.h"
#include "app/app_button.h"
#include "app/app_device.h"
#include "app/app_display.h"
#include "app/app_play.h"
#include "app/app_prefs.h"
#include "app/app_rec.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/display/display_vxp.h"
#include "mw/mw_dmf.h"
#include "mw/mw_transit.h"
#include "mw/mw_util.h"
#include "mw/play/mw_play.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"

// Runs the application task: after start-up it receives one event word at a time and offers it to
// the current application first. A word that the application did not take goes to shared handling
// of the mode and playback keys, timers, cables, USB and firmware files, and the screen is then
// repainted. The power key is acted on last, whichever application is current. Some work that
// finds the framework busy posts its event again or uses a one-second timer, and app_main_private
// keeps the state between those events.
app_main_private_t app_main_private;

namespace {

constexpr uint32_t KEY_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET);
constexpr uint32_t KEY_POWER = HMI_EV_KEY_PRESS(HMI_KEY_POWER);
constexpr uint32_t KEY_MODE = HMI_EV_KEY_PRESS(HMI_KEY_MODE);
constexpr uint32_t KEY_PLAYBACK = HMI_EV_KEY_PRESS(HMI_KEY_DISPLAY);
constexpr uint32_t MUTE_PRESS = HMI_EV_KEY_PRESS(HMI_KEY_MUTE);
constexpr uint32_t MUTE_RELEASE = HMI_EV_KEY_RELEASE(HMI_KEY_MUTE);
constexpr uint32_t FW_FILE_FOUND = 0x40050003u;
constexpr uint32_t AV_IN = 0x120000u, AV_OUT = 0x120001u, HDMI_IN = 0x12000au, HDMI_OUT = 0x12000bu;
constexpr uint32_t RETRY_MS = 200;
constexpr int USB_WAIT_S = 5;
constexpr int GROUP_1S = 1;

uint32_t now_ms()
{
  uint32_t ms = 0;
  (void)mw_time_ms(&ms);
  return ms;
}

bool is(const char *name) { return afw_ctx.current && strcmp(afw_ctx.current->name, name) == 0; }

// The gate for switching applications from a global key: the framework must be up and not busy.
// The two key handlers drop the key when it fails, while USB and firmware events are tried again.
bool ready() { return afw_is_ready() && !afw_is_busy(); }

void not_ready() { printk("app is not ready or busy: %d %d", afw_is_ready(), afw_is_busy()); }

// Counts one-second ticks without activity; keys, file changes and the slide show clear the count.
// With preference 1 the 60th tick in a row asks for the power-off; 2 and 3 wait for 180 and 300.
// Another value returns before the increment, so the count stands still.
void app_idle_tick(int why)
{
  if (why != APP_TIMER_TICK)
    return;
  uint32_t limit;
  switch (app_pref_get8(PREF_IDLE_OFF)) {
  case 1: limit = 60; break;
  case 2: limit = 180; break;
  case 3: limit = 300; break;
  default: return;
  }
  if (++app_shared.idle_seconds >= limit) {
    printk("### idle time >= %d s => Power off!", int(limit));
    app_send_power_off();
  }
}

// Runs once per subscription: it posts the insertion again and removes itself, so on_usb_connected
// gets another try and subscribes again if the framework is still busy.
void app_usb_connect_retry(int why)
{
  if (why != APP_TIMER_TICK)
    return;
  (void)hmi_post_event(HMI_EV_USB_INSERTED);
  (void)app_timer_unsubscribe(GROUP_1S, app_usb_connect_retry);
}

void on_mode_key()
{
  // Done before the readiness test, so the request is recorded in run phase 0 even if the key
  // itself is dropped; releasing the key clears it.
  if (sys_status.run_phase == 0)
    sys_status.fw_request = 1;
  if (!ready()) {
    not_ready();
    return;
  }
  printk("main_app.on_mode (curapp=%s)", afw_ctx.current ? afw_ctx.current->name : "");
  if (is("REC")) {
    app_beep(2);
    afw_jump_to(AFW_APP(APP_PREC));
    app_display_layers_default();
  } else if (is("PREC")) {
    app_beep(2);
    // Set before the jump because PLAY's start picks its file root from capture_mode through
    // ply_capture_root.
    sys_status.capture_mode = APP_CAPTURE_MODE_KEY;
    sys_status.capture_mode16 = APP_CAPTURE_MODE_KEY;
    afw_jump_to(AFW_APP(APP_PLAY));
  } else if (is("PLAY") || is("MSC")) {
    afw_jump_to(AFW_APP(APP_REC));
  }
}

void on_playback_key()
{
  if (!ready()) {
    not_ready();
    return;
  }
  if (is("PLAY") || is("THM")) {
    app_beep(2);
    if (sys_status.capture_mode == APP_CAPTURE_PREC)
      afw_jump_to(AFW_APP(APP_PREC));
    else if (sys_status.capture_mode == APP_CAPTURE_REC)
      afw_jump_to(AFW_APP(APP_REC));
  } else if (is("REC") || is("PREC")) {
    // The newest file of the root PLAY will show becomes current.
    uint16_t name[64];
    (void)VXP_dmf_get_last_file(app_view_root(), name, 64);
    app_beep(2);
    uint8_t m = is("PREC") ? APP_CAPTURE_PREC : APP_CAPTURE_REC;
    sys_status.capture_mode = m;
    sys_status.capture_mode16 = m;
    afw_jump_to(AFW_APP(APP_PLAY));
  }
}

void on_usb_removed()
{
  app_batt_icon_update();
  printk("@@@@ HMSG_USB_DETECT_REMOVE");
  if (is("MSC")) {
    app_send_power_off();
    return;
  }
  // Set on a repeated removal too, so a second one during the wait starts the count again at 5
  // without subscribing the tick twice.
  app_main_private.usb_wait_left = USB_WAIT_S;
  if (!app_main_private.usb_waiting) {
    app_main_private.usb_waiting = 1;
    (void)app_timer_subscribe(GROUP_1S, app_wait_usb_insert);
  }
}

void on_usb_connected()
{
  app_batt_icon_update();
  printk("@@@@ HMSG_USB_DETECT_CONNECT");
  if (app_main_private.usb_waiting) {
    (void)app_timer_unsubscribe(GROUP_1S, app_wait_usb_insert);
    app_main_private.usb_waiting = 0;
    return;
  }
  sys_status.usb_connected = 1;
  if (!ready()) {
    printk("[kestra] app is busy: %d %d", afw_is_ready(), afw_is_busy());
    (void)app_timer_unsubscribe(GROUP_1S, app_usb_connect_retry);
    (void)app_timer_subscribe(GROUP_1S, app_usb_connect_retry);
  }
}

// A photo that PLAY shows is opened again on the new output: the players
// go through the video player (the photo player stops) and back.
void photo_reshow()
{
  constexpr uint32_t VIDEO_WAITED = STM_VIDEO_PLYR | 0x80080000u;
  if (!is("PLAY"))
    return;
  uint16_t name[64] = {};
  if (VXP_dmf_get_cur_file(app_view_root(), name, 64) < 0 ||
      VXP_get_media_type(name) != int32_t(PLY_MEDIA_PHOTO))
    return;
  (void)mw_rec_transit(STM_PLAY, VIDEO_WAITED);
  (void)mw_rec_transit(STM_PLAY, STM_PHOTO_PLYR);
  (void)pb_file_change(0, 0);
}

// The cables: the output flags, the backlight, the display output and the
// audio route.
void on_cable(uint32_t word)
{
  switch (word) {
  case AV_IN:
    if (!afw_is_ready()) {
      (void)dly_tsk(RETRY_MS);
      (void)hmi_post_event(AV_IN);
      return;
    }
    sys_status.composite = 1;
    sys_status.lcd = 0;
    board_lcd_backlight_set(0);
    break;
  case AV_OUT:
    sys_status.composite = 0;
    sys_status.lcd = 1;
    break;
  case HDMI_IN:
    (void)VXP_display_cmd19_1a(0);
    board_lcd_backlight_set(0);
    if (sys_status.display_mode >= 0x20)
      sys_status.display_mode = 0;
    sys_status.lcd = 0;
    sys_status.hdmi = 1;
    // The sink's modes, which the display switch chooses from.
    (void)app_hdmi_capability_read();
    break;
  default:
    sys_status.hdmi = 0;
    sys_status.lcd = 1;
    break;
  }
  sys_status.screen_on = sys_status.lcd;
  av_jack_event_handler();
  app_audio_route_apply();
  if (word == HDMI_IN)
    photo_reshow();
  // The backlight comes on last, after the output and the audio have been switched, and only if
  // the LCD is the output in use.
  if (sys_status.lcd)
    board_lcd_backlight_set(1);
}

void global_handling(uint32_t word)
{
  // The low 16 bits of a timer word are the group that app_timer_dispatch runs, the same number
  // the subscriptions use.
  if (word >= HMI_EV_TIMER(0) && word <= HMI_EV_TIMER(6)) {
    (void)app_timer_dispatch(int(word & 0xffffu));
    return;
  }
  switch (word) {
  case KEY_MODE: on_mode_key(); break;
  case HMI_EV_KEY_RELEASE(HMI_KEY_MODE): sys_status.fw_request = 0; break;
  case KEY_PLAYBACK: on_playback_key(); break;
  // Made by app_main_handle out of a mute release that came late enough.
  case APP_EV_MUTE_LONG:
    if (!is("FORMAT")) {
      app_beep(2);
      afw_jump_to(AFW_APP(APP_FORMAT));
    }
    break;
  case 0xfffe0060u: sys_status.panel_orientation = 1; break;
  case 0xfffe0061u: sys_status.panel_orientation = 2; break;
  case 0xfffe0062u: sys_status.panel_orientation = 3; break;
  case 0xfffea060u:
  case 0xfffea061u:
  case 0xfffea062u: sys_status.panel_orientation = 0; break;
  case HMI_EV_BATTERY: app_batt_icon_update(); break;
  case HMI_EV_USB_REMOVED:
  case 0x120005u: on_usb_removed(); break;
  case HMI_EV_USB_INSERTED:
  case HMI_EV_USB_POWER: on_usb_connected(); break;
  case AV_IN:
  case AV_OUT:
  case HDMI_IN:
  case HDMI_OUT: on_cable(word); break;
  case FW_FILE_FOUND:
    if (ready()) {
      afw_jump_to(AFW_APP(APP_FWUPDATE));
    } else {
      (void)dly_tsk(RETRY_MS);
      (void)hmi_post_event(FW_FILE_FOUND);
    }
    break;
  default: break;
  }
}

// While the framework is busy the press is posted again after 200 ms and power_repost remembers
// that. Once it is free, a release word is posted as well before the jump. power_off blocks a
// second entry while the jump runs and is cleared when it returns.
void power_key()
{
  if (app_main_private.power_off)
    return;
  if (afw_is_busy()) {
    (void)dly_tsk(RETRY_MS);
    (void)hmi_post_event(KEY_POWER);
    app_main_private.power_repost = 1;
    return;
  }
  app_main_private.power_off = 1;
  if (app_main_private.power_repost) {
    app_main_private.power_repost = 0;
    (void)hmi_post_event(HMI_EV_KEY_RELEASE(HMI_KEY_POWER));
  }
  afw_jump_to(AFW_APP(APP_POWEROFF));
  app_main_private.power_off = 0;
}

}  // namespace

void app_idle_start(void)
{
  app_shared.idle_seconds = 0;
  (void)app_timer_subscribe(GROUP_1S, app_idle_tick);
}

void app_idle_reset(void) { app_shared.idle_seconds = 0; }

void app_idle_stop(void) { (void)app_timer_unsubscribe(GROUP_1S, app_idle_tick); }

// One-second tick of the wait. From 5 the count goes 4, 3, 2, 1, 0, and the fifth tick treats the
// cable as lost. The removal notice clears both fields, so a later removal of the cable can start
// a new wait.
void app_wait_usb_insert(int why)
{
  if (why == APP_TIMER_REMOVED) {
    app_main_private.usb_waiting = 0;
    app_main_private.usb_wait_left = 0;
    printk(">>> wait_usb_insert, UnRegister timer");
    return;
  }
  // The test keeps the uint8_t from wrapping from 0 to 255.
  if (app_main_private.usb_wait_left)
    app_main_private.usb_wait_left--;
  if (!app_main_private.usb_waiting) {
    printk(">>> wait_usb_insert = 0, Cancel wait timer!");
    (void)app_timer_unsubscribe(GROUP_1S, app_wait_usb_insert);
  } else if (app_main_private.usb_wait_left == 0) {
    printk(">>> wait_usb_insert time out! Send power off msg.");
    (void)app_timer_unsubscribe(GROUP_1S, app_wait_usb_insert);
    app_usb_lost();
  }
}

// Applies the USB-loss preference, except in MSC, which powers off at once. Choices 1 to 4 give 3,
// 5, 10 and 15 minutes, so choice 2 stores 5; 0 stores 0 and does nothing more; 5 or above powers
// off. The timed choices go on to REC, or post the record key when REC is current but not
// recording.
void app_usb_lost(void)
{
  if (is("MSC")) {
    app_send_power_off();
    return;
  }
  static constexpr uint16_t MINUTES[] = {0, 3, 5, 10, 15};
  uint8_t choice = app_pref_get8(PREF_USB_LOSS_OFF);
  if (choice >= sizeof MINUTES / sizeof MINUTES[0]) {
    sys_status.auto_off_minutes = 0;
    app_send_power_off();
    return;
  }
  sys_status.auto_off_minutes = MINUTES[choice];
  if (choice == 0)
    return;
  sys_status.rec_pending = 0;
  if (!is("REC")) {
    afw_jump_to(AFW_APP(APP_REC));
  } else {
    int rec = rec_app_is_recording();
    printk(">>> In Rec app now! %d", rec);
    if (!rec)
      (void)hmi_post_event(HMI_EV_KEY_PRESS(HMI_KEY_REC));
  }
}

void app_main_handle(uint32_t word)
{
  if ((word >> 16) == 0xfffeu && word != HMI_EV_BATTERY) {
    printk("application receives user command 0x%X", unsigned(word));
    hmi_key_event_done();
    app_idle_reset();
    // Every key restarts the screen saver's count and lights a dark LCD; the
    // set key that lit it does nothing else.
    int woke = app_screensaver_wake();
    if (word == KEY_SET && woke && sys_status.lcd) {
      printk(">>>> clear screensave timer");
      return;
    }
  }
  // The difference is unsigned, so the 32-bit time may wrap between press and release. A press at
  // 1000 and a release at 4200 differ by 3200, at least 3000, and the release is replaced by
  // APP_EV_MUTE_LONG, so the application and the global handling see the long word instead.
  if (word == MUTE_PRESS) {
    app_main_private.mute_press_ms = now_ms();
  } else if (word == MUTE_RELEASE && now_ms() - app_main_private.mute_press_ms >= APP_MUTE_LONG_MS) {
    word = APP_EV_MUTE_LONG;
  }
  if (exec_msg_handler(afw_ctx.current, word) == 0)
    global_handling(word);
  afw_paint_screen(afw_ctx.current);
  // Does not depend on the handler's result, so an application that takes the power key cannot
  // keep power_key from running.
  if (word == KEY_POWER)
    power_key();
  else if (word == 0xfffe0060u)
    app_send_power_off();
}

void app_main_loop(void)
{
  // The button service comes before the application: the middleware's
  // start-up, below this layer, cannot create it.
  (void)app_button_init();
  app_log_time("@@@@@@@@@@@@@@@  KestraApp start to init ");
  (void)app_startup_step1();
  app_log_time("@@@@@@@@@@@@@@@@@@@@  KestraApp boot DSP ");
  (void)app_startup_step2();
  app_log_time("@@@@@@@@@@@@@@@  KestraApp start to handle messages ");
  afw_switch_to(AFW_APP(APP_MAIN));
  for (;;) {
    uint32_t word = 0;
    int r = mw_app_msg_rcv(&word);
    if (r != 0) {
      // Never spin at this task's priority: the tasks below it would starve.
      printk("app_main_loop: no event (%d)", r);
      (void)dly_tsk(100);
      continue;
    }
    app_main_handle(word);
  }
}
