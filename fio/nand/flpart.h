// Flash partition layout of the internal NAND: the firmware partitions from
// block 0 in whole blocks, the five NFTL areas behind them and at the end of
// the flash, and their translation-layer geometry.
#pragma once

#include <stdint.h>

#include "boot/fwfmt/fw_header.h"
#include "boot/fwfmt/part_id.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nand_dev nand_dev_t;

// Bytes of the firmware partitions bst ... dsp (each rounded up to blocks).
extern const uint32_t flpart_fw_bytes[FLPART_BOOT_PARTS];

typedef struct flpart_pair {
  uint32_t start;  // first block (0 when the partition is empty)
  uint32_t blocks;
} flpart_pair_t;

// The layout record, rebuilt at identification.
typedef struct flpart_layout {
  uint32_t ctrl;
  uint32_t timing[6];
  uint32_t banks;
  uint32_t blocks_per_chip;
  uint32_t main_size;
  uint32_t spare_size;
  uint32_t pages_per_block;
  uint32_t zero;
  uint32_t block_bytes;
  flpart_pair_t part[FLPART_BOOT_PARTS];  // bst, ptb, bld, pba, pri, bak, rmd, rom, dsp
} flpart_layout_t;
static_assert(sizeof(flpart_layout_t) == 128, "flpart_layout_t is 128 bytes");

// NFTL areas: index 0 "pref", 1 "calib", 2 "raw", 3 "stg", 4 "stg2".
#define NFTL_AREAS 5
#define NFTL_AREA_PREF 0
#define NFTL_AREA_CALIB 1
#define NFTL_AREA_RAW 2
#define NFTL_AREA_STG 3
#define NFTL_AREA_STG2 4
#define NFTL_AREA_FLAG_TABLES 16  // keeps its translation tables on flash

typedef struct nftl_area {
  uint32_t start;
  uint32_t blocks;
  uint32_t reserve;  // reserved blocks per zone
  uint32_t zones;
  uint32_t flags;
} nftl_area_t;

typedef struct nftl_geom {
  uint32_t start;
  uint32_t start_ichunk_block;
  uint32_t ichunk_blocks;
  uint32_t chunk_pages;
  uint32_t start_ftl_block;
  uint32_t ftl_blocks;
  uint32_t total_zones;
  uint32_t total_blocks;
  uint32_t pblks_per_zone;
  uint32_t lblks_per_zone;
  uint32_t rblks_per_zone;
} nftl_geom_t;
static_assert(sizeof(nftl_geom_t) == 44, "eleven words");

extern const char *const nftl_area_names[NFTL_AREAS];

// Fills the layout from the device; returns the first block behind the
// firmware partitions.
uint32_t flpart_build_layout(const nand_dev_t *dev, flpart_layout_t *layout);
// The layout of the identified chip (zeroed before identification).
flpart_layout_t *flpart_get_layout(void);
// Sizing rule: blocks for n bytes with a zone limit and the reserve per
// mille (at least minimum): 0, or -1 when the size is 0.
int nftl_size_area(uint32_t blocks, uint32_t zone_limit, uint32_t per_mille, uint32_t minimum,
                   uint32_t *zones, uint32_t *reserve);
// The partition table from the first good block of its partition (2048
// bytes into out): 0, -7 when none can be read, -11 without memory.
int flpart_read_ptb(uint8_t *out);
// Places the five areas from first_block by the plan an update installed in
// the partition table, else by this build's: 0, or -1 (the layout-failure
// flag set, "NAND is out of space for partitinos" printed).
int nftl_plan_areas(nand_dev_t *dev, nftl_area_t *areas, uint32_t first_block);
// The same placement from a package's plan: sizes of pref, calib, raw and
// stg2, and per area its zone limit, reserve per mille, minimum reserve and
// flags.
int nftl_plan_areas_with(nand_dev_t *dev, nftl_area_t *areas, uint32_t first_block, const uint32_t size[4],
                         const fw_area_plan_t plan[NFTL_AREAS]);
void nftl_plan_geometry(nand_dev_t *dev, const nftl_area_t *areas);
void nftl_plan_part(nand_dev_t *dev, int index, uint32_t start, uint32_t end, uint32_t zones,
                    uint32_t reserve, uint32_t flags);

#ifdef __cplusplus
}
#endif
