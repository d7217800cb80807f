// The NAND FAT drive A: (FL1) over the "nftl_stg" partition: the FAT
// library's disk driver, the card manager's "NFTL Media" record of slot 0
// and the drive's format.
#pragma once

#include <stdint.h>

#include "fio/slot/io_stats.h"
#include "platform/fat/pdm.h"
#include "platform/fat/pf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FLPRF_HIST IO_STATS_HIST
// Of the FSInfo writes that a FAT32 volume makes, the cache takes 100 and
// the 101st also goes to the flash.
#define FLPRF_FSI_WRITE_THROUGH 100

typedef io_stats_t flprf_stats_t;

// Start-up of the driver (FAT library start-up): the drive table of A:, or null.
pf_drv_tbl_t *flprf_init(void);
const pf_cache_setting_t *flprf_cache(void);
const flprf_stats_t *flprf_stats(void);
// Geometry of the drive: 0, or -1 without a chip or an initialised partition.
int flprf_get_info(int present, pdm_disk_info_t *out);
// Sector transfers of the FAT library (drive 0 only; the FSInfo cache of a
// FAT32 volume): 0 with *done = count, or -1 with *done = 0.
int flprf_read(int drive, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done);
int flprf_write(int drive, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done);
// Reads the master boot record and boot sector of drive 0 into the
// boot-sector cache and sets the device's partition type word.
int nftl_media_read_boot(int drive);
// Registers "NFTL Media" as slot 0 and, with a chip, tells the storage task.
int nftl_media_register(void);

#ifdef __cplusplus
}
#endif
