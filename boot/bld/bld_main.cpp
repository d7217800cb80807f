// Boot loader main function: bring-up, the partition table's parameter
// block, the automatic boot and the prompt.
#include <string.h>

#include "boot/bld/bld.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "boot/nand/nand.h"
#include "boot/net/net.h"
#include "boot/usbdl/usbdl.h"
#include "boot/usbdl/usbdl_udc.h"
#include "boot/hal/boot_map.h"

namespace {

ptb_t table;

}  // namespace

extern "C" {

int bld_start(void)
{
  uint32_t mode = boot_mode();
  bld_cmd_link();
  timer_reset(1);
  timer_reset(2);
  con_puts("\x1b[4l\r\n");
  if (mode & BOOT_MODE_SM) {
    // sector media: nothing more to set up here
  } else if (mode & BOOT_MODE_NAND) {
    if (boot_nand_init() != 0)
      con_puts("no NAND device answers\r\n");
  } else {
    con_puts("Unknow boot device\r\n");
    return -1;
  }
  // A missing parameter block gets the default one (the repair keeps the
  // flash mode's clock offset).
  if (ptb_read(&table) >= 0 && !ptb_dev_valid(&table.dev)) {
    ptb_repair(&table);
    if (ptb_write(&table) >= 0)
      con_puts("sanitized ptb.dev\r\n");
  }
  int key = 0;
  if (table.dev.auto_boot || table.dev.usbdl_mode)
    key = con_wait_key(50);
  // USB download mode at power-on, on a board with a USB transport and bus
  // power from a cable.
  if (!key && table.dev.usbdl_mode && usbdl_transport() && usbdl_udc_vbus()) {
    uint32_t m = table.dev.usbdl_mode;
    con_puts("core freq: 216000000\r\nEntered USB download mode (");
    con_puthex8(m);
    con_puts(")...\r\n");
    (void)usb_download(BOOT_PRI_ADDR, 1,
                       m == 1     ? USBDL_MODE_KERNEL
                       : m == 128 ? USBDL_MODE_FWPROG
                                  : USBDL_MODE_HOST);
  }
  if (!key && table.dev.auto_boot) {
    char cmdline[sizeof(table.dev.cmdline)];
    boot_strlcpy(cmdline, table.dev.cmdline, sizeof(cmdline));
    (void)boot_from_flash(cmdline, 0);
  }
  (void)net_init();
  if (!key && table.dev.auto_dl) {
    con_puts("auto-boot from network\r\n");
    char cmdline[sizeof(table.dev.cmdline)];
    boot_strlcpy(cmdline, table.dev.cmdline, sizeof(cmdline));
    (void)net_boot(cmdline);
  }
  con_puts("\r\nvexboot - boot loader\r\n");
  con_puts("core freq: 216000000\r\ndram freq: 216000000\r\n");
  return 0;
}

int bld_main(void)
{
  if (bld_start() != 0)
    return -1;
  static char line[BLD_LINE_MAX];
  for (;;) {
    con_puts("vexboot> ");
    if (con_getline(line, sizeof(line), 0) > 0)
      (void)bld_run_line(line);
  }
}

}  // extern "C"
