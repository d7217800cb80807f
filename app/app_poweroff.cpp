// POWEROFF and FWUPDATE: the applications that drive one asynchronous job
// each, the power-off preparation and the firmware update, to its end.
#include "app/afw.h"
#include "app/app_display.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_word.h"
#include "mw/display/display_vxp.h"
#include "mw/mw_util.h"
#include "peripheral/hmi.h"

namespace {

constexpr uint32_t ASYNC_DONE = 0x40060000u, ASYNC_FAIL = 0x40060001u;
constexpr uint32_t BEEP_POWER_OFF = 1;

void no_screen() {}
int no_paint(app_desc_t *) { return 0; }
constexpr app_screen_t SCREEN = {no_screen, no_paint};

// ---- POWEROFF ----

int poweroff_init()
{
  printk("poweroff_app.on_init");
  return 0;
}

int poweroff_start()
{
  printk("poweroff_app.on_start");
  hmi_key_disable_all();
  if (mw_async_op_request(MW_ASYNC_FLUSH, 0, 0) != 0)
    printk("poweroff_app: the power-off preparation was refused");
  return 0;
}

int poweroff_stop()
{
  printk("poweroff_app.on_stop");
  return 0;
}

// The drives are written out: after the last beep the timers stop, the
// screen goes dark (the video and OSD layers hidden, then the backlight off
// with the release of the output) and the power goes off.
int poweroff(uint32_t)
{
  (void)mw_beep_play(BEEP_POWER_OFF);
  (void)mw_wait_beep_done();
  (void)mw_timer_op();
  (void)VXP_display_disable_layer(APP_LAYER_VIDEO | APP_LAYER_OSD);
  board_lcd_backlight_set(0);
  app_gpio43_set(1);
  rct_power_off();
  return 0;
}

const app_msg_entry_t POWEROFF_MSGS[] = {
    {ASYNC_DONE, poweroff, "poweroff", 0},
    {0, nullptr, nullptr, 0},
};
app_state_t poweroff_state;

// ---- FWUPDATE ----

uint16_t fw_path[16];

int fwupdate_init()
{
  printk("fwupdate_app.on_init");
  return 0;
}

int fwupdate_start()
{
  static constexpr char NAME[] = "zkvr42.bin";
  fw_path[0] = uint16_t('A' + sys_status.fw_drive);
  fw_path[1] = ':';
  fw_path[2] = '\\';
  for (unsigned i = 0; i < sizeof NAME; i++)
    fw_path[3 + i] = uint16_t(NAME[i]);
  if (mw_async_op_request(MW_ASYNC_FW_UPDATE, uint32_t(mw_cmd_arg(fw_path)), 0) != 0)
    printk("fwupdate_app: the update was refused");
  return 0;
}

int fwupdate_stop()
{
  printk("fwupdate_app.on_stop");
  return 0;
}

int fwupdate_ok(uint32_t)
{
  printk("fwupdate_app.fwupdate_ok");
  sys_status.fw_request = 0;
  afw_jump_to(AFW_APP(APP_POWEROFF));
  return 0;
}

int fwupdate_fail(uint32_t)
{
  printk("fwupdate_app.fwupdate_fail");
  sys_status.fw_request = 0;
  afw_switch_back();
  return 0;
}

const app_msg_entry_t FWUPDATE_MSGS[] = {
    {ASYNC_DONE, fwupdate_ok, "fwupdate_ok", 0},
    {ASYNC_FAIL, fwupdate_fail, "fwupdate_fail", 0},
    {0, nullptr, nullptr, 0},
};
app_state_t fwupdate_state;

}  // namespace

app_desc_t poweroff_app = {0,       "POWEROFF",    POWEROFF_MSGS,  &poweroff_state,
                           &SCREEN, poweroff_init, poweroff_start, poweroff_stop};
app_desc_t fwupdate_app = {0,       "FWUPDATE",    FWUPDATE_MSGS,  &fwupdate_state,
                           &SCREEN, fwupdate_init, fwupdate_start, fwupdate_stop};
