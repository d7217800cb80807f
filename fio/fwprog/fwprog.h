// Firmware programming on the boot device: the partition table read and
// write, and the NAND writer of images into a block range past bad blocks.
#pragma once

#include <stdint.h>

#include "boot/fwfmt/ptb.h"

#ifdef __cplusplus
extern "C" {
#endif

// Boot devices from the clock controller's boot-mode bits.
#define FWPROG_BOOT_NAND 0x1u
#define FWPROG_BOOT_NOR 0x2u
#define FWPROG_BOOT_SM 0xf0u      // bits 4-7: sector media (SD)
uint32_t fwprog_boot_device(void);

// Reads the 2048-byte table: 0; -1 unknown boot device ("Unknow boot
// source."); -7 no copy readable ("Get ptb failed", buf filled with 0xff);
// -11 no work buffer.
int fwprog_get_ptb(void *buf);
// Repairs and writes the table: 0; -8 failure ("Set ptb failed"); -11 no
// work buffer.
int fwprog_set_ptb(ptb_t *ptb);

typedef void (*fwprog_progress_fn)(uint32_t done, uint32_t total, void *user);
// Writes len bytes into blocks [start, start + blocks) skipping bad blocks,
// page by page with ECC, each block erased first and read back after:
// 0; -6 when the range ran out of good blocks; -11 no buffer.
int fwprog_nand_write_buf(const void *buf, uint32_t len, uint32_t start, uint32_t blocks,
                          fwprog_progress_fn progress, void *user);

#ifdef __cplusplus
}
#endif
