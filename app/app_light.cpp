// The video light on GPIO 46: off, on, or automatic (lit while the scene
// is darker than a threshold, looked at every 250 ms), and the
// applications' enable and lock over it.
#include "app/app_device.h"
#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/gpio/gpio.h"
#include "mw/img/img_sensor.h"

namespace {

constexpr uint32_t GPIO_LIGHT = 46;
constexpr int GROUP_250MS = 3;
constexpr int32_t DARK = 250, DARK_MODE_12 = 300;
constexpr uint8_t REC_MODE_12 = 12;

void light(bool on) { app_gpio_out(GPIO_LIGHT, on ? 1 : 0); }

}  // namespace

void app_light_auto_tick(int why)
{
  if (why == APP_TIMER_REMOVED) {
    light(false);
    return;
  }
  int32_t threshold = sys_status.rec_mode == REC_MODE_12 ? DARK_MODE_12 : DARK;
  // No reading of the scene leaves the light off.
  int32_t brightness = 0;
  bool dark = vexa_img_cmd86e(int32_t(uintptr_t(&brightness))) == 0 && brightness < threshold;
  light(dark && app_shared.light_enabled && !app_shared.light_locked);
}

int app_light_set_mode(int mode)
{
  (void)gpio_config(GPIO_LIGHT, GPIO_MODE_OUTPUT);
  switch (mode) {
  case APP_LIGHT_OFF:
    (void)app_timer_unsubscribe(GROUP_250MS, app_light_auto_tick);
    light(false);
    break;
  case APP_LIGHT_AUTO: (void)app_timer_subscribe(GROUP_250MS, app_light_auto_tick); break;
  case APP_LIGHT_ON:
    (void)app_timer_unsubscribe(GROUP_250MS, app_light_auto_tick);
    if (!app_shared.light_locked)
      light(true);
    break;
  default: return 0;
  }
  app_pref_set8(PREF_LIGHT, uint8_t(mode));
  return 0;
}

void app_light_enable(int on)
{
  if (app_shared.light_locked)
    return;
  app_shared.light_enabled = on ? 1 : 0;
  light(on && app_pref_get8(PREF_LIGHT) == APP_LIGHT_ON);
}

int app_light_is_enabled(void) { return int(app_shared.light_enabled); }

void app_light_lock(void)
{
  light(false);
  app_shared.light_locked = 1;
}
