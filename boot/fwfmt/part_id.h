// Partition identifiers of every load, program and erase operation, and
// their names.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum flpart_id {
  FLPART_BST = 0,  // bootstrap
  FLPART_PTB = 1,  // partition table
  FLPART_BLD = 2,  // boot loader
  FLPART_PBA = 3,  // second boot image
  FLPART_PRI = 4,  // main application
  FLPART_BAK = 5,  // backup image
  FLPART_RMD = 6,  // RAM disk
  FLPART_ROM = 7,  // ROMFS
  FLPART_DSP = 8,  // DSP microcode
  FLPART_RAW = 9,  // storage areas from here on
  FLPART_STG = 10,
  FLPART_PRF = 11,
  FLPART_CAL = 12,
  FLPART_ALL = 14,  // the whole device (erase only)
};

#define FLPART_BOOT_PARTS 9  // ids 0-8 have a fixed place in the flash layout

// Lower-case name of a partition id ("bst" ... "cal", "all"), or null.
const char *flpart_name(int id);

#ifdef __cplusplus
}
#endif
