// Copying and moving scenes between the roots of two drives. The copy
// paths name the source and the destination playlist; the scene's play
// items join the destination playlist under new clip numbers (the head's
// mark and extension mark with it), both playlist files are written, and
// the asynchronous operation manager copies or moves the clip files to the
// new numbers afterwards.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/aops/aops.h"
#include "mw/dmf/avchd/avchd_media.h"
#include "mw/dmf/avchd/avchd_util.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"

namespace {

constexpr uint8_t CC_SEAMLESS = 6;
constexpr uint32_t EM_THUMB = 8;  // offset of the thumbnail index in an extension mark
constexpr uint16_t NO_THUMB = 0xffff;

int32_t word(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }

// The companion file of a clip: path type 9 and the playlist's companion
// extension (its name field); -1 when the playlist has none.
int companion_path(const avchd_root_t *r, const avchd_plist_t *p, uint32_t clip, uint16_t *out)
{
  if (!p->f.has_name || p->f.name[0] != '.')
    return -1;
  uint16_t ext[AVCHD_MPLS_NAME_BYTES / 2 + 1] = {};
  memcpy(ext, p->f.name, AVCHD_MPLS_NAME_BYTES);
  if (avchd_make_path(r, AVCHD_PT_COMPANION, clip, out, AVCHD_PATH_CHARS) < 0 ||
      mw_wcslen(out) + mw_wcslen(ext) + 1 > AVCHD_PATH_CHARS)
    return -1;
  mw_wcscat(out, ext);
  return 0;
}

// The source mark of the head item: the current mark when it refers to
// it, else the first that does; -1 when none does.
int head_mark(const avchd_plist_t *p, uint32_t item)
{
  const avchd_mpls_t &f = p->f;
  if (p->cur_mark < f.mark_count && f.mark[p->cur_mark].pitem == item)
    return p->cur_mark;
  for (uint32_t m = 0; m < f.mark_count; m++)
    if (f.mark[m].pitem == item)
      return int(m);
  return -1;
}

// Takes the items appended so far (and a playlist made for them) out again.
void undo_copy(avchd_root_t *dst, uint32_t number, const avchd_clip_map_t *map, uint32_t n, bool made)
{
  for (uint32_t k = n; k-- > 0;)
    (void)avchd_del_item(dst, avchd_key(number, map[k].to));
  if (made)
    (void)avchd_drop_plist(dst, number);
}

// The head's mark (and its extension mark, without thumbnail: the
// thumbnail stays in the source root's index) as the destination's last.
int copy_head_mark(avchd_root_t *dst, avchd_plist_t *dp, uint32_t head, const avchd_plist_t *sp, int m,
                   const uint8_t *file, uint32_t len, const uint64_t *time_90k = nullptr)
{
  avchd_mpls_t &f = dp->f;
  const avchd_mpls_t &s = sp->f;
  avchd_mark_body_t *mb = avchd_new_mark_body(dst);
  if (mb == nullptr)
    return -1;
  if (s.mark[m].body)
    *mb = *s.mark[m].body;
  else if (avchd_mpls_read_mark(&s, uint32_t(m), file, len, mb) < 0)
    return -1;
  if (time_90k)
    mb->time_90k = *time_90k;
  if (f.has_ext && f.ext.extmark_count == f.mark_count) {
    uint8_t *eb = avchd_new_extmark_body(dst);
    if (eb == nullptr)
      return -1;
    const uint8_t *from = s.has_ext && uint32_t(m) < s.ext.extmark_count
                              ? avchd_extmark_bytes(s, uint32_t(m), file, len)
                              : nullptr;
    if (from)
      memcpy(eb, from, AVCHD_MPLS_EXTMARK_BYTES);
    else
      avchd_make_extmark(eb, avchd_ctx->maker_id, avchd_ctx->maker_code, NO_THUMB);
    put_be16(eb + EM_THUMB, NO_THUMB);
    f.ext.extmark[f.ext.extmark_count++] = {0, NO_THUMB, eb};
  }
  f.mark[f.mark_count++] = {0, uint16_t(head), mb};
  f.pitem[head].mark_count++;
  dp->cur_mark = uint16_t(f.mark_count - 1);
  return 0;
}

// Requests the copy (or move) of one clip file; a source that does not
// exist is passed over when it is optional.
bool request_file(bool move, const uint16_t *from, const uint16_t *to, bool optional)
{
  if (optional && !avchd_file_exists(from))
    return true;
  if (mw_async_op_request(move ? MW_ASYNC_MOVE : MW_ASYNC_COPY, uint32_t(word(from)), uint32_t(word(to))) ==
      0)
    return true;
  printk("avchd: the copy of a clip file was refused");
  return false;
}

// The body of play item i: in memory, or as the playlist file holds it.
int item_body(const avchd_plist_t *p, uint32_t i, const uint8_t *file, uint32_t len, avchd_pitem_body_t *out)
{
  if (p->f.pitem[i].body) {
    *out = *p->f.pitem[i].body;
    return 0;
  }
  return avchd_mpls_read_pitem(&p->f, i, file, len, out);
}

// Puts continuation e in at index at of playlist p (later items and their
// marks move up one), its clip number taken, its scene head one larger.
void insert_item(avchd_root_t *r, avchd_plist_t *p, uint32_t at, const avchd_pitem_t &e)
{
  avchd_mpls_t &f = p->f;
  memmove(&f.pitem[at + 1], &f.pitem[at], (f.pitem_count - at) * sizeof f.pitem[0]);
  f.pitem[at] = e;
  f.pitem_count++;
  for (uint32_t m = 0; m < f.mark_count; m++)
    if (f.mark[m].pitem >= at)
      f.mark[m].pitem++;
  (void)avchd_bm_set_clip(&r->tbl, int32_t(e.clip));
  r->clips++;
  for (uint32_t k = at; k-- > 0;)
    if (f.pitem[k].cc != CC_SEAMLESS) {
      f.pitem[k].scene_size++;
      break;
    }
}

// One scene of a merge: its playlist's number, head item and size, and
// the playlist file's bytes.
struct scene_ref {
  uint32_t number, head, size;
  const uint8_t *file;
  uint32_t len;
};

avchd_plist_t *plist_of(avchd_root_t *r, uint32_t number) { return &r->pl[avchd_find_plist(r, number)]; }

// Without flag 0x100: scene 2's items leave their place (their marks with
// them) and follow scene 1's last item as continuations, their IN and OUT
// times moved on by its OUT time.
int merge_in_place(avchd_root_t *r, const scene_ref &s1, const scene_ref &s2)
{
  static avchd_pitem_body_t body[AVCHD_NEW_BODIES];
  static avchd_pitem_t entry[AVCHD_NEW_BODIES];
  avchd_pitem_body_t last{};
  if (s2.size > AVCHD_NEW_BODIES || avchd_free_item_bodies(r) < s2.size) {
    printk("Fail to get mpl, size %x", unsigned(s2.size * sizeof last));
    return -1;
  }
  if (item_body(plist_of(r, s1.number), s1.head + s1.size - 1, s1.file, s1.len, &last) < 0)
    return -1;
  const avchd_plist_t *p2 = plist_of(r, s2.number);
  for (uint32_t k = 0; k < s2.size; k++) {
    if (item_body(p2, s2.head + k, s2.file, s2.len, &body[k]) < 0)
      return -1;
    body[k].cc = CC_SEAMLESS;
    body[k].in_90k += last.out_90k;
    body[k].out_90k += last.out_90k;
    entry[k] = p2->f.pitem[s2.head + k];
  }
  // Continuations first: each is counted off its own scene's head.
  for (uint32_t k = s2.size; k-- > 0;)
    (void)avchd_del_item(r, avchd_key(s2.number, entry[k].clip));
  uint32_t at = s1.head + s1.size;
  if (s1.number == s2.number && s2.head < s1.head)
    at -= s2.size;
  avchd_plist_t *p1 = plist_of(r, s1.number);
  for (uint32_t k = 0; k < s2.size; k++) {
    avchd_pitem_body_t *b = avchd_new_item_body(r);
    *b = body[k];
    avchd_pitem_t e = entry[k];
    e.cc = CC_SEAMLESS;
    e.mark_count = 0;
    e.scene_size = 1;
    e.body = b;
    insert_item(r, p1, at + k, e);
  }
  return 0;
}

// With flag 0x100: copies of scene 1's items and then of scene 2's (as
// continuations, re-timed as above) go to the end of scene 1's playlist
// under new clip numbers, with a copy of scene 1's head mark; the old
// scenes stay.
int merge_copies(avchd_root_t *r, const scene_ref &s1, const scene_ref &s2, avchd_clip_map_t *map,
                 uint32_t *n)
{
  const avchd_config_t &cfg = avchd_ctx->cfg;
  avchd_plist_t *p1 = plist_of(r, s1.number);
  const avchd_plist_t *p2 = plist_of(r, s2.number);
  uint32_t both = s1.size + s2.size;
  const char *refusal = nullptr;
  if (p1->f.pitem_count + both > AVCHD_MPLS_PITEMS_MAX || p1->f.pitem_count + both > cfg.pitems)
    refusal = "ERROR: Will exceed max pi number in src plist when merge";
  else if (p1->f.mark_count + 1u > AVCHD_MPLS_MARKS_MAX)
    refusal = "ERROR: Will exceed max mark number in src plist when merge";
  else if (r->clips + both > AVCHD_CLIPS_PER_ROOT || r->clips + both > cfg.clip_nums)
    refusal = "ERROR: Will exceed max pi number in avchd when merge";
  else if (both > AVCHD_NEW_BODIES || avchd_free_item_bodies(r) < both)
    refusal = "Fail to get mpl";
  if (refusal) {
    printk("%s", refusal);
    return -1;
  }
  avchd_pitem_body_t last{};
  if (item_body(p1, s1.head + s1.size - 1, s1.file, s1.len, &last) < 0)
    return -1;
  r->cur = uint16_t(avchd_find_plist(r, s1.number));
  uint32_t first = p1->f.pitem_count, done = 0;
  int rc = 0;
  for (uint32_t k = 0; k < both && rc == 0; k++) {
    bool second = k >= s1.size;
    const scene_ref &s = second ? s2 : s1;
    const avchd_plist_t *p = second ? p2 : p1;
    uint32_t i = s.head + (second ? k - s1.size : k);
    int32_t clip = avchd_bm_find_clip_num(&r->tbl, cfg.flags & AVCHD_F_LOWEST_CLIP ? 0 : 1);
    avchd_pitem_body_t *b = avchd_new_item_body(r);
    if (clip < 0 || uint32_t(clip) >= cfg.clip_nums) {
      printk("clip number exceeds max value");
      rc = -1;
    } else if (b == nullptr || item_body(p, i, s.file, s.len, b) < 0) {
      rc = -1;
    }
    if (rc < 0)
      break;
    avchd_pitem_t it = p->f.pitem[i];
    map[done] = {it.clip, uint32_t(clip)};
    b->clip = it.clip = uint32_t(clip);
    if (second) {
      b->cc = it.cc = CC_SEAMLESS;
      b->in_90k += last.out_90k;
      b->out_90k += last.out_90k;
    }
    it.body = b;
    if (avchd_add_item(r, &it, p1->format) < 0) {
      rc = -1;
      break;
    }
    done++;
  }
  int m = rc == 0 ? head_mark(p1, s1.head) : -1;
  if (m >= 0) {
    const uint64_t in = p1->f.pitem[first].body->in_90k;
    rc = copy_head_mark(r, p1, first, p1, m, s1.file, s1.len, &in);
  }
  if (rc < 0) {
    undo_copy(r, s1.number, map, done, false);
    return -1;
  }
  *n = done;
  return 0;
}

// A scene head of a playlist of the root: its reference, -1 when the clip
// is not a scene head there.
int scene_of(avchd_root_t *r, uint32_t number, const uint16_t *clip_path, scene_ref *s)
{
  int i = avchd_find_plist(r, number);
  int32_t clip = avchd_path_number(clip_path);
  int k = i >= 0 && clip >= 0 ? avchd_item_of_clip(&r->pl[i], uint32_t(clip)) : -1;
  if (k < 0 || r->pl[i].f.pitem[k].cc == CC_SEAMLESS)
    return -1;
  s->number = number;
  s->head = uint32_t(k);
  s->size = avchd_scene_size(&r->pl[i], uint32_t(k));
  return 0;
}

}  // namespace

int avchd_set_copy_paths(const uint16_t *src_plist, const uint16_t *dst_plist, uint32_t word)
{
  if (avchd_ctx == nullptr || src_plist == nullptr || dst_plist == nullptr ||
      mw_wcslen(src_plist) + 1 > AVCHD_PATH_CHARS || mw_wcslen(dst_plist) + 1 > AVCHD_PATH_CHARS)
    return -1;
  mw_wcscpy(avchd_ctx->copy_src, src_plist);
  mw_wcscpy(avchd_ctx->copy_dst, dst_plist);
  avchd_ctx->copy_word = word;
  return 0;
}

int avchd_scene_size_bytes(const uint16_t *plist_path, const uint16_t *clip_path, uint64_t *bytes)
{
  avchd_root_t *r = avchd_root_of_path(plist_path);
  int32_t number = avchd_path_number(plist_path), clip = avchd_path_number(clip_path);
  if (r == nullptr || number < 0 || clip < 0 || bytes == nullptr)
    return -1;
  avchd_lock(r);
  int i = avchd_find_plist(r, uint32_t(number));
  int k = i >= 0 ? avchd_item_of_clip(&r->pl[i], uint32_t(clip)) : -1;
  int rc = k < 0 ? -1 : 0;
  uint64_t sum = 0;
  uint32_t n = rc == 0 ? avchd_scene_size(&r->pl[i], uint32_t(k)) : 0;
  for (uint32_t j = 0; j < n && rc == 0; j++) {
    uint16_t mts[AVCHD_PATH_CHARS];
    ff_stat_t st{};
    if (avchd_make_path(r, AVCHD_PT_MTS, r->pl[i].f.pitem[k + j].clip, mts, AVCHD_PATH_CHARS) < 0 ||
        ff_fstat(mts, &st) != 0) {
      printk("avchd: the stream file of clip %05u is missing", unsigned(r->pl[i].f.pitem[k + j].clip));
      rc = -1;
    } else {
      sum += uint64_t(st.size_hi) << 32 | st.size_lo;
    }
  }
  avchd_unlock(r);
  if (rc == 0)
    *bytes = sum;
  return rc;
}

int avchd_copy_scene(avchd_root_t *src, avchd_root_t *dst, const uint8_t *file, uint32_t len, int32_t src_key,
                     int32_t dst_key, avchd_clip_map_t *map, uint32_t max, uint32_t *n, uint32_t *plist)
{
  const avchd_config_t &cfg = avchd_ctx->cfg;
  int spi = -1, si = avchd_find_item(src, src_key, &spi);
  if (si < 0 || src->pl[spi].f.pitem[si].cc == CC_SEAMLESS) {
    printk("avchd: no scene of clip %05u to copy", unsigned(avchd_key_clip(src_key)));
    return -1;
  }
  const avchd_plist_t *sp = &src->pl[spi];
  uint32_t size = avchd_scene_size(sp, uint32_t(si));
  if (size > max) {
    printk("plist is full , copy failed !!!");
    return -1;
  }
  // The destination playlist, made when it is missing.
  uint32_t number = avchd_key_plist(dst_key);
  int di = avchd_find_plist(dst, number);
  bool made = false;
  if (di < 0) {
    if (src == dst || !(cfg.flags & AVCHD_F_NEW_PLIST_ON_MISMATCH)) {
      printk("avchd: the destination playlist %05u is missing", unsigned(number));
      return -1;
    }
    int32_t k = avchd_bm_find_plist_num(&dst->tbl, cfg.flags & AVCHD_F_LOWEST_PLIST ? 0 : 1);
    if (k < 0 || uint32_t(k) >= cfg.plist_nums) {
      printk("plist number exceeds max value");
      return -1;
    }
    number = uint32_t(k);
    bool first = dst->db.title_count == 0;
    if (dst->count >= cfg.plists_per_root || (di = avchd_new_plist(dst, number, sp->kind, sp->format)) < 0) {
      printk("plist count is full");
      return -1;
    }
    (void)avchd_bm_set_plist(&dst->tbl, int32_t(number));
    made = true;
    if (avchd_add_index_entries(dst, number, sp->kind, first) < 0) {
      undo_copy(dst, number, map, 0, made);
      return -1;
    }
    di = avchd_find_plist(dst, number);
    avchd_mpls_t &f = dst->pl[di].f;
    // The companion extension goes along, and the extension data that
    // carries the marks' extension marks.
    f.has_name = sp->f.has_name;
    memcpy(f.name, sp->f.name, sizeof f.name);
    if (sp->f.has_ext) {
      f.has_ext = 1;
      memset(&f.ext, 0, sizeof f.ext);
      f.ext.maker_id = avchd_ctx->maker_id;
      f.ext.maker_code = avchd_ctx->maker_code;
    }
  }
  avchd_plist_t *dp = &dst->pl[di];
  const char *refusal = nullptr;
  if (dp->f.pitem_count > 0 && dp->format != sp->format)
    refusal = "reso dismatch between plists, copy failed !!!";
  else if (src == dst && dp->kind != AVCHD_KIND_USER)
    refusal = "can't copy in two real plists in the same root";
  else if (dp->f.pitem_count + size > cfg.pitems || dp->f.pitem_count + size > AVCHD_MPLS_PITEMS_MAX ||
           dp->f.mark_count + 1u > AVCHD_MPLS_MARKS_MAX)
    refusal = "plist is full , copy failed !!!";
  if (refusal) {
    printk("%s", refusal);
    undo_copy(dst, number, map, 0, made);
    return -1;
  }
  dst->cur = uint16_t(di);
  uint32_t head = dp->f.pitem_count, done = 0;
  int rc = 0;
  for (uint32_t k = 0; k < size && rc == 0; k++) {
    const avchd_pitem_t &from = sp->f.pitem[uint32_t(si) + k];
    int32_t clip = k == 0 ? int32_t(avchd_key_clip(dst_key))
                          : avchd_bm_find_clip_num(&dst->tbl, cfg.flags & AVCHD_F_LOWEST_CLIP ? 0 : 1);
    if (clip < 0 || uint32_t(clip) >= cfg.clip_nums) {
      printk("clip number exceeds max value");
      rc = -1;
      break;
    }
    // A number already in use would name another clip's files.
    if (avchd_bm_set_clip(&dst->tbl, clip) < 0) {
      printk("wrong file index , copy failed !!!");
      rc = -1;
      break;
    }
    (void)avchd_bm_clear_clip(&dst->tbl, clip);
    avchd_pitem_body_t *b = avchd_new_item_body(dst);
    if (b == nullptr) {
      printk("Fail to get mpl, size %x", unsigned(sizeof *b));
      rc = -1;
      break;
    }
    if (from.body)
      *b = *from.body;
    else if (avchd_mpls_read_pitem(&sp->f, uint32_t(si) + k, file, len, b) < 0)
      rc = -1;
    if (rc < 0)
      break;
    b->clip = uint32_t(clip);
    avchd_pitem_t it = from;
    it.clip = uint32_t(clip);
    it.body = b;
    if (avchd_add_item(dst, &it, sp->format) < 0) {
      printk("plist is full , copy failed !!!");
      rc = -1;
      break;
    }
    map[done++] = {from.clip, uint32_t(clip)};
  }
  int m = rc == 0 ? head_mark(sp, uint32_t(si)) : -1;
  if (rc == 0 && m >= 0 && copy_head_mark(dst, dp, head, sp, m, file, len) < 0) {
    printk("Fail to get mpl, size %x", unsigned(sizeof(avchd_mark_body_t)));
    rc = -1;
  }
  if (rc < 0) {
    undo_copy(dst, number, map, done, made);
    return -1;
  }
  *n = done;
  *plist = number;
  return 0;
}

int avchd_copy_scenes(const uint16_t *src_clip, const uint16_t *dst_clip, bool move)
{
  if (avchd_ctx == nullptr)
    return -1;
  const uint16_t *src_plist = avchd_ctx->copy_src, *dst_plist = avchd_ctx->copy_dst;
  avchd_root_t *sr = avchd_root_of_path(src_plist), *dr = avchd_root_of_path(dst_plist);
  int32_t sn = avchd_path_number(src_plist), dn = avchd_path_number(dst_plist);
  int32_t sc = avchd_path_number(src_clip), dc = avchd_path_number(dst_clip);
  if (sr == nullptr || dr == nullptr || sn < 0 || dn < 0 || sc < 0 || dc < 0 ||
      avchd_root_of_path(dst_clip) != dr) {
    printk("avchd: no copy source or destination");
    return -1;
  }
  if (!sr->loaded || !dr->loaded) {
    printk("avchd: the database of drive %c: is not read", char('A' + (sr->loaded ? dr : sr)->drive));
    return -1;
  }
  uint64_t bytes = 0;
  if (avchd_scene_size_bytes(src_plist, src_clip, &bytes) < 0)
    return -1;
  int32_t kb = mw_get_free_space(dst_clip[0]);
  if (kb < 0 || uint64_t(kb) < (bytes + 1023) / 1024) {
    printk("avchd: not enough space to copy the scene (%d KB free)", int(kb));
    return -1;
  }
  static uint8_t file[AVCHD_MPLS_FILE_MAX];
  static avchd_clip_map_t map[AVCHD_NEW_BODIES];
  uint16_t mpl[AVCHD_PATH_CHARS];
  avchd_lock(sr);
  if (dr != sr)
    avchd_lock(dr);
  int rc = -1;
  uint32_t n = 0, dst_number = 0;
  int32_t len = avchd_make_path(sr, AVCHD_PT_MPL, uint32_t(sn), mpl, AVCHD_PATH_CHARS) == 0
                    ? avchdu_read_whole(mpl, file, sizeof file)
                    : -1;
  // A move takes the scene out of the source: refused before anything
  // changes while the source's database is protected.
  if (move && avchd_protected(sr))
    printk("The plist is protected");
  else if (len > 0)
    rc = avchd_copy_scene(sr, dr, file, uint32_t(len), avchd_key(uint32_t(sn), uint32_t(sc)),
                          avchd_key(uint32_t(dn), uint32_t(dc)), map, AVCHD_NEW_BODIES, &n, &dst_number);
  int sp = avchd_find_plist(sr, uint32_t(sn));
  int dp = rc == 0 ? avchd_find_plist(dr, dst_number) : -1;
  for (uint32_t k = 0; k < n && rc == 0; k++) {
    static const int TYPES[] = {AVCHD_PT_MTS, AVCHD_PT_CPI};
    for (int t : TYPES) {
      uint16_t from[AVCHD_PATH_CHARS], to[AVCHD_PATH_CHARS];
      if (avchd_make_path(sr, t, map[k].from, from, AVCHD_PATH_CHARS) < 0 ||
          avchd_make_path(dr, t, map[k].to, to, AVCHD_PATH_CHARS) < 0 || !request_file(move, from, to, false))
        rc = -1;
    }
    uint16_t from[AVCHD_PATH_CHARS], to[AVCHD_PATH_CHARS];
    if (rc == 0 && sp >= 0 && dp >= 0 && companion_path(dr, &dr->pl[dp], map[k].to, to) == 0 &&
        companion_path(sr, &sr->pl[sp], map[k].from, from) == 0 && !request_file(move, from, to, true))
      rc = -1;
  }
  if (rc < 0 && n > 0) {
    // A refused request: the destination forgets the scene again (files
    // already copied stay unlisted), the source keeps it.
    undo_copy(dr, dst_number, map, n, false);
    dp = avchd_find_plist(dr, dst_number);
    if (dp >= 0 && dr->pl[dp].f.pitem_count == 0)
      (void)avchd_drop_plist(dr, dst_number);
  }
  bool dropped = false;
  if (rc == 0 && move) {
    for (uint32_t k = n; k-- > 0;)
      (void)avchd_del_item(sr, avchd_key(uint32_t(sn), map[k].from));
    dropped = sp >= 0 && sr->pl[sp].f.pitem_count == 0;
    if (dropped)
      (void)avchd_drop_plist(sr, uint32_t(sn));
  }
  avchd_unlock(sr);
  if (dr != sr)
    avchd_unlock(dr);
  if (rc < 0)
    return -1;
  rc = avchd_write_plist_of(dr, dst_number);
  // The dirty flags are the context's: the destination's write took them,
  // so a source whose playlist went writes its index and movie objects too.
  if (dropped)
    avchd_ctx->index_dirty = avchd_ctx->mobj_dirty = 1;
  if (move && avchd_write_plist_of(sr, uint32_t(sn)) < 0)
    rc = -1;
  return rc;
}

int avchd_merge_plists(const uint16_t *src_clip, const uint16_t *dst_clip)
{
  if (avchd_ctx == nullptr)
    return -1;
  const uint16_t *src_plist = avchd_ctx->copy_src, *dst_plist = avchd_ctx->copy_dst;
  avchd_root_t *r = avchd_root_of_path(src_plist);
  int32_t n1 = avchd_path_number(src_plist), n2 = avchd_path_number(dst_plist);
  if (r == nullptr || avchd_root_of_path(dst_plist) != r || n1 < 0 || n2 < 0 || !r->loaded) {
    printk("avchd: a merge needs two playlists of one read root");
    return -1;
  }
  const bool copies = avchd_ctx->cfg.flags & AVCHD_F_MERGE_COPIES;
  if (copies) {
    uint64_t b1 = 0, b2 = 0;
    if (avchd_scene_size_bytes(src_plist, src_clip, &b1) < 0 ||
        avchd_scene_size_bytes(dst_plist, dst_clip, &b2) < 0)
      return -1;
    int32_t kb = mw_get_free_space(src_plist[0]);
    if (kb < 0 || uint64_t(kb) < (b1 + b2 + 1023) / 1024) {
      printk("ERROR: not enough space to merge !!!");
      return -1;
    }
  }
  static uint8_t file1[AVCHD_MPLS_FILE_MAX], file2[AVCHD_MPLS_FILE_MAX];
  static avchd_clip_map_t map[AVCHD_NEW_BODIES];
  avchd_lock(r);
  scene_ref s1{}, s2{};
  int rc = scene_of(r, uint32_t(n1), src_clip, &s1) == 0 && scene_of(r, uint32_t(n2), dst_clip, &s2) == 0
               ? 0
               : -1;
  if (rc < 0)
    printk("avchd: no two scenes to merge");
  else if (s1.number == s2.number && s1.head == s2.head) {
    printk("avchd: a scene cannot merge with itself");
    rc = -1;
  } else if (plist_of(r, s1.number)->format != plist_of(r, s2.number)->format) {
    printk("reso dismatch between plists, merge failed !!!");
    rc = -1;
  }
  uint16_t mpl[AVCHD_PATH_CHARS];
  for (int side = 0; side < 2 && rc == 0; side++) {
    scene_ref &s = side ? s2 : s1;
    uint8_t *buf = side ? file2 : file1;
    int32_t len = avchd_make_path(r, AVCHD_PT_MPL, s.number, mpl, AVCHD_PATH_CHARS) == 0
                      ? avchdu_read_whole(mpl, buf, AVCHD_MPLS_FILE_MAX)
                      : -1;
    if (len <= 0)
      rc = -1;
    s.file = buf;
    s.len = uint32_t(len);
  }
  uint32_t n = 0;
  if (rc == 0)
    rc = copies ? merge_copies(r, s1, s2, map, &n) : merge_in_place(r, s1, s2);
  // The copies' clip files, made from the clips they copy.
  const avchd_plist_t *p1 = rc == 0 ? plist_of(r, s1.number) : nullptr;
  for (uint32_t k = 0; k < n && rc == 0; k++) {
    static const int TYPES[] = {AVCHD_PT_MTS, AVCHD_PT_CPI};
    uint16_t from[AVCHD_PATH_CHARS], to[AVCHD_PATH_CHARS];
    for (int t : TYPES)
      if (avchd_make_path(r, t, map[k].from, from, AVCHD_PATH_CHARS) < 0 ||
          avchd_make_path(r, t, map[k].to, to, AVCHD_PATH_CHARS) < 0 || !request_file(false, from, to, false))
        rc = -1;
    const avchd_plist_t *owner = k < s1.size ? p1 : plist_of(r, s2.number);
    if (rc == 0 && companion_path(r, p1, map[k].to, to) == 0 &&
        companion_path(r, owner, map[k].from, from) == 0 && !request_file(false, from, to, true))
      rc = -1;
  }
  if (rc < 0 && n > 0)
    undo_copy(r, s1.number, map, n, false);
  bool dropped = false;
  if (rc == 0 && !copies && s2.number != s1.number && plist_of(r, s2.number)->f.pitem_count == 0) {
    (void)avchd_drop_plist(r, s2.number);
    dropped = true;
  }
  avchd_unlock(r);
  if (rc < 0)
    return -1;
  // Both playlists changed when the scene left another one.
  rc = avchd_write_plist_of(r, s1.number);
  if (!copies && s2.number != s1.number) {
    if (dropped)
      avchd_ctx->index_dirty = 1;
    if (avchd_write_plist_of(r, s2.number) < 0)
      rc = -1;
  }
  return rc;
}
