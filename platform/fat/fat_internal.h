// Inside of the FAT library: volumes, the sector cache, the FAT, directories
// and names. Not for use outside platform/fat/.
#pragma once

#include <stdint.h>

#include "base/sector.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/pf.h"

// Disk manager records (pdm.cpp).
struct pdm_disk {
  int in_use;
  const pdm_disk_ops_t *ops;
  uint32_t ui_ext;
  int media_present;
  uint32_t media_gen;  // bumped on every insert or eject
};

struct pdm_part {
  int in_use;
  pdm_disk_t *disk;
  uint16_t part_id;
  uint32_t start;  // first sector on the disk (valid after pdm_part_probe)
  uint32_t count;  // sectors of the partition
};

namespace fat {
struct volume;
}

// One file on disk that one or more handles have open.
struct pf_fnode {
  int refs;
  fat::volume *vol;
  uint32_t dir;    // parent directory (0: root)
  uint32_t index;  // entry index of the short entry in the parent
  uint32_t first;  // first cluster, 0 when empty
  uint32_t size;
  uint8_t attr;
  uint8_t dirty;    // size or first cluster changed: entry to be rewritten
  uint8_t written;  // data written: modify time to be set
  uint8_t writers;
  uint8_t chain_ok;  // the chain was checked for a loop
};

namespace fat {

constexpr uint32_t NO_SECTOR = 0xffffffffu;
constexpr uint32_t UNKNOWN = 0xffffffffu;
constexpr int DEFAULT_PAGES = 8;
constexpr uint32_t MAX_DEPTH = 64;  // directory levels walked by tree operations

// Sector cache: a handful of pages, least recently used goes first.
struct cpage {
  uint32_t sector;  // NO_SECTOR when empty
  uint32_t stamp;
  uint8_t dirty;
  uint8_t is_fat;  // written to every FAT copy at flush
  uint8_t *buf;
};

struct cache {
  cpage pages[PF_CACHE_MAX_PAGES];
  int count;
  uint32_t clock;
  int last;  // the page found or loaded last: looked at first
};

using fnode = ::pf_fnode;

struct volume {
  int attached;
  int mounted;
  int index;  // 0..12, drive letter 'A' + index
  pf_drv_tbl_t *drv;
  pdm_part_t *part;
  uint32_t media_gen;  // of the disk when mounted
  uint32_t mount_id;   // bumped by every mount

  // geometry, from the boot sector
  int fat_bits;
  uint32_t sec_per_clus;
  uint32_t clus_bytes;
  uint32_t rsvd;
  uint32_t num_fats;
  uint32_t fat_size;    // sectors of one FAT
  uint32_t active_fat;  // FAT32 with mirroring off: the one FAT in use
  int mirror;
  uint32_t root_entries;  // FAT12/16
  uint32_t root_sector;   // FAT12/16: first root sector
  uint32_t root_sectors;
  uint32_t data_sector;  // first sector of cluster 2
  uint32_t total_sectors;
  uint32_t clusters;       // data clusters; valid numbers are 2..clusters+1
  uint32_t root_clus;      // FAT32
  uint32_t fsinfo_sector;  // FAT32, 0 when none
  uint32_t serial;
  uint32_t eoc;  // end-of-chain mark written

  // allocation
  uint32_t free_count;   // UNKNOWN until counted
  int free_from_fsinfo;  // free_count taken from the FSInfo sector, not counted
  uint32_t next_free;    // search hint
  uint32_t fsi_mode;     // 5 or 10
  int fsi_dirty;
  uint32_t cache_mode;
  pf_volcfg_t cfg;

  uint32_t cwd;       // current directory (0: root)
  uint32_t hint_dir;  // last directory cluster looked up: (dir, index, cluster)
  uint32_t hint_ci;
  uint32_t hint_clus;

  cache fat_cache;
  cache data_cache;
};

// Library context (pf_volume.cpp).
struct context {
  volume vols[PF_MAX_VOLUMES];
  int cur_vol;  // current drive of relative paths, -1 none
  int err;      // last error number
  pf_file_t files[PF_MAX_FILES];
  fnode nodes[PF_MAX_FILES];
  pf_free_count_fn free_count_fn;
  pf_clear_clusters_fn clear_fn;
  pf_time_fn time_fn;
  pf_os_glue_t glue;
  int mixed_volume;
  int initialised;
};
extern context ctx;

// Sets the last error; returns -1.
int fail(int err);

// Held by every public call: volume locks taken during it are released at its end.
struct api_guard {
  api_guard();
  ~api_guard();
  api_guard(const api_guard &) = delete;
  api_guard &operator=(const api_guard &) = delete;
};

// Writes an open file's size, first cluster and times into its entry.
int node_flush(fnode &n);

// ---- Volume and sector I/O (fat_volume.cpp, fat_cache.cpp) -----------------------------
volume *vol_by_letter(int drive);  // attached volume or null (error set)
volume *vol_mounted(int drive);    // mounted and medium unchanged, or null
int vol_check(volume *v);          // 0 while mounted and the medium unchanged
int vol_lock(volume *v);
void vol_unlock(volume *v);
int dev_read(volume *v, uint32_t sector, uint32_t count, uint8_t *buf);
int dev_write(volume *v, uint32_t sector, uint32_t count, const uint8_t *buf);
void cache_setup(volume *v);
uint8_t *cache_get(volume *v, cache &c, uint32_t sector, bool load, cpage **page);
// Marks dirty (and writes through when asked; a failure then counts only when strict).
int cache_dirty(volume *v, cpage *page, bool strict = false);
int cache_flush(volume *v);
// The same with the directory (data) pages first: after clusters were
// freed, so that a cut never leaves an entry over a freed chain.
int cache_flush_dirs_first(volume *v);
void cache_drop(volume *v);
// Direct transfer of whole sectors, kept coherent with the data cache.
int data_read(volume *v, uint32_t sector, uint32_t count, uint8_t *buf);
int data_write(volume *v, uint32_t sector, uint32_t count, const uint8_t *buf);
int vol_flush(volume *v);  // caches, FSInfo, open entries
void get_time(uint16_t *date, uint16_t *time);

// ---- FAT (fat_table.cpp) ---------------------------------------------------------------------
inline bool clus_valid(const volume *v, uint32_t c) { return c >= 2 && c < v->clusters + 2; }
inline uint32_t clus_sector(const volume *v, uint32_t c)
{
  return v->data_sector + (c - 2) * v->sec_per_clus;
}
int fat_get(volume *v, uint32_t c, uint32_t *next);  // raw entry value
int fat_set(volume *v, uint32_t c, uint32_t value);
bool fat_is_eoc(const volume *v, uint32_t value);
// Next cluster of a chain: 0 and *next = 0 at the end; -1 (EIO) on a broken link.
int chain_next(volume *v, uint32_t c, uint32_t *next);
// Follows at most `links` links from c: the cluster reached and the links
// taken (fewer at the chain's end); -1 (EIO) on a broken link.
int chain_follow(volume *v, uint32_t c, uint32_t links, uint32_t *out, uint32_t *taken);
// Walks idx links from first; the cluster or -1 (EIO when the chain is shorter).
int chain_walk(volume *v, uint32_t first, uint32_t idx, uint32_t *out);
int chain_length(volume *v, uint32_t first, uint32_t *len);
int chain_last(volume *v, uint32_t first, uint32_t *last);
// Allocates count clusters as one new chain (ENOSPC when fewer are free;
// nothing allocated then); prev, when non-zero, is linked to the new chain.
int chain_alloc(volume *v, uint32_t count, uint32_t prev, uint32_t *first);
// Frees a whole chain; a damaged chain (loop, free or out-of-range link) is
// refused with EIO before anything is freed.
int chain_free(volume *v, uint32_t first);
// EIO when the chain from first loops back on itself; 0 otherwise (also at a break).
int chain_loop_check(volume *v, uint32_t first);
int clusters_zero(volume *v, uint32_t prev, uint32_t first, uint32_t count);
// Writes pattern (8 sectors, repeated) over count clusters of a chain from first.
int clusters_fill(volume *v, uint32_t first, uint32_t count, const uint8_t *pattern);
int free_count(volume *v, uint32_t *out);
int fsinfo_write(volume *v);

// ---- Names (fat_name.cpp) -----------------------------------------------------------------
int u16len(const uint16_t *s);
void u16cpy(uint16_t *d, const uint16_t *s);
uint16_t fold(uint16_t c);
bool name_eq(const uint16_t *a, const uint16_t *b);              // case-insensitive
bool name_match(const uint16_t *pattern, const uint16_t *name);  // * and ?
bool has_wildcard(const uint16_t *s);
// 8-bit (U+0000-U+00FF) to UTF-16; false when longer than max characters.
bool from8(const char *s, uint16_t *out, int max);
// The UTF-16 form dst of the 8-bit path src in an 8-bit entry point; a null
// or too long path returns EINVAL from it.
#define FAT_WIDE_PATH(src, dst)                  \
  uint16_t dst[PF_PATH_MAX + 1];                 \
  if (!(src) || !from8((src), dst, PF_PATH_MAX)) \
    return fat::fail(PF_ERR_EINVAL);
void to8(const uint16_t *s, char *out, int max);
// Short name of an entry as displayed ("name.ext", lower case by the NT bits).
void sfn_display(const dirent_t &e, uint16_t *out);
uint8_t sfn_checksum(const uint8_t name[11]);
// Valid long name for a new entry: trailing dots and blanks removed, no
// forbidden characters; false otherwise.
bool name_valid(uint16_t *name);
// The name fits an 8.3 entry as it is: returns true and fills sfn and nt.
bool sfn_exact(const uint16_t *name, uint8_t sfn[11], uint8_t *nt);
// Basis of a generated short name (upper case, '_' for what does not fit).
void sfn_basis(const uint16_t *name, uint8_t sfn[11]);
void sfn_numbered(uint8_t sfn[11], const uint8_t basis[11], uint32_t n);

// ---- Directories (fat_dir.cpp) ---------------------------------------------------------
// One entry read from a directory, with its long name.
struct entry {
  dirent_t d;
  uint32_t dir;                     // directory it is in (0: root)
  uint32_t index;                   // index of the short entry
  uint32_t lfn_first;               // index of the first long-name entry (== index: none)
  uint16_t lname[PF_NAME_MAX + 1];  // long name, or the displayed short name
  uint16_t sname[13];               // displayed short name
  bool has_lfn;
};

inline uint32_t entry_cluster(const volume *v, const entry &e) { return dirent_cluster(e.d, v->fat_bits); }
// Location of entry idx in directory dir: 1 beyond its end, 0 found, -1 error.
int dir_sector(volume *v, uint32_t dir, uint32_t idx, uint32_t *sector, uint32_t *offset);
int dir_read_raw(volume *v, uint32_t dir, uint32_t idx, dirent_t *out);
int dir_write_raw(volume *v, uint32_t dir, uint32_t idx, const dirent_t *in);
// Next used entry from *idx on (long names assembled, volume labels
// included, "." and ".." included): 0 found, 1 end, -1 error.
int dir_next(volume *v, uint32_t dir, uint32_t *idx, entry *out);
int dir_find(volume *v, uint32_t dir, const uint16_t *name, entry *out);  // 0, or -1 ENOENT
// Creates an entry (long name entries as needed); e.d holds the fields.
int dir_create(volume *v, uint32_t dir, const uint16_t *name, entry *e);
int dir_remove(volume *v, const entry &e);  // marks the entries free
int dir_update(volume *v, const entry &e);  // rewrites the short entry
bool dir_empty(volume *v, uint32_t clus, int *err);
int dir_new_cluster(volume *v, uint32_t parent, uint32_t *clus);  // "." and ".." set up

// Path resolution: volume, parent directory and the last component.
struct path {
  volume *vol;
  uint32_t parent;
  uint16_t last[PF_NAME_MAX + 1];  // empty: the path names the directory itself
};
int path_resolve(const uint16_t *p, path *out);
// The entry a path names (ENOENT when missing; the root gives EINVAL).
int path_entry(const uint16_t *p, path *pp, entry *e);
// Directory that a path names (its first cluster, 0 for the root).
int path_dir(const uint16_t *p, volume **vol, uint32_t *dir);
bool node_busy(volume *v, uint32_t dir, uint32_t index);  // an open file's entry

}  // namespace fat
