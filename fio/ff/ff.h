// File API: drive letters, the 20-entry open-file table and every file and
// directory operation of the firmware. Paths are 8-bit or UTF-16 strings by
// the calling task's path mode; FAT drives are served through the "prfile2"
// request server, the ROMFS drive in the caller's task.
#pragma once

#include <stdint.h>

#include "platform/fat/pf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FF_MAX_FILES 20
#define FF_DRIVES 26
#define FF_TASKS 96

// Path modes of a task.
#define FF_CODE_8BIT 0
#define FF_CODE_UTF16 1
#define FF_CODE_AUTO 2

// File-system types of a drive.
#define FF_FS_NONE 0
#define FF_FS_FAT 1
#define FF_FS_UDF 2
#define FF_FS_ROMFS 3

// Results of this layer.
#define FF_ERR_NO_DRIVE (-1)
#define FF_ERR_PARAM (-2)
#define FF_ERR_FS_TYPE (-5)

// Cache mode that closes written files with a drive flush.
#define FF_CACHE_FLUSH_ON_CLOSE 128

// Classes of the last error.
#define FF_ERRCLASS_FAT 1  // a FAT library error number
#define FF_ERRCLASS_ROMFS 2
#define FF_ERRCLASS_FF 3  // a code of this layer

typedef struct ff_file {
  int32_t drive;        // drive index
  uint32_t fs_type;     // 0 free, 1 FAT, 3 ROMFS
  pf_file_t *pf;        // FAT: the library's handle
  uint8_t romfs[1076];  // ROMFS: the reader's open-file state
} ff_file_t;
static_assert(sizeof(ff_file_t) == 1088, "ff_file_t entry is 1088 bytes");

typedef struct ff_drive {
  uint32_t flags;        // bit 0: the current drive
  uint32_t fs_type;      // last result of ff_get_drive_type
  uint8_t cur_dir[256];  // in the form of the task that set it, ends in a backslash
} ff_drive_t;
#define FF_DRIVE_CURRENT 0x1u

typedef struct FF_DTA {
  pf_dta_t lib;  // the library's search record
  uint32_t fs_type;
  uint16_t time;  // FAT packed
  uint16_t date;
  uint32_t size_lo;  // 64-bit size, upper half 0
  uint32_t size_hi;
  uint8_t short_name[514];  // in the task's path form
  uint8_t long_name[514];
  uint8_t attr;
  uint8_t reserved[3304 - 3201];
} FF_DTA;
static_assert(sizeof(FF_DTA) == 3304, "FF_DTA is 3304 bytes");

typedef struct ff_stat {
  pf_stat_t lib;
  uint32_t fs_type;
  uint32_t size_lo;
  uint32_t size_hi;
  uint16_t fstact[6];  // [1] time, [2] date of the file (FAT packed)
  uint16_t attr;
  uint16_t pad;
} ff_stat_t;

typedef struct ff_devinf {
  pf_dev_inf_t lib;
  uint32_t fs_type;
  uint64_t cls;
  uint64_t ecl;
  uint32_t bps;
  uint32_t spc;
} ff_devinf_t;

typedef struct ff_vol {
  pf_vol_t lib;
  uint32_t fs_type;
  char label[12];
  uint8_t has_label;  // copies of library fields
  uint8_t attr;
  uint8_t num_fats;
  uint8_t pad;
} ff_vol_t;

// Services of the drive slots and the card manager back end that the file
// API uses; installed by the storage start-up (or a test).
typedef struct ff_slot_glue {
  int (*part_type)(int drive);  // partition type byte of the slot's status, negative: none
  int (*read_sectors)(int drive, void *buf, uint32_t sector, uint32_t count);
  int (*write_sectors)(int drive, const void *buf, uint32_t sector, uint32_t count);
  int (*format_drive)(int letter, const char *param);
  pf_clear_clusters_fn zero_clusters;
  pf_free_count_fn fast_ecn_count;
  pf_drv_tbl_t *(*drive_table)(int entry);  // the block drivers' tables, entries 0..12
} ff_slot_glue_t;
void ff_set_slot_glue(const ff_slot_glue_t *glue);

// ---- Start-up -----------------------------------------------------------------------------
int ff_init_tables(void);
int ff_init_prfile2(void);
int ff_enable_fast_ecn(int on);
int ff_get_fast_ecn(void);

// ---- Files ---------------------------------------------------------------------------------
ff_file_t *ff_fopen(const void *path, const void *mode);
int ff_fclose(ff_file_t *f);
uint32_t ff_fread(void *buf, uint32_t size, uint32_t count, ff_file_t *f);
uint32_t ff_fwrite(const void *buf, uint32_t size, uint32_t count, ff_file_t *f);
#define FF_SEEK_SET 0  // origins of ff_fseek
#define FF_SEEK_CUR 1
#define FF_SEEK_END 2
int ff_fseek(ff_file_t *f, int32_t offset, int origin);
int64_t ff_ftell(ff_file_t *f);
int ff_feof(ff_file_t *f);
int ff_fsync(ff_file_t *f);
int ff_fstat(const void *path, ff_stat_t *st);
int ff_remove(const void *path);
int ff_rename(const void *old_path, const void *new_path);
int ff_move(const void *old_path, const void *new_path);
int ff_set_file_mode(const void *path, uint32_t attr);
int ff_set_dir_mode(const void *path, uint32_t attr);
int ff_chmod(FF_DTA *dta, uint32_t mask, uint32_t attr);
int ff_cinsert(const void *path, uint32_t pos, uint32_t count);
int ff_cdelete(const void *path, uint32_t pos, uint32_t count);
int ff_divide(const void *path, const void *new_path, uint32_t offset);
int ff_combine(const void *path, const void *second);

// ---- Directories and drives -------------------------------------------------------------
int ff_findfirst(const void *pattern, uint32_t mask, FF_DTA *dta);
int ff_findnext(FF_DTA *dta);
int ff_mkdir(const void *path);
int ff_mkdir_reserved(const void *path, uint32_t entries, uint32_t name_len);
int ff_rmdir(const void *path);
int ff_cleandir(const void *dir, const void *pattern, uint32_t mode, uint32_t *count);
int ff_deletedir(const void *path);
int ff_set_dir_files_mode(const void *path, const void *pattern, uint32_t mask, uint32_t attr,
                          uint32_t *count);
int ff_chdir(const void *path);
int ff_getdev(int letter, ff_devinf_t *dev);
int ff_getvol(int letter, ff_vol_t *vol);
int ff_setvol(int letter, const void *label);
int ff_sync_drive(int letter, uint32_t mode);
int ff_set_cache_mode(int letter, uint32_t mode);
int ff_format(int letter, const char *param);

// ---- Composite operations -------------------------------------------------------------
int ff_copy(const void *src, const void *dst);
int ff_mv(const void *src, const void *dst);
int ff_remove_matching(const void *pattern);

// ---- Path modes and drives --------------------------------------------------------------
int ff_set_code_mode(int mode);
int ff_get_code_mode(void);
int ff_set_task_code_mode(int tid, int mode);
int ff_get_task_code_mode(int tid);
void ff_set_all_code_mode(int mode);
int ff_is_wide_path(const void *path);
int ff_get_drive_letter(const void *path);
int ff_get_drive_type(int letter);
int ff_is_fat_part_type(int type);
int ff_get_cur_drive(void);
void ff_set_cur_drive(int index);
int ff_get_cur_dir(void *buf);
int ff_set_cur_dir(const void *path);
ff_drive_t *ff_get_drive_table(void);
void ff_drop_drive_files(int index);

// ---- Errors -----------------------------------------------------------------------------------
void ff_set_last_error(int cls, int code);
void ff_get_last_error(int *cls, int *code);
const char *ff_strerror(int code);

// FSInfo enable bytes of the drives (14).
int fsi_is_enabled(int drive);
void fsi_set_enabled(int drive, int on);

#ifdef __cplusplus
}
#endif
