// ROMFS drive Z:: the reader of the "rom" partition (its directory loaded at
// start-up into a tree of "/"-separated names), the slot, whole-file reads by
// name and the file-system operations the file API calls with 8-bit paths.
// Nothing is ever written.
#pragma once

#include <stdint.h>

#include "fio/ff/ff.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ROMFS_MAX_BAD 128  // bad blocks recorded at start-up

// Registers the "ROMFS" slot (drive index 25) whose only operation is
// get-status. 0 or -1.
int romfs_register_slot(void);
// Builds the reader state from the partition: 0, or -1 ("ROMFS: failed to
// initialize!"). An image whose count, names, offsets or sizes do not fit
// the partition is refused.
int romfs_init(void);
// Non-zero once romfs_init has succeeded.
int romfs_is_init(void);
int romfs_get_state(void);

typedef struct romfs_volinfo {
  char label[16];  // "vex_romfs\n"
  uint32_t total;  // blocks of the partition
  uint32_t free;   // 0
  uint32_t unit;   // block size
  uint32_t one;
} romfs_volinfo_t;
int romfs_get_volume_info(int drive, romfs_volinfo_t *info);

// Whole-file readers.
int romfs_file_exists(const char *name);
int romfs_get_file_size(const char *name);
int romfs_get_file_count(void);
int romfs_get_file_name(int index, char *buf, uint32_t size);
int romfs_get_file_size_at(int index);
int romfs_read_file(const char *name, void *buf, uint32_t offset, uint32_t len);
int romfs_read_at(int index, void *buf, uint32_t len, uint32_t pos);

// Open-file state kept in the file API's open-file entry.
typedef struct romfs_file {
  uint8_t area[1056];
  uint32_t kind;  // 2 = open file
  int32_t index;
  uint32_t pos_lo;  // 64-bit position, low word first
  uint32_t pos_hi;
} romfs_file_t;
static_assert(sizeof(romfs_file_t) <= sizeof(((ff_file_t *)0)->romfs), "fits the open-file entry");

int romfs_fs_open(const char *path, const char *mode, romfs_file_t *f);
int romfs_fs_close(romfs_file_t *f);
uint32_t romfs_fs_read(void *buf, uint32_t size, uint32_t count, romfs_file_t *f);
int romfs_fs_seek(romfs_file_t *f, int64_t offset, int origin);
int64_t romfs_fs_tell(romfs_file_t *f);
int romfs_fs_eof(romfs_file_t *f);
int romfs_fs_stat(const char *path, ff_stat_t *st);
int romfs_fs_findfirst(const char *pattern, uint32_t attr, FF_DTA *dta);
int romfs_fs_findnext(FF_DTA *dta);
int romfs_fs_chdir(const char *path);
const char *romfs_strerror(int code);

#ifdef __cplusplus
}
#endif
