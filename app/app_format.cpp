// FORMAT: formats the current storage when the mute key was held, then
// makes it the active drive again and returns to REC, whatever the result.
#include "app/afw.h"
#include "app/app_storage.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_sys.h"
#include "peripheral/hmi.h"

namespace {

constexpr uint32_t ASYNC_DONE = 0x40060000u, ASYNC_FAIL = 0x40060001u;
constexpr int GROUP_50MS = 4;

void format_progress_tick(int) {}

void init_screen() { printk(">>>>> msc.init_screen()"); }
int paint(app_desc_t *) { return 1; }
constexpr app_screen_t SCREEN = {init_screen, paint};

int format_init()
{
  printk("format_app.on_init");
  return 0;
}

int format_start()
{
  (void)app_card_format();
  (void)app_timer_subscribe(GROUP_50MS, format_progress_tick);
  hmi_key_disable_all();
  return 0;
}

int format_stop() { return 0; }

int format_complete(uint32_t)
{
  uint16_t path[3] = {uint16_t(app_storage_letter()), ':', 0};
  (void)VXP_system_cmd(MW_SYS_SET_ROOT, mw_cmd_arg(path), 0);
  (void)app_timer_unsubscribe(GROUP_50MS, format_progress_tick);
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
