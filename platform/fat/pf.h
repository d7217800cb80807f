// The FAT12/16/32 library: volumes on the disks of the disk manager, mounted
// by drive letter, with files, directories, long and UTF-16 names, directory
// searches, free-space queries, FSInfo handling and cluster-level edits of
// files (insert, delete, divide, combine).
//
// Every call returns 0 (or a count, or a handle) on success and -1 (a null
// handle, a short count) on failure; pfl_errnum() then gives the error number
// (PF_ERR_*). Functions taking paths exist in an 8-bit form (each byte one
// character of U+0000-U+00FF; a character above that reads back as '_') and
// a UTF-16 form (pfl_w_*, little-endian 16-bit characters). A path is
// "x:\dir\name" or relative to the library's current directory; '/' is
// accepted as a separator too.
//
// The library keeps one context (current drive and directories, last error)
// and is not reentrant: the firmware runs it in one task only.
#pragma once

#include <stdint.h>

#include "platform/fat/pdm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PF_MAX_VOLUMES 13  // drives A..M
#define PF_MAX_FILES 20    // open files of all volumes together
#define PF_PATH_MAX 260    // characters of a path, the terminator excluded
#define PF_NAME_MAX 255    // characters of one long name

// ---- Error numbers (pf_errnum) ------------------------------------------------
#define PF_ERR_OK 0
#define PF_ERR_SYSTEM (-1)   // general error
#define PF_ERR_EPERM 1       // operation not possible
#define PF_ERR_ENOENT 2      // no such file or directory
#define PF_ERR_EIO 5         // damaged volume structure or I/O failure
#define PF_ERR_ENOEXEC 8     // not executable now (drive not mounted, medium gone)
#define PF_ERR_EBADF 9       // bad file handle
#define PF_ERR_ENOMEM 12     // no memory
#define PF_ERR_EACCES 13     // permission denied (read-only, open, wrong kind)
#define PF_ERR_EBUSY 16      // resource in use
#define PF_ERR_EEXIST 17     // file already exists
#define PF_ERR_EISDIR 21     // a directory where a file was asked for
#define PF_ERR_EINVAL 22     // invalid argument
#define PF_ERR_ENFILE 23     // too many open files (library)
#define PF_ERR_EMFILE 24     // too many open files (user)
#define PF_ERR_EFBIG 27      // over the file size limit (4 GB - 1)
#define PF_ERR_ENOSPC 28     // device out of space
#define PF_ERR_ELOCK 46      // file cannot be locked
#define PF_ERR_ENOSYS 88     // function not implemented
#define PF_ERR_ENOTEMPTY 90  // directory not empty
#define PF_ERR_DRIVER 4096   // the block driver failed

// ---- Attributes ------------------------------------------------------------------
#define PF_ATTR_RDONLY 0x01u
#define PF_ATTR_HIDDEN 0x02u
#define PF_ATTR_SYSTEM 0x04u
#define PF_ATTR_VOLUME 0x08u
#define PF_ATTR_DIR 0x10u
#define PF_ATTR_ARCH 0x20u
#define PF_ATTR_ALL 0x7fu  // search mask: files and directories of any attribute

// ---- Drive tables (pf_attach) ------------------------------------------------------
// Cache description of a drive: pages of 512 bytes for FAT and for data
// sectors. pages may be null (the library then uses its own pages); the
// counts are capped at PF_CACHE_MAX_PAGES each.
#define PF_CACHE_MAX_PAGES 64
typedef struct pf_cache_setting {
  void *ctrl;   // control memory of the caller (not needed by this library)
  void *pages;  // (fat_pages + data_pages) x 512 bytes, or null
  uint16_t fat_pages;
  uint16_t data_pages;
  uint16_t fat_buffers;  // sectors read ahead for the FAT
  uint16_t data_buffers;
} pf_cache_setting_t;

typedef struct pf_drv_tbl {
  pdm_part_t *p_part;         // partition of the disk manager
  pf_cache_setting_t *cache;  // may be null: the library's own pages
  void *p_vol;                // back pointer, set by pf_attach
  char drive;                 // letter given by pfl_attach ('A'..'M'), 0 when detached
  uint8_t reserved[3];
} pf_drv_tbl_t;

// ---- Records ---------------------------------------------------------------------------
// Open-file record: callers read fpos, fsize and open_mode without a call.
#define PF_OPEN_READ 0x01u
#define PF_OPEN_WRITE 0x02u
#define PF_OPEN_APPEND 0x04u
#define PF_OPEN_UPDATE 0x08u  // a "+" mode
struct pf_fnode;
typedef struct pf_file {
  uint32_t magic;      // PF_FILE_MAGIC while open
  uint32_t open_mode;  // PF_OPEN_* bits
  uint32_t fpos;       // current position
  uint32_t fsize;      // file size
  // private to the library
  struct pf_fnode *node;
  uint32_t clus_index;  // index in the chain of clus (valid when clus != 0)
  uint32_t clus;
  uint8_t eof;
  uint8_t pad[3];
  void *clst_link;  // cluster-link buffer of pf_fsetclstlink
  uint32_t clst_link_mode;
} pf_file_t;
#define PF_FILE_MAGIC 0x70664f70u

typedef struct pf_stat {
  uint32_t fstfz;      // size in bytes
  uint16_t fstact[6];  // access date, modify time, modify date, create time,
                       // create date, create time in 10 ms units
  uint8_t fstat;       // attributes
  uint8_t pad[3];
} pf_stat_t;
static_assert(sizeof(pf_stat_t) == 20, "pf_stat_t layout");

typedef struct pf_dev_inf {
  uint32_t cls;  // total clusters
  uint32_t ecl;  // free clusters
  uint32_t bps;  // bytes per sector
  uint32_t spc;  // sectors per cluster
} pf_dev_inf_t;

typedef struct pf_vol {
  uint32_t fat_bits;  // 12, 16 or 32
  uint32_t serial;    // volume serial number of the boot sector
  uint16_t time;      // of the label entry
  uint16_t date;
  uint8_t has_label;  // 1 when the root holds a label entry
  uint8_t attr;       // attribute of the label entry
  uint8_t num_fats;
  char label[12];  // NUL-terminated, trailing blanks removed
  uint8_t pad[1];
} pf_vol_t;

// Volume configuration (requests 51 and 52).
#define PF_VOLCFG_FAT_SEARCH 0x01u  // scan the FAT in runs of fat_search_sectors
// Kept and reported; this library checks no characters beyond the FAT rules
// and never updates access dates on reads.
#define PF_VOLCFG_NO_CHAR_CHECK 0x02u   // illegal-character checking disabled
#define PF_VOLCFG_NO_ACCESS_DATE 0x04u  // access-date updates prohibited
typedef struct pf_volcfg {
  uint32_t volume_config;       // PF_VOLCFG_* bits
  uint32_t file_config;         // kept, unused
  uint32_t fat_search_sectors;  // the FAT cache: sectors read per step when counting (1..2048)
  uint32_t data_cache_sectors;  // kept: data goes to the drive's own cache
} pf_volcfg_t;

// Directory search record: search state, then the entry found.
typedef struct pf_dta {
  uint32_t magic;        // PF_DTA_MAGIC after a successful find
  uint32_t vol;          // volume index
  uint32_t dir_cluster;  // directory searched (0: FAT12/16 root)
  uint32_t next_index;   // next directory entry to look at
  uint32_t attr_mask;
  uint32_t ent_index;     // index of the entry found (its short entry)
  uint32_t mount_id;      // mount generation the search belongs to
  uint16_t pattern[256];  // name pattern, UTF-16
  // the entry found
  uint16_t time;  // modify time, FAT packed
  uint16_t date;  // modify date, FAT packed
  uint32_t size;
  uint8_t attr;
  uint8_t pad0[3];
  char short_name[16];  // "NAME.EXT", 8-bit
  char long_name[256];  // 8-bit (long name, or the short name when none)
  uint16_t short_name_w[16];
  uint16_t long_name_w[256];
  uint8_t reserved[2156 - 1368];
} pf_dta_t;
static_assert(sizeof(pf_dta_t) == 2156, "pf_dta_t fills the library part of FF_DTA");
#define PF_DTA_MAGIC 0x70664454u

// ---- Settings made before pf_init_prfile2 --------------------------------------------
typedef struct pf_os_glue {
  int (*server_start)(void);    // called by pf_init_prfile2
  int (*volume_lock)(int vol);  // around each call on a volume
  int (*volume_unlock)(int vol);
} pf_os_glue_t;
void pfl_set_os_glue(const pf_os_glue_t *glue);

// Counts the free clusters of a FAT32 drive (drive index, chunk sectors):
// the count or a negative code, on which the library counts by itself.
typedef int (*pf_free_count_fn)(int drive, uint32_t chunk_sectors);
void pfl_set_free_count_fn(pf_free_count_fn fn);  // null: the library's own counter
// Zero-fills count clusters that follow cluster in its chain (drive index).
typedef int (*pf_clear_clusters_fn)(int drive, uint32_t cluster, uint32_t count);
void pfl_set_clear_clusters_fn(pf_clear_clusters_fn fn);  // null: the library clears
void pfl_set_mixed_volume(int on);
int pfl_get_mixed_volume(void);
// Date and time stamps of new and written entries (FAT packed forms).
typedef void (*pf_time_fn)(uint16_t *date, uint16_t *time);
void pfl_set_time_fn(pf_time_fn fn);  // null: 2010-01-01 00:00:00

// ---- Version --------------------------------------------------------------------------
// The library's build stamp text ("Mmm dd yyyy hh:mm:ss"), date as YYYYMMDD
// and build time in seconds since 1970; null pointers are skipped.
void pfl_get_version(const char **date, uint32_t *date_num, uint32_t *time);

// ---- Library and drives ---------------------------------------------------------------
int pfl_init_prfile2(uint32_t config, void *param);
int pfl_attach(pf_drv_tbl_t **list);  // zero-terminated list
int pfl_detach(int drive);
int pfl_mount(int drive);
int pfl_unmount(int drive, uint32_t mode);  // mode 1: also when files are open (closes them)
int pfl_format(int drive, const char *param);
// FSInfo modes of pfl_setupfsi (FAT32; other volumes ignore them).
enum pf_fsi_mode {
  PF_FSI_TRUST = 5,    // take the free count from the FSInfo sector
  PF_FSI_REWRITE = 6,  // count the FAT now and write the FSInfo sector from it
  PF_FSI_COUNT = 10,   // count the FAT when the free count is first asked
};
int pfl_setupfsi(int drive, uint32_t mode);
int pfl_getdev(int drive, pf_dev_inf_t *dev);
int pfl_setvol(int drive, const char *label);
int pfl_getvol(int drive, pf_vol_t *vol);
int pfl_sync(int drive, uint32_t mode);
int pfl_set_cache_mode(int drive, uint32_t mode);  // PF_CACHE_* below
int pfl_set_volcfg(int drive, const pf_volcfg_t *cfg);
int pfl_get_volcfg(int drive, pf_volcfg_t *cfg);
int pfl_errnum(void);
#define PF_CACHE_WRITE_BACK 0u
#define PF_CACHE_WRITE_THROUGH 1u  // FAT and directory sectors written at once

// ---- Files -----------------------------------------------------------------------------
pf_file_t *pfl_fopen(const char *path, const char *mode);
pf_file_t *pfl_w_fopen(const uint16_t *path, const uint16_t *mode);
int pfl_fclose(pf_file_t *fp);
uint32_t pfl_fread(void *buf, uint32_t size, uint32_t count, pf_file_t *fp);
uint32_t pfl_fwrite(const void *buf, uint32_t size, uint32_t count, pf_file_t *fp);
int pfl_fseek(pf_file_t *fp, int32_t offset, int origin);  // 0 set, 1 current, 2 end
int pfl_fsetpos(pf_file_t *fp, const uint32_t *pos);
int pfl_feof(pf_file_t *fp);  // 1 at the end, 0 before it
int pfl_fsync(pf_file_t *fp);
int pfl_fsetclstlink(pf_file_t *fp, uint32_t mode, void *buf);

// ---- Path operations (8-bit / UTF-16) -----------------------------------------------------
int pfl_fstat(const char *path, pf_stat_t *st);
int pfl_w_fstat(const uint16_t *path, pf_stat_t *st);
int pfl_remove(const char *path);
int pfl_w_remove(const uint16_t *path);
int pfl_rename(const char *old_path, const char *new_path);
int pfl_w_rename(const uint16_t *old_path, const uint16_t *new_path);
int pfl_move(const char *old_path, const char *new_path);
int pfl_w_move(const uint16_t *old_path, const uint16_t *new_path);
int pfl_mkdir(const char *path);
int pfl_w_mkdir(const uint16_t *path);
int pfl_rmdir(const char *path);
int pfl_w_rmdir(const uint16_t *path);
int pfl_chdir(const char *path);
int pfl_w_chdir(const uint16_t *path);
int pfl_chmod(const char *path, uint32_t attr);  // a file
int pfl_w_chmod(const uint16_t *path, uint32_t attr);
int pfl_chdmod(const char *path, uint32_t attr);  // a directory
int pfl_w_chdmod(const uint16_t *path, uint32_t attr);
int pfl_fsfirst(const char *pattern, uint32_t attr_mask, pf_dta_t *dta);
int pfl_w_fsfirst(const uint16_t *pattern, uint32_t attr_mask, pf_dta_t *dta);
int pfl_fsnext(pf_dta_t *dta);
int pfl_w_fsnext(pf_dta_t *dta);
int pfl_chmod_entry(pf_dta_t *dta, uint32_t mask, uint32_t attr);  // entry found by a search
int pfl_w_chmod_entry(pf_dta_t *dta, uint32_t mask, uint32_t attr);
int pfl_cleandir(const char *dir, const char *pattern, uint32_t mode, uint32_t *count);
int pfl_w_cleandir(const uint16_t *dir, const uint16_t *pattern, uint32_t mode, uint32_t *count);
int pfl_deletedir(const char *path);
int pfl_w_deletedir(const uint16_t *path);
int pfl_set_dir_files_attr(const char *dir, const char *pattern, uint32_t mask, uint32_t attr,
                           uint32_t *count);
int pfl_w_set_dir_files_attr(const uint16_t *dir, const uint16_t *pattern, uint32_t mask, uint32_t attr,
                             uint32_t *count);

// ---- Cluster edits ---------------------------------------------------------------------------
// Insert count new clusters in front of the cluster with index pos (0: at the
// start); the data behind moves back by whole clusters. Returns count.
int pfl_cinsert(const char *path, uint32_t pos, uint32_t count);
int pfl_w_cinsert(const uint16_t *path, uint32_t pos, uint32_t count);
// Remove count clusters from index pos on (stops at the end); returns the number removed.
int pfl_cdelete(const char *path, uint32_t pos, uint32_t count);
int pfl_w_cdelete(const uint16_t *path, uint32_t pos, uint32_t count);
// Split at a byte offset: the first file keeps the bytes before it; the new
// file starts with the whole cluster holding the offset (a copy of it when
// the offset is inside it), then the rest of the chain.
int pfl_divide(const char *path, const char *new_path, uint32_t offset);
int pfl_w_divide(const uint16_t *path, const uint16_t *new_path, uint32_t offset);
// Append the clusters of the second file to the first; the second name goes.
int pfl_combine(const char *path, const char *second);
int pfl_w_combine(const uint16_t *path, const uint16_t *second);

#ifdef __cplusplus
}
#endif
