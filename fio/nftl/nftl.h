// NAND flash translation layer: the partition contexts with their locks (the
// storage start-up creates them) and the calls that the storage task makes
// on the A: drive. The NFTL issue completes the layer behind these calls.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NFTL_PARTS 5          // NFTL partitions 0-4
#define NFTL_PART_STG 3       // "nftl_stg", the A: drive

typedef struct nftl_part {
  uint8_t lock_used;         // the mutex exists
  uint8_t initialised;
  ID mutex;
} nftl_part_t;

nftl_part_t *nftl_get_part(int id);
int nftl_api_init_lock(int id);
int nftl_api_deinit_lock(int id);
// mode 0 scans only, 1 keeps the tables on flash; the core's code.
int nftl_api_init(int id, int mode);
int nftl_api_deinit(int id);

// The NAND FAT drive of A: (media notifications and its format).
int flprf2_media_insert(void);
int flprf2_media_eject(void);
int flprf2_format_drive(const char *param);

#ifdef __cplusplus
}
#endif
