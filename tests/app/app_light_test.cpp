// The video light on the GPIO model: each mode, the enable and the lock in
// turn, and the automatic mode's tick on timer group 3 (which finds no
// scene reading here and keeps the light out).
#include "app_fixture.h"

#include "app/app_device.h"
#include "sim/models/gpio_model.h"

using namespace apptest;

namespace {

constexpr int GPIO_LIGHT = 46, GROUP_250MS = 3;

// Level of the light's pin as the GPIO model holds it. The zeroed structure makes a query that
// fills nothing in read as out.
int lit()
{
  gpio_model_pin_t p = {};
  (void)gpio_model_pin_state(GPIO_LIGHT, &p);
  return p.level;
}

// Looks for the light's own callback instead of testing the group's count, since other services
// can subscribe to the same group.
bool auto_subscribed()
{
  for (app_timer_cb cb : app_timer_groups[GROUP_250MS].slot)
    if (cb == app_light_auto_tick)
      return true;
  return false;
}

TEST(AppLight, ModesEnableAndLockDriveTheLight)
{
  run([] {
    // The steps build on each other and must stay in this order: each starts from the mode, enable
    // and lock left by the one before. Disabling and locking put the light out but leave the
    // stored mode, so the preference stays 2 while the light is 0.
    const struct {
      const char *what;
      std::function<void()> step;
      int light;
      uint8_t pref;
      bool ticking;
    } steps[] = {
        {"on", [] { app_light_set_mode(APP_LIGHT_ON); }, 1, 2, false},
        {"off", [] { app_light_set_mode(APP_LIGHT_OFF); }, 0, 0, false},
        {"enabled while off stays out", [] { app_light_enable(1); }, 0, 0, false},
        {"on again", [] { app_light_set_mode(APP_LIGHT_ON); }, 1, 2, false},
        {"disabled puts it out", [] { app_light_enable(0); }, 0, 2, false},
        {"enabled in mode on lights it", [] { app_light_enable(1); }, 1, 2, false},
        {"automatic: no reading, out",
         [] {
           // The light is lit when this step begins. 600 ms leaves room for two ticks of the 250
           // ms group, and pump() handles them as the main loop would.
           app_light_set_mode(APP_LIGHT_AUTO);
           (void)pump(600);
         },
         0, 1, true},
        {"on leaves the automatic tick", [] { app_light_set_mode(APP_LIGHT_ON); }, 1, 2, false},
        {"locked: out", [] { app_light_lock(); }, 0, 2, false},
        {"a locked light stays out in mode on", [] { app_light_set_mode(APP_LIGHT_ON); }, 0, 2, false},
        {"and enabling changes nothing",
         [] {
           app_light_enable(0);
           app_light_enable(1);
         },
         0, 2, false},
    };
    afw_init();
    for (const auto &s : steps) {
      s.step();
      EXPECT_EQ(lit(), s.light) << s.what;
      EXPECT_EQ(app_pref_get8(PREF_LIGHT), s.pref) << s.what;
      EXPECT_EQ(auto_subscribed(), s.ticking) << s.what;
    }
    EXPECT_EQ(app_light_is_enabled(), 1) << "the locked light refused enable(0)";
  });
}

}  // namespace
