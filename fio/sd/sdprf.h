// SD block driver: a memory card as a disk of the FAT library. It moves
// 512-byte sectors between the library's buffers and the card, keeps the
// card's master boot record and boot sector, caches the FAT32 FSInfo
// sector, counts I/O statistics and follows the card's comings and goings.
// Driver slots: 0 the SD/MMC socket (drive D:, card-manager slot 3), 1 host
// 1 (never set up), 2 the SDIO socket (drive L:, card-manager slot 11).
#pragma once

#include <stdint.h>

#include "fio/sd/sd_scm.h"
#include "fio/slot/io_stats.h"
#include "platform/fat/pdm.h"
#include "platform/fat/pf.h"
#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SDPRF_SLOTS 3
#define SDPRF_HIST IO_STATS_HIST
#define SDPRF_FSI_WRITE_THROUGH 30000  // every 30001st cached FSInfo write also goes to the card

typedef struct sdprf {
  void *cache_pages_raw, *cache_ctrl_raw;  // blocks of the cache buffers
  uint8_t mbr[512];                        // sector 0 as read at the last format check
  uint8_t boot[512];                       // the first partition's boot sector
  pdm_disk_ops_t disk_ops;
  pdm_init_disk_fn disk_init;
  uint32_t disk_user;
  pdm_disk_t *disk;
  pdm_part_t *part;
  pf_drv_tbl_t drv;
  pf_cache_setting_t cache;
  char letter;
  uint8_t mounted;  // bit 0
  // FSInfo cache.
  uint8_t fsi[512];
  uint32_t fsi_enabled;
  uint32_t fsi_valid;
  uint32_t fsi_dirty;
  uint32_t fsi_writes;
  ID fsi_mutex;
  uint32_t fsi_was_on;      // the cache was on when the card left
  flusher_req_t flush_req;  // write-back request to the flusher
  io_stats_t stats;         // transfer statistics of the drive
  uint8_t *bounce;          // 1024 bytes
  ID mutex;
} sdprf_t;

// Sets up a driver slot (FAT library start-up): its drive table, or null.
pf_drv_tbl_t *sdprf_init(int slot);
sdprf_t *sdprf_get(int slot);

int sdprf_check_format(int slot);
void sdprf_media_changed(int slot);
int sdprf_unmount(int slot);
int sd1prf2_format_drive(const char *params);
int sdioprf2_format_drive(const char *params);
int sdprf_format(int slot, const char *params);
int sdprf_get_info(int slot, pdm_disk_t *handle, pdm_disk_info_t *out);
int sdprf_fsi_cache_set(int slot, int on);

// Sector transfers of the FAT library (with the FSInfo cache and the
// flusher notes) and the raw ones of the card manager.
int sdprf2_pread(int slot, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done);
int sdprf2_pwrite(int slot, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done);
int sd_pread(int slot, uint8_t *buf, uint32_t sector, uint32_t count);
int sd_pwrite(int slot, const uint8_t *buf, uint32_t sector, uint32_t count);

// The sector operations (2-11) of a slot's card-manager descriptor.
void sdprf_fill_slot_ops(int slot, scardmgr_slot_ops_t *ops);

// Heads and sectors per track of a card of `sectors` (the SD geometry).
void sdprf_geometry(uint32_t sectors, uint16_t *heads, uint16_t *spt);

#ifdef __cplusplus
}
#endif
