// NAND host driver start-up as far as the card manager needs it: the NAND
// issue replaces this with the controller driver and the chip table.
#include "fio/nand/nand.h"

#include "comsvc/print/printk.h"

extern "C" {

int nand_host_init(void)
{
  printk("Initialize VEX flash host controller");
  return 0;
}

// No chip has been identified, so there is no device record.
nand_dev_t *nand_get_dev(void) { return nullptr; }

void nand_host_isr(void) {}
void nand_dma_isr(void) {}

}  // extern "C"
