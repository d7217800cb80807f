// Device services: the display output that the plugs choose, the LCD's
// screen saver, motion detection and the charge-complete input.
#include "app/app_device.h"

#include "app/app_display.h"
#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/print/printk.h"
#include "mw/start/mw_start.h"
#include "peripheral/hmi.h"
#include "iav/img/img_dsp.h"
#include "peripheral/ov5653.h"

namespace {

constexpr int GPIO_CHARGE_DONE = 36;
constexpr int GROUP_1S = 1;

uint8_t sensor_bayer()
{
  ov5653_status_t st{};
  return ov5653_get_status(&st) == 0 ? st.bayer : 0;
}
constexpr uint8_t OUT_LCD = 0, OUT_TV = 1, OUT_HDMI = 2, OUT_NONE = 0xff;

struct screensaver {
  uint32_t seconds;
  uint8_t running;
};
screensaver saver;
uint8_t last_output = OUT_NONE;

}  // namespace

void av_jack_event_handler(void)
{
  uint8_t out = OUT_NONE;
  if (sys_status.hdmi)
    out = OUT_HDMI;
  else if (sys_status.component || sys_status.composite)
    out = OUT_TV;
  else if (sys_status.lcd)
    out = OUT_LCD;
  uint8_t changed = out != sys_status.display_output;
  last_output = sys_status.display_output;
  sys_status.display_output = out;
  (void)app_change_display(sys_status.display_mode);
  printk(">>> av_jack_event_handler  last_plugin_flag:%d  lcd:%d cs:%d cp:%d hdmi:%d vout_cgd:%d",
         last_output, sys_status.lcd, sys_status.composite, sys_status.component, sys_status.hdmi, changed);
}

void app_screensaver_tick(int why)
{
  if (why == APP_TIMER_REMOVED)
    return;
  uint8_t timeout = app_pref_get8(PREF_SCREEN_SAVER);
  if (timeout == 0) {
    saver.seconds = 0;
    return;
  }
  if (++saver.seconds < timeout)
    return;
  saver.seconds = 0;
  if (sys_status.screen_on) {
    board_lcd_backlight_set(0);
    sys_status.screen_on = 0;
  }
}

void app_screensaver_start(void)
{
  if (saver.running)
    return;
  saver.running = 1;
  saver.seconds = 0;
  (void)app_timer_subscribe(GROUP_1S, app_screensaver_tick);
}

int app_screensaver_wake(void)
{
  saver.seconds = 0;
  if (sys_status.screen_on || !sys_status.lcd)
    return 0;
  board_lcd_backlight_set(1);
  sys_status.screen_on = 1;
  return 1;
}

void app_screensaver_stop(void)
{
  (void)app_screensaver_wake();
  (void)app_timer_unsubscribe(GROUP_1S, app_screensaver_tick);
  saver.running = 0;
}

int app_batt_charge_done(void)
{
  uint16_t level = 0;
  gpio_get(GPIO_CHARGE_DONE, &level);
  return level ? 1 : 0;
}

void app_motion_detect_apply(void)
{
  uint8_t level = app_pref_get8(PREF_MOTION_SENS);
  if (level)
    motion_detect_enable(level);
  else
    motion_detect_disable();
}

void app_apply_flip(void)
{
  int flipped = app_pref_get8(PREF_PANEL_FLIP) ? 1 : 0;
  hmi_key_set_rotation(flipped);
  // A panel turned round shows the picture upright only with the sensor
  // turned round too (the sensor's orientation 3: mirrored and flipped).
  uint8_t before = sensor_bayer();
  (void)ov5653_set_flip(flipped ? OV5653_ORIENT_TURNED : 0);
  // The sensor driver keeps the new colour-filter pattern in its own
  // records; the DSP's no-delay setting, which the driver layer has no way
  // to, is given it here when the pattern changed (refused outside the
  // encode mode or with the slot off).
  uint8_t after = sensor_bayer();
  if (after != before)
    (void)img_dsp_no_delay_bayer_pattern(after);
}
