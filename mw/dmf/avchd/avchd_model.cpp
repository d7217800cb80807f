// The playlist table of an AVCHD root: its real playlists in number order,
// their play items grouped into scenes (an item whose connection condition
// is not 6 starts a scene, each following item of condition 6 continues
// it), the marks that refer to them, the clip bookkeeping and the walks of
// the browsing commands. The caller holds the root's lock.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/dmf/avchd/avchd_media.h"

namespace {

constexpr uint8_t CC_SEAMLESS = 6;

// Filter values other than 0 and 1 let each item through, so 2 needs no case of its own.
bool passes(int filter, uint8_t cc)
{
  switch (filter) {
  case 0: return cc != CC_SEAMLESS;
  case 1: return cc == CC_SEAMLESS;
  default: return true;
  }
}

int32_t item_key(const avchd_plist_t &p, uint32_t i) { return avchd_key(p.number, p.f.pitem[i].clip); }

// The body pools have no free list: a body counts as used only while some entry of the root points
// at it. This has to look at play items, marks and extension marks alike, and it compares
// addresses, not contents.
bool body_in_use(const avchd_root_t *r, const void *body)
{
  for (uint32_t i = 0; i < r->count; i++) {
    const avchd_mpls_t &f = r->pl[i].f;
    for (uint32_t k = 0; k < f.pitem_count; k++)
      if (f.pitem[k].body == body)
        return true;
    for (uint32_t k = 0; k < f.mark_count; k++)
      if (f.mark[k].body == body)
        return true;
    // The extension mark count is only consulted when the playlist has its extension part.
    for (uint32_t k = 0; f.has_ext && k < f.ext.extmark_count; k++)
      if (f.ext.extmark[k].body == body)
        return true;
  }
  return false;
}

// Removes mark m of a playlist and its extension mark (with the thumbnail
// index entry it names).
void remove_mark(avchd_root_t *r, avchd_plist_t *p, uint32_t m)
{
  avchd_mpls_t &f = p->f;
  uint16_t ref = f.mark[m].pitem;
  if (ref < f.pitem_count && f.pitem[ref].mark_count > 0)
    f.pitem[ref].mark_count--;
  memmove(&f.mark[m], &f.mark[m + 1], (f.mark_count - m - 1) * sizeof f.mark[0]);
  f.mark_count--;
  if (f.has_ext && m < f.ext.extmark_count) {
    // Read before the memmove, which overwrites this entry with the next one.
    uint16_t thumb = f.ext.extmark[m].thumb;
    memmove(&f.ext.extmark[m], &f.ext.extmark[m + 1],
            (f.ext.extmark_count - m - 1) * sizeof f.ext.extmark[0]);
    f.ext.extmark_count--;
    // 0xffff means that the extension mark names no thumbnail.
    if (thumb != 0xffff)
      (void)avchd_thumb_remove(&r->db, thumb);
  }
}

}  // namespace

int avchd_find_plist(const avchd_root_t *r, uint32_t number)
{
  for (uint32_t i = 0; r && i < r->count; i++)
    if (r->pl[i].number == number)
      return int(i);
  return -1;
}

// Null for a null root, an empty table or a cursor beyond the last record, so callers need only
// one test.
avchd_plist_t *avchd_cur_plist(avchd_root_t *r)
{
  return r && r->count > 0 && r->cur < r->count ? &r->pl[r->cur] : nullptr;
}

// Inserting moves whole records, so indexes and pointers to playlists at or after the new place no
// longer refer to the same playlist afterwards. A number that is already held is refused too. The
// number's bit in the table is not set here.
int avchd_new_plist(avchd_root_t *r, uint32_t number, uint8_t kind, uint8_t format)
{
  if (r->count >= AVCHD_PLISTS_PER_ROOT || avchd_find_plist(r, number) >= 0)
    return -1;
  uint32_t at = 0;
  while (at < r->count && r->pl[at].number < number)
    at++;
  memmove(&r->pl[at + 1], &r->pl[at], (r->count - at) * sizeof r->pl[0]);
  avchd_plist_t *p = &r->pl[at];
  memset(p, 0, sizeof *p);
  p->number = uint16_t(number);
  p->kind = kind;
  p->format = format;
  r->count++;
  // Keeps the cursor on the playlist it named before the insertion. With playlists 1 and 3 and cur
  // = 1, inserting 2 puts it at index 1 and cur becomes 2, still playlist 3. The first record of
  // an empty root leaves cur alone.
  if (r->cur >= at && r->count > 1 && r->cur + 1u < r->count)
    r->cur++;
  return int(at);
}

int avchd_remove_plist(avchd_root_t *r, uint32_t number)
{
  int i = avchd_find_plist(r, number);
  if (i < 0)
    return -1;
  memmove(&r->pl[i], &r->pl[i + 1], (r->count - uint32_t(i) - 1) * sizeof r->pl[0]);
  r->count--;
  (void)avchd_bm_clear_plist(&r->tbl, int32_t(number));
  if (r->cur >= r->count)
    r->cur = r->count ? uint16_t(r->count - 1) : 0;
  return 0;
}

int avchd_item_of_clip(const avchd_plist_t *p, uint32_t clip)
{
  for (uint32_t i = 0; p && i < p->f.pitem_count; i++)
    if (p->f.pitem[i].clip == clip)
      return int(i);
  return -1;
}

// Keys below the base are turned away before they are split into playlist and clip. *pi is written
// only when the item is found, and pi may be null.
int avchd_find_item(const avchd_root_t *r, int32_t key, int *pi)
{
  if (key < AVCHD_CLIP_KEY_BASE)
    return -1;
  int i = avchd_find_plist(r, avchd_key_plist(key));
  if (i < 0)
    return -1;
  int k = avchd_item_of_clip(&r->pl[i], avchd_key_clip(key));
  if (k >= 0 && pi)
    *pi = i;
  return k;
}

// Counts from the connection conditions, not from the stored scene_size. For conditions 1, 6, 6, 1
// the answer is 3 for item 0, 2 for item 1 and 1 for item 3. The item index is not checked.
uint32_t avchd_scene_size(const avchd_plist_t *p, uint32_t item)
{
  uint32_t n = 1;
  while (item + n < p->f.pitem_count && p->f.pitem[item + n].cc == CC_SEAMLESS)
    n++;
  return n;
}

// The body stays free until an entry points at it, so a second call before that returns the same
// body, zeroed again. Attach each body before asking for the next.
avchd_pitem_body_t *avchd_new_item_body(avchd_root_t *r)
{
  for (avchd_pitem_body_t &b : r->item_body)
    if (!body_in_use(r, &b)) {
      memset(&b, 0, sizeof b);
      return &b;
    }
  printk("add pitem error");
  return nullptr;
}

uint32_t avchd_free_item_bodies(const avchd_root_t *r)
{
  uint32_t n = 0;
  for (const avchd_pitem_body_t &b : r->item_body)
    n += body_in_use(r, &b) ? 0 : 1;
  return n;
}

avchd_mark_body_t *avchd_new_mark_body(avchd_root_t *r)
{
  for (avchd_mark_body_t &b : r->mark_body)
    if (!body_in_use(r, &b)) {
      memset(&b, 0, sizeof b);
      return &b;
    }
  printk("add mark error");
  return nullptr;
}

uint8_t *avchd_new_extmark_body(avchd_root_t *r)
{
  // Each row of the two-dimensional array decays to a pointer to its first byte, the address that
  // the extension mark entries keep.
  for (uint8_t *b : r->extmark_body)
    if (!body_in_use(r, b)) {
      memset(b, 0, AVCHD_MPLS_EXTMARK_BYTES);
      return b;
    }
  printk("add extension mark error");
  return nullptr;
}

int avchd_add_item(avchd_root_t *r, const avchd_pitem_t *item, uint8_t format)
{
  avchd_plist_t *p = avchd_cur_plist(r);
  if (p == nullptr || item == nullptr)
    return -1;
  avchd_mpls_t &f = p->f;
  const avchd_config_t &cfg = avchd_ctx->cfg;
  // Three limits apply: the configured items per playlist, the size of the array and the
  // configured clips of the whole root. The refusals all come before the first change, so a failed
  // call leaves the model as it was.
  if (f.pitem_count >= cfg.pitems || f.pitem_count >= AVCHD_MPLS_PITEMS_MAX || r->clips >= cfg.clip_nums)
    return -1;
  // An empty playlist has no format to defend and takes that of its first item below.
  if (f.pitem_count > 0 && format != p->format)
    return -1;
  // A continuation needs the scene it continues.
  if (item->cc == CC_SEAMLESS && f.pitem_count == 0)
    return -1;
  if (f.pitem_count == 0)
    p->format = format;
  avchd_pitem_t &e = f.pitem[f.pitem_count];
  // The body pointer comes along with the copy, while mark count, format and scene size are set
  // afresh whatever the caller had in them.
  e = *item;
  e.mark_count = 0;
  e.video_format = format;
  e.scene_size = 1;
  uint32_t at = f.pitem_count++;
  p->cur_item = uint16_t(at);
  int32_t key = item_key(*p, at);
  if (key > r->top_key)
    r->top_key = key;
  // A result of 0 is taken as a clip number not in use before; only then do the root's clip and
  // scene totals grow. The playlist's own scene count grows for each head.
  bool new_clip = avchd_bm_set_clip(&r->tbl, int32_t(e.clip)) == 0;
  if (new_clip)
    r->clips++;
  if (e.cc != CC_SEAMLESS) {
    p->scenes++;
    if (new_clip)
      r->scenes++;
  } else {
    // Walks back to the head of the scene just extended, because scene_size is kept there.
    for (uint32_t k = at; k-- > 0;)
      if (f.pitem[k].cc != CC_SEAMLESS) {
        f.pitem[k].scene_size++;
        break;
      }
  }
  return 0;
}

// The order matters: bitmap and scene counts first, while e still refers to the item, then the
// marks, which use the old item indexes, and the item array last.
int avchd_del_item(avchd_root_t *r, int32_t key)
{
  int pi = -1;
  int k = r && r->clips ? avchd_find_item(r, key, &pi) : -1;
  if (k < 0)
    return -1;
  avchd_plist_t *p = &r->pl[pi];
  avchd_mpls_t &f = p->f;
  avchd_pitem_t &e = f.pitem[k];
  (void)avchd_bm_clear_clip(&r->tbl, int32_t(e.clip));
  if (e.cc != CC_SEAMLESS) {
    if (r->scenes)
      r->scenes--;
    if (p->scenes)
      p->scenes--;
  } else {
    for (int h = k; h-- > 0;)
      if (f.pitem[h].cc != CC_SEAMLESS) {
        if (f.pitem[h].scene_size > 1)
          f.pitem[h].scene_size--;
        break;
      }
  }
  // The marks of the item go, with their extension marks; later items'
  // marks follow their items down.
  for (uint32_t m = f.mark_count; m-- > 0;)
    if (f.mark[m].pitem == uint32_t(k)) {
      // Going from the last mark down, a removal shifts only marks that were already looked at.
      remove_mark(r, p, m);
      // The mark cursor lands on the mark that moved into the gap, or on the new last one.
      // Removing mark 2 of 3 gives 1, and removing the only mark gives 0.
      p->cur_mark = uint16_t(m < f.mark_count ? m : (m ? m - 1 : 0));
    }
  for (uint32_t m = 0; m < f.mark_count; m++)
    if (f.mark[m].pitem > uint32_t(k))
      f.mark[m].pitem--;
  memmove(&f.pitem[k], &f.pitem[k + 1], (f.pitem_count - uint32_t(k) - 1) * sizeof f.pitem[0]);
  f.pitem_count--;
  if (r->clips)
    r->clips--;
  if (r->clips == 0)
    p->cur_item = 0;
  else if (p->cur_item >= f.pitem_count)
    p->cur_item = f.pitem_count ? uint16_t(f.pitem_count - 1) : 0;
  // A playlist's first item always starts its scene.
  if (k == 0 && f.pitem_count > 0 && f.pitem[0].cc == CC_SEAMLESS) {
    // Happens when the head of the first scene is deleted but its continuations stay: conditions
    // 1, 6, 6 become 1, 6. The scene counts lowered above are raised again, since the scene lives
    // on.
    f.pitem[0].cc = 1;
    p->scenes++;
    r->scenes++;
  }
  return 0;
}

// ---- Walks -------------------------------------------------------------------------------

int32_t avchd_walk_first(avchd_root_t *r)
{
  for (uint32_t i = 0; i < r->count; i++) {
    avchd_plist_t &p = r->pl[i];
    if (p.f.pitem_count == 0)
      continue;
    // A continuation in first place has no head to start from, so the walk gives up here without
    // trying later playlists, and the cursors stay put.
    if (p.f.pitem[0].cc == CC_SEAMLESS) {
      printk("error:the first ele connect type must be SEAM !!!");
      return -1;
    }
    r->cur = uint16_t(i);
    p.cur_item = 0;
    return item_key(p, 0);
  }
  return -1;
}

int32_t avchd_walk_last(avchd_root_t *r, int filter)
{
  for (uint32_t i = r->count; i-- > 0;) {
    avchd_plist_t &p = r->pl[i];
    for (uint32_t k = p.f.pitem_count; k-- > 0;)
      if (passes(filter, p.f.pitem[k].cc)) {
        r->cur = uint16_t(i);
        p.cur_item = uint16_t(k);
        return item_key(p, k);
      }
  }
  return -1;
}

// Takes at most as many steps as the root has items. The last step comes back to the starting
// item, so an item that is the only one to pass is found again. The cursors move only on a hit.
int32_t avchd_walk_next(avchd_root_t *r, int filter, int dir)
{
  uint32_t total = 0;
  for (uint32_t i = 0; i < r->count; i++)
    total += r->pl[i].f.pitem_count;
  if (total == 0 || r->cur >= r->count)
    return -1;
  uint32_t pi = r->cur, k = r->pl[pi].cur_item;
  for (uint32_t step = 0; step < total; step++) {
    // One item on, over empty playlists, wrapping at the root's ends.
    if (dir > 0) {
      k++;
      // With playlists of 2, 0 and 1 items, a step on from the last item of the first gives k = 2,
      // passes the empty second and stops at item 0 of the third. The loop ends because total is
      // not 0.
      while (k >= r->pl[pi].f.pitem_count) {
        pi = (pi + 1) % r->count;
        k = 0;
        if (r->pl[pi].f.pitem_count > 0)
          break;
      }
    } else {
      // Here k is one past the item wanted, so entering a playlist sets it to that playlist's item
      // count and the decrement below gives the last item. An empty playlist leaves k at 0 and the
      // loop goes on.
      while (k == 0 || k > r->pl[pi].f.pitem_count) {
        // Adding count before subtracting 1 keeps the unsigned index from wrapping below zero.
        pi = (pi + r->count - 1) % r->count;
        k = r->pl[pi].f.pitem_count;
        if (k > 0)
          break;
      }
      k--;
    }
    if (passes(filter, r->pl[pi].f.pitem[k].cc)) {
      r->cur = uint16_t(pi);
      r->pl[pi].cur_item = uint16_t(k);
      return item_key(r->pl[pi], k);
    }
  }
  return -1;
}

int32_t avchd_cur_scene_head(avchd_root_t *r)
{
  avchd_plist_t *p = avchd_cur_plist(r);
  if (p == nullptr || p->f.pitem_count == 0)
    return -1;
  // A cursor beyond the end starts at the last item. With conditions 1, 6, 1, 6, 6 and cursor 4
  // the walk stops at item 2, which becomes current.
  uint32_t n = p->f.pitem_count, k = p->cur_item < n ? p->cur_item : n - 1;
  for (uint32_t step = 0; step < n; step++) {
    if (p->f.pitem[k].cc != CC_SEAMLESS) {
      p->cur_item = uint16_t(k);
      return item_key(*p, k);
    }
    k = k ? k - 1 : n - 1;
  }
  return -1;
}

// ---- Dropping an empty playlist ----------------------------------------------------------

int avchd_drop_plist(avchd_root_t *r, uint32_t number)
{
  int i = avchd_find_plist(r, number);
  uint8_t kind = i >= 0 ? r->pl[i].kind : uint8_t(AVCHD_KIND_TITLE);
  avchd_db_t *db = &r->db;
  // A title playlist takes its title and its play object with it.
  if (kind == AVCHD_KIND_TITLE || kind == AVCHD_KIND_USER) {
    for (uint32_t k = 0; k < db->ext.titles.count; k++) {
      const avchd_plist_ref_t &e = db->ext.titles.e[k];
      if (e.number != number)
        continue;
      uint16_t t = e.title;
      if (t < db->title_count) {
        // The object number has to be read before the title that holds it is removed.
        uint16_t mobj = db->title[t];
        (void)avchd_db_remove_title(db, t);
        if (avchd_db_remove_mobj(db, mobj) == 0) {
          // Movie objects are referred to by position, so each reference above the removed one
          // drops by one: with object 3 gone, a title of object 4 now names 3. The no-object
          // marker is not a position and must be left out.
          for (uint32_t j = 0; j < db->title_count; j++)
            if (db->title[j] > mobj)
              db->title[j]--;
          if (db->first_play != AVCHD_NO_MOBJ && db->first_play > mobj)
            db->first_play--;
          if (db->top_menu != AVCHD_NO_MOBJ && db->top_menu > mobj)
            db->top_menu--;
          avchd_ctx->mobj_dirty = 1;
        }
        // Titles are numbered by position as well, so references to later titles move down with
        // them.
        for (uint32_t j = 0; j < db->ext.titles.count; j++)
          if (db->ext.titles.e[j].title > t)
            db->ext.titles.e[j].title--;
      }
      break;
    }
  }
  (void)avchd_db_remove_plist(db, number, kind);
  avchd_ctx->index_dirty = 1;
  // Either branch clears the number's bit, which the test for remaining playlists below depends
  // on.
  if (i >= 0)
    (void)avchd_remove_plist(r, number);
  else
    (void)avchd_bm_clear_plist(&r->tbl, int32_t(number));
  // No playlist number left in use: the first playback and the top menu go.
  if (avchd_bm_find_plist_num(&r->tbl, 1) == 0) {
    uint16_t a = db->first_play, b = db->top_menu;
    // the higher object first, so that the lower keeps its number
    uint16_t hi = a != AVCHD_NO_MOBJ && (b == AVCHD_NO_MOBJ || a > b) ? a : b, lo = hi == a ? b : a;
    const uint16_t order[2] = {hi, lo};
    for (uint16_t m : order)
      if (m != AVCHD_NO_MOBJ && avchd_db_remove_mobj(db, m) == 0)
        for (uint32_t j = 0; j < db->title_count; j++)
          if (db->title[j] > m)
            db->title[j]--;
    db->first_play = db->top_menu = AVCHD_NO_MOBJ;
    avchd_ctx->mobj_dirty = 1;
  }
  return 0;
}
