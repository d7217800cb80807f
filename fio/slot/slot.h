// Drive slots: every storage medium that can carry a drive letter (the
// internal NAND FAT drive, the SD card, the SDIO slot, the ROMFS) is
// described to the card manager by a slot descriptor that its driver fills
// and registers under its drive index (0 a .. 25 z). The card manager hands
// the descriptor out by index, forwards the generic operations to the driver
// and mounts or unmounts the drive in the FAT library after checking the
// medium's partition type.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCARDMGR_SLOTS 26  // drive indexes a..z
#define SCARDMGR_MAX_SLOTS SCARDMGR_SLOTS
#define SCARDMGR_ERRLOG 5    // error-log entries per slot
#define SCARDMGR_ERRTEXT 32  // characters of an error-log text, terminator included
#define SCARDMGR_NAME 64
#define SCARDMGR_TIMERS 4  // activity timers per slot

// Drive indexes of this board's slots.
#define SCARDMGR_SLOT_NAND 0    // A: "NFTL Media"
#define SCARDMGR_SLOT_SD 3      // D: "SD/MMC"
#define SCARDMGR_SLOT_SD2 4     // host 1 (no register block in this system)
#define SCARDMGR_SLOT_SDIO 11   // L: "SDIO"
#define SCARDMGR_SLOT_ROMFS 25  // Z: "ROMFS"

// Result of mount and unmount when no medium is in the slot.
#define SCARDMGR_ERR_NO_MEDIUM (-99)

// Kind bits of the status record.
#define SCARDMGR_KIND_MEMORY 0x01u
#define SCARDMGR_KIND_SDIO 0x02u
#define SCARDMGR_KIND_FSI_STRICT 0x04u  // needed by the strict FSInfo cache mode
#define SCARDMGR_KIND_SD 0x08u
#define SCARDMGR_KIND_MMC 0x10u
#define SCARDMGR_KIND_SD20 0x20u  // SD physical layer 2.00 (with SCARDMGR_KIND_SD)

// Partition types the status reports besides the FAT types.
#define SCARDMGR_PART_UDF 0x8b
#define SCARDMGR_PART_ROMFS 0x8c

// Slot status, filled by operation 12; callers clear it first.
typedef struct scardmgr_status {
  uint8_t present;  // a medium is in the slot and usable
  uint32_t kind;    // SCARDMGR_KIND_* bits
  uint8_t bus_width;
  uint32_t manufacturer;     // manufacturer id
  uint32_t revision;         // product revision
  char name[SCARDMGR_NAME];  // product name, chip name or "ROMFS"
  uint32_t sectors;          // sector count
  uint16_t sector_size;      // 512
  uint8_t write_protected;
  int32_t part_type;  // MBR type byte of the first partition, 0x8b UDF, 0x8c ROMFS, 0 none
  char clock[16];     // "%d Hz" for SD cards, "N/A" otherwise
  uint32_t reserved;  // driver-defined
} scardmgr_status_t;
static_assert(sizeof(scardmgr_status_t) == 116, "scardmgr_status_t is 116 bytes");

// One entry of a slot's error log. The 64-bit time is two 32-bit words, low
// word first, so that the entry is 44 bytes with 4-byte alignment on every
// ABI (a 64-bit member would be 8-aligned on the ARM EABI).
typedef struct scardmgr_errlog {
  uint32_t time_ms_lo;  // system time of the failure (ms), low word
  uint32_t time_ms_hi;  // high word
  int32_t code;
  char text[SCARDMGR_ERRTEXT];
} scardmgr_errlog_t;
static_assert(sizeof(scardmgr_errlog_t) == 44, "scardmgr_errlog_t is 44 bytes");
static_assert(alignof(scardmgr_errlog_t) == 4, "error-log entries pack at 44 bytes");
static_assert(offsetof(scardmgr_errlog_t, code) == 8 && offsetof(scardmgr_errlog_t, text) == 12,
              "error-log entry: time, code, text");

static inline uint64_t scardmgr_errlog_time(const scardmgr_errlog_t *e)
{
  return (uint64_t)e->time_ms_hi << 32 | e->time_ms_lo;
}

static inline void scardmgr_errlog_set_time(scardmgr_errlog_t *e, uint64_t ms)
{
  e->time_ms_lo = (uint32_t)ms;
  e->time_ms_hi = (uint32_t)(ms >> 32);
}

// Operations of a slot, in the descriptor's order. A driver fills one set
// per slot, so they take only the arguments after the slot. A null entry is
// "not supported": its forwarder answers -1.
typedef struct scardmgr_slot_ops {
  int (*reserved0)(uint32_t a, uint32_t b, uint32_t c);
  int (*reserved1)(uint32_t a, uint32_t b, uint32_t c);
  int (*read_sectors)(uint8_t *buf, uint32_t sector, uint32_t count);
  int (*write_sectors)(const uint8_t *buf, uint32_t sector, uint32_t count);
  int (*iostat_enable)(int on);
  int (*get_iostat)(uint64_t *rd_bytes, uint64_t *wr_bytes, uint32_t *rd_ms, uint32_t *wr_ms,
                    uint32_t *rd_hist, uint32_t *wr_hist);
  int (*locked_write)(const uint8_t *buf, uint32_t sector, uint32_t count);
  int (*fsi_cache_set)(int on);
  int (*fsi_cache_state)(void);
  int (*free_clusters)(void);
  int (*fsi_flush)(int from_isr);  // 1 from the flusher's timer (interrupt context)
  int (*read_boot_sector)(uint8_t *buf512);
  int (*get_status)(scardmgr_status_t *st);
  int (*suspend)(uint32_t action);
  int (*resume)(void);  // the suspend action: scardmgr_get_susp_act()
  int (*insert)(void);
  int (*eject)(void);
  int (*sync)(void);
  int (*set_cf_mode)(uint32_t mode);
  int (*set_pm)(uint32_t value);
  int (*get_pm)(void);
  int (*reserved21)(uint32_t a);
  int (*lock_door)(void);
  int (*unlock_door)(void);
  int (*format_unit)(void);
  int (*reserved25)(uint32_t a);
  int (*finalize)(void);
} scardmgr_slot_ops_t;
static_assert(sizeof(scardmgr_slot_ops_t) == 27 * sizeof(void *), "27 slot operations");

// Slot descriptor, owned and filled by the driver before registration.
typedef struct scardmgr_slot {
  char name[SCARDMGR_NAME];  // "SD/MMC", "SDIO", "NFTL Media", "ROMFS"
  uint32_t errlog_index;     // next error-log entry to write
  scardmgr_errlog_t errlog[SCARDMGR_ERRLOG];
  scardmgr_slot_ops_t ops;
} scardmgr_slot_t;
static_assert(sizeof(scardmgr_slot_t) == 396, "scardmgr_slot_t is 396 bytes");
static_assert(offsetof(scardmgr_slot_t, errlog_index) == 64 && offsetof(scardmgr_slot_t, errlog) == 68 &&
                  offsetof(scardmgr_slot_t, ops) == 288,
              "slot descriptor: name, error-log index, error log, operations");

// A drive as listed by scardmgr_list_drives.
typedef struct scardmgr_drive_info {
  int32_t id;   // drive index
  char letter;  // 'A' + id
  char name[SCARDMGR_NAME];
} scardmgr_drive_info_t;

// Layout of a volume as read from its boot sector (two words).
typedef struct scardmgr_fs_info {
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint8_t pad;
  uint32_t clusters;  // data clusters of the volume
} scardmgr_fs_info_t;

// ---- Slot table (the card manager's record holds it) --------------------------------
// Starts the table: every slot empty, no timers. Run by scardmgr_init with
// the slot-table mutex it created.
void scardmgr_slot_table_init(ID mutex);

int scardmgr_register_slot(int index, scardmgr_slot_t *slot);  // 0, or -1 for index >= 26
int scardmgr_unregister_slot(int index);
scardmgr_slot_t *scardmgr_get_slot(int index);
int scardmgr_count_drives(void);
int scardmgr_list_drives(scardmgr_drive_info_t *records, int max);
int scardmgr_get_drive_info(int index, scardmgr_drive_info_t *record);
// The descriptor without taking the slot-table mutex (interrupt handlers and
// cyclic handlers, which only read the pointer).
scardmgr_slot_t *scardmgr_peek_slot(int index);
// Runs fn under the slot-table mutex (the error log's writer).
void scardmgr_with_slot_table(void (*fn)(void *arg), void *arg);

// ---- Forwarders: -1 for a missing slot or operation, else the driver's result -----------
int scardmgr_reserved0(int index, uint32_t a, uint32_t b, uint32_t c);
int scardmgr_reserved1(int index, uint32_t a, uint32_t b, uint32_t c);
int scardmgr_read_sectors(int index, uint8_t *buf, uint32_t sector, uint32_t count);
int scardmgr_write_sectors(int index, const uint8_t *buf, uint32_t sector, uint32_t count);
int scardmgr_iostat_enable(int index, int on);
int scardmgr_get_iostat(int index, uint64_t *rd_bytes, uint64_t *wr_bytes, uint32_t *rd_ms, uint32_t *wr_ms,
                        uint32_t *rd_hist, uint32_t *wr_hist);
// Reads the boot sector (operation 11) and describes the volume: -2 without
// the 0x55 0xAA signature or with a layout that makes no sense.
int scardmgr_get_fs_info(int index, scardmgr_fs_info_t *info);
int scardmgr_get_status(int index, scardmgr_status_t *st);
// Operation 13 with the current suspend action; event 3 for the slot on success.
int scardmgr_suspend(int index);
int scardmgr_resume(int index);
int scardmgr_insert(int index);
int scardmgr_eject(int index);
int scardmgr_sync(int index);
int scardmgr_set_cf_mode(int index, uint32_t mode);
int scardmgr_set_pm(int index, uint32_t value);
int scardmgr_get_pm(int index);
int scardmgr_reserved21(int index, uint32_t a);
int scardmgr_lock_door(int index);
int scardmgr_unlock_door(int index);
int scardmgr_format_unit(int index);
int scardmgr_reserved25(int index, uint32_t a);
int scardmgr_finalize(int index);

void scardmgr_set_susp_act(uint32_t value);
uint32_t scardmgr_get_susp_act(void);
// The shared CF/SD2 slot cannot be switched at run time: -1.
int scardmgr_switch_slot(int index, int mode);

// ---- Activity timers (four per slot; no user in this build) ------------------------------
#define SCARDMGR_TIMER_ARMED 0x1u
typedef void (*scardmgr_timer_cb)(int arg);
int scardmgr_timer_register(int index, uint32_t flags, uint32_t threshold, scardmgr_timer_cb cb);
int scardmgr_timer_unregister(int index, scardmgr_timer_cb cb);
int scardmgr_timer_tick(int index);
int scardmgr_timer_reset(int index);

// ---- Mounting -------------------------------------------------------------------------------
// FAT partition types that the FAT library is given: 1, 4, 6, 11, 12, 14.
int scardmgr_is_mountable_type(int type);
int scardmgr_mount(int index);
int scardmgr_umount(int index);
// The driver hook that scardmgr_mount runs first (card manager back end).
int scardmgr_pre_mount(int index);

#ifdef __cplusplus
}
#endif
