// FAT formatter: the boot-sector check, the layout of a FAT volume as its
// boot sector describes it, the layouts of new volumes (option-driven and the
// SD-card method) and the writers of their boot records and empty FATs.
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
#define FATFMT_SIG_OFFSET 510  // 0x55 0xaa
#define FATFMT_MBR_PART0_TYPE 0x1c2
#define FATFMT_MBR_PART0_LBA 0x1c6

// A FAT volume's layout, in sectors relative to the volume's first sector.
typedef struct fatfmt_layout {
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;
  uint32_t reserved;  // sectors before the first FAT
  uint32_t num_fats;
  uint32_t fat_size;      // sectors of one FAT
  uint32_t root_entries;  // FAT12/16 root directory entries (0 on FAT32)
  uint32_t root_sectors;  // sectors of the FAT12/16 root directory
  uint32_t total_sectors;
  uint32_t data_start;     // first sector of cluster 2
  uint32_t clusters;       // data clusters
  uint32_t fat_bits;       // 12, 16 or 32, by the cluster count
  uint32_t root_cluster;   // FAT32
  uint32_t fsinfo_sector;  // FAT32, 0 when none
} fatfmt_layout_t;

// Reads the layout of a boot sector: 0, or -1 when it is not a usable FAT
// boot sector (signature, sector size 512-4096, sectors per cluster a power
// of two up to 128 and at most 64 KB per cluster, at least one reserved
// sector and one FAT, FATs and root directory inside the volume).
int fatfmt_read_layout(const uint8_t *sector, fatfmt_layout_t *layout);
// Partition type of the FAT a boot sector describes: FATFMT_TYPE_*.
int fatfmt_check_boot_sector(const uint8_t *sector);

// The layout of one volume to be formatted: filled by the layout methods,
// read by the writers.
typedef struct fatfmt_param {
  uint32_t hidden;        // first sector of the partition
  uint32_t bs_option;     // "bs" option, 0 = none
  uint32_t last_sector;   // last sector of the device
  uint32_t reserved;      // 0 = default: 32 on FAT32, 1 otherwise
  uint32_t part_sectors;  // partition start to the end of the device
  uint16_t heads;
  uint16_t sectors_per_track;
  uint16_t cylinders;
  uint16_t sectors_per_cluster;  // FATFMT_NOT_CHOSEN until chosen
  uint32_t sectors_per_fat;
  uint16_t root_entries;  // 0 = default 256
  uint16_t fat_bits;      // 12, 16 or 32
  uint16_t part_type;     // FATFMT_PART_*, FATFMT_NOT_CHOSEN until chosen
  uint16_t media;         // 0/5 NAND drive, 3 card slot 0, 4 host 1, 9 SDIO slot
} fatfmt_param_t;
static_assert(sizeof(fatfmt_param_t) == 40, "fatfmt_param_t layout");

#define FATFMT_NOT_CHOSEN 0xffff
// Partition types written into the master boot record.
#define FATFMT_PART_FAT12 0x01
#define FATFMT_PART_FAT16_SMALL 0x04  // FAT16 below 32 MB
#define FATFMT_PART_FAT16 0x06
#define FATFMT_PART_FAT32 0x0b

// Sector writer of a device: (buffer, first sector, count) -> 0 or negative.
typedef int (*fatfmt_write_fn)(const void *buf, uint32_t sector, uint32_t count);

// Option-driven choice of FAT type, partition type and cluster size for a
// device of size_mb MB: 0, -1 refused (with its message), -2 a low-level
// format of the NAND drive failed.
int fatfmt_parse_options(uint32_t size_mb, const char *options, fatfmt_param_t *param);
// Sectors per FAT for the option-driven layout.
uint32_t fatfmt_calc_fat_size(uint32_t fat_bits, uint32_t part_sectors, uint32_t reserved,
                              uint32_t root_sectors, uint32_t sectors_per_cluster);
// Sectors per FAT for the NAND drive's layout.
uint32_t fatfmt_calc_fat_sectors(uint32_t fat_bits, uint32_t clusters, uint32_t sectors_per_cluster);
// Whole layout of a card of `sectors` formatted with options, with the
// card's geometry: 0 or -1 (refused).
int fatfmt_card_layout(uint32_t sectors, uint16_t heads, uint16_t spt, const char *options, uint16_t media,
                       fatfmt_param_t *param);
// Layout of the internal NAND drive of `sectors` (options as for cards;
// 16 heads, 63 sectors per track; the data area on a cluster boundary).
int fatfmt_nand_layout(uint32_t sectors, const char *options, fatfmt_param_t *param);
// Layout of a card formatted without options (the SD-card method): 0 or -1.
int fatfmt_sd_layout(uint32_t sectors, uint16_t heads, uint16_t spt, uint16_t media, fatfmt_param_t *param);

// Fill one 512-byte sector and return the buffer.
uint8_t *fatfmt_make_mbr(const fatfmt_param_t *param, uint8_t *buf);
uint8_t *fatfmt_make_boot_sector(const fatfmt_param_t *param, uint8_t *buf);
// Write the boot sector (FAT32: with its backup, the FSInfo sectors and the
// spare boot sectors) and the two empty FATs: 0 or negative.
int fatfmt_write_boot_records(const fatfmt_param_t *param, fatfmt_write_fn write);
int fatfmt_create_fat(const fatfmt_param_t *param, const uint8_t *boot_sector, fatfmt_write_fn write);
// Writes a whole new volume of a layout: clears the system area, writes the
// master boot record, the boot records and the FATs. 0 or -1.
int fatfmt_write_volume(const fatfmt_param_t *param, fatfmt_write_fn write);

#ifdef __cplusplus
}
#endif
