// The Splash application on the whole board: without a start-up picture in
// the ROMFS ("Z:\logo.jpg" cannot be shown), Splash does not hold the
// camera: it goes on to the recording application and marks the run phase.
#include <gtest/gtest.h>

#include <string>

#include "app/app_sys.h"
#include "app/app_timer.h"
#include "system/app_board.h"

namespace {

// The jump runs in the application's task, as a jump by an application
// does: on a tick of the 1 s timer group.
void jump_to_splash(int why)
{
  if (why != APP_TIMER_TICK)
    return;
  (void)app_timer_unsubscribe(1, jump_to_splash);
  afw_jump_to(AFW_APP(APP_SPLASH));
}

TEST(SplashApp, WithoutItsPictureSplashGoesOnToRec)
{
  appboard::board b("128M");
  bool in_rec = false, splash = false, back_in_rec = false;
  uint8_t phase = 0xff;
  const sdsys::result &r = sdsys::boot(
      "app=enable", &b.card,
      [&] {
        if (!sdsys::wait_mw_started()) {
          ADD_FAILURE() << "no middleware";
          return;
        }
        // REC done starting (its preview up), as a user would find it.
        in_rec = appboard::rec_ready();
        if (!in_rec)
          return;
        sys_status.run_phase = 0;
        const uint32_t from = printk_ctrl.in_off;
        (void)app_timer_subscribe(1, jump_to_splash);
        splash = sdsys::wait_until(
            [from] { return appboard::ring_since(from).find("splash_app.on_start") != std::string::npos; },
            10000);
        back_in_rec = sdsys::wait_until([] { return appboard::current() == AFW_APP(APP_REC); }, 20000);
        phase = sys_status.run_phase;
      },
      false, 300, [&] { nand_ctrl_model_set_chip(b.chip); });
  const std::string ring = r.ring.substr(r.ring.size() > 6000 ? r.ring.size() - 6000 : 0);
  ASSERT_TRUE(in_rec) << ring;
  EXPECT_TRUE(splash) << ring;
  EXPECT_TRUE(back_in_rec) << ring;
  EXPECT_NE(r.ring.find("splash_app: Z:\\logo.jpg cannot be shown, on to REC"), std::string::npos) << ring;
  EXPECT_NE(r.ring.find("splash_app.on_stop"), std::string::npos) << ring;
  EXPECT_EQ(phase, 1) << "leaving Splash marks the run phase";
}

}  // namespace
