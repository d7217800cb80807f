// Non-volatile store of preferences (object 0, "nvd-pref") and calibration
// (object 1, "nvd-calib"): up to five opaque items per object, each written
// whole and read whole with a CRC-32, in the object's own partition (the
// NFTL partitions "nftl_prf" and "nftl_cal", or the sector-media partitions
// 11 and 12 when the system runs from a card laid out as sector media).
//
// The partition starts with two copies of the meta data (header and
// allocation table), each with a sequence number and a CRC; the valid copy
// with the higher number is in force. A save writes the item into free
// sectors and then the meta data into the other copy, so a power cut at
// any point leaves the item with its old or its new value, and a failing
// flash access leaves every other item as it was.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NVD_OBJS 2
#define NVD_MAX_ITEMS 5
#define NVD_META_COPIES 2

// Error codes of the store.
#define NVD_ERR_READ (-21)        // a read of the partition failed
#define NVD_ERR_WRITE (-22)       // a write of an item failed
#define NVD_ERR_META_WRITE (-23)  // the write of the meta data failed
#define NVD_ERR_NOMEM (-24)       // memory could not be had
#define NVD_ERR_FULL (-25)        // not enough free sectors for the item
#define NVD_ERR_META (-27)        // no valid meta data on the flash
#define NVD_ERR_OBJ (-28)         // object number not 0 or 1
#define NVD_ERR_PART (-29)        // the backing partition could not be initialised
#define NVD_ERR_META_SIZE (-30)   // the meta data would not fit the partition
#define NVD_ERR_ITEM (-31)        // item number outside 0-4
#define NVD_ERR_SIZE (-32)        // load with a size other than the stored one
#define NVD_ERR_POOL (-33)        // the chain-node pool or the mutex could not be created
#define NVD_ERR_NODES (-34)       // returning chain nodes failed
#define NVD_ERR_CRC (-60)         // CRC of a loaded item wrong
#define NVD_ERR_ERASE (-100)      // erasing the partition failed

// Allocation-table entries.
#define NVD_OAT_FREE 0u
#define NVD_OAT_META 0xfffffffeu
#define NVD_OAT_LAST 0xfffffff8u

typedef struct nvd_item {
  uint32_t size;   // bytes, 0 = absent
  uint32_t first;  // first sector
  uint32_t count;  // sectors
  uint32_t crc;
} nvd_item_t;

// The meta header as stored at the start of each meta copy (108 bytes,
// little-endian words), followed by one allocation-table word per sector.
typedef struct nvd_meta {
  uint32_t magic;      // "NVD" and the object's digit
  uint32_t seq;        // sequence number of the copy
  uint32_t meta_size;  // 108 + 4 x sectors
  nvd_item_t item[NVD_MAX_ITEMS];
  uint32_t meta_start;    // first sector of this copy
  uint32_t meta_sectors;  // sectors of one copy
  uint32_t free_sectors;
  uint32_t crc;  // over meta_size bytes with this field 0
} nvd_meta_t;
static_assert(sizeof(nvd_meta_t) == 108, "nvd meta header is 108 bytes");

typedef struct nvd_backing {
  int (*is_init)(int part);
  int (*init)(int part, int mode);
  uint32_t (*sectors)(int part);
  int (*read)(int part, void *buf, uint32_t sector, uint32_t count);
  int (*write)(int part, const void *buf, uint32_t sector, uint32_t count);
  int (*erase)(int part, int flag);
} nvd_backing_t;

typedef struct nvd_obj {
  int32_t initialised;
  int32_t id;
  uint32_t max_items;
  nvd_meta_t meta;  // in force
  int32_t part;     // 11/12 sector media, 0/1 NFTL
  int32_t erase_flag;
  uint32_t sectors, bytes, sector_size;
  const nvd_backing_t *ops;
  ID mpf;  // chain nodes, one per sector
  void *mpf_mem, *mpf_raw;
  uint32_t *oat;  // allocation table in force
  void *oat_raw;
  void *undo, *undo_raw;  // header and table before the operation in progress
  uint32_t cur_copy;      // meta copy in force
  ID mutex;
  int32_t lock_enabled;
} nvd_obj_t;

// Record of nvd_obj_get_info (96 bytes).
typedef struct nvd_info {
  uint32_t meta_sectors;  // of both copies
  uint32_t max_items;
  uint32_t items;
  uint32_t free_sectors;
  nvd_item_t item[NVD_MAX_ITEMS];
} nvd_info_t;
static_assert(sizeof(nvd_info_t) == 96, "nvd info record is 96 bytes");

// Object interface: each call (but the lock calls) runs under the object's
// mutex; an object of 2 or more prints "nvd can't get object" and gives -28.
// Enables the object's lock and creates its mutex: 0, or -33.
int nvd_init_lock(int obj);
int nvd_deinit_lock(int obj);
int nvd_obj_init(int obj);
int nvd_obj_deinit(int obj);
int nvd_obj_load(int obj, int item, void *buf, uint32_t size);
int nvd_obj_save(int obj, int item, const void *data, uint32_t size);
int nvd_obj_erase(int obj, int item);
// Stored size (0 for an absent item) or an error.
int nvd_obj_get_size(int obj, int item);
// Erases the partition and starts the object empty: the erase result.
int nvd_obj_reinit(int obj);
int nvd_obj_get_info(int obj, nvd_info_t *info);

// The object records (the shell and tests look at them).
nvd_obj_t *nvd_get_obj(int obj);

#ifdef __cplusplus
}
#endif
