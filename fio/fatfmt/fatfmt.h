// FAT formatter: the boot-sector check and the layout of a FAT volume as its
// boot sector describes it. The formatting itself (volume layouts of the SD
// card and the NAND drive, the RAM disk) comes with the formatter's own
// issue; what is here is what the card manager and the block drivers need to
// recognise a volume.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Partition types of the FAT a boot sector describes.
#define FATFMT_TYPE_NONE 0
#define FATFMT_TYPE_FAT12 0x01
#define FATFMT_TYPE_FAT16 0x06
#define FATFMT_TYPE_FAT32 0x0b

// Byte offsets of the boot sector and the master boot record.
#define FATFMT_BS_BYTES_PER_SEC 11
#define FATFMT_BS_SEC_PER_CLUS 13
#define FATFMT_BS_RSVD_SECS 14
#define FATFMT_BS_NUM_FATS 16
#define FATFMT_BS_ROOT_ENTS 17
#define FATFMT_BS_TOT_SEC16 19
#define FATFMT_BS_FAT_SZ16 22
#define FATFMT_BS_HIDDEN 28
#define FATFMT_BS_TOT_SEC32 32
#define FATFMT_BS_FAT_SZ32 36
#define FATFMT_BS_ROOT_CLUS 44
#define FATFMT_BS_FSINFO 48
#define FATFMT_SIG_OFFSET 510     // 0x55 0xaa
#define FATFMT_MBR_PART0_TYPE 0x1c2
#define FATFMT_MBR_PART0_LBA 0x1c6

// A FAT volume's layout, in sectors relative to the volume's first sector.
typedef struct fatfmt_layout {
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;
  uint32_t reserved;          // sectors before the first FAT
  uint32_t num_fats;
  uint32_t fat_size;          // sectors of one FAT
  uint32_t root_entries;      // FAT12/16 root directory entries (0 on FAT32)
  uint32_t root_sectors;      // sectors of the FAT12/16 root directory
  uint32_t total_sectors;
  uint32_t data_start;        // first sector of cluster 2
  uint32_t clusters;          // data clusters
  uint32_t fat_bits;          // 12, 16 or 32, by the cluster count
  uint32_t root_cluster;      // FAT32
  uint32_t fsinfo_sector;     // FAT32, 0 when none
} fatfmt_layout_t;

// Reads the layout of a boot sector: 0, or -1 when it is not a usable FAT
// boot sector (signature, sector size 512-4096, sectors per cluster a power
// of two up to 128 and at most 64 KB per cluster, at least one reserved
// sector and one FAT, FATs and root directory inside the volume).
int fatfmt_read_layout(const uint8_t *sector, fatfmt_layout_t *layout);
// Partition type of the FAT a boot sector describes: FATFMT_TYPE_*.
int fatfmt_check_boot_sector(const uint8_t *sector);

#ifdef __cplusplus
}
#endif
