// The 408-byte header at the start of a firmware package: where each image
// lies in the file, the partition tables of the three boot devices and the
// plan of the NAND's translation-layer areas. Read and written field by
// field (little-endian) so that the host packer and the firmware share it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FW_HEADER_SIZE 408
#define FW_HEADER_MAGIC 0x33219fbdu  // partition information follows
#define FW_IMAGE_ALIGN 2048          // each image header starts on such a boundary
#define FW_IMAGES 7

// Image slots of the header, in file order of the pairs.
enum fw_image {
  FW_IMG_BST = 0,
  FW_IMG_BLD = 1,
  FW_IMG_PBA = 2,
  FW_IMG_PRI = 3,
  FW_IMG_RMD = 4,
  FW_IMG_ROM = 5,
  FW_IMG_DSP = 6,
};

typedef struct fw_pair {
  uint32_t a;  // begin (images), start (partitions)
  uint32_t b;  // end (images), size (partitions)
} fw_pair_t;

// Per-area plan words: blocks per zone limit, reserve per mille, minimum
// reserve, flags.
typedef struct fw_area_plan {
  uint32_t zone_limit;
  uint32_t per_mille;
  uint32_t minimum;
  uint32_t flags;
} fw_area_plan_t;

#define FW_PARTS 9  // bst, ptb, bld, pba, pri, bak, rmd, rom, dsp

typedef struct fw_header {
  fw_pair_t image[FW_IMAGES];  // 0x000 file offsets, header included
  uint32_t magic;              // 0x038
  fw_pair_t nand[FW_PARTS];    // 0x03c {start block, blocks}
  fw_pair_t nor[FW_PARTS];     // 0x084 {start, size}
  fw_pair_t sm[FW_PARTS];      // 0x0cc {start sector, sectors}
  uint8_t opaque[36];          // 0x114 carried unchanged
  uint32_t size[4];            // 0x138 bytes of pref, calib, raw, stg2
  fw_area_plan_t plan[5];      // 0x148 pref, calib, raw, stg, stg2
} fw_header_t;

void fw_header_parse(const uint8_t *raw, fw_header_t *h);
void fw_header_write(const fw_header_t *h, uint8_t *raw);
// Non-zero when the image slot holds an image (begin below end).
int fw_header_has_image(const fw_header_t *h, int img);
// The NFTL plan of this build's packages (sizes and per-area words).
void fw_header_default_plan(fw_header_t *h);
// Partition id of an image slot (bst 0, bld 2, pba 3, pri 4, rmd 6, rom 7,
// dsp 8), or -1.
int fw_image_part(int img);

// The sector-media boot parameter record, at the start of sector 1 of the
// boot card.
#define SDBOOT_MAGIC 0x90abc314u
#define SDBOOT_PARAM_SIZE 128
#define SDBOOT_KEYS 14

typedef struct sdboot_param {
  uint32_t magic;       // 0x00
  uint32_t init_delay;  // 0x08
  uint32_t dram[10];  // 0x10 cfg, mode, ext_mode, timing1, timing2, ref_ctl, dll0, dll1, dll_ocd, ddrio_calib
  uint32_t start_block;  // 0x70
  uint32_t blocks;       // 0x74
  uint32_t mem_target;   // 0x78
} sdboot_param_t;

// Writes the record into the first 128 bytes of raw (the rest untouched).
void sdboot_param_write(const sdboot_param_t *p, uint8_t *raw);
void sdboot_param_parse(const uint8_t *raw, sdboot_param_t *p);

#ifdef __cplusplus
}
#endif
