// The AVCHD media files: context, roots, paths, the scan of a root, the
// numbering of new recordings and the writer of a real playlist.
#include "mw/dmf/avchd/avchd_media.h"

#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/slot/slot.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/cmd/mw_event.h"
#include "mw/dmf/avchd/avchd_util.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

// Settings, roots and the dirty flags of the index and movie objects hang on this one context. It
// is null until avchd_ctx_init, which must run first; avchd_set_internal_storage has to come
// before avchd_root_create to affect a root's path, and avchd_search_files then fills the root's
// table from its files. New recordings get a key from avchd_add_clip, join the playlist through
// avchd_ep_add_recorded and reach the files through avchd_write_plist_of.
avchd_ctx_t *avchd_ctx;

namespace {

avchd_ctx_t g_ctx;

// The values are matched to the fields of avchd_config_t by position alone, so both must keep the
// same order.
const avchd_config_t DEFAULTS = {AVCHD_FLAGS_DEFAULT,
                                 0,
                                 0,
                                 AVCHD_PLIST_NUMS,
                                 999,
                                 255,
                                 AVCHD_CLIPS_PER_ROOT,
                                 AVCHD_THUMBS_MAX,
                                 950,
                                 AVCHD_PLISTS_PER_ROOT,
                                 AVCHD_LIST_MAX,
                                 AVCHD_LIST_MAX,
                                 AVCHD_TITLES_MAX,
                                 AVCHD_MOBJ_MAX,
                                 20};

struct path_kind {
  const char *folder;
  const char *ext;  // null: no number, name is the whole file name
  const char *name;
};

// Indexed by the AVCHD_PT_ type, so the order must follow those constants, with the companion
// entry last because avchd_make_path takes it as the upper bound.
const path_kind PATHS[] = {
    {"AVCHD\\BDMV\\", ".BDM", nullptr},          {"AVCHD\\BDMV\\BACKUP\\", "", nullptr},
    {"AVCHD\\BDMV\\CLIPINF\\", ".CPI", nullptr}, {"AVCHD\\BDMV\\PLAYLIST\\", ".MPL", nullptr},
    {"AVCHD\\BDMV\\STREAM\\", ".MTS", nullptr},  {"AVCHD\\BDMV\\STREAM\\", ".indx", nullptr},
    {"AVCHD\\AVCHDTN\\", nullptr, "THUMB.TDT"},  {"AVCHD\\BDMV\\", ".IDX", nullptr},
    {"AVCHD\\AVCHDTN\\", nullptr, "THUMB.TID"},  {"AVCHD\\BDMV\\STREAM\\", "_", nullptr},
};

// The size counts characters with the terminator: 3 present and 4 added need 8. A text that does
// not fit is left out whole, and the string stays as it was.
bool append(uint16_t *out, uint32_t size, const char *s)
{
  uint32_t n = mw_wcslen(out), k = uint32_t(strlen(s));
  if (n + k + 1 > size)
    return false;
  for (uint32_t i = 0; i <= k; i++)
    out[n + i] = uint16_t(uint8_t(s[i]));
  return true;
}

// The playlist records are not wiped; a count of 0 puts them out of reach. The bitmaps are cleared
// in place since r->tbl points at them.
void reset_table(avchd_root_t *r)
{
  r->count = 0;
  r->cur = 0;
  r->clips = r->scenes = 0;
  r->top_key = 0;
  memset(r->clip_bits, 0, sizeof r->clip_bits);
  memset(r->plist_bits, 0, sizeof r->plist_bits);
}

// The current settings' bounds on a root's numbers.
uint32_t plists_allowed() { return avchd_ctx->cfg.plists_per_root; }

// Loads one playlist file of the index into a new record: -1 when it is
// missing, empty, refused or the root holds as many as it may.
int load_plist(avchd_root_t *r, uint32_t number, uint8_t kind)
{
  uint16_t path[AVCHD_PATH_CHARS];
  if (avchd_make_path(r, AVCHD_PT_MPL, number, path, AVCHD_PATH_CHARS) < 0 || !avchd_file_exists(path))
    return -1;
  // Tested against the setting, which may be lower than the number of records a root has memory
  // for.
  if (r->count >= plists_allowed()) {
    printk("ERROR: plist count is full");
    return -1;
  }
  int i = avchd_new_plist(r, number, kind, 0);
  if (i < 0) {
    printk("create plist table error");
    return -1;
  }
  avchd_plist_t *p = &r->pl[i];
  if (avchd_mpls_read(&p->f, path) != 0) {
    (void)avchd_remove_plist(r, number);
    return -1;
  }
  (void)avchd_bm_set_plist(&r->tbl, int32_t(number));
  // avchd_add_item is given no playlist, so the current one has to be this record before the items
  // go in.
  r->cur = uint16_t(i);
  // The entries enter the table one by one, as new ones would.
  static avchd_mpls_t read;
  // Items are added to the same arrays they were read into, so the loop needs a copy that does not
  // change under it.
  read = p->f;
  p->f.pitem_count = 0;
  p->f.mark_count = 0;
  p->scenes = 0;
  p->format = read.pitem_count ? read.pitem[0].video_format : 0;
  // Maps an old item index to its new one. If the clip of item 1 out of three is missing, it holds
  // 0, AVCHD_NO_NUMBER, 1, and a mark of item 2 then refers to item 1.
  static uint16_t kept[AVCHD_MPLS_PITEMS_MAX];
  uint32_t n_kept = 0;
  for (uint32_t k = 0; k < read.pitem_count; k++) {
    kept[k] = AVCHD_NO_NUMBER;
    avchd_pitem_t it = read.pitem[k];
    uint16_t mts[AVCHD_PATH_CHARS];
    if (!(avchd_ctx->cfg.flags & AVCHD_F_KEEP_MISSING) &&
        (avchd_make_path(r, AVCHD_PT_MTS, it.clip, mts, AVCHD_PATH_CHARS) < 0 || !avchd_file_exists(mts)))
      continue;
    // Counted afresh in the mark loop below, since the count read from the file would otherwise be
    // added to.
    it.mark_count = 0;
    if (avchd_add_item(r, &it, p->format) < 0) {
      (void)avchd_remove_plist(r, number);
      // One item that cannot be added drops the whole playlist, so no shortened one is left in the
      // table.
      return -1;
    }
    kept[k] = uint16_t(n_kept++);
  }
  // Marks of the items kept, with their references renumbered.
  for (uint32_t k = 0; k < read.mark_count; k++) {
    avchd_mark_t m = read.mark[k];
    // A mark goes with its item: without the clip it has nothing to point into.
    if (kept[m.pitem] == AVCHD_NO_NUMBER)
      continue;
    m.pitem = kept[m.pitem];
    p->f.mark[p->f.mark_count++] = m;
    p->f.pitem[m.pitem].mark_count++;
  }
  return 0;
}

// A playlist that fails to load is passed over, so one missing or damaged file does not end the
// scan.
void load_list(avchd_root_t *r, const avchd_plist_list_t &l, bool titles, uint8_t kind)
{
  for (uint32_t i = 0; i < l.count; i++) {
    const avchd_plist_ref_t &e = l.e[i];
    if (e.number >= AVCHD_PLIST_NUMS)
      continue;
    // Such a title only has its number reserved and gets no record; these are the entries
    // avchd_ep_user_plists reports.
    if (titles && e.cls == 2) {
      (void)avchd_bm_set_plist(&r->tbl, int32_t(e.number));
      continue;
    }
    (void)load_plist(r, e.number, titles ? uint8_t(AVCHD_KIND_TITLE) : kind);
  }
}

// Takes the date from the playlist file itself, so a playlist without a file on the card does not
// count as today's.
bool written_today(const avchd_root_t *r, const avchd_plist_t *p)
{
  uint16_t path[AVCHD_PATH_CHARS];
  ff_stat_t st{};
  if (avchd_make_path(r, AVCHD_PT_MPL, p->number, path, AVCHD_PATH_CHARS) < 0 || ff_fstat(path, &st) != 0)
    return false;
  uint8_t now[7];
  avchdu_date_stamp(now);
  auto from_bcd = [](uint8_t b) { return uint32_t(b >> 4) * 10 + (b & 0xf); };
  uint32_t year = from_bcd(now[0]) * 100 + from_bcd(now[1]);
  // Packed like a FAT date: years since 1980 from bit 9, the month from bit 5, the day below.
  // 2012-03-05 is 32 * 512 + 3 * 32 + 5 = 16485.
  uint32_t today = ((year - 1980) << 9) | (from_bcd(now[2]) << 5) | from_bcd(now[3]);
  return st.fstact[2] == today;
}

}  // namespace

// Movie objects and the index entry of a new playlist.
int avchd_add_index_entries(avchd_root_t *r, uint32_t number, uint8_t kind, bool first)
{
  avchd_db_t *db = &r->db;
  if (kind == AVCHD_KIND_TITLE || kind == AVCHD_KIND_USER) {
    if (first) {
      // The first playlist also brings the objects for first play and the top menu. They are added
      // in this order, and the title refers to the middle one.
      int fp = avchd_db_add_mobj(db, 0), t = avchd_db_add_mobj(db, 1), tm = avchd_db_add_mobj(db, 0);
      if (fp < 0 || t < 0 || tm < 0 || avchd_db_add_title(db, uint16_t(t)) < 0) {
        printk("add mobj error in avchd_add_def_mvobj()");
        return -1;
      }
      db->first_play = uint16_t(fp);
      db->top_menu = uint16_t(tm);
    } else {
      int t = avchd_db_add_mobj(db, 1);
      if (t < 0 || avchd_db_add_title(db, uint16_t(t)) < 0) {
        printk("add mobj error in avchd_add_def_mvobj()");
        return -1;
      }
    }
    avchd_ctx->mobj_dirty = 1;
  }
  // For the kinds that add no title of their own this is the last title already there, or 0 when
  // there is none.
  uint16_t title = db->title_count ? uint16_t(db->title_count - 1) : 0;
  if (avchd_db_add_plist(db, number, kind, title) < 0)
    return -1;
  avchd_ctx->index_dirty = 1;
  return 0;
}

namespace {

// Only looks for a free number; no bit is set here, so the number is not yet taken when the key is
// handed out.
int32_t new_clip_key(const avchd_root_t *r, uint32_t plist)
{
  int mode = avchd_ctx->cfg.flags & AVCHD_F_LOWEST_CLIP ? 0 : 1;
  int32_t k = avchd_bm_find_clip_num(&r->tbl, mode);
  if (k < 0 || uint32_t(k) >= avchd_ctx->cfg.clip_nums) {
    printk("clip number exceeds max value");
    return -1;
  }
  return avchd_key(plist, uint32_t(k));
}

}  // namespace

// ---- Keys and paths ----------------------------------------------------------------------

int32_t avchd_key(uint32_t plist, uint32_t clip)
{
  // The remainder keeps a clip number from spilling into the playlist part, so that avchd_key_clip
  // and avchd_key_plist can take the key apart again.
  return int32_t(AVCHD_CLIP_KEY_BASE + plist * AVCHD_CLIP_NUMS + clip % AVCHD_CLIP_NUMS);
}

// Needs a key made by avchd_key: one below the base would wrap to a large unsigned value and give
// a meaningless number.
uint32_t avchd_key_clip(int32_t key) { return uint32_t(key - AVCHD_CLIP_KEY_BASE) % AVCHD_CLIP_NUMS; }

uint32_t avchd_key_plist(int32_t key) { return uint32_t(key - AVCHD_CLIP_KEY_BASE) / AVCHD_CLIP_NUMS; }

// Reads the last five digits before the extension, or before the end when there is no dot:
// 00012.MTS gives 12. Five digits cannot go past 99999, so -1 is free to mean that there is no
// number.
int32_t avchd_path_number(const uint16_t *path)
{
  if (path == nullptr)
    return -1;
  const uint16_t *dot = mw_wcsrchr(path, '.'), *end = dot ? dot : path + mw_wcslen(path);
  const uint16_t *us = mw_wcsrchr(path, '_');  // a companion file: the digits before its "_"
  // An underscore behind the dot is part of the extension and does not move the end.
  if (us && (dot == nullptr || us < dot))
    end = us;
  if (end - path < 5)
    return -1;
  int32_t v = 0;
  for (const uint16_t *c = end - 5; c < end; c++) {
    if (*c < '0' || *c > '9')
      return -1;
    v = v * 10 + (*c - '0');
  }
  return v;
}

int avchd_make_path(const avchd_root_t *r, int type, uint32_t number, uint16_t *out, uint32_t size)
{
  if (r == nullptr || out == nullptr || size == 0 || type < 0 || type > AVCHD_PT_COMPANION)
    return -1;
  const path_kind &k = PATHS[type];
  out[0] = 0;
  if (mw_wcslen(r->path) + 1 > size)
    return -1;
  mw_wcscpy(out, r->path);
  if (!append(out, size, k.folder))
    return -1;
  // The comma expression empties the buffer before it yields -1, so no half-built path is left
  // behind.
  if (k.ext == nullptr)
    return append(out, size, k.name) ? 0 : (out[0] = 0, -1);
  char num[6];
  avchdu_number_name(number, num);
  bool ok = append(out, size, num) && append(out, size, k.ext);
  if (ok && type == AVCHD_PT_COMPANION) {
    // The table's "_" is already in place; the suffix set by avchd_root_create follows it.
    uint32_t n = mw_wcslen(out), s = mw_wcslen(avchd_ctx->suffix);
    ok = n + s + 1 <= size;
    if (ok)
      mw_wcscat(out, avchd_ctx->suffix);
  }
  if (!ok)
    out[0] = 0;
  return ok ? 0 : -1;
}

bool avchd_file_exists(const uint16_t *path)
{
  ff_stat_t st{};
  return path && path[0] && ff_fstat(path, &st) == 0;
}

// ---- Roots -------------------------------------------------------------------------------

avchd_root_t *avchd_root_of_drive(int32_t drive)
{
  if (avchd_ctx == nullptr)
    return nullptr;
  for (uint32_t i = 0; i < avchd_ctx->root_count; i++)
    if (avchd_ctx->roots[i].drive == drive)
      return &avchd_ctx->roots[i];
  return nullptr;
}

avchd_root_t *avchd_active_root(void)
{
  // The slot number serves directly as the drive index, so slot 0 is drive A.
  int slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  return slot < 0 ? nullptr : avchd_root_of_drive(slot);
}

avchd_root_t *avchd_root_of_path(const uint16_t *path)
{
  if (path == nullptr || path[0] == 0)
    return nullptr;
  // Only the drive letter picks the root, in either case; the rest of the path is not looked at.
  uint16_t c = path[0];
  if (c >= 'a' && c <= 'z')
    c = uint16_t(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? avchd_root_of_drive(c - 'A') : nullptr;
}

void avchd_lock(avchd_root_t *r)
{
  // A null root or one without a mutex is let through unlocked. avchd_unlock makes the same test,
  // so the two stay paired.
  if (r && r->lock > 0)
    (void)loc_mtx(r->lock);
}

void avchd_unlock(avchd_root_t *r)
{
  if (r && r->lock > 0)
    (void)unl_mtx(r->lock);
}

int avchd_ctx_init(void)
{
  // Each start of the middleware begins with no root: the locks of an
  // earlier start are gone with its kernel.
  memset(&g_ctx, 0, sizeof g_ctx);
  avchd_ctx = &g_ctx;
  avchd_ctx_t *c = avchd_ctx;
  c->cur_kind = AVCHD_KIND_TITLE;
  c->cur_format = 4;
  c->index_dirty = c->mobj_dirty = 0;
  c->maker_id = 0x1122;
  c->maker_code = 0;
  c->cfg = DEFAULTS;
  return 0;
}

// Returns the drive index, which avchd_search_files takes. The suffix and the media type are kept
// in the context, so those of the root created last hold for all roots.
int avchd_root_create(uint16_t letter, const uint16_t *suffix, uint8_t media)
{
  avchd_ctx_t *c = avchd_ctx;
  if (c == nullptr || c->root_count >= AVCHD_ROOTS || avchdu_check_suffix(suffix) < 0)
    return -1;
  // The companion suffix holds five characters; a sixth is cut off.
  mw_wcsncpy(c->suffix, suffix, AVCHD_SUFFIX_CHARS);
  c->media = media;
  // Maker data already present is kept; the default is seven letters and the terminator, eight
  // bytes.
  if (c->maker_len == 0) {
    memcpy(c->maker_data, "aaaaaaa", 8);
    c->maker_len = 8;
  }
  if (letter >= 'a' && letter <= 'z')
    letter = uint16_t(letter - 'a' + 'A');
  // Filled while still outside root_count, so a lookup cannot find it before it is complete.
  avchd_root_t *r = &c->roots[c->root_count];
  memset(r, 0, sizeof *r);
  r->path[0] = letter;
  r->path[1] = ':';
  r->path[2] = '\\';
  r->path[3] = 0;
  bool internal = letter == c->internal[0] || letter == c->internal[1];
  // On the two SD slots the tree lies under PRIVATE, unless the drive was registered as internal
  // storage beforehand.
  if (!internal && (letter == 'A' + SCARDMGR_SLOT_SD || letter == 'A' + SCARDMGR_SLOT_SD2))
    (void)append(r->path, AVCHD_ROOT_CHARS, "PRIVATE\\");
  r->drive = letter - 'A';
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID id = acre_mtx(&cm);
  // An error code is stored as 0, which the lock functions read as having no mutex.
  r->lock = id > 0 ? id : 0;
  // The bitmaps point into the root record itself, so a root must stay where it is and not be
  // copied. The sizes are in bytes.
  r->tbl.clip_bm = {sizeof r->clip_bits, r->clip_bits};
  r->tbl.plist_bm = {sizeof r->plist_bits, r->plist_bits};
  r->top_key = 0;
  c->root_count++;
  return r->drive;
}

int avchd_set_internal_storage(int32_t drive_index)
{
  if (avchd_ctx == nullptr || drive_index < 0 || drive_index >= 26)
    return -1;
  // A letter of 0 marks a free slot. avchd_root_create compares with these letters, so a drive
  // registered after its root was made keeps the PRIVATE folder.
  for (uint16_t &slot : avchd_ctx->internal)
    if (slot == 0) {
      slot = uint16_t('A' + drive_index);
      return 0;
    }
  printk("Error: too many internal storage");
  return -1;
}

int avchd_get_config(avchd_config_t *c)
{
  if (avchd_ctx == nullptr || c == nullptr)
    return -1;
  *c = avchd_ctx->cfg;
  return 0;
}

int avchd_set_config(const avchd_config_t *c)
{
  if (avchd_ctx == nullptr || c == nullptr)
    return -1;
  // The playlist records of a root are held in memory: the settings may
  // lower their number but not raise it past what a root keeps.
  if (c->plist_nums > AVCHD_PLIST_NUMS || c->pitems > 999 || c->subitems > 256 ||
      c->clip_nums > AVCHD_CLIPS_PER_ROOT || c->thumbs > AVCHD_THUMBS_MAX ||
      c->plists_per_root > AVCHD_PLISTS_PER_ROOT || c->plists_per_root == 0) {
    printk("avchd: settings out of range");
    return -1;
  }
  // With every root locked, code that holds a root's lock cannot see the settings change halfway.
  for (uint32_t i = 0; i < avchd_ctx->root_count; i++)
    avchd_lock(&avchd_ctx->roots[i]);
  avchd_ctx->cfg = *c;
  for (uint32_t i = 0; i < avchd_ctx->root_count; i++)
    avchd_unlock(&avchd_ctx->roots[i]);
  // The scan takes the lock itself and so comes after the unlocking; it builds the active root's
  // table again under the new bounds. Other roots keep theirs until they are scanned.
  avchd_root_t *r = avchd_active_root();
  return r ? avchd_search_files(r->drive) : 0;
}

// ---- Scan --------------------------------------------------------------------------------

int avchd_search_files(int32_t drive)
{
  avchd_root_t *r = avchd_root_of_drive(drive);
  if (r == nullptr)
    return -1;
  avchd_lock(r);
  reset_table(r);
  // The database is opened anew, so changes flagged but not yet written no longer count.
  avchd_ctx->index_dirty = avchd_ctx->mobj_dirty = 0;
  int rc = avchd_db_open(&r->db, r->path, avchd_ctx->maker_id, avchd_ctx->maker_code, avchd_ctx->maker_data,
                         avchd_ctx->maker_len, avchd_ctx->media);
  if (rc == 0) {
    printk("avchd_search_files 111");
    uint32_t t0 = 0, t1 = 0;
    (void)mw_time_ms(&t0);
    const avchd_idx_ext_t &x = r->db.ext;
    // Without the extension no playlist is loaded, yet the root still counts as loaded with an
    // empty table.
    if (r->db.ext_count > 0) {
      // All three lists share one limit on records, so the titles, going first, get their room
      // before the others.
      load_list(r, x.titles, true, AVCHD_KIND_TITLE);
      load_list(r, x.menu, false, AVCHD_KIND_MENU);
      load_list(r, x.first_play, false, AVCHD_KIND_FIRST_PLAY);
    }
    (void)mw_time_ms(&t1);
    printk("@@@ SEARCH file time is %d", int(t1 - t0));
    printk("avchd_search_files 222");
    // Each load moved the current playlist; the scan ends on the first.
    r->cur = 0;
  }
  r->loaded = rc == 0;
  avchd_unlock(r);
  return rc;
}

// ---- New recordings ----------------------------------------------------------------------

int32_t avchd_add_clip(uint32_t format)
{
  if (avchd_ctx == nullptr)
    return -1;
  // The upper half is the video format and the lower half is 1 for a continuation: 0x00040001 is
  // format 4, continued. An upper half of 0xffff is refused.
  if (format > 0xfffeffffu) {
    printk("ERROR: format is undefined !!!");
    return -1;
  }
  avchd_ctx_t *c = avchd_ctx;
  c->cur_format = uint8_t(format >> 16);
  bool continuation = (format & 0xffff) == 1;
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr)
    return -1;
  avchd_lock(r);
  int32_t key = -1;
  uint32_t number = 0;
  // With no playlist yet, the comparison is skipped and number 0 is used for the new one.
  bool first = r->count == 0;
  if (!first) {
    // With this flag the recording is compared with the newest playlist, whichever one was current
    // before.
    if (c->cfg.flags & AVCHD_F_NEW_PLIST_ON_MISMATCH)
      r->cur = uint16_t(r->count - 1);
    if (r->clips + 1 > c->cfg.clip_nums) {
      printk("clip counts exceed max value");
      avchd_unlock(r);
      return -1;
    }
    avchd_plist_t *p = avchd_cur_plist(r);
    bool match = p->kind == c->cur_kind && p->format == c->cur_format &&
                 (!(c->cfg.flags & AVCHD_F_DATE_MATCH) || written_today(r, p));
    if (match) {
      // A matching playlist that is full falls through to a new one below. A continuation is not
      // held to the scene limit.
      if (p->f.pitem_count <= c->cfg.pitems && p->f.mark_count <= c->cfg.pitems &&
          (p->f.mark_count <= c->cfg.scene_marks || continuation)) {
        // May be -1 when the clip numbers are used up; the caller gets it unchanged.
        key = new_clip_key(r, p->number);
        avchd_unlock(r);
        return key;
      }
    } else if (!(c->cfg.flags & AVCHD_F_NEW_PLIST_ON_MISMATCH)) {
      printk("Error: plist type, plist resolution or plist date dismatch !!!");
      // The lock is given up before the callback, which would otherwise run with the root still
      // held.
      avchd_unlock(r);
      (void)mw_call_event_cb(MW_EVENT_PLIST_MISMATCH);
      return -1;
    }
    int32_t n = avchd_bm_find_plist_num(&r->tbl, c->cfg.flags & AVCHD_F_LOWEST_PLIST ? 0 : 1);
    if (n < 0 || uint32_t(n) >= c->cfg.plist_nums) {
      printk("plist number exceeds max value");
      avchd_unlock(r);
      return -1;
    }
    number = uint32_t(n);
  }
  // Fetched before the playlist is created, so a failure leaves nothing to undo.
  key = new_clip_key(r, number);
  if (key < 0) {
    avchd_unlock(r);
    return -1;
  }
  if (r->count >= plists_allowed()) {
    printk("plist count is full");
    avchd_unlock(r);
    (void)mw_call_event_cb(MW_EVENT_PLIST_FULL);
    return -1;
  }
  int i = avchd_new_plist(r, number, c->cur_kind, c->cur_format);
  if (i < 0 || avchd_add_index_entries(r, number, c->cur_kind, first) < 0) {
    // Without its index entries the record must not stay in the table.
    if (i >= 0)
      (void)avchd_remove_plist(r, number);
    avchd_unlock(r);
    return -1;
  }
  r->cur = uint16_t(avchd_find_plist(r, number));
  (void)avchd_bm_set_plist(&r->tbl, int32_t(number));
  avchd_unlock(r);
  // The playlist has no items yet; it gets its first from avchd_ep_add_recorded, which also writes
  // its file.
  return key;
}

// ---- Writing a real playlist -------------------------------------------------------------

int avchd_write_plist_of(avchd_root_t *r, uint32_t number, int mode)
{
  uint16_t path[AVCHD_PATH_CHARS];
  if (r == nullptr || avchd_make_path(r, AVCHD_PT_MPL, number, path, AVCHD_PATH_CHARS) < 0)
    return -1;
  int i = avchd_find_plist(r, number);
  avchd_plist_t *p = i >= 0 ? &r->pl[i] : nullptr;
  int rc = 0;
  // A playlist that is gone or has no items left is not written; its file is removed instead if
  // there is one.
  if (p != nullptr && p->f.pitem_count > 0) {
    if (avchd_mpls_write_mode(&p->f, path, mode) < 0)
      rc = -1;
  } else if (avchd_file_exists(path) && ff_remove(path) != 0) {
    printk("avchd: cannot remove an emptied playlist file");
    rc = -1;
  }
  if (avchd_write_thumb_index(&r->db, r->path) < 0)
    rc = -1;
  // The flag falls only after a successful write, so a failed one is tried again with the next
  // playlist written.
  if (avchd_ctx->index_dirty) {
    if (avchd_write_index(&r->db, r->path) < 0)
      rc = -1;
    else
      avchd_ctx->index_dirty = 0;
  }
  if (avchd_ctx->mobj_dirty) {
    if (avchd_write_mobj(&r->db, r->path) < 0)
      rc = -1;
    else
      avchd_ctx->mobj_dirty = 0;
  }
  return rc;
}

int avchd_write_plist(const uint16_t *path, int mode)
{
  avchd_root_t *r = avchd_root_of_path(path);
  int32_t n = avchd_path_number(path);
  if (r == nullptr || n < 0)
    return -1;
  return avchd_write_plist_of(r, uint32_t(n), mode);
}

// ---- Entry points of the AVCHD playlists -------------------------------------------------

int32_t avchd_ep_new_plist_no(void)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr)
    return -1;
  avchd_lock(r);
  int32_t n = avchd_bm_find_plist_num(&r->tbl, avchd_ctx->cfg.flags & AVCHD_F_LOWEST_PLIST ? 0 : 1);
  avchd_unlock(r);
  if (n < 0 || uint32_t(n) >= avchd_ctx->cfg.plist_nums) {
    printk("plist number exceeds max value");
    return -1;
  }
  // The number is free but not reserved; avchd_ep_add_user_plist takes it, and until then another
  // call may return the same one.
  return n;
}

int avchd_ep_add_user_plist(uint32_t number)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr || number >= AVCHD_PLIST_NUMS)
    return -1;
  avchd_lock(r);
  int rc = avchd_bm_set_plist(&r->tbl, int32_t(number));
  // If the entries cannot be added, the number is given back so that it can be used again. The
  // first title also needs the first play and top menu objects.
  if (rc == 0 && avchd_add_index_entries(r, number, AVCHD_KIND_USER, r->db.title_count == 0) < 0) {
    (void)avchd_bm_clear_plist(&r->tbl, int32_t(number));
    rc = -1;
  }
  // Written at once and not left to the next playlist. After a failure the dirty flags stay set,
  // so that avchd_write_plist_of tries again.
  if (rc == 0 && (avchd_write_index(&r->db, r->path) < 0 || avchd_write_mobj(&r->db, r->path) < 0))
    rc = -1;
  else if (rc == 0)
    avchd_ctx->index_dirty = avchd_ctx->mobj_dirty = 0;
  avchd_unlock(r);
  return rc;
}

int avchd_ep_remove_user_plist(uint32_t number)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr)
    return -1;
  avchd_lock(r);
  int rc = avchd_drop_plist(r, number);
  // Both files are written even when the drop failed; its error code is still returned if the
  // writing succeeds.
  if (avchd_write_index(&r->db, r->path) < 0 || avchd_write_mobj(&r->db, r->path) < 0)
    rc = -1;
  else
    avchd_ctx->index_dirty = avchd_ctx->mobj_dirty = 0;
  avchd_unlock(r);
  return rc;
}

int avchd_ep_user_plists(uint32_t *out, uint32_t max)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr || out == nullptr)
    return -1;
  avchd_lock(r);
  uint32_t n = 0;
  const avchd_plist_list_t &l = r->db.ext.titles;
  int rc = 0;
  for (uint32_t i = 0; i < l.count; i++) {
    if (l.e[i].cls != 2)
      continue;
    // More entries than the buffer holds gives -1 rather than a shortened list, although the first
    // max numbers are already in it.
    if (n >= max) {
      rc = -1;
      break;
    }
    out[n++] = l.e[i].number;
  }
  avchd_unlock(r);
  return rc < 0 ? -1 : int(n);
}

int avchd_ep_cur_plist_path(uint16_t *buf, uint32_t size)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr || buf == nullptr)
    return -1;
  avchd_lock(r);
  const avchd_plist_t *p = avchd_cur_plist(r);
  int rc = p ? avchd_make_path(r, AVCHD_PT_MPL, p->number, buf, size) : -1;
  avchd_unlock(r);
  return rc;
}

void avchd_make_extmark(uint8_t *out, uint16_t maker_id, uint16_t maker_code, uint16_t thumb)
{
  // Every byte not set below stays 0, among them byte 7, so a new mark starts unprotected.
  memset(out, 0, AVCHD_MPLS_EXTMARK_BYTES);
  put_be16(out, maker_id);
  put_be16(out + 2, maker_code);
  put_be16(out + 8, thumb);
  out[10] = 15 << 1;  // flag bytes 0, 0, 15, 0
  avchdu_date_stamp(out + 11);
  out[18] = 3;
  // The fixed flag bytes 1, 1, 3, 15; 1, 7, 15; 1, 7, 15; 1, 1, 3, 15, packed.
  out[60] = 1 << 7 | 1 << 6 | 3 << 4 | 15;
  // The three fields fill the byte: 128 + 112 + 15 is 255.
  out[61] = 1 << 7 | 7 << 4 | 15;
  out[62] = 1 << 7 | 7 << 4 | 15;
  out[63] = 1 << 7 | 1 << 6 | 3 << 4 | 15;
}

// Appends a recorded clip as the last item of a playlist already in the table and, if asked, a
// mark at its start. The body is copied into memory of the root, so the caller's may go away
// afterwards.
int avchd_ep_add_recorded(uint32_t number, const avchd_pitem_body_t *body, uint8_t format, bool mark,
                          uint16_t thumb)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr || body == nullptr)
    return -1;
  avchd_lock(r);
  int i = avchd_find_plist(r, number);
  // Both bodies are fetched before the playlist is touched, so that a shortage leaves it
  // unchanged.
  avchd_pitem_body_t *b = i >= 0 ? avchd_new_item_body(r) : nullptr;
  avchd_mark_body_t *mb = b && mark ? avchd_new_mark_body(r) : nullptr;
  if (b == nullptr || (mark && mb == nullptr)) {
    avchd_unlock(r);
    return -1;
  }
  *b = *body;
  // Must come before avchd_add_item, which adds to the current playlist.
  r->cur = uint16_t(i);
  avchd_plist_t *p = &r->pl[i];
  avchd_pitem_t it = {};
  it.clip = body->clip;
  it.cc = body->cc;
  it.body = b;
  if (avchd_add_item(r, &it, format) < 0) {
    avchd_unlock(r);
    printk("avchd: the recorded clip %05u cannot join playlist %05u", unsigned(body->clip), unsigned(number));
    return -1;
  }
  avchd_mpls_t &f = p->f;
  // The extension is set up with the first item only; a playlist that went on without one stays
  // that way.
  if (f.pitem_count == 1 && !f.has_ext) {
    f.has_ext = 1;
    memset(&f.ext, 0, sizeof f.ext);
    f.ext.maker_id = avchd_ctx->maker_id;
    f.ext.maker_code = avchd_ctx->maker_code;
  }
  // With the mark table full the clip still joins, only without a mark.
  if (mb != nullptr && f.mark_count < AVCHD_MPLS_MARKS_MAX) {
    // Its extension mark, while every mark has one.
    if (f.has_ext && f.ext.extmark_count == f.mark_count) {
      uint8_t *eb = avchd_new_extmark_body(r);
      // Without a body the mark goes in alone. With 4 of each before, there are then 5 marks and 4
      // extension marks, and later recordings add no extension mark, as the pairing by index is
      // lost.
      if (eb != nullptr) {
        avchd_make_extmark(eb, avchd_ctx->maker_id, avchd_ctx->maker_code, thumb);
        f.ext.extmark[f.ext.extmark_count++] = {0, thumb, eb};
      }
    }
    *mb = {1, body->in_90k, 0x1011, 0};
    // The clip was added last, so its mark refers to the last item.
    uint16_t item = uint16_t(f.pitem_count - 1);
    f.mark[f.mark_count++] = {0, item, mb};
    f.pitem[item].mark_count++;
    p->cur_mark = uint16_t(f.mark_count - 1);
  }
  avchd_unlock(r);
  // A new clip is the playlist's last item: the items before it go as one range.
  return avchd_write_plist_of(r, number, AVCHD_MPLS_MODE_APPEND);
}

int avchd_ep_clip_before_last(uint32_t number, uint32_t *clip)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr || clip == nullptr)
    return -1;
  avchd_lock(r);
  int i = avchd_find_plist(r, number);
  int rc = -1;
  // Two items are the least that have one before the last; with five, the index is 3.
  if (i >= 0 && r->pl[i].f.pitem_count >= 2) {
    *clip = r->pl[i].f.pitem[r->pl[i].f.pitem_count - 2].clip;
    rc = 0;
  }
  avchd_unlock(r);
  return rc;
}
