// The boot loader's side of the boot device: the partition table with its
// repair and prints, the partition loader, the ATAG list, the jump and the
// flash boot.
#pragma once

#include <stdint.h>

#include "boot/fwfmt/ptb.h"

#ifdef __cplusplus
extern "C" {
#endif

// Boot device of the partition loader.
#define LD_DEV_NAND 1
#define LD_DEV_NOR 2
#define LD_DEV_SM 3

// Results of the partition table and the loader besides the Part's.
#define PTB_GET_FAILED (-7)
#define PTB_SET_FAILED (-8)
#define LD_NO_FIT (-4)       // larger than its partition or its memory region
#define LD_BAD_CRC (-5)      // the loaded bytes do not match the header's CRC-32
#define LD_BAD_INFLATE (-6)  // damaged gzip stream or one past its region

// Boot device of the boot-mode word: 1 NAND, 3 sector media, 0 none.
int ld_device(void);

int ptb_read(ptb_t *t);         // 0, or -7 with the copy 0xff-filled
int ptb_write(const ptb_t *t);  // repairs a copy, then writes; 0 or -8
void ptb_print_entry(int part_id, const ptb_part_t *p);
void ptb_print_entries(const ptb_t *t);
void part_header_print(const uint8_t *header);

int load_partition(int device, int id, const ptb_part_t *entry, int verbose);
// Reads len bytes of partition id (0-8) from the boot device into dst (bad
// blocks skipped); 0, a read error, or LD_NO_FIT past the partition's end.
int ld_read_image(int id, uint8_t *dst, uint32_t len);
int build_atags(const char *cmdline, uint32_t mem_size, uint32_t initrd_start, uint32_t initrd_size);
int jump_to_image(uint32_t address);
int boot_from_flash(const char *cmdline, int verbose);
int boot_pba(int verbose);

// Network shutdown hook called before a jump (null: none).
extern void (*ld_net_shutdown)(void);

// Images put into memory during this boot, in load order (for the host's
// hand-over).
#define LD_MAX_REGIONS 8
typedef struct ld_region {
  uint32_t addr;
  uint32_t len;
} ld_region_t;
void ld_regions_clear(void);
void ld_region_add(uint32_t addr, uint32_t len);
int ld_regions(const ld_region_t **out);

#ifdef __cplusplus
}
#endif
