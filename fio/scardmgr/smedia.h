// Sector media: the flash partition layout laid over an SD card when the
// system boots from a card. The configured slot is -1 in this build, so
// sm_dev_init returns at once; the table and its queries still answer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SM_PARTS 14       // flash partition ids 0..12 and the spare entry 13
#define SM_PART_WHOLE 14  // the whole card
#define SM_PART_PRF 11    // the preferences store
#define SM_PART_CAL 12    // the calibration store

typedef struct sm_entry {
  uint32_t start;  // first sector
  uint32_t count;  // sectors
} sm_entry_t;

typedef int (*sm_rw_fn)(int slot, void *buf, uint32_t sector, uint32_t count);

typedef struct sm_part {
  sm_entry_t part[SM_PARTS];
  int32_t ready;         // 1 after a successful set-up
  int32_t slot;          // drive index of the card (3 or 11)
  uint32_t sector_size;  // 512
  uint32_t total;        // sectors of the card
  sm_rw_fn read;
  sm_rw_fn write;
} sm_part_t;

int sm_dev_init(int drive);
sm_part_t *sm_get_part_table(void);
sm_entry_t *sm_get_part(int id);
int sm_get_media_param(void);
uint32_t sm_get_part_sectors(int id);
int sm_part_read(int id, void *buf, uint32_t first, uint32_t count);
int sm_part_write(int id, const void *buf, uint32_t first, uint32_t count);
int sm_part_erase(int id);

// The six queries from sm_get_media_param to sm_part_erase as one table.
typedef struct sm_ops {
  int (*media_param)(void);
  uint32_t (*part_sectors)(int id);
  int (*part_read)(int id, void *buf, uint32_t first, uint32_t count);
  int (*part_write)(int id, const void *buf, uint32_t first, uint32_t count);
  int (*part_erase)(int id);
  int (*reserved)(void);  // the sixth query: 0
} sm_ops_t;
extern const sm_ops_t sm_ops;

#ifdef __cplusplus
}
#endif
