// FORMAT: formats the current storage when the mute key was held, with the
// indicator and the busy animation on the screen, then makes it the active
// drive again and returns to REC, whatever the result.
#include "app/afw.h"
#include "app/app_storage.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_sys.h"
#include "peripheral/hmi.h"
#include "ui/screens/small_screens.h"

extern app_desc_t format_app;

namespace {

constexpr uint32_t ASYNC_DONE = 0x40060000u, ASYNC_FAIL = 0x40060001u;
constexpr int GROUP_50MS = 4;

int paint(app_desc_t *app) { return format_screen_paint((app->flags & AFW_F_ACTIVE) ? 1 : 0); }
constexpr app_screen_t SCREEN = {format_init_screen, paint};

int format_init()
{
  printk("format_app.on_init");
  return 0;
}

int format_start()
{
  (void)app_card_format();
  (void)app_timer_subscribe(GROUP_50MS, app_format_progress_tick);
  hmi_key_disable_all();
  app_repaint(&format_app);
  return 0;
}

int format_stop()
{
  app_repaint(&format_app);
  return 0;
}

int format_complete(uint32_t)
{
  uint16_t path[3] = {uint16_t(app_storage_letter()), ':', 0};
  (void)VXP_system_cmd(MW_SYS_SET_ROOT, mw_cmd_arg(path), 0);
  (void)app_timer_unsubscribe(GROUP_50MS, app_format_progress_tick);
  hmi_key_enable_all();
  afw_jump_to(AFW_APP(APP_REC));
  return 1;
}

const app_msg_entry_t MSGS[] = {
    {ASYNC_DONE, format_complete, "format_complete", 0},
    {ASYNC_FAIL, format_complete, "format_complete", 0},
    {0, nullptr, nullptr, 0},
};
app_state_t format_state;

}  // namespace

app_desc_t format_app = {0, "FORMAT", MSGS, &format_state, &SCREEN, format_init, format_start, format_stop};
