// Disk manager of the FAT library: the disks that block drivers open and the
// partitions on them that the file system mounts.
//
// A block driver describes its medium by an operation table of 512-byte
// sector callbacks. It opens its disk with pdm_open_disk (the disk manager
// calls the driver's initialiser, which hands back the table and a user
// word), then partition 0 of it with pdm_open_partition; the partition
// handle goes into the drive table that pf_attach takes. Where the partition
// starts is learnt from the medium at mount time: a boot sector in sector 0
// makes the whole disk the volume, otherwise the first entry of the master
// boot record gives it. No I/O of the library ever leaves the partition.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PDM_MAX_DISKS 13
#define PDM_MAX_PARTS 13
#define PDM_SECTOR_SIZE 512

typedef struct pdm_disk pdm_disk_t;
typedef struct pdm_part pdm_part_t;

// Physical information of a medium.
typedef struct pdm_disk_info {
  uint32_t total_sectors;     // sectors of the whole medium
  uint16_t bytes_per_sector;  // 512
  uint16_t cylinders;
  uint16_t heads;
  uint16_t sectors_per_track;
  uint32_t media_attr;  // PDM_MEDIA_* bits
} pdm_disk_info_t;

#define PDM_MEDIA_REMOVABLE 0x01u
#define PDM_MEDIA_WRITE_PROTECT 0x02u

// Operations of a block driver; a null slot is "not supported" (-1).
// Read and write move count sectors from the first sector of the disk and
// report in *done how many they moved; they return 0 or a negative code.
typedef struct pdm_disk_ops {
  int (*init)(pdm_disk_t *disk);      // the disk was opened
  int (*finalize)(pdm_disk_t *disk);  // the disk is being closed
  int (*mount)(pdm_disk_t *disk);     // a volume on the disk is being mounted
  int (*unmount)(pdm_disk_t *disk);
  int (*format)(pdm_disk_t *disk, const char *param);
  int (*read)(pdm_disk_t *disk, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done);
  int (*write)(pdm_disk_t *disk, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done);
  int (*get_info)(pdm_disk_t *disk, pdm_disk_info_t *info);
} pdm_disk_ops_t;

// What the driver's disk initialiser hands back.
typedef struct pdm_init_disk {
  const pdm_disk_ops_t *ops;
  uint32_t ui_ext;  // the driver's user word, given back by pdm_disk_user
} pdm_init_disk_t;

typedef int (*pdm_init_disk_fn)(pdm_init_disk_t *out);

int pdm_init_diskmanager(uint32_t flags, void *config);
int pdm_open_disk(pdm_init_disk_fn init, pdm_disk_t **disk);
int pdm_close_disk(pdm_disk_t *disk);
int pdm_open_partition(pdm_disk_t *disk, uint16_t part_id, pdm_part_t **part);
int pdm_close_partition(pdm_part_t *part);

// Media notifications of the block driver: a medium arrived or left. After
// an eject every volume on the disk answers with errors until it is
// unmounted and mounted again.
int pdm_disk_notify_media_insert(pdm_disk_t *disk);
int pdm_disk_notify_media_eject(pdm_disk_t *disk);

uint32_t pdm_disk_user(const pdm_disk_t *disk);
int pdm_disk_media_present(const pdm_disk_t *disk);

#ifdef __cplusplus
}
#endif
