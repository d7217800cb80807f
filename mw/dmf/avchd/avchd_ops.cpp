// The AVCHD implementation's table (id 1) and its command entry: every
// media-file command for a drive of the AVCHD layout, answered from the
// active root's playlist table. A command that answers a clip writes the
// clip's stream path into the caller's buffer and answers its playlist
// number; one that finds none leaves the buffer empty and answers -1.
#include "mw/dmf/avchd/avchd.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_event.h"
#include "mw/dmf/avchd/avchd_media.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"

namespace {

// The command words carry addresses in 32 bits. Going through uint32_t prevents sign extension
// where pointers are wider: 0x80001000 would otherwise become 0xffffffff80001000.
template <typename T>
T *ptr(int32_t v)
{
  return reinterpret_cast<T *>(uintptr_t(uint32_t(v)));
}

// A param of 0 gives a null record, which the handlers test before they read its words.
const int32_t *rec_of(int32_t param) { return ptr<const int32_t>(param); }

int avchd_init(int32_t *id)
{
  if (avchd_ctx_init() < 0)
    return -1;
  *id = DMF_ID_AVCHD;
  return 0;
}

int avchd_create(const void *p)
{
  auto req = static_cast<const dmf_instance_t *>(p);
  if (req == nullptr || avchd_ctx == nullptr)
    return -1;
  // cfg carries the address of the settings record as an integer.
  auto s = reinterpret_cast<const avchd_settings_t *>(uintptr_t(req->cfg));
  if (s == nullptr) {
    printk("avchd_create: no settings record");
    return -1;
  }
  return avchd_root_create(req->drive, s->suffix, s->media);
}

int avchd_zero(int32_t, int32_t) { return 0; }

// The clip of a key as the answer of a browsing command.
int answer_clip(const avchd_root_t *r, int32_t key, uint16_t *buf, int32_t size)
{
  if (buf == nullptr || size <= 0)
    return -1;
  buf[0] = 0;
  // A key below AVCHD_CLIP_KEY_BASE, such as the -1 browse starts with, names no clip; the buffer
  // has been emptied by then.
  if (key < AVCHD_CLIP_KEY_BASE ||
      avchd_make_path(r, AVCHD_PT_MTS, avchd_key_clip(key), buf, uint32_t(size)) < 0)
    return -1;
  return int(avchd_key_plist(key));
}

// The key of a clip path in the root (the current playlist first).
int32_t key_of_path(avchd_root_t *r, const uint16_t *path, int *pi = nullptr, int *item = nullptr)
{
  int32_t clip = avchd_path_number(path);
  if (clip < 0)
    return -1;
  // A clip number may occur in several playlists. The current one is asked first, and the others
  // are searched in table order only when it has no such item.
  int k = avchd_item_of_clip(avchd_cur_plist(r), uint32_t(clip));
  int i = r->cur;
  for (uint32_t j = 0; k < 0 && j < r->count; j++)
    if ((k = avchd_item_of_clip(&r->pl[j], uint32_t(clip))) >= 0)
      i = int(j);
  if (k < 0)
    return -1;
  if (pi)
    *pi = i;
  if (item)
    *item = k;
  // The key is built from the playlist's number, whereas *pi is its index in r->pl; the two must
  // not be mixed up.
  return avchd_key(r->pl[i].number, uint32_t(clip));
}

int browse(mw_cmd_t cmd, avchd_root_t *r, const int32_t *w)
{
  if (w == nullptr)
    return -1;
  auto buf = ptr<uint16_t>(w[0]);
  int32_t size = w[1];
  if (buf && size > 0)
    buf[0] = 0;
  int32_t key = -1;
  switch (cmd) {
  case MW_DMF_GET_CUR_FILE: key = avchd_cur_scene_head(r); break;
  case MW_DMF_GET_NEXT_FILE:
  // Both commands take the same step forward from the key in w[2]; they differ only in the command
  // number.
  case MW_DMF_GET_SEGMENT_NAME: key = avchd_walk_next(r, w[2], 1); break;
  case MW_DMF_GET_PREV_FILE: key = avchd_walk_next(r, w[2], -1); break;
  case MW_DMF_GET_FIRST_FILE: key = avchd_walk_first(r); break;
  case MW_DMF_GET_LAST_FILE: key = avchd_walk_last(r, w[2]); break;
  default: break;
  }
  return answer_clip(r, key, buf, size);
}

int is_first_or_last(avchd_root_t *r, const uint16_t *path, bool first)
{
  int32_t clip = avchd_path_number(path);
  if (clip < 0)
    return -1;
  for (uint32_t i = 0; i < r->count; i++) {
    const avchd_mpls_t &f = r->pl[i].f;
    if (f.pitem_count == 0)
      continue;
    // For the first file, the first playlist with play items decides alone. For the last file, the
    // search goes on, and the last item of any playlist will do. The answer is 0 for yes and -1
    // for no.
    if (first)
      return f.pitem[0].clip == uint32_t(clip) ? 0 : -1;
    if (f.pitem[f.pitem_count - 1].clip == uint32_t(clip))
      return 0;
  }
  return -1;
}

int file_pos(avchd_root_t *r, const int32_t *w)
{
  if (w == nullptr)
    return -1;
  int32_t clip = avchd_path_number(ptr<const uint16_t>(w[0]));
  int i = avchd_find_plist(r, uint32_t(w[1]));
  int k = i >= 0 && clip >= 0 ? avchd_item_of_clip(&r->pl[i], uint32_t(clip)) : -1;
  if (k < 0)
    return -1;
  // The position counts from 0 over the whole root: item 2 behind playlists of 3 and 4 scenes
  // gives 9.
  int pos = k;
  for (int j = 0; j < i; j++)
    pos += r->pl[j].scenes;
  return pos;
}

int create_file(avchd_root_t *r, const int32_t *w)
{
  if (w == nullptr)
    return -1;
  auto buf = ptr<uint16_t>(w[0]);
  int32_t size = w[1];
  auto suffix = ptr<const uint16_t>(w[2]);
  uint32_t type = uint32_t(w[3]);
  if (buf == nullptr || size <= 0)
    return -1;
  buf[0] = 0;
  // The low half of the type selects the kind; avchd_add_clip gets the whole word.
  uint32_t kind = type & 0xffff;
  if (kind == 0 || kind == 1) {
    int32_t key = avchd_add_clip(type);
    // The active root is fetched again instead of using r, which may be null because this command
    // also runs without an active root.
    return key < 0 ? -1 : answer_clip(avchd_active_root(), key, buf, size);
  }
  if ((kind == 2 || kind == 3) && suffix != nullptr && r != nullptr) {
    avchd_lock(r);
    avchd_plist_t *p = avchd_cur_plist(r);
    // The AVCHD_F_LOWEST_CLIP flag chooses the mode of the search in the clip number bitmap. A
    // number at or above clip_nums is refused like a failed search.
    int32_t k = p ? avchd_bm_find_clip_num(&r->tbl, avchd_ctx->cfg.flags & AVCHD_F_LOWEST_CLIP ? 0 : 1) : -1;
    if (k < 0 || uint32_t(k) >= avchd_ctx->cfg.clip_nums) {
      avchd_unlock(r);
      printk("clip number exceeds max value");
      return -1;
    }
    // The playlist's name field holds the companion extension: "." and at
    // most four characters of the suffix.
    uint16_t ext[AVCHD_MPLS_NAME_BYTES / 2] = {'.'};
    // The array has six characters and starts out zeroed, so the dot and four copied characters
    // still leave a terminator, and shorter suffixes leave no stray bytes in the name field.
    mw_wcsncpy(ext + 1, suffix, 4);
    memcpy(p->f.name, ext, sizeof ext);
    p->f.has_name = 1;
    int rc = avchd_make_path(r, AVCHD_PT_COMPANION, uint32_t(k), buf, uint32_t(size));
    // Both parts and the terminator must fit before anything is appended: 40 and 4 characters need
    // a size of at least 45.
    if (rc == 0 && mw_wcslen(buf) + mw_wcslen(ext) + 1 <= uint32_t(size))
      mw_wcscat(buf, ext);
    else
      rc = -1;
    // Taken before the unlock, since p points into the root's table.
    int answer = rc < 0 ? -1 : p->number;
    avchd_unlock(r);
    if (answer < 0)
      buf[0] = 0;
    return answer;
  }
  printk("This Create file Type (%d) is not support!", int(kind));
  return -1;
}

// A path of a type for the clip number of a path; types 10 and 11 have no name.
int cor_file(avchd_root_t *r, const int32_t *w)
{
  if (w == nullptr)
    return -1;
  int32_t type = w[0], size = w[1];
  int32_t clip = avchd_path_number(ptr<const uint16_t>(w[2]));
  auto buf = ptr<uint16_t>(w[3]);
  if (buf == nullptr || size <= 0 || clip < 0 || type < 0 || type > AVCHD_PT_COMPANION)
    return -1;
  return avchd_make_path(r, type, uint32_t(clip), buf, uint32_t(size));
}

int check_cor_file(avchd_root_t *r, const int32_t *w)
{
  if (w == nullptr)
    return -1;
  int32_t type = w[0];
  // One word carries two values: the buffer size in the high half and a mark index in the low
  // half. 0x0100ffff means 256 characters and no index given.
  uint32_t size = uint32_t(w[1]) >> 16, low = uint32_t(w[1]) & 0xffff;
  auto path = ptr<const uint16_t>(w[2]);
  auto buf = ptr<uint16_t>(w[3]);
  if (buf == nullptr || size == 0)
    return -1;
  buf[0] = 0;
  int pi = -1, item = -1;
  int32_t key = key_of_path(r, path, &pi, &item);
  if (key < 0)
    return -1;
  avchd_plist_t *p = &r->pl[pi];
  // For these two types the answer is the playlist number, as with the browsing commands.
  if (type == AVCHD_PT_CPI || type == AVCHD_PT_COMPANION)
    return avchd_make_path(r, type, avchd_key_clip(key), buf, size) < 0 ? -1 : p->number;
  if (type != AVCHD_PT_TDT)
    return -1;
  // The thumbnail: the extension mark of the clip's mark (or of the mark
  // index given) names the thumbnail index entry.
  int m = -1;
  // The first mark that refers to the clip's play item is used; a given index is taken as it is
  // and checked below.
  if (low == 0xffff) {
    for (uint32_t j = 0; j < p->f.mark_count && m < 0; j++)
      if (p->f.mark[j].pitem == uint32_t(item))
        m = int(j);
  } else {
    m = int(low);
  }
  // Extension marks are matched to marks by position in the list, so mark 3 uses extension mark 3.
  if (m < 0 || !p->f.has_ext || uint32_t(m) >= p->f.ext.extmark_count)
    return -1;
  uint16_t thumb = p->f.ext.extmark[m].thumb;
  for (uint32_t j = 0; j < r->db.thumb_count; j++)
    if (r->db.thumb[j].index == thumb)
      return avchd_make_path(r, AVCHD_PT_TDT, 0, buf, size) < 0 ? -1 : r->db.thumb[j].block;
  return -1;
}

int split_file(avchd_root_t *r, const int32_t *w)
{
  if (w == nullptr)
    return -1;
  auto path = ptr<const uint16_t>(w[0]);
  auto buf = ptr<uint16_t>(w[1]);
  int32_t size = w[2], segment = w[3];
  if (path == nullptr || buf == nullptr || size <= 0 || segment < 0)
    return -1;
  // Segment 0 is the clip itself, so its path is copied back without a look at the table, and the
  // answer is 0 instead of a playlist number.
  if (segment == 0) {
    if (mw_wcslen(path) + 1 > uint32_t(size))
      return -1;
    mw_wcscpy(buf, path);
    return 0;
  }
  buf[0] = 0;
  int pi = -1, item = -1;
  if (key_of_path(r, path, &pi, &item) < 0)
    return -1;
  const avchd_plist_t *p = &r->pl[pi];
  // The segments of a scene are consecutive play items from the clip's item on. With a scene size
  // of 3 the segments 1 and 2 are accepted and 3 is refused, which keeps item + segment within the
  // scene.
  if (avchd_scene_size(p, uint32_t(item)) <= uint32_t(segment))
    return -1;
  return answer_clip(r, avchd_key(p->number, p->f.pitem[item + segment].clip), buf, size);
}

int segment_num(avchd_root_t *r, const uint16_t *path)
{
  int pi = -1, item = -1;
  if (key_of_path(r, path, &pi, &item) < 0)
    return -1;
  return int(avchd_scene_size(&r->pl[pi], uint32_t(item)));
}

int thumb_blockinfo(avchd_root_t *r, const int32_t *w)
{
  if (w == nullptr)
    return -1;
  uint32_t v2 = 0;
  uint16_t v3 = 0, v4 = 0;
  if (avchd_thumb_find(&r->db, uint16_t(w[0]), &v2, &v3, &v4) < 0)
    return -1;
  // Each of the three result addresses may be 0, and that value is then left out.
  if (auto a = ptr<uint32_t>(w[1]))
    *a = v2;
  if (auto b = ptr<uint16_t>(w[2]))
    *b = v3;
  if (auto c = ptr<uint16_t>(w[3]))
    *c = v4;
  return 0;
}

int set_maker_data(const int32_t *w)
{
  if (w == nullptr || w[0] == 0 || w[1] < 0)
    return -1;
  // The context's buffer has a fixed size, so longer data is refused whole and the data set before
  // stays.
  if (uint32_t(w[1]) > AVCHD_MAKER_DATA_MAX) {
    printk("Get mem error for avchd_t tbl");
    return -1;
  }
  memcpy(avchd_ctx->maker_data, ptr<const uint8_t>(w[0]), uint32_t(w[1]));
  avchd_ctx->maker_len = uint32_t(w[1]);
  return 0;
}

// Scans the root of a path's drive; with events around it for a root selection.
int scan(int32_t param, bool events)
{
  avchd_root_t *r = avchd_root_of_path(ptr<const uint16_t>(param));
  if (r == nullptr)
    return -1;
  if (events)
    (void)mw_call_event_cb(MW_EVENT_SCAN_START);
  int rc = avchd_search_files(r->drive);
  // Sent after a failed scan too, so a start event is always followed by its done event; the
  // callbacks' own answers do not change rc.
  if (events)
    (void)mw_call_event_cb(MW_EVENT_SCAN_DONE);
  return rc;
}

// Commands that work without an active root.
bool rootless(mw_cmd_t cmd, int32_t param, int *rc)
{
  // The return value tells whether the command was dealt with here, and *rc is its result. On
  // false *rc is untouched and avchd_func goes on to the active root.
  switch (cmd) {
  case MW_DMF_SET_ROOT: *rc = scan(param, true); return true;
  case MW_DMF_REFRESH: *rc = scan(param, false); return true;
  case MW_DMF_SET_CONFIG: *rc = avchd_set_config(ptr<const avchd_config_t>(param)); return true;
  case MW_DMF_GET_CONFIG: *rc = avchd_get_config(ptr<avchd_config_t>(param)); return true;
  case MW_DMF_SET_INTERNAL_STORAGE: *rc = avchd_set_internal_storage(param); return true;
  case MW_DMF_SET_MAKER_ID:
    avchd_ctx->maker_id = uint16_t(param);
    *rc = 0;
    return true;
  case MW_DMF_SET_MAKER_CODE:
    avchd_ctx->maker_code = uint16_t(param);
    *rc = 0;
    return true;
  case MW_DMF_GET_MAKER_ID:
  case MW_DMF_GET_MAKER_CODE: {
    auto out = ptr<uint16_t>(param);
    *rc = out ? 0 : -1;
    if (out)
      *out = cmd == MW_DMF_GET_MAKER_ID ? avchd_ctx->maker_id : avchd_ctx->maker_code;
    return true;
  }
  case MW_DMF_SET_MAKER_DATA: *rc = set_maker_data(rec_of(param)); return true;
  // These are answered with success without doing anything.
  case MW_DMF_ADD_OBJ:
  case MW_DMF_CHECK_CHAPTER: *rc = 0; return true;
  // create_file takes the root's lock itself for companion files, so it must not be called with
  // that lock held by on_root's caller.
  case MW_DMF_CREATE_FILE: *rc = create_file(avchd_active_root(), rec_of(param)); return true;
  default: return false;
  }
}

// Commands on the active root, under its lock where they read the table.
int on_root(mw_cmd_t cmd, avchd_root_t *r, int32_t param)
{
  const int32_t *w = rec_of(param);
  auto path = ptr<const uint16_t>(param);
  switch (cmd) {
  case MW_DMF_SET_CUR_FILE: {
    if (w == nullptr)
      return -1;
    int32_t clip = avchd_path_number(ptr<const uint16_t>(w[1]));
    int32_t key = clip < 0 || w[0] < 0 ? -1 : avchd_key(uint32_t(w[0]), uint32_t(clip));
    // The pair of playlist and clip is looked up before anything is changed, so an unknown one
    // leaves the current file as it was.
    int pi = -1, k = key < 0 ? -1 : avchd_find_item(r, key, &pi);
    if (k < 0)
      return -1;
    r->cur = uint16_t(pi);
    r->pl[pi].cur_item = uint16_t(k);
    return 0;
  }
  case MW_DMF_GET_CUR_FILE:
  case MW_DMF_GET_NEXT_FILE:
  case MW_DMF_GET_PREV_FILE:
  case MW_DMF_GET_FIRST_FILE:
  case MW_DMF_GET_LAST_FILE:
  case MW_DMF_GET_SEGMENT_NAME: return browse(cmd, r, w);
  case MW_DMF_IS_FIRST_FILE: return is_first_or_last(r, path, true);
  case MW_DMF_IS_LAST_FILE: return is_first_or_last(r, path, false);
  case MW_DMF_GET_FILE_POS: return file_pos(r, w);
  // A param of 2 asks for clips; any other value gets the number of scenes.
  case MW_DMF_GET_TOTAL_FILES: return int(param == 2 ? r->clips : r->scenes);
  case MW_DMF_GET_COR_FILE: return cor_file(r, w);
  case MW_DMF_CHECK_COR_FILE: return check_cor_file(r, w);
  case MW_DMF_GET_TMP_FILE: {
    if (w == nullptr)
      return -1;
    int32_t clip = avchd_path_number(ptr<const uint16_t>(w[1]));
    auto buf = ptr<uint16_t>(w[2]);
    // The record has no size word, so the caller's buffer must have room for AVCHD_PATH_CHARS
    // characters.
    return clip < 0 || buf == nullptr
               ? -1
               : avchd_make_path(r, AVCHD_PT_IDX, uint32_t(clip), buf, AVCHD_PATH_CHARS);
  }
  case MW_DMF_GET_SPLIT_FILE: return split_file(r, w);
  case MW_DMF_GET_SEGMENT_NUM: return segment_num(r, path);
  case MW_DMF_SET_CUR_ID:
    // Negative keys are refused, which keeps the answer of MW_DMF_GET_CUR_ID apart from the
    // failure value -1.
    if (param < 0)
      return -1;
    r->top_key = param;
    return 0;
  case MW_DMF_GET_CUR_ID: return r->top_key;
  case MW_DMF_GET_THUMB_BLOCKINFO: return thumb_blockinfo(r, w);
  default: return -1;
  }
}

int avchd_func(mw_cmd_t cmd, int32_t param)
{
  // Must come first, because rootless already uses the context for the maker settings.
  if (avchd_ctx == nullptr)
    return -1;
  int rc = -1;
  if (rootless(cmd, param, &rc))
    return rc;
  avchd_root_t *r = avchd_active_root();
  if (r == nullptr)
    return -1;
  // The commands in this switch return from here without the lock; only those left over reach
  // on_root, which runs under it.
  switch (cmd) {
  case MW_DMF_DEL_FILE: return avchd_del_scene(ptr<const uint16_t>(param));
  case MW_DMF_DEL_OBJ: {
    const int32_t *w = rec_of(param);
    return w ? avchd_del_obj(ptr<const uint16_t>(w[0])) : -1;
  }
  case MW_DMF_DEL_ALL_OBJECT: return avchd_clean_db();
  case MW_DMF_CHECK_TMP_FILE: return avchd_check_tmp_file();
  case MW_DMF_DIVIDE_FILE: {
    const int32_t *w = rec_of(param);
    return w ? avchd_divide(ptr<const uint16_t>(w[0])) : -1;
  }
  case MW_DMF_MODIFY_FILE: {
    // {clip path, IN time, OUT time, mark index}: times in 90 kHz ticks.
    const int32_t *w = rec_of(param);
    // The mark index in the record's last word is not passed on.
    return w ? avchd_trim(ptr<const uint16_t>(w[0]), uint32_t(w[1]), uint32_t(w[2])) : -1;
  }
  case MW_DMF_COPY_FILE:
  case MW_DMF_MOV_FILE: {
    // {source clip path, destination clip path}; the playlists are the copy paths'.
    const int32_t *w = rec_of(param);
    return w ? avchd_copy_scenes(ptr<const uint16_t>(w[0]), ptr<const uint16_t>(w[1]), cmd == MW_DMF_MOV_FILE)
             : -1;
  }
  case MW_DMF_DEL_ALL_FILES:
    if (avchd_protected(r)) {
      printk("The plist is protected");
      return -1;
    }
    // The deletion is handed over as an asynchronous request, so this answer is that of the
    // request; the protection is tested beforehand.
    return mw_async_op_request(MW_ASYNC_DEL_ALL_OBJECTS, 2, 1);
  default: break;
  }
  avchd_lock(r);
  // on_root has many return statements, so the lock is taken and released around the call, and no
  // path in there can leave it held.
  rc = on_root(cmd, r, param);
  avchd_unlock(r);
  return rc;
}

}  // namespace

const mw_dmf_ops_t dmf_avchd_ops = {avchd_init, avchd_create, avchd_zero, avchd_zero, avchd_zero, avchd_func};
