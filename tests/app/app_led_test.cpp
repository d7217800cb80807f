// The status LEDs: the steady modes with LED B following the GPS fix, and
// the four blinking patterns tick by tick on their 250 ms group, a second
// pattern replacing the running one and the steady mode ending both.
#include "app/app_device.h"
#include "app_fixture.h"
#include "comsvc/gpio/gpio.h"

using namespace apptest;

namespace {

// LED A and LED B as "ab" digits.
std::string leds()
{
  uint8_t f = 0, a = 0, b = 0;
  (void)gpio_get_state(53, &f, &a);
  (void)gpio_get_state(44, &f, &b);
  return std::string(1, char('0' + a)) + char('0' + b);
}

TEST(AppLed, SteadyModesAndTheFourBlinkingPatterns)
{
  struct row {
    int pattern;
    std::vector<std::string> ticks;  // after ticks 1, 2, 3, 4 from both LEDs off
  };
  const row rows[] = {
      {1, {"00", "00", "00", "10"}},
      {2, {"00", "11", "00", "11"}},
      {3, {"00", "00", "00", "11"}},
      {4, {"01", "10", "01", "10"}},
  };
  for (const row &r : rows) {
    std::vector<std::string> got;
    (void)run([&] {
      app_gpio_out(53, 0);
      app_gpio_out(44, 0);
      app_led_set_mode(r.pattern);
      EXPECT_EQ(app_timer_groups[3].count, 1u);
      for (int i = 0; i < 4; i++) {
        app_led_tick(APP_TIMER_TICK);
        got.push_back(leds());
      }
      app_led_stop();
      EXPECT_EQ(app_timer_groups[3].count, 0u);
    });
    EXPECT_EQ(got, r.ticks) << "pattern " << r.pattern;
  }
  std::string idle, idle_gps, b_on, b_off;
  int8_t replaced = 0, saved = 0, after_steady = 0;
  (void)run([&] {
    app_led_set_mode(0);
    idle = leds();
    sys_status.gps_indicator = 1;
    app_led_set_mode(7);
    idle_gps = leds();
    app_led_set_mode(6);
    b_off = leds();
    app_led_set_mode(5);
    b_on = leds();
    // A second pattern replaces the first on the one subscription.
    app_led_set_mode(2);
    app_led_set_mode(4);
    replaced = app_led_state.pattern;
    saved = app_led_state.saved;
    EXPECT_EQ(app_timer_groups[3].count, 1u);
    app_led_set_mode(0);
    after_steady = app_led_state.pattern;
    EXPECT_EQ(app_timer_groups[3].count, 0u);
  });
  EXPECT_EQ(idle, "10");
  EXPECT_EQ(idle_gps, "11");
  EXPECT_EQ(b_off, "10");
  EXPECT_EQ(b_on, "11");
  EXPECT_EQ(replaced, 4);
  EXPECT_EQ(saved, 2);
  EXPECT_EQ(after_steady, -1);
}

}  // namespace
