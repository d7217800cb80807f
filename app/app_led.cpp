// The two status LEDs: steady (both modes of the idle camera, LED B
// following the GPS fix) or one of four blinking patterns stepped by the
// 250 ms timer group.
#include "app/app_device.h"
#include "app/app_sys.h"
#include "app/app_timer.h"

// Drives both LEDs from one record: app_led_set_mode either sets steady levels or picks a pattern
// and subscribes app_led_tick, which counts ticks and writes the levels. A pattern of -1 means
// none is running.
app_led_state_t app_led_state = {0, 0, -1, -1};

namespace {

constexpr uint32_t LED_A = 53, LED_B = 44;
constexpr int TICK_GROUP = 3;  // 250 ms

void led(uint32_t line, bool on) { app_gpio_out(line, on ? 1 : 0); }

void stop_blinking()
{
  if (app_led_state.blinking)
    (void)app_timer_unsubscribe(TICK_GROUP, app_led_tick);
  app_led_state.blinking = 0;
  app_led_state.pattern = -1;
}

}  // namespace

void app_led_tick(int why)
{
  app_led_state_t &s = app_led_state;
  if (why == APP_TIMER_REMOVED) {
    s.ticks = 0;
    return;
  }
  uint32_t n = ++s.ticks;
  // At 250 ms a tick, patterns 1 and 3 are 500 ms on and 500 ms off; 2 and 4 change at each tick.
  switch (s.pattern) {
  case 1:
    if (n % 4 == 0)
      led(LED_A, true);
    else if (n % 4 == 2)
      led(LED_A, false);
    break;
  case 2:
    led(LED_A, n % 2 == 0);
    led(LED_B, n % 2 == 0);
    break;
  case 3:
    if (n % 4 == 0 || n % 4 == 2) {
      led(LED_A, n % 4 == 0);
      led(LED_B, n % 4 == 0);
    }
    break;
  case 4:
    led(LED_A, n % 2 == 0);
    led(LED_B, n % 2 != 0);
    break;
  default: break;
  }
}

void app_led_set_mode(int mode)
{
  app_led_state_t &s = app_led_state;
  switch (mode) {
  case 0:
  case 7:
    led(LED_A, true);
    led(LED_B, sys_status.gps_indicator != 0);
    stop_blinking();
    return;
  // Modes 5 and 6 leave a running pattern alone, so 2, 3 or 4 rewrites LED B at a later tick.
  case 5: led(LED_B, true); return;
  case 6: led(LED_B, false); return;
  case 1:
  case 2:
  case 3:
  case 4:
    // Only the first pattern subscribes; a later one swaps the number while the tick count runs
    // on.
    if (s.pattern < 0) {
      s.pattern = int8_t(mode);
      s.blinking = 1;
      (void)app_timer_subscribe(TICK_GROUP, app_led_tick);
    } else {
      s.saved = s.pattern;
      s.pattern = int8_t(mode);
    }
    return;
  default: return;
  }
}

void app_led_stop(void) { stop_blinking(); }
