// The Splash application: the start-up picture "Z:\logo.jpg" on the photo
// player for two ticks of timer group 1, then the recording application.
// A picture that cannot be opened or decoded does not hold the camera: the
// player's open-failed report (or a refused open) goes on to REC at once.
#include "app/afw.h"
#include "app/app_display.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/mw_transit.h"
#include "mw/mw_util.h"
#include "mw/play/mw_play.h"
#include "peripheral/hmi.h"

namespace {

constexpr uint32_t EV_OPEN_COMPLETE = 0x40040008u, EV_OPEN_FAILED = 0x40040009u;
constexpr uint32_t ALL_IDLE = 7, PHOTO_PLAYER = 0x20000000u;
constexpr int SPLASH_TIMER = 1;  // the 1000 ms group
constexpr int TIMER_REMOVED = 2;

struct splash_state {
  app_state_t head;
  int32_t countdown;
} state;

void on_to_rec()
{
  afw_set_busy(0);
  (void)mw_rec_transit(ALL_IDLE, PHOTO_PLAYER);  // the player stopped
  afw_jump_to(AFW_APP(APP_REC));
}

void on_splash_timeout(int why)
{
  if (why == TIMER_REMOVED || --state.countdown > 0)
    return;
  printk("splash_app.on_splash_timeout");
  (void)app_timer_unsubscribe(SPLASH_TIMER, on_splash_timeout);
  on_to_rec();
}

int on_open_complete(uint32_t)
{
  app_log_time("splash_app.on_open_complete");
  if (sys_status.screen_on)
    board_lcd_backlight_set(1);
  state.countdown = 2;
  return app_timer_subscribe(SPLASH_TIMER, on_splash_timeout);
}

int on_open_failed(uint32_t)
{
  printk("splash_app: Z:\\logo.jpg cannot be shown, on to REC");
  on_to_rec();
  return 0;
}

int on_init()
{
  printk("splash_app.on_init");
  return -1;
}

int on_start()
{
  printk("splash_app.on_start");
  (void)app_change_display(sys_status.display_mode);
  (void)mw_rec_transit(ALL_IDLE, PHOTO_PLAYER);
  uint16_t name[16];
  (void)mw_str_to_wcs(name, "Z:\\logo.jpg");
  afw_set_busy(1);
  if (VXP_play_open(name, PLAY_START) < 0)
    (void)hmi_post_event(EV_OPEN_FAILED);  // handled in the message loop, after the start
  return -1;
}

int on_stop()
{
  printk("splash_app.on_stop");
  sys_status.run_phase = 1;
  return -1;
}

const app_msg_entry_t MSGS[] = {
    {EV_OPEN_COMPLETE, on_open_complete, "on_open_complete", 0},
    {EV_OPEN_FAILED, on_open_failed, "on_open_failed", 0},
    {0, nullptr, nullptr, 0},
};

void no_screen() {}
int no_paint(app_desc_t *) { return 0; }
const app_screen_t SCREEN = {no_screen, no_paint};

}  // namespace

app_desc_t splash_app = {0, "Splash", MSGS, &state.head, &SCREEN, on_init, on_start, on_stop};
