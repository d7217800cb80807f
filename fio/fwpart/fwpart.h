// Firmware partition reader: the images that the programmer wrote into the
// partitions bst ... dsp, read by byte offset on the boot device as if the
// partitions had no bad blocks (the programmer skipped them).
#pragma once

#include <stdint.h>

#include "boot/fwfmt/part_id.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FWPART_MEDIA_NAND 0
#define FWPART_MEDIA_SM 2
#define FWPART_BB_MAX 31  // blocks kept in a partition's bad-block list

typedef struct fwpart_bb {
  uint32_t count;
  uint32_t *list;  // FWPART_BB_MAX block numbers (HEAP, 32-byte aligned)
  void *list_raw;
  uint8_t scanned;
  uint8_t overflow;  // more bad blocks than the list holds: test every block
  uint8_t pad[2];
} fwpart_bb_t;

typedef struct fwpart {
  uint32_t block_size;
  uint32_t unit_size;
  uint32_t units_per_block;
  uint32_t media;
  uint32_t initialised;
  uint32_t start[FLPART_BOOT_PARTS];  // block (NAND) or sector (sector media)
  fwpart_bb_t bb[FLPART_BOOT_PARTS];
} fwpart_t;

int fwpart_init(void);
fwpart_t *fwpart_get(void);
int fwpart_scan_bad_blocks(int part);
uint32_t fwpart_get_offset(int part);
// len bytes from the byte offset: the number read, or -1.
int fwpart_read(uint32_t offset, void *buf, uint32_t len);
// The rom (7) or dsp (8) entry of the partition table: 0; -1 other part or
// damaged entry; -2 no image; -4 flag bit 1 set; -7 table unreadable.
int fwpart_check_ptb_entry(int part);
int fwpart_get_range(int part, uint32_t *start, uint32_t *end);

#ifdef __cplusplus
}
#endif
