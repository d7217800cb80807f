// The bootstrap: core PLL, then the partition table from the first good
// block after block 0 and the boot loader from blocks 0x11-0x20 into
// 0xc0000000, and the jump there. It has no console; every failure ends it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BST_BLD_FIRST_BLOCK 0x11
#define BST_BLD_BLOCKS 0x10

// Runs the bootstrap; returns only when it stops (-1: a NAND-less strap or
// a partition table without its magic words) or when the jump was refused
// (the jump's result).
int bst_main(void);
// Bytes the last run read into memory from 0xc0000000.
uint32_t bst_loaded(void);
// The boot loader's CRC-32 and length as the partition table gave them.
void bst_bld_entry(uint32_t *crc, uint32_t *len);

#ifdef __cplusplus
}
#endif
