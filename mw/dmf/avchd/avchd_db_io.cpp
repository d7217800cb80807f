// The database files on the drive: each read whole into a pool block and
// parsed there, each written by composing it in a pool block and replacing
// the old file through the work file "tmp" of its folder.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/dmf/avchd/avchd_db.h"
#include "mw/dmf/avchd/avchd_mpls.h"
#include "mw/dmf/avchd/avchd_util.h"
#include "mw/mw_util.h"

namespace {

// Carries the index, movie-object, thumbnail and playlist tables between memory and the drive. For
// the database files, write_file and read_file hold the common path, and the public functions pass
// them the folder, name, size limit and composer or parser. avchd_db_open builds on these: it
// makes the folders, fills fresh tables, then reads and rewrites each file in turn. Movie objects
// read from the drive are known by file position, so their table has to stay in step with
// MOVIEOBJ.BDM. The playlist functions follow the same pattern on a full path from the caller.
const uint16_t MODE_W[] = {'w', 0};
constexpr uint32_t PATH_MAX_CHARS = 96;
// 12 bytes for each entry and 72 beside them: 72 + 12 * 2000 = 24072 bytes, the limit for reading
// and writing THUMB.TID alike.
constexpr uint32_t THUMB_FILE_MAX = 72 + 12 * AVCHD_THUMBS_MAX;

const char *const BDMV = "AVCHD\\BDMV\\", *const TN = "AVCHD\\AVCHDTN\\";

// root + folder + name.
bool make(uint16_t *out, const uint16_t *root, const char *folder, const char *name)
{
  // The length is checked, terminator included, before anything is copied, so out must hold
  // PATH_MAX_CHARS characters and stays untouched on false. A root of 3 characters with
  // "AVCHD\BDMV\" (11) and "INDEX.BDM" (9) needs 24.
  uint32_t n = mw_wcslen(root);
  if (n + strlen(folder) + strlen(name) + 1 > PATH_MAX_CHARS)
    return false;
  mw_wcscpy(out, root);
  (void)mw_str_to_wcs(out + n, folder);
  (void)mw_str_to_wcs(out + mw_wcslen(out), name);
  return true;
}

// A pool block of size bytes, released when it goes out of scope.
struct block {
  void *p = nullptr;
  // A constructor cannot return an error, so a failed request leaves p null and each user tests p
  // before touching bytes().
  explicit block(uint32_t size)
  {
    if (mw_mpl_get(MW_POOL_HEAP, &p, nullptr, size) != 0)
      p = nullptr;
    if (p == nullptr)
      printk("Fail to get mpl, size %x", unsigned(size));
  }
  ~block()
  {
    if (p)
      (void)mw_mpl_rel(MW_POOL_HEAP, p);
  }
  uint8_t *bytes() const { return static_cast<uint8_t *>(p); }
  // A copy would hold the same pointer, and the pool block would be released twice.
  block(const block &) = delete;
  block &operator=(const block &) = delete;
};

// Puts the composed bytes in place of the folder's file name through the
// folder's work file "tmp".
int replace(const uint16_t *root, const char *folder, const char *name, const uint8_t *bytes, uint32_t len)
{
  uint16_t tmp[PATH_MAX_CHARS], path[PATH_MAX_CHARS];
  if (!make(tmp, root, folder, "tmp") || !make(path, root, folder, name))
    return -1;
  return avchdu_replace(tmp, path, bytes, len);
}

using compose_fn = int (*)(const avchd_db_t *, const uint8_t *, uint32_t, avchd_wr_t *);

int write_file(avchd_db_t *db, const uint16_t *root, const char *folder, const char *name, uint32_t max,
               compose_fn compose, bool needs_old)
{
  if (db == nullptr || root == nullptr)
    return -1;
  block out(max);
  if (out.p == nullptr)
    return -1;
  int rc;
  // The writer starts at length 0 with max as its capacity; w.len afterwards tells how many bytes
  // go to the file.
  avchd_wr_t w = {out.bytes(), max, 0, false};
  if (needs_old) {
    // The old file gets its own block because its bytes are the source of commands being composed
    // into out. It is released at the end of this branch, before the file is replaced.
    block old(AVCHD_DB_FILE_MAX);
    uint16_t path[PATH_MAX_CHARS];
    if (old.p == nullptr || !make(path, root, folder, name))
      return -1;
    int32_t n = avchdu_read_whole(path, old.bytes(), AVCHD_DB_FILE_MAX);
    // A missing, empty or unreadable old file is passed as null with length 0, which is enough
    // when every object has its commands in memory.
    rc = compose(db, n > 0 ? old.bytes() : nullptr, n > 0 ? uint32_t(n) : 0, &w);
  } else {
    rc = compose(db, nullptr, 0, &w);
  }
  if (rc < 0) {
    printk("AVCHD: %s does not fit its buffer", name);
    return -1;
  }
  return replace(root, folder, name, out.bytes(), w.len);
}

using parse_fn = int (*)(avchd_db_t *, const uint8_t *, uint32_t);

int read_file(avchd_db_t *db, const uint16_t *root, const char *folder, const char *name, uint32_t max,
              parse_fn parse)
{
  uint16_t path[PATH_MAX_CHARS];
  if (db == nullptr || root == nullptr || !make(path, root, folder, name))
    return -1;
  block in(max);
  if (in.p == nullptr)
    return -1;
  int32_t n = avchdu_read_whole(path, in.bytes(), max);
  // The reader's -2 means there is no such file. It becomes 1, so that callers can tell a new card
  // from a failed read, and db is not touched.
  if (n == -2)
    return 1;
  if (n < 0)
    return -1;
  return parse(db, in.bytes(), uint32_t(n));
}

// Fits the index composer to compose_fn by dropping the old bytes, which it has no use for.
int compose_index(const avchd_db_t *db, const uint8_t *, uint32_t, avchd_wr_t *w)
{
  return avchd_compose_index(db, w);
}
int compose_thumbs(const avchd_db_t *db, const uint8_t *, uint32_t, avchd_wr_t *w)
{
  return avchd_compose_thumb_index(db, w);
}

}  // namespace

int avchd_write_index(avchd_db_t *db, const uint16_t *root)
{
  return write_file(db, root, BDMV, "INDEX.BDM", AVCHD_DB_FILE_MAX, compose_index, false);
}

int avchd_write_mobj(avchd_db_t *db, const uint16_t *root)
{
  int rc = write_file(db, root, BDMV, "MOVIEOBJ.BDM", AVCHD_DB_FILE_MAX, avchd_compose_mobj, true);
  if (rc < 0)
    return rc;
  // The objects now stand where the new file put them.
  uint32_t pos = 50;
  // Done after the replacement has succeeded, since until then the positions must describe the old
  // file. The first object stands at 50; with 5 commands it takes 4 + 5 * 12 = 64 bytes, so the
  // next stands at 114. Clearing in_memory makes the next write take the commands from the file.
  for (uint32_t i = 0; i < db->mobj_count; i++) {
    db->mobj[i].pos = pos;
    db->mobj[i].in_memory = 0;
    pos += 4 + uint32_t(db->mobj[i].ncmd) * AVCHD_MOBJ_CMD_BYTES;
  }
  return 0;
}

int avchd_write_thumb_index(avchd_db_t *db, const uint16_t *root)
{
  return write_file(db, root, TN, "THUMB.TID", THUMB_FILE_MAX, compose_thumbs, false);
}

int avchd_read_index(avchd_db_t *db, const uint16_t *root)
{
  return read_file(db, root, BDMV, "INDEX.BDM", AVCHD_DB_FILE_MAX, avchd_parse_index);
}

int avchd_read_mobj(avchd_db_t *db, const uint16_t *root)
{
  return read_file(db, root, BDMV, "MOVIEOBJ.BDM", AVCHD_DB_FILE_MAX, avchd_parse_mobj);
}

int avchd_read_thumb_index(avchd_db_t *db, const uint16_t *root)
{
  return read_file(db, root, TN, "THUMB.TID", THUMB_FILE_MAX, avchd_parse_thumb_index);
}

int avchd_db_open(avchd_db_t *db, const uint16_t *root, uint16_t maker_id, uint16_t maker_code,
                  const uint8_t *maker_data, uint32_t maker_len, int media)
{
  if (db == nullptr || root == nullptr)
    return -1;
  static const char *const FOLDERS[] = {"AVCHD\\AVCHDTN\\", "AVCHD\\BDMV\\STREAM\\", "AVCHD\\BDMV\\CLIPINF\\",
                                        "AVCHD\\BDMV\\PLAYLIST\\", "AVCHD\\BDMV\\BACKUP\\"};
  uint16_t path[PATH_MAX_CHARS];
  for (const char *f : FOLDERS)
    if (!make(path, root, f, "") || avchdu_mkdir_path(path) < 0)
      return -1;
  // The thumbnail data file exists, empty when new.
  ff_stat_t st{};
  if (!make(path, root, TN, "THUMB.TDT"))
    return -1;
  if (ff_fstat(path, &st) != 0) {
    ff_file_t *f = ff_fopen(path, MODE_W);
    if (f == nullptr || ff_fclose(f) != 0) {
      printk("AVCHD: cannot create THUMB.TDT");
      return -1;
    }
  }
  // The fresh tables come first because a reader answers 1 for a missing file and leaves them as
  // they are. That 1 passes the rc < 0 tests below, and the fresh contents become the new file. A
  // refused file gives -1 and ends the opening before it is overwritten.
  if (avchd_db_fresh(db, maker_id, maker_code, maker_data, maker_len, media) < 0)
    return -1;
  int rc = avchd_read_thumb_index(db, root);
  if (rc < 0 || avchd_write_thumb_index(db, root) < 0)
    return -1;
  rc = avchd_read_index(db, root);
  if (rc < 0 || avchd_write_index(db, root) < 0)
    return -1;
  // Reading must come before writing here: it sets the positions by which the write finds each
  // object's commands in the old file.
  rc = avchd_read_mobj(db, root);
  if (rc < 0 || avchd_write_mobj(db, root) < 0)
    return -1;
  return 0;
}

int avchd_mpls_write(avchd_mpls_t *pl, const uint16_t *path)
{
  return avchd_mpls_write_mode(pl, path, AVCHD_MPLS_MODE_WHOLE);
}

int avchd_mpls_write_mode(avchd_mpls_t *pl, const uint16_t *path, int mode)
{
  uint32_t n = path ? mw_wcslen(path) : 0;
  // A null path counts as length 0 and is refused too. The 4 leaves room for "tmp" and the
  // terminator, so a path may have up to 92 characters.
  if (pl == nullptr || n == 0 || n + 4 > PATH_MAX_CHARS)
    return -1;
  block old(AVCHD_MPLS_FILE_MAX), out(AVCHD_MPLS_FILE_MAX);
  if (old.p == nullptr || out.p == nullptr)
    return -1;
  int32_t old_len = avchdu_read_whole(path, old.bytes(), AVCHD_MPLS_FILE_MAX);
  // A failed read stops the write, while -2, no file yet, goes on and composes without old bytes.
  if (old_len == -1)
    return -1;
  avchd_wr_t w = {out.bytes(), AVCHD_MPLS_FILE_MAX, 0, false};
  if (avchd_mpls_compose_mode(pl, old_len > 0 ? old.bytes() : nullptr, old_len > 0 ? uint32_t(old_len) : 0,
                              &w, mode) < 0)
    return -1;
  uint16_t tmp[PATH_MAX_CHARS];
  // The suffix is added to the whole path, so a name ending in ".MPL" gives a work file ending in
  // ".MPLtmp" in the same folder.
  mw_wcscpy(tmp, path);
  (void)mw_str_to_wcs(tmp + n, "tmp");
  // With no old file to keep, the playlist's own path also serves as the work path.
  return avchdu_replace(old_len == -2 ? path : tmp, path, out.bytes(), w.len);
}

int avchd_mpls_read(avchd_mpls_t *pl, const uint16_t *path)
{
  if (pl == nullptr || path == nullptr)
    return -1;
  block in(AVCHD_MPLS_FILE_MAX);
  if (in.p == nullptr)
    return -1;
  int32_t n = avchdu_read_whole(path, in.bytes(), AVCHD_MPLS_FILE_MAX);
  // 1 for a missing playlist, with pl left as it was.
  if (n == -2)
    return 1;
  if (n < 0)
    return -1;
  return avchd_mpls_parse(pl, in.bytes(), uint32_t(n));
}
