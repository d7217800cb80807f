// NAND flash driver of the boot images: device identification from a table
// of known chips, geometry and controller timing, the boot partition layout
// in blocks, and page, spare and block operations; bad-block marks and the
// writers that skip bad blocks. The identification and the chip table carry
// a boot_ prefix: the main application's NAND driver, linked into the same
// host programs, has its own of those names.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NAND_TIMING_PARAMS 20

typedef struct boot_nand_chip {
  const char *name;
  uint32_t one;  // 1
  uint32_t dies;
  uint32_t ctrl;        // controller configuration word
  uint32_t addressing;  // 0 linear, 1 four-way interleaved
  uint8_t id[4];        // maker, device, third, fourth (the last two 0: maker and device only)
  uint32_t main_size;
  uint32_t spare_size;
  uint32_t page_size;  // main + spare
  uint32_t pages_per_block;
  uint32_t blocks_per_die;
  uint32_t total_blocks;
  uint32_t timing_ns[NAND_TIMING_PARAMS];
} boot_nand_chip_t;

#define NAND_CHIPS 36
extern const boot_nand_chip_t *const boot_nand_chip_table[NAND_CHIPS + 1];  // null-terminated
extern const boot_nand_chip_t boot_nand_chip_default;                       // ST256W3A

typedef struct nand_part {
  uint32_t first;
  uint32_t blocks;
} nand_part_t;

typedef struct nand_info {
  uint32_t ctrl;
  uint32_t timing[6];
  uint32_t dies;
  uint32_t blocks_per_die;
  uint32_t main_size;
  uint32_t spare_size;
  uint32_t pages_per_block;
  uint32_t addressing;
  nand_part_t part[9];  // ids 0-8
  const boot_nand_chip_t *chip;
} nand_info_t;

extern nand_info_t nand_info;

uint32_t nand_total_blocks(void);
// Picks the record for an ID; die_count reports how many dies answer with
// the ID (used for the IDs several packages share).
const boot_nand_chip_t *boot_nand_chip_lookup(uint32_t id, uint32_t (*die_count)(uint32_t id));
// Boot partition layout for a geometry.
void nand_layout(nand_info_t *ni);

int boot_nand_init(void);
int nand_init_controller(void);
uint32_t nand_addr(uint32_t block, uint32_t page);
int nand_read_pages(uint32_t block, uint32_t page, uint32_t count, uint8_t *buf);
int nand_prog_pages(uint32_t block, uint32_t page, uint32_t count, const uint8_t *buf);
int nand_read_pages_raw(uint32_t block, uint32_t page, uint32_t count, uint8_t *buf);
int nand_read_spare(uint32_t block, uint32_t page, uint32_t count, uint8_t *buf);
int nand_prog_spare(uint32_t block, uint32_t page, uint32_t count, const uint8_t *buf);
int nand_erase_block(uint32_t block);
int nand_read_block(uint32_t block, uint32_t bytes, uint8_t *buf, int ecc);
int nand_prog_block(uint32_t block, uint32_t bytes, const uint8_t *buf, int ecc);

// Bad blocks.
#define NAND_BB_GOOD 0
#define NAND_BB_INITIAL 1
#define NAND_BB_LATE 2
int nand_is_bad_block(uint32_t block);
int nand_mark_bad_block(uint32_t block);
void nand_print_bad_block(uint32_t block, int state);

typedef void (*nand_progress_fn)(int percent);
int nand_prog_image(const uint8_t *data, uint32_t length, uint32_t first_block, uint32_t blocks,
                    nand_progress_fn progress);
int nand_prog_bst(const uint8_t *data, uint32_t length, uint32_t first_block, uint32_t blocks,
                  nand_progress_fn progress);
// Bytes the good blocks of a range hold.
uint32_t nand_good_bytes(uint32_t first_block, uint32_t blocks);

// The partition table in the first good block of partition ptb.
int nand_ptb_read(uint8_t *buf2048);
int nand_ptb_write(const uint8_t *buf2048);

#ifdef __cplusplus
}
#endif
