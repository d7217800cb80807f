// The battery indicator of the screens: object 13 shows the USB plug while
// USB powers the camcorder, else the battery's level; the lowest level
// blinks it and, after five blinks, powers the camcorder off.
#include "app/app_device.h"
#include "app/app_sys.h"
#include "app/app_prefs.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/mw_usb.h"
#include "mw/vxp/vxp.h"
#include "peripheral/adc.h"
#include "peripheral/hmi.h"

// Drives two separate battery displays from one state record. app_batt_icon_update picks the
// picture and starts the blink, whose tick asks for power-off; app_batt_level_update turns an ADC
// reading into a level and runs its own countdown with a second object, ending in a power key
// press. The blink uses count and blinking, the countdown low_counting and low_countdown, so
// neither disturbs the other.
app_batt_state_t app_batt_state;

namespace {

constexpr int GROUP_250MS = 3;
constexpr int32_t BMP_USB_POWER = 0x5d;
// The pictures of the levels 0 (empty) to 4 (full).
constexpr int32_t LEVEL_BMP[5] = {0x1c, 0x57, 0x55, 0x56, APP_BMP_BATTERY_FULL};
constexpr uint32_t LOW_LEVEL = 1;
constexpr uint32_t BLINKS_BEFORE_OFF = 4;

void set_bitmap(int32_t bmp)
{
  app_batt_state.bitmap = bmp;
  (void)VXP_gfx_cmd(MW_GFX_SET_BITMAP, APP_OBJ_BATTERY, bmp);
}

void show(bool on) { (void)VXP_gfx_cmd(on ? MW_GFX_SHOW : MW_GFX_HIDE, 0, APP_OBJ_BATTERY); }

}  // namespace

void app_batt_icon_update(void)
{
  if (mw_usb_get_vbus() > 0 || sys_status.usb_at_boot) {
    set_bitmap(BMP_USB_POWER);
    return;
  }
  uint32_t level = app_status.battery_level;
  if (level > 4)
    level = 4;
  set_bitmap(LEVEL_BMP[level]);
  if (level == LOW_LEVEL) {
    (void)app_timer_subscribe(GROUP_250MS, app_batt_low_blink);
    app_batt_state.blinking = 1;
  } else if (app_batt_state.blinking) {
    app_batt_state.blinking = 0;
    (void)app_timer_unsubscribe(GROUP_250MS, app_batt_low_blink);
  }
}

void app_batt_low_blink(int why)
{
  // Removal hides the object and zeroes the count, so the next blink starts again from the first
  // tick.
  if (why == APP_TIMER_REMOVED) {
    show(false);
    app_batt_state.count = 0;
    return;
  }
  if (sys_status.usb_connected == 1) {
    (void)app_timer_unsubscribe(GROUP_250MS, app_batt_low_blink);
    return;
  }
  app_batt_state.count++;
  // Bit 1 of the count gives the rhythm: hidden at 1, shown at 2 and 3, hidden at 4 and 5. The
  // fifth tick, the first above 4, asks for power-off.
  show((app_batt_state.count & 2u) != 0);
  if (app_batt_state.count > BLINKS_BEFORE_OFF) {
    printk("app_batt_low_blink: battery empty");
    app_send_power_off();
    (void)app_timer_unsubscribe(GROUP_250MS, app_batt_low_blink);
  }
}

namespace {

constexpr uint32_t LEVEL_TOP[5] = {500, 516, 532, 548, 1020};  // each level's range ends here
constexpr int32_t LOW_X = 1, LOW_Y = 15;

void low_move()
{
  int32_t x = LOW_X, y = LOW_Y;
  struct {
    int32_t id;
    int32_t *x, *y;
  } q = {APP_OBJ_BATTERY_LOW, &x, &y};
  (void)VXP_gfx_cmd(MW_GFX_MOVE, 0, mw_cmd_arg(&q));
}

}  // namespace

int app_batt_level_update(void)
{
  uint32_t v = 0;
  adc_read_ch3(&v);
  int level = -1;
  // The first top not below the reading wins: 516 is level 1, 517 level 2. Above 1020 the level
  // stays -1 and the preference is not written.
  for (int i = 0; i < 5 && level < 0; i++)
    if (v <= LEVEL_TOP[i])
      level = i;
  if (level >= 0)
    app_pref_set16(PREF_BATTERY, uint16_t(level));
  app_batt_state_t &b = app_batt_state;
  // One reading at or above the limit cancels the countdown, so only an unbroken run of low
  // readings reaches zero.
  if (v >= APP_BATT_LOW_READING) {
    b.low_counting = 0;
    b.low_countdown = 0;
    return level;
  }
  if (!b.low_counting) {
    b.low_counting = 1;
    b.low_countdown = APP_BATT_LOW_TICKS;
  }
  // low_counting is still set at zero, which tells a finished countdown from one not begun and
  // keeps the key from being posted again.
  if (b.low_countdown == 0)
    return level;  // the power-off was asked for
  b.low_countdown--;
  if (b.low_countdown & 1u) {
    low_move();
    (void)VXP_gfx_cmd(MW_GFX_SHOW, 0, APP_OBJ_BATTERY_LOW);
  } else {
    (void)VXP_gfx_cmd(MW_GFX_HIDE, 0, APP_OBJ_BATTERY_LOW);
  }
  if (b.low_countdown == 0) {
    printk("app_batt_level_update: battery low (%u)", unsigned(v));
    (void)hmi_post_event(HMI_EV_KEY_PRESS(HMI_KEY_POWER));
  }
  return level;
}

void app_batt_level_tick(int why)
{
  if (why == APP_TIMER_TICK)
    (void)app_batt_level_update();
}
