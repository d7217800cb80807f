// Editing operations of the AVCHD media files on the active root: deleting
// a scene or a clip with its files, taking a clip out of the model, and
// emptying the database. Table changes happen under the root's lock; the
// playlist file is written after it is released, and the clip files are
// removed by the asynchronous operation manager afterwards.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/aops/aops.h"
#include "mw/dmf/avchd/avchd_media.h"
#include "mw/dmf/avchd/avchd_util.h"
#include "mw/mw_util.h"

namespace {

constexpr uint8_t CC_SEAMLESS = 6;

int32_t word(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }

// Asks for the removal of a clip's stream, clip information and companion
// files (the last two only when they exist).
void request_clip_removal(const avchd_root_t *r, uint32_t clip)
{
  uint16_t path[AVCHD_PATH_CHARS];
  static const int TYPES[] = {AVCHD_PT_MTS, AVCHD_PT_CPI, AVCHD_PT_COMPANION};
  for (int t : TYPES) {
    if (avchd_make_path(r, t, clip, path, AVCHD_PATH_CHARS) < 0)
      continue;
    if (t == AVCHD_PT_COMPANION) {
      // The companion carries the playlist's extension behind the suffix:
      // every file of the clip's companion name goes.
      uint16_t pattern[AVCHD_PATH_CHARS + 2];
      mw_wcscpy(pattern, path);
      static const uint16_t ANY[] = {'.', '*', 0};
      mw_wcscat(pattern, ANY);
      FF_DTA dta;
      memset(&dta, 0, sizeof dta);
      if (ff_findfirst(pattern, 0x27, &dta) != 0)
        continue;
      const uint16_t *sep = mw_wcsrchr(path, '\\');
      uint32_t dir = sep ? uint32_t(sep - path + 1) : 0;
      const uint16_t *name = reinterpret_cast<const uint16_t *>(dta.long_name);
      if (dir + mw_wcslen(name) + 1 > AVCHD_PATH_CHARS)
        continue;
      mw_wcscpy(path + dir, name);
    } else if (t == AVCHD_PT_CPI && !avchd_file_exists(path)) {
      continue;
    }
    if (mw_async_op_request(MW_ASYNC_DELETE, uint32_t(word(path)), 0) < 0)
      printk("avchd: the removal of a clip file was refused");
  }
}

// Deletes one play item whose clip has a stream file: 0, or -1 when the
// file is missing or the database is protected.
int delete_clip(avchd_root_t *r, const avchd_plist_t *p, uint32_t item)
{
  uint32_t clip = p->f.pitem[item].clip;
  uint16_t mts[AVCHD_PATH_CHARS];
  if (avchd_make_path(r, AVCHD_PT_MTS, clip, mts, AVCHD_PATH_CHARS) < 0 || !avchd_file_exists(mts)) {
    printk("avchd: the stream file of clip %05u is missing", unsigned(clip));
    return -1;
  }
  if (avchd_protected(r)) {
    printk("The plist is protected");
    return -1;
  }
  if (avchd_del_item(r, avchd_key(p->number, clip)) < 0)
    return -1;
  request_clip_removal(r, clip);
  return 0;
}

// The playlist and item of a clip path in the root: the current playlist first.
int locate(avchd_root_t *r, const uint16_t *clip_path, int *pi)
{
  int32_t clip = avchd_path_number(clip_path);
  if (clip < 0)
    return -1;
  avchd_plist_t *cur = avchd_cur_plist(r);
  int k = avchd_item_of_clip(cur, uint32_t(clip));
  if (k >= 0) {
    *pi = r->cur;
    return k;
  }
  for (uint32_t i = 0; i < r->count; i++)
    if ((k = avchd_item_of_clip(&r->pl[i], uint32_t(clip))) >= 0) {
      *pi = int(i);
      return k;
    }
  return -1;
}

// The playlist and item of a clip path with the playlist file's bytes in
// file: the file's length, -1 when the clip or the file is missing.
int32_t locate_with_file(avchd_root_t *r, const uint16_t *clip_path, int *pi, int *item, uint8_t *file)
{
  uint16_t mpl[AVCHD_PATH_CHARS];
  *item = locate(r, clip_path, pi);
  if (*item < 0 || avchd_make_path(r, AVCHD_PT_MPL, r->pl[*pi].number, mpl, AVCHD_PATH_CHARS) < 0)
    return -1;
  return avchdu_read_whole(mpl, file, AVCHD_MPLS_FILE_MAX);
}

}  // namespace

bool avchd_protected(const avchd_root_t *r)
{
  return r && r->db.ext_count > 0 && (r->db.ext.app[AVCHD_APP_FLAGS] & AVCHD_APP_PROTECT) != 0;
}

int avchd_del_scene(const uint16_t *clip_path)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr)
    return -1;
  avchd_lock(r);
  int pi = -1, k = locate(r, clip_path, &pi);
  if (k < 0) {
    avchd_unlock(r);
    return -1;
  }
  avchd_plist_t *p = &r->pl[pi];
  uint32_t number = p->number;
  int rc = 0;
  if (p->f.pitem[k].cc != CC_SEAMLESS) {
    // A scene head: the whole scene, clip by clip.
    uint32_t n = avchd_scene_size(p, uint32_t(k));
    for (uint32_t j = 0; j < n && rc == 0; j++)
      rc = delete_clip(r, p, uint32_t(k));
  } else {
    // A continuation: the rest of its scene from it on.
    while (rc == 0 && uint32_t(k) < p->f.pitem_count && p->f.pitem[k].cc == CC_SEAMLESS)
      rc = delete_clip(r, p, uint32_t(k));
  }
  if (p->f.pitem_count == 0)
    (void)avchd_drop_plist(r, number);
  avchd_unlock(r);
  // What was deleted before a failure is written all the same.
  int wrc = avchd_write_plist_of(r, number);
  return rc < 0 ? rc : wrc;
}

int avchd_del_obj(const uint16_t *clip_path)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr)
    return -1;
  avchd_lock(r);
  int pi = -1, k = locate(r, clip_path, &pi);
  int rc = -1;
  if (k >= 0) {
    avchd_plist_t *p = &r->pl[pi];
    uint32_t number = p->number;
    rc = avchd_del_item(r, avchd_key(number, p->f.pitem[k].clip));
    if (rc == 0 && p->f.pitem_count == 0)
      (void)avchd_drop_plist(r, number);
  }
  avchd_unlock(r);
  return rc;
}

int avchd_clean_db(void)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr)
    return -1;
  struct folder {
    const char *dir, *pattern;
  };
  static const folder FOLDERS[] = {{"AVCHD\\BDMV\\STREAM", "*.MTS"},
                                   {"AVCHD\\BDMV\\CLIPINF", "*.CPI"},
                                   {"AVCHD\\BDMV\\PLAYLIST", "*.MPL"}};
  constexpr uint32_t FILES = 0x21020;  // the files the folders hold
  avchd_lock(r);
  int rc = 0;
  for (const folder &f : FOLDERS) {
    uint16_t dir[AVCHD_PATH_CHARS], pattern[8];
    mw_wcscpy(dir, r->path);
    (void)mw_str_to_wcs(dir + mw_wcslen(dir), f.dir);
    (void)mw_str_to_wcs(pattern, f.pattern);
    uint32_t count = 0;
    if (ff_cleandir(dir, pattern, FILES, &count) != 0) {
      printk("avchd: cannot empty a database folder");
      rc = -1;
      break;
    }
  }
  // The index and the movie objects name no playlist any more: both are
  // written emptied, whatever their dirty flags say.
  if (rc == 0) {
    while (r->count > 0)
      (void)avchd_drop_plist(r, r->pl[0].number);
    avchd_db_t *db = &r->db;
    db->ext.titles.count = db->ext.menu.count = db->ext.first_play.count = 0;
    db->title_count = 0;
    db->mobj_count = 0;
    db->first_play = db->top_menu = AVCHD_NO_MOBJ;
    memset(r->clip_bits, 0, sizeof r->clip_bits);
    memset(r->plist_bits, 0, sizeof r->plist_bits);
    r->clips = r->scenes = 0;
    r->top_key = 0;
    if (avchd_write_index(db, r->path) < 0 || avchd_write_mobj(db, r->path) < 0)
      rc = -1;
    else
      avchd_ctx->index_dirty = avchd_ctx->mobj_dirty = 0;
  }
  avchd_unlock(r);
  return rc;
}

int avchd_trim(const uint16_t *clip_path, uint64_t in_90k, uint64_t out_90k)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr || out_90k <= in_90k)
    return -1;
  static uint8_t file[AVCHD_MPLS_FILE_MAX];
  avchd_lock(r);
  int pi = -1, k = -1;
  int32_t len = locate_with_file(r, clip_path, &pi, &k, file);
  avchd_plist_t *p = k >= 0 ? &r->pl[pi] : nullptr;
  avchd_mpls_t &f = p ? p->f : r->pl[0].f;
  // The item's body (and that of the mark that refers to it) as the file
  // holds it, or as it waits in memory, with the new times.
  avchd_pitem_body_t *b = nullptr;
  int rc = -1;
  if (p != nullptr && (f.pitem[k].body != nullptr || len > 0)) {
    b = f.pitem[k].body ? const_cast<avchd_pitem_body_t *>(f.pitem[k].body) : avchd_new_item_body(r);
    if (b && (f.pitem[k].body || avchd_mpls_read_pitem(&f, uint32_t(k), file, uint32_t(len), b) == 0))
      rc = 0;
  }
  if (rc == 0) {
    b->in_90k = in_90k;
    b->out_90k = out_90k;
    f.pitem[k].body = b;
    int m = -1;
    for (uint32_t j = 0; j < f.mark_count && m < 0; j++)
      if (f.mark[j].pitem == uint32_t(k))
        m = int(j);
    if (m >= 0) {
      avchd_mark_body_t *mb = f.mark[m].body ? const_cast<avchd_mark_body_t *>(f.mark[m].body)
                                             : avchd_new_mark_body(r);
      if (mb == nullptr ||
          (f.mark[m].body == nullptr && avchd_mpls_read_mark(&f, uint32_t(m), file, uint32_t(len), mb) < 0)) {
        rc = -1;
      } else {
        mb->time_90k = in_90k;
        f.mark[m].body = mb;
      }
    }
  }
  uint32_t number = p ? p->number : 0;
  avchd_unlock(r);
  if (rc < 0) {
    printk("avchd: the clip cannot be trimmed");
    return -1;
  }
  return avchd_write_plist_of(r, number);
}

int avchd_divide(const uint16_t *clip_path)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr)
    return -1;
  static uint8_t file[AVCHD_MPLS_FILE_MAX];
  avchd_lock(r);
  int pi = -1, d = -1;
  int32_t len = locate_with_file(r, clip_path, &pi, &d, file);
  avchd_plist_t *p = d >= 0 ? &r->pl[pi] : nullptr;
  // The caller has appended the second part as the playlist's last scene:
  // a head with the last mark, and the continuations that followed it.
  uint32_t L = p ? p->f.pitem_count : 0;
  while (L > 0 && p->f.pitem[L - 1].cc == CC_SEAMLESS)
    L--;
  if (p == nullptr || len <= 0 || p->f.pitem_count < 2 || L == 0 || L - 1 <= uint32_t(d)) {
    avchd_unlock(r);
    printk("avchd: the scene cannot be divided");
    return -1;
  }
  avchd_mpls_t &f = p->f;
  uint32_t n = f.pitem_count, last = L - 1;
  uint32_t kb = n - last;  // items of the appended scene
  uint32_t h = uint32_t(d);
  while (h > 0 && f.pitem[h].cc == CC_SEAMLESS) {
    f.pitem[h].mark_count = 0;
    h--;
  }
  uint32_t S = avchd_scene_size(p, h), T = h + S - uint32_t(d);
  f.pitem[h].mark_count = 1;
  // The marks inside the old scene after its head's go.
  uint32_t i = 0, j = f.mark_count;
  for (uint32_t m = 0; m < f.mark_count; m++)
    if (f.mark[m].pitem == h) {
      i = m;
      break;
    }
  for (uint32_t m = i; m < f.mark_count; m++)
    if (f.mark[m].pitem == h + S) {
      j = m;
      break;
    }
  for (uint32_t m = j; m-- > i + 1;) {
    memmove(&f.mark[m], &f.mark[m + 1], (f.mark_count - m - 1) * sizeof f.mark[0]);
    f.mark_count--;
    if (f.has_ext && m < f.ext.extmark_count) {
      memmove(&f.ext.extmark[m], &f.ext.extmark[m + 1],
              (f.ext.extmark_count - m - 1) * sizeof f.ext.extmark[0]);
      f.ext.extmark_count--;
    }
  }
  uint32_t second;  // the second scene's head after the move
  static avchd_pitem_t moved[AVCHD_MPLS_PITEMS_MAX];
  if (avchd_ctx->cfg.flags & AVCHD_F_MERGE_COPIES) {
    // The appended scene right behind the divided item, its mark behind the head's.
    memcpy(moved, &f.pitem[last], kb * sizeof moved[0]);
    memmove(&f.pitem[d + 1 + kb], &f.pitem[d + 1], (last - uint32_t(d) - 1) * sizeof f.pitem[0]);
    memcpy(&f.pitem[d + 1], moved, kb * sizeof moved[0]);
    second = uint32_t(d) + 1;
    for (uint32_t m = i + 1; m < f.mark_count; m++)
      f.mark[m].pitem = uint16_t(f.mark[m].pitem >= last ? f.mark[m].pitem - last + second
                                                         : f.mark[m].pitem + kb);
    if (f.mark_count > i + 1) {
      avchd_mark_t mk = f.mark[f.mark_count - 1];
      memmove(&f.mark[i + 2], &f.mark[i + 1], (f.mark_count - i - 2) * sizeof f.mark[0]);
      mk.pitem = uint16_t(second);
      f.mark[i + 1] = mk;
      if (f.has_ext && f.ext.extmark_count == f.mark_count) {
        avchd_extmark_t em = f.ext.extmark[f.ext.extmark_count - 1];
        memmove(&f.ext.extmark[i + 2], &f.ext.extmark[i + 1], (f.ext.extmark_count - i - 2) * sizeof em);
        f.ext.extmark[i + 1] = em;
      }
    }
  } else {
    // The rest of the old scene moves behind the appended scene at the end.
    uint32_t k = T - 1;
    memcpy(moved, &f.pitem[d + 1], k * sizeof moved[0]);
    memmove(&f.pitem[d + 1], &f.pitem[d + 1 + k], (n - uint32_t(d) - 1 - k) * sizeof f.pitem[0]);
    memcpy(&f.pitem[n - k], moved, k * sizeof moved[0]);
    second = last - k;
    for (uint32_t m = i + 1; m < f.mark_count; m++)
      f.mark[m].pitem = uint16_t(f.mark[m].pitem - k);
  }
  // The items behind the second head keep their IN and OUT times, which
  // count on their own clips' clocks; they lose their marks.
  for (uint32_t k = second + 1; k < n && f.pitem[k].cc == CC_SEAMLESS; k++)
    f.pitem[k].mark_count = 0;
  uint32_t number = p->number;
  avchd_unlock(r);
  return avchd_write_plist_of(r, number);
}

int avchd_check_tmp_file(void)
{
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr)
    return -1;
  // A temporary index of an interrupted recording: "NNNNN.indx" beside the
  // clip "NNNNN.MTS" it was written for.
  uint16_t pattern[AVCHD_PATH_CHARS];
  mw_wcscpy(pattern, r->path);
  (void)mw_str_to_wcs(pattern + mw_wcslen(pattern), "AVCHD\\BDMV\\STREAM\\*.indx");
  static FF_DTA dta;
  memset(&dta, 0, sizeof dta);
  int rc = ff_findfirst(pattern, 0x21, &dta);
  if (rc != 0)
    return rc;
  int32_t n = avchd_path_number(reinterpret_cast<const uint16_t *>(dta.long_name));
  uint16_t indx[AVCHD_PATH_CHARS], clip[AVCHD_PATH_CHARS];
  if (n < 0 || avchd_make_path(r, AVCHD_PT_INDX, uint32_t(n), indx, AVCHD_PATH_CHARS) < 0 ||
      avchd_make_path(r, AVCHD_PT_MTS, uint32_t(n), clip, AVCHD_PATH_CHARS) < 0)
    return -1;
  ff_stat_t st{};
  rc = ff_fstat(clip, &st);
  if (rc == 0 && st.size_lo == 0 && st.size_hi == 0) {
    // The clip never got a byte: both go.
    (void)avchd_del_obj(clip);
    (void)ff_remove(clip);
    (void)ff_remove(indx);
    return -1;
  }
  return rc;
}
