// Start-up lists of the storage, user-interface and USB modules, and the
// drive flush around USB mass storage.
#include "comsvc/print/printk.h"
#include "comsvc/util/board_gpio.h"
#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "fio/prf/prf_server.h"
#include "fio/scardmgr/scardmgr.h"
#include "fio/testcmd/fio_test_cmds.h"
#include "init/startup.h"
#include "mw/mw_usb.h"
#include "peripheral/hmi.h"
#include "shell/shell.h"
#include "usb/udc.h"
#include "usb/vendor/bitstream.h"
#include "usb/video/uavc.h"

namespace {

// Brings up storage, user interface and USB by calling their parts in a fixed order, and flushes
// the card drives on request. storage_init reports failures as one result, while the other
// start-up lists drop them. The USB list mainly hands tables and callbacks from upper layers to
// the drivers, which is how those reach the card manager and key events.
constexpr RELTIM SYNC_SETTLE_MS = 100;

}  // namespace

int storage_init(void)
{
  // The file API takes the slots' services before the FAT library starts.
  scardmgr_install_ff_glue();
  // Any failure turns this into -1, but the remaining parts still start.
  int rc = 0;
  if (scardmgr_init() != 0)
    rc = -1;
  if (ff_init_prfile2() != 0)
    rc = -1;
  if (ff_init_tables() != 0)
    rc = -1;
  if (scardmgr_init_slots() != 0)
    rc = -1;
  (void)fio_register_test_cmds();
  return rc;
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
  msc_card_install();
  bitstream_set_event_hook(hmi_post_event);
  uavc_set_ptb_reader(fwprog_get_ptb);
  usb_aaa_install_services();
  usb_uavc_install_clock();
}

void usb_board_hook(void) {}

void storage_sync_drives(void)
{
  // In any other USB class the drives are left alone and only the delay at the end runs.
  if (mw_usb_get_class() == MW_USB_CLASS_MSC) {
    static const struct {
      int slot;
      int letter;
      const char *name;
    } drives[] = {{2, 'c', "CF"}, {3, 'd', "SD"}};
    for (const auto &d : drives) {
      scardmgr_status_t st = {};
      // Skips a slot that is empty, is not memory or is write-protected; the other drive still
      // gets its turn.
      if (scardmgr_get_status(d.slot, &st) != 0 || !st.present || !(st.kind & SCARDMGR_KIND_MEMORY) ||
          st.write_protected)
        continue;
      printk("Sync %s drive", d.name);
      // Flush, unmount, mount, in that order. The first failure stops the chain, so a drive whose
      // flush failed is not unmounted.
      if (prf_req_sync(d.letter, 1) < 0 || pf_unmount(d.letter, 0) < 0 || prf_req_mount(d.letter) < 0)
        printk("Sync %s drive failed", d.name);
    }
  }
  (void)dly_tsk(SYNC_SETTLE_MS);
}
