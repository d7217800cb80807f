// Slot start-up: the flash-I/O pins and their interrupts, then the drivers
// of every slot in their fixed order.
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "fio/nand/nand.h"
#include "fio/nftl/flprf.h"
#include "fio/romfs/romfs.h"
#include "fio/scardmgr/scardmgr.h"
#include "fio/scardmgr/scardmgr_internal.h"
#include "fio/scardmgr/sd_link.h"
#include "fio/scardmgr/smedia.h"
#include "comsvc/bootopt/boot_opts.h"
#include "platform/bus/io.h"
#include "chip/fio.h"

namespace {

int cfsd2_choice;  // 0 CF, 1 SD2
int sdms_choice;   // 0 SD, 1 memory stick

int install(INTNO irq, irq_handler_t handler)
{
  irq_config_type(irq, IRQ_TYPE_LEVEL_HIGH);
  int rc = irq_request(irq, 0, handler, nullptr);
  if (rc == 0)
    rc = irq_enable_handler(irq, handler);
  if (rc != 0)
    printk("ERR: scardmgr_init_slots: interrupt %u: %d", irq, rc);
  return rc;
}

}  // namespace

extern "C" {

int scardmgr_cfsd2_choice(void) { return cfsd2_choice; }
int scardmgr_sdms_choice(void) { return sdms_choice; }

int scardmgr_init_slots(void)
{
  cfsd2_choice = boot_option_has("cfsd2", "sd2") ? 1 : 0;
  sdms_choice = boot_option_has("sdms", "ms") ? 1 : 0;

  rct_reset_fio();
  writel(FIO_BASE + FIO_CTR, readl(FIO_BASE + FIO_CTR) & ~FIO_CTR_BIT1);
  if (fio_lock_create() != 0) {
    printk("ERR: scardmgr_init_slots: cannot create the flash-I/O lock");
    return -1;
  }
  writel(FIO_BASE + FIO_R150, 0);
  writel(FIO_BASE + FIO_R1D0, 0);
  writel(FIO_BASE + FIO_R24C, 0x30);
  int rc = 0;
  if (install(FIO_IRQ, fio_isr) != 0 || install(FIO_DMA_IRQ, fio_dma_isr) != 0)
    rc = -1;

  // The drivers, in this order; the optional shared-pin controllers (CF, a
  // second SD controller, the memory stick) are not in this build.
  if (nand_host_init() != 0)
    rc = -1;
  if (nftl_media_register() != 0)
    rc = -1;
  if (scm_sd_host_init() != 0)
    rc = -1;
  (void)sm_dev_init(scardmgr_get_cur_slot());
  if (romfs_register_slot() != 0)
    rc = -1;
  (void)romfs_init();  // no ROMFS partition is not a start-up failure
  return rc;
}

void scardmgr_ms_clk_init(void)
{
  rct_enable_ms_clk();
  rct_set_ms_clk_div();
  rct_set_ms_delay(1000);
  rct_latch_ms_clk();
}

}  // extern "C"
