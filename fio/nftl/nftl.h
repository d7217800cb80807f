// NAND flash translation layer: the partition contexts with their locks (the
// storage start-up creates them) and the calls that the storage task makes
// on the A: drive. The NFTL issue completes the layer behind these calls.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NFTL_PARTS 5     // NFTL partitions 0-4
#define NFTL_PART_STG 3  // "nftl_stg", the A: drive

#define NFTL_ERR_NO_BLOCK (-11)  // no erased block, too many retries, a block that will not mark
#define NFTL_ERR_REFUSED (-12)   // already initialised, geometry refused, table inconsistent
#define NFTL_UNMAPPED 0xffffu
#define NFTL_MAX_BAD_BLOCKS 1023
#define NFTL_MAX_RETRIES 15

typedef struct nand_dev nand_dev_t;

// The translation state of one partition; cleared by nftl_init and nftl_deinit.
typedef struct nftl_core {
  uint8_t initialised;
  uint8_t mode;
  uint8_t index;
  uint8_t layout;  // spare layout of the tags: 1 small pages, 2 large pages
  nand_dev_t *dev;
  uint32_t start;  // start_ftl_block (absolute)
  uint32_t ftl_blocks;
  uint32_t total_zones;
  uint32_t lblks_per_zone;
  uint32_t pblks_per_zone;
  uint32_t sectors_per_block;
  uint32_t total_sectors;
  uint16_t *l2p;  // per logical block: physical block in its zone, or 0xffff
  uint16_t *p2l;  // per physical block: logical block in its zone, or 0xffff
  void *l2p_raw, *p2l_raw;
  uint32_t *cursor;  // per zone: where the erased-block search starts
  void *cursor_raw;
  uint32_t nbb;  // listed bad blocks (relative numbers)
  uint32_t *bbl;
  void *bbl_raw;
  uint8_t *page;  // one page of main data
  void *page_raw;
  // Per physical block: erased since the mount, so every page not yet
  // programmed since is blank. Other free blocks are erased before use, and
  // unwritten sectors of other mapped blocks are checked blank before they
  // are written in place (a cut may have left them half-programmed).
  uint8_t *fresh;
  void *fresh_raw;
  uint32_t prog_errors, read_errors, erase_failures, handler_calls;
  // Table area (partitions that keep their tables on flash).
  uint32_t ichunk_start;  // first block of the area (absolute)
  uint32_t ichunk_blocks;
  uint32_t chunk_pages;  // pages of one table chunk
  uint32_t chunks;
  uint32_t cur_chunk;
  uint8_t tables_loaded;  // the tables came from the area at start-up
  uint8_t table_in_use;
  uint8_t chunk_validated;  // the current chunk is claimed and not yet written
  uint8_t pad2;
  uint8_t *image;  // one chunk
  void *image_raw;
} nftl_core_t;

typedef struct nftl_part {
  uint8_t lock_used;  // the mutex exists
  uint8_t initialised;
  ID mutex;
  nftl_core_t core;
} nftl_part_t;

nftl_part_t *nftl_get_part(int id);
int nftl_api_init_lock(int id);
int nftl_api_deinit_lock(int id);
// mode 0 scans only, 1 keeps the tables on flash; the core's code.
int nftl_api_init(int id, int mode);
int nftl_api_deinit(int id);

// Core calls (the caller holds the partition's mutex). 0 or a negative code:
// the NAND codes, NFTL_ERR_NO_BLOCK or NFTL_ERR_REFUSED.
int nftl_init(nftl_part_t *p, int mode);
int nftl_deinit(nftl_part_t *p);
int nftl_init_tables(nftl_part_t *p);
int nftl_free_tables(nftl_part_t *p);
int nftl_lread(nftl_part_t *p, uint8_t *buf, uint32_t sector, int count);
int nftl_lwrite(nftl_part_t *p, const uint8_t *buf, uint32_t sector, int count);
int nftl_flush_tables(nftl_part_t *p);
// A free physical block of the logical block's zone (relative number), or a
// negative code; the second prefers one in the plane of the source block
// (relative), where copy-back moves pages without the bus. When none is
// free the late-developed bad blocks are re-tested and the tables rebuilt
// by a scan before one more search.
int nftl_search_erased_block(nftl_part_t *p, uint32_t logical);
int nftl_search_erased_block_cb(nftl_part_t *p, uint32_t logical, uint32_t source);
int nftl_mark_bad_blk(nftl_part_t *p, uint32_t block);
// Re-tests the listed bad blocks of the classes in the mask (1 initial, 2
// late developed): a block that takes zeros in every page and spare and
// erases again leaves the list; one that fails is marked bad again.
int nftl_reclaim_bad_block(nftl_part_t *p, uint32_t class_mask);
// Sectors marked unused whose data is not all 0xff: their number, the first
// max of them as {physical block, page, sector} in list.
int nftl_check_unused(nftl_part_t *p, uint16_t *list, int max);
uint16_t *nftl_get_l2p_table(nftl_part_t *p);
uint16_t *nftl_get_p2l_table(nftl_part_t *p);
int nftl_set_l2p_entry(nftl_part_t *p, uint32_t logical, uint32_t physical);
int nftl_set_p2l_entry(nftl_part_t *p, uint32_t physical, uint32_t logical);

// What nftl_api_get_info reports of a partition.
typedef struct nftl_info {
  uint32_t start_ichunk_block;
  uint32_t ichunk_blocks;
  uint32_t start_ftl_block;
  uint32_t ftl_blocks;
  uint16_t lblks_per_zone;
  uint16_t pblks_per_zone;
  uint32_t nbb;  // listed bad blocks
  uint32_t total_sectors;
  uint32_t total_zones;
} nftl_info_t;

// Erase kinds of nftl_api_erase_partition.
#define NFTL_ERASE_BLOCKS 1       // erase every good block
#define NFTL_ERASE_BLANK_SPARE 2  // the spare-area blanking test
#define NFTL_ERASE_BLANK_FULL 3   // the full blanking test

int nftl_api_is_init(int id);
// Erases the partition by kind (NFTL_ERASE_*; others do nothing) and, when
// it is initialised, rebuilds its tables by a scan: 0 or negative.
int nftl_api_erase_partition(int id, int kind);
int nftl_api_get_info(int id, nftl_info_t *out);
int nftl_api_reclaim_bad_blocks(int id, uint32_t class_mask);
int nftl_api_check_unused(int id, uint16_t *list, int max);
// Six words: listed bad blocks, address of the list, bad-block handler
// calls, program errors, read errors, erase failures.
int nftl_api_get_report(int id, uint32_t out[6]);
int nftl_api_read(int id, uint8_t *buf, uint32_t sector, int count);
int nftl_api_write(int id, const uint8_t *buf, uint32_t sector, int count);
int nftl_api_flush(int id);
uint32_t nftl_api_get_sectors(int id);

// The NAND FAT drive of A: (media notifications and its format).
int flprf2_media_insert(void);
int flprf2_media_eject(void);
int flprf2_format_drive(const char *param);
// Re-reads the master boot record and boot sector of A: (before a mount).
int flprf_reload_boot(void);

#ifdef __cplusplus
}
#endif
