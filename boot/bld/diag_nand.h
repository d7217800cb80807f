// NAND diagnostics of the boot loader ("diag nand ..."): erase, read,
// program and verify tests, reclaim and the partition CRC check.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Erase, read and program tests over [first, first + blocks).
int diag_nand_erase(uint32_t first, uint32_t blocks);
int diag_nand_read(uint32_t first, uint32_t blocks);
int diag_nand_prog(uint32_t first, uint32_t blocks);
int diag_nand_verify(uint32_t first, uint32_t blocks, int ecc);
int diag_nand_rclm(int kind_mask);
int diag_nand_part(const char *name, uint32_t times);
// Dispatch of the words after "diag nand" (argc counts them).
int diag_nand(int argc, char **argv);

#ifdef __cplusplus
}
#endif
