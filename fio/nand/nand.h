// NAND flash host driver: what the card manager and the storage task need of
// it. The NAND issue brings the controller driver, the chip table and the
// device record in full; until then no chip is found, so drive A: has no
// medium and nothing registers slot 0.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The fields of the NAND device record that the storage task reads.
typedef struct nand_dev {
  uint8_t found;             // 1 when a chip was recognised
  uint8_t layout_failed;     // a flash partition did not fit
  int32_t part_type;         // partition type of the A: drive: 0 none found, >0 FAT, <0 unusable
} nand_dev_t;

// Prints "Initialize VEX flash host controller"; 0 or -1.
int nand_host_init(void);
// The device record, or null before the host driver has one.
nand_dev_t *nand_get_dev(void);
// Completion handlers called from the flash controller's interrupts.
void nand_host_isr(void);
void nand_dma_isr(void);

#ifdef __cplusplus
}
#endif
