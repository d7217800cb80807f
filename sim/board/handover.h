// What the boot loader leaves for the main application: the ATAG list in
// DRAM and the two hand-over words of the ARM Linux boot convention (r1 and
// r2 at the jump), which the start-up code keeps and boot_atag_parse reads.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARD_MACHINE_TYPE 1223u     // r1: the machine number
#define BOARD_ATAG_ADDR 0xc0000100u  // r2: where the ATAG list is written
#define BOARD_ATAG_AREA_SIZE 4096u   // room the list may take
#define BOARD_CMDLINE_MAX 1023u      // longest command line handed over

// Hand-over words: [0] machine type, [1] address of the ATAG list. Set by
// board_handover() before every boot.
#define BOARD_HANDOVER_MACHINE 0
#define BOARD_HANDOVER_ATAGS 1
extern uint32_t board_handover_words[2];

// Writes the ATAG list for cmdline at BOARD_ATAG_ADDR and sets the hand-over
// words: CORE (flags 1, page size 4096, root device 0), MEM (128 MB at
// 0xc0000000), CMDLINE, NONE. CMDLINE is left out for an empty line or one
// longer than BOARD_CMDLINE_MAX (which returns -1 and prints so); its size
// word holds the text's length plus 3, the form the start-up code reads.
// Returns 0 or -1.
int board_handover(const char *cmdline);

// The boot loader's hand-over file (vexboot): "VXHO", version 1, entry,
// r0-r2, the region count and the CRC-32 of what follows; per region its
// address, length, CRC-32 and bytes. Checks every CRC, copies each region
// into DRAM and takes r1 and r2 as the hand-over words. 0, or -1 (printed).
int board_handover_load(const char *path);

#ifdef __cplusplus
}
#endif
