// The flash-I/O pins shared by the NAND controller and the SD host: their
// lock, the pin selection and the flash controller's two interrupts.
#include "comsvc/print/printk.h"
#include "fio/nand/nand.h"
#include "fio/scardmgr/scardmgr.h"
#include "fio/scardmgr/scardmgr_internal.h"
#include "platform/bus/io.h"
#include "chip/fio.h"
#include "chip/intc.h"

namespace {

ID fio_lock;

}  // namespace

extern "C" {

// Created by the slot start-up.
ID fio_lock_id(void) { return fio_lock; }

int fio_lock_create(void)
{
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID id = acre_mtx(&cm);
  fio_lock = id > 0 ? id : 0;
  return fio_lock ? 0 : -1;
}

int fio_select(int mode, int lock)
{
  if (lock && fio_lock > 0) {
    ER er = loc_mtx(fio_lock);
    if (er != E_OK)
      printk("ERR: fio_select: loc_mtx %d", er);
  }
  if (mode == FIO_SEL_LOCK_ONLY || mode < 0 || mode > FIO_SEL_LOCK_ONLY)
    return 0;
  uint32_t sel = readl(FIO_BASE + FIO_DMA_CTR);
  uint32_t ctr = readl(FIO_BASE + FIO_CTR);
  bool was_on = ctr & FIO_CTR_PIN_EN;
  sel = (sel & ~FIO_SEL_MASK) | (uint32_t(mode == 4 ? 3 : mode) << FIO_SEL_SHIFT);
  if (mode == 1 || mode == 4)
    ctr |= FIO_CTR_PIN_EN;
  else if (mode != 0)
    ctr &= ~FIO_CTR_PIN_EN;
  writel(FIO_BASE + FIO_DMA_CTR, sel);
  writel(FIO_BASE + FIO_CTR, ctr);
  // SD slot 1's pins need a moment after they are switched on.
  if (mode == 4 && !was_on)
    (void)dly_tsk(1);
  return 0;
}

int fio_release(int lock)
{
  if (lock && fio_lock > 0) {
    ER er = unl_mtx(fio_lock);
    if (er != E_OK)
      printk("ERR: fio_release: unl_mtx %d", er);
  }
  return 0;
}

void fio_isr(void *)
{
  writel(INTC_BASE + INTC_DISABLE, INTC_BIT(FIO_IRQ));
  uint32_t st = readl(FIO_BASE + FIO_STA);
  if (st & FIO_STA_NAND_DONE)
    nand_host_isr();
  if (st & FIO_STA_BIT1)
    writel(FIO_BASE + FIO_R1D0, 0);
  if (st & FIO_STA_BIT2)
    writel(FIO_BASE + FIO_R24C, 0xf0);
  writel(INTC_BASE + INTC_ENABLE, INTC_BIT(FIO_IRQ));
}

void fio_dma_isr(void *)
{
  writel(INTC_BASE + INTC_DISABLE, INTC_BIT(FIO_DMA_IRQ));
  if ((readl(FIO_BASE + FIO_DMA_CTR) & FIO_SEL_MASK) == 0)
    nand_dma_isr();
  writel(FIO_BASE + FIO_DMA_STA, 0);
  writel(INTC_BASE + INTC_ENABLE, INTC_BIT(FIO_DMA_IRQ));
}

int nand_dma_result(uint32_t status)
{
  if (status & (1u << 26))
    return -2;
  if (status & (1u << 25))
    return -3;
  if (status & (1u << 24))
    return 0;
  return -1;
}

}  // extern "C"
