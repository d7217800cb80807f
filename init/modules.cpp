// Start-up lists of the storage, user-interface and USB modules, and the
// drive flush around USB mass storage.
#include "comsvc/print/printk.h"
#include "comsvc/util/board_gpio.h"
#include "init/startup.h"
#include "mw/mw_usb.h"
#include "peripheral/hmi.h"
#include "shell/shell.h"
#include "usb/udc.h"

namespace {

constexpr RELTIM SYNC_SETTLE_MS = 100;

}  // namespace

int storage_init(void)
{
  // The storage start-up list is, in this order: scardmgr_init,
  // ff_init_prfile2, ff_init_tables, scardmgr_init_slots and
  // fio_register_test_cmds. The calls go here once the storage module has
  // its card manager and starts cleanly on every boot.
  return 0;
}

void ui_init(void)
{
  (void)vexsh_init();
  (void)button_task_init();
}

void ui_board_init(void)
{
  (void)hmi_key_init();
  board_gpio_init();
}

void usb_init(void)
{
  udc_set_callback_ctx(&usb_hmi_msg_table);
  (void)usb_hmi_init();
}

void usb_board_hook(void) {}

void storage_sync_drives(void)
{
  if (mw_usb_get_class() == MW_USB_CLASS_MSC) {
    // The flush, unmount and remount of the CF drive 'c' (slot 2) and the
    // SD drive 'd' (slot 3) go through the storage module's card manager
    // and request server; they are added here with them.
  }
  (void)dly_tsk(SYNC_SETTLE_MS);
}
