// The AVCHD playlists: the playlist implementation of the AVCHD layout.
// User playlists are playlist files beside the real playlists of the active
// drive, listed in the index as titles of class 2; the implementation keeps
// their sorted numbers, a cursor in that list and one working playlist (the
// one last opened). It also adds recorded clips to the real playlists for
// the recorder and names the real playlist that recordings go into.
#include "mw/plist/plist_avchd.h"
#include "mw/plist/plist_file.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/dmf/avchd/avchd_media.h"
#include "mw/dmf/avchd/avchd_util.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"

namespace {

constexpr uint32_t USER_MAX = 10;
constexpr uint8_t CC_SEAMLESS = 6, CC_SPLIT = 5;
constexpr uint32_t NEW_EXTMARKS = 64;

// The working playlist: entries as its file holds them, bodies of the
// play items and marks added since it was opened.
struct working {
  avchd_mpls_t f;
  int32_t number;  // -1: none read
  int32_t opened;  // the playlist number it was opened for, -1: none
  uint8_t format;
  uint16_t cur_mark;
  avchd_pitem_body_t item_body[AVCHD_MPLS_PITEMS_MAX];
  avchd_mark_body_t mark_body[AVCHD_MPLS_MARKS_MAX];
  uint8_t ext_body[NEW_EXTMARKS][AVCHD_MPLS_EXTMARK_BYTES];  // extension marks set since the open
  uint32_t ext_used;
};

struct aplist {
  uint16_t folder[32];
  uint16_t ext[4];
  uint32_t count;
  uint32_t list[USER_MAX];
  uint32_t cur;
  working w;
};

aplist g;

template <typename T>
T *ptr(int32_t v)
{
  return reinterpret_cast<T *>(uintptr_t(uint32_t(v)));
}

bool slot_known() { return VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0) >= 0; }

int path_of(uint32_t number, uint16_t *buf, uint32_t size)
{
  avchd_root_t *r = avchd_active_root();
  return avchd_make_path(r, AVCHD_PT_MPL, number, buf, size);
}

int list_pos(int32_t number)
{
  for (uint32_t i = 0; i < g.count; i++)
    if (int32_t(g.list[i]) == number)
      return int(i);
  return -1;
}

int answer_cur(uint16_t *buf)
{
  if (g.cur >= g.count)
    return -1;
  if (buf)
    (void)path_of(g.list[g.cur], buf, AVCHD_PATH_CHARS);
  return 0;
}

int refresh()
{
  g.cur = 0;
  uint32_t found[USER_MAX];
  int n = avchd_ep_user_plists(found, USER_MAX);
  if (n < 0) {
    g.count = 0;
    return -1;
  }
  avchdu_heap_sort(found, 0, n - 1);
  memcpy(g.list, found, sizeof(uint32_t) * uint32_t(n));
  g.count = uint32_t(n);
  return 0;
}

int create(uint16_t *buf)
{
  if (g.count >= USER_MAX)
    return -1;
  int32_t n = avchd_ep_new_plist_no();
  if (n < 0 || avchd_ep_add_user_plist(uint32_t(n)) < 0)
    return -1;
  g.list[g.count] = uint32_t(n);
  g.cur = g.count++;
  if (buf && slot_known())
    (void)path_of(uint32_t(n), buf, AVCHD_PATH_CHARS);
  return n;
}

// Deletes a listed user playlist: its number is checked first, so that a
// real playlist's number is never freed and handed out again.
int remove(const uint16_t *path)
{
  int32_t n = avchd_path_number(path);
  int i = list_pos(n);
  if (i < 0)
    return -1;
  if (avchd_ep_remove_user_plist(uint32_t(n)) < 0)
    return -1;
  if (g.w.opened == n)
    g.w.opened = -1;
  if (mw_async_op_request(MW_ASYNC_DELETE, uint32_t(uintptr_t(path)), 0) < 0)
    printk("aplist: the removal of the playlist file was refused");
  memmove(&g.list[i], &g.list[i + 1], (g.count - uint32_t(i) - 1) * sizeof g.list[0]);
  g.count--;
  g.cur = g.count == 0 ? 0 : uint32_t(i) < g.count ? uint32_t(i) : g.count - 1;
  return 0;
}

// ---- The working playlist ----------------------------------------------------------------

bool body_in_use(const void *b)
{
  for (uint32_t k = 0; k < g.w.f.pitem_count; k++)
    if (g.w.f.pitem[k].body == b)
      return true;
  return false;
}

int open(const uint16_t *path)
{
  int32_t n = avchd_path_number(path);
  int i = list_pos(n);
  if (i < 0)
    return -1;
  g.cur = uint32_t(i);
  memset(&g.w.f, 0, sizeof g.w.f);
  g.w.number = -1;
  g.w.opened = n;
  g.w.format = 0;
  g.w.cur_mark = 0;
  g.w.ext_used = 0;
  if (!avchd_file_exists(path))
    return 0;
  if (avchd_mpls_read(&g.w.f, path) != 0) {
    memset(&g.w.f, 0, sizeof g.w.f);
    return -1;
  }
  g.w.number = n;
  g.w.format = g.w.f.pitem_count ? g.w.f.pitem[0].video_format : 0;
  return 0;
}

int close_write(const uint16_t *path, int32_t flag)
{
  if (flag != 0)
    return 0;
  int32_t n = avchd_path_number(path);
  if (n < 0 || list_pos(n) < 0)
    return -1;
  return avchd_mpls_write(&g.w.f, path);
}

// Appends the whole scene of a clip of a real playlist to the working
// playlist, every play item with its body read from the real playlist's file.
int add_file(const int32_t *w)
{
  if (w == nullptr)
    return -1;
  avchd_mpls_t &f = g.w.f;
  if (f.mark_count >= AVCHD_MPLS_MARKS_MAX) {
    printk("Error:file amount exceeds limit");
    return -3;
  }
  auto real = ptr<const uint16_t>(w[0]);
  int32_t rn = avchd_path_number(real), clip = avchd_path_number(ptr<const uint16_t>(w[2]));
  static avchd_mpls_t src;
  static uint8_t file[AVCHD_MPLS_FILE_MAX];
  int32_t len = real ? avchdu_read_whole(real, file, sizeof file) : -1;
  if (rn < 0 || clip < 0 || len <= 0 || avchd_mpls_parse(&src, file, uint32_t(len)) < 0) {
    printk("ERROR: aplist_add_file");
    return -1;
  }
  int k = -1;
  for (uint32_t i = 0; i < src.pitem_count && k < 0; i++)
    if (src.pitem[i].clip == uint32_t(clip))
      k = int(i);
  if (k < 0) {
    printk("ERROR: aplist_add_file");
    return -1;
  }
  uint32_t size = 1;
  while (uint32_t(k) + size < src.pitem_count && src.pitem[k + size].cc == CC_SEAMLESS)
    size++;
  if (f.pitem_count + size > AVCHD_MPLS_PITEMS_MAX) {
    printk("playitem is full , fail to add file in virtual plist");
    printk("Error:file amount exceeds limit");
    return -1;
  }
  uint8_t format = src.pitem[k].video_format;
  if (f.pitem_count > 0 && format != g.w.format) {
    printk("reso dismatch between plists, copy failed !!!");
    printk("ERROR: Resolution dismatch in aplist_add_file");
    return -1;
  }
  uint32_t head = f.pitem_count;
  for (uint32_t j = 0; j < size; j++) {
    avchd_pitem_body_t *b = nullptr;
    for (avchd_pitem_body_t &c : g.w.item_body)
      if (!body_in_use(&c)) {
        b = &c;
        break;
      }
    if (b == nullptr || avchd_mpls_read_pitem(&src, uint32_t(k) + j, file, uint32_t(len), b) < 0) {
      f.pitem_count = uint16_t(head);
      printk("ERROR: aplist_add_file");
      return -1;
    }
    avchd_pitem_t &e = f.pitem[f.pitem_count++];
    e = src.pitem[k + j];
    e.body = b;
    e.mark_count = 0;
  }
  if (head == 0) {
    g.w.format = format;
    f.pitem[0].cc = 1;
    if (f.pitem[0].body)
      const_cast<avchd_pitem_body_t *>(f.pitem[0].body)->cc = 1;
    if (!f.has_ext) {
      f.has_ext = 1;
      memset(&f.ext, 0, sizeof f.ext);
      f.ext.maker_id = avchd_ctx->maker_id;
      f.ext.maker_code = avchd_ctx->maker_code;
    }
  }
  // The scene head's mark comes along.
  for (uint32_t m = 0; m < src.mark_count; m++)
    if (src.mark[m].pitem == uint32_t(k)) {
      avchd_mark_body_t *mb = &g.w.mark_body[f.mark_count];
      if (avchd_mpls_read_mark(&src, m, file, uint32_t(len), mb) == 0) {
        f.mark[f.mark_count++] = {0, uint16_t(head), mb};
        f.pitem[head].mark_count++;
      }
      break;
    }
  return 0;
}

// ---- Marks and clips of the working playlist -----------------------------------------

avchd_mark_body_t *working_mark(void *)
{
  for (avchd_mark_body_t &b : g.w.mark_body) {
    bool used = false;
    for (uint32_t j = 0; j < g.w.f.mark_count && !used; j++)
      used = g.w.f.mark[j].body == &b;
    if (!used)
      return &b;
  }
  return nullptr;
}

uint8_t *working_ext(void *) { return g.w.ext_used < NEW_EXTMARKS ? g.w.ext_body[g.w.ext_used++] : nullptr; }

// A new mark after mark m in the working playlist, when it is open and
// holds the clip: 0, -1 (printed), or -2 when it does not hold the clip.
int set_working_mark(const uint16_t *clip_path, uint32_t m, const avchd_mark_body_t *mark)
{
  int32_t clip = avchd_path_number(clip_path);
  avchd_mpls_t &f = g.w.f;
  int k = -1;
  for (uint32_t i = 0; g.w.opened >= 0 && clip >= 0 && i < f.pitem_count && k < 0; i++)
    if (f.pitem[i].clip == uint32_t(clip))
      k = int(i);
  if (k < 0)
    return -2;
  // Bodies not in memory are read from the playlist's file as it was opened.
  static uint8_t file[AVCHD_MPLS_FILE_MAX];
  uint16_t path[AVCHD_PATH_CHARS];
  int32_t len = path_of(uint32_t(g.w.opened), path, AVCHD_PATH_CHARS) == 0 && avchd_file_exists(path)
                    ? avchdu_read_whole(path, file, sizeof file)
                    : 0;
  if (len < 0)
    return -1;
  const avchd_mark_store_t store = {working_mark, working_ext, nullptr};
  return avchd_mpls_insert_mark(&f, uint32_t(k), file, uint32_t(len), m, mark, &store);
}

int clip_path_of(uint32_t clip, uint16_t *buf, int32_t size)
{
  if (buf == nullptr || size <= 0)
    return -1;
  buf[0] = 0;
  return avchd_make_path(avchd_active_root(), AVCHD_PT_MTS, clip, buf, uint32_t(size));
}

// Moves the current mark (or takes it as it is) and answers the clip of
// the item it refers to, walking back to the scene head unless asked not to.
int mark_step(mw_cmd_t cmd, const int32_t *w)
{
  const avchd_mpls_t &f = g.w.f;
  if (w == nullptr || f.mark_count == 0)
    return -1;
  uint32_t n = f.mark_count, m = g.w.cur_mark < n ? g.w.cur_mark : 0;
  switch (cmd) {
  case MW_PLIST_GET_FIRST_MARK: m = 0; break;
  case MW_PLIST_GET_LAST_MARK: m = n - 1; break;
  case MW_PLIST_GET_NEXT_MARK: m = m + 1 >= n ? 0 : m + 1; break;
  case MW_PLIST_GET_PREV_MARK: m = m == 0 ? n - 1 : m - 1; break;
  default: break;
  }
  g.w.cur_mark = uint16_t(m);
  if (auto idx = ptr<int32_t>(w[2]))
    *idx = int32_t(m);
  uint32_t item = f.mark[m].pitem;
  if (item >= f.pitem_count)
    return -1;
  if (cmd != MW_PLIST_GET_CUR_MARK) {
    while (item > 0 && f.pitem[item].cc == CC_SEAMLESS)
      item--;
    if (f.pitem[item].cc == CC_SEAMLESS)
      return -1;
  }
  return clip_path_of(f.pitem[item].clip, ptr<uint16_t>(w[0]), w[1]);
}

// The first clip of a playlist file whose stream file exists.
int first_clip(const uint16_t *path, uint16_t *buf, int32_t size)
{
  static avchd_mpls_t f;
  if (path == nullptr || avchd_mpls_read(&f, path) != 0)
    return -1;
  for (uint32_t i = 0; i < f.pitem_count; i++)
    if (clip_path_of(f.pitem[i].clip, buf, size) == 0 && avchd_file_exists(buf))
      return 0;
  if (buf && size > 0)
    buf[0] = 0;
  return -1;
}

// Removes the user playlists that no longer name an existing clip.
int remove_empty()
{
  uint32_t kept[USER_MAX], n = 0;
  for (uint32_t i = 0; i < g.count; i++) {
    uint16_t path[AVCHD_PATH_CHARS], clip[AVCHD_PATH_CHARS];
    if (path_of(g.list[i], path, AVCHD_PATH_CHARS) == 0 && first_clip(path, clip, AVCHD_PATH_CHARS) < 0) {
      (void)avchd_ep_remove_user_plist(g.list[i]);
      if (avchd_file_exists(path) && mw_async_op_request(MW_ASYNC_DELETE, uint32_t(uintptr_t(path)), 0) < 0)
        printk("aplist: the removal of the playlist file was refused");
      continue;
    }
    kept[n++] = g.list[i];
  }
  memcpy(g.list, kept, n * sizeof kept[0]);
  g.count = n;
  g.cur = n ? n - 1 : 0;
  return 0;
}

// Where a time offset from a clip's IN time falls in its seamless chain
// (record: clip path buffer, offset, 0, &result, buffer size): the clip in
// the buffer and the time in *result; 0, or -1 when the playlist file, the
// clip or a continuation is missing.
// The play item of a clip in the playlist file path (read into file and
// f): its index, or -1.
int item_in_file(const uint16_t *path, int32_t clip, uint8_t *file, avchd_mpls_t *f, int32_t *len)
{
  *len = avchdu_read_whole(path, file, AVCHD_MPLS_FILE_MAX);
  if (*len <= 0 || avchd_mpls_parse(f, file, uint32_t(*len)) < 0)
    return -1;
  for (uint32_t i = 0; i < f->pitem_count; i++)
    if (f->pitem[i].clip == uint32_t(clip))
      return int(i);
  return -1;
}

// The clip's time of an offset from its IN time, in the current user
// playlist when it holds the clip, else in the recordings' playlist that
// does (the editors ask for clips of recordings).
int time_in_chain(const int32_t *w)
{
  if (w == nullptr)
    return -1;
  auto buf = ptr<uint16_t>(w[0]);
  auto result = ptr<uint32_t>(w[3]);
  int32_t clip = avchd_path_number(buf), size = w[4];
  uint16_t path[AVCHD_PATH_CHARS];
  static uint8_t file[AVCHD_MPLS_FILE_MAX];
  static avchd_mpls_t f;
  int32_t len = 0;
  int k = -1;
  if (clip < 0 || result == nullptr)
    return -1;
  if (g.cur < g.count && path_of(g.list[g.cur], path, AVCHD_PATH_CHARS) == 0)
    k = item_in_file(path, clip, file, &f, &len);
  if (k < 0 && avchd_plist_path_of_clip(buf, path, AVCHD_PATH_CHARS) == 0)
    k = item_in_file(path, clip, file, &f, &len);
  avchd_pitem_body_t b;
  if (k < 0 || avchd_mpls_read_pitem(&f, uint32_t(k), file, uint32_t(len), &b) < 0)
    return -1;
  uint64_t e = b.in_90k + uint32_t(w[1]);
  while (e >= b.out_90k) {
    if (uint32_t(++k) >= f.pitem_count ||
        avchd_mpls_read_pitem(&f, uint32_t(k), file, uint32_t(len), &b) < 0 || b.cc != CC_SEAMLESS)
      return -1;
  }
  if (f.pitem[k].clip != uint32_t(clip) && clip_path_of(f.pitem[k].clip, buf, size) < 0)
    return -1;
  *result = uint32_t(e);
  return 0;
}

// ---- Recorded clips ----------------------------------------------------------------------

// The audio stream of a clip as a play item states it: 0, or -1 when the
// coding or the rate is one the entry has no code for.
int audio_stream(const ctx_format_t *c, avchd_stream_t *s)
{
  uint8_t coding;
  if (c->audio_type == TS_AUDIO_AC3)
    coding = TS_STREAM_TYPE_AC3;
  else if (c->audio_type == TS_AUDIO_LPCM)
    coding = TS_STREAM_TYPE_LPCM;
  else if (c->audio_type == TS_AUDIO_AAC)
    coding = TS_STREAM_TYPE_AAC;  // the transport stream's own type for it
  else
    return -1;
  uint8_t rate;
  if (c->audio_rate == 48000)
    rate = 1;
  else if (c->audio_rate == 96000)
    rate = 4;
  else
    return -1;
  uint8_t pres = c->audio_channels == 1 ? 1 : c->audio_channels == 2 ? 3 : 6;
  *s = {1, 0, 0x1100, coding, pres, rate, 0x656e67};
  return 0;
}

int add_recorded(const int32_t *w)
{
  if (w == nullptr || !slot_known())
    return -1;
  auto path = ptr<const uint16_t>(w[0]);
  bool mark = w[1] != 0;
  auto cc = uint8_t(w[2]);
  auto a = ptr<const plist_clip_attr_t>(w[3]);
  int32_t number = avchd_path_number(path);
  int32_t clip = a ? avchd_path_number(a->clip) : -1;
  if (number < 0 || clip < 0 || a->fmt == nullptr)
    return -1;
  static avchd_pitem_body_t b;
  memset(&b, 0, sizeof b);
  b.clip = uint32_t(clip);
  b.cc = cc;
  b.in_90k = avchd_mpls_time_from_file(a->in_45k);
  b.out_90k = avchd_mpls_time_from_file(a->out_45k);
  b.uo[1] = 0x10;
  uint8_t format = uint8_t(avchd_video_format_code(a->fmt));
  b.count[AVCHD_ST_VIDEO] = 1;
  b.s[AVCHD_ST_VIDEO][0] = {1, 0, 0x1011, 0x1b, format, uint8_t(avchd_frame_rate_code(a->fmt)), 0};
  if (a->fmt->audio_type != TS_AUDIO_NONE) {
    if (audio_stream(a->fmt, &b.s[AVCHD_ST_AUDIO][0]) < 0) {
      printk("aplist: the clip's sound (type 0x%x, %u Hz) has no play item code",
             unsigned(a->fmt->audio_type), unsigned(a->fmt->audio_rate));
      return -1;
    }
    b.count[AVCHD_ST_AUDIO] = 1;
  }
  if (avchd_ep_add_recorded(uint32_t(number), &b, format, mark, uint16_t(w[4])) < 0)
    return -1;
  // A split recording's next segment gets the clip information of the one
  // before: the play item in front of it, whatever its number (numbers
  // with gaps would make the clip numbered one less another recording's).
  uint32_t prev = 0;
  if (cc == CC_SPLIT && clip > 0 && avchd_ep_clip_before_last(uint32_t(number), &prev) == 0 &&
      prev != uint32_t(clip)) {
    avchd_root_t *r = avchd_active_root();
    uint16_t cpi[AVCHD_PATH_CHARS];
    if (avchd_make_path(r, AVCHD_PT_CPI, prev, cpi, AVCHD_PATH_CHARS) == 0 && avchd_file_exists(cpi))
      (void)avchd_cpi_write_copy(cpi, uint32_t(clip));
  }
  return 0;
}

// ---- Files -------------------------------------------------------------------------------

int first_last(const uint16_t *clip_path, bool first)
{
  const avchd_mpls_t &f = g.w.f;
  int32_t clip = avchd_path_number(clip_path);
  if (f.pitem_count == 0 || clip < 0 || g.cur >= g.count)
    return -1;
  const avchd_pitem_t &e = f.pitem[first ? 0 : f.pitem_count - 1];
  return e.clip == uint32_t(clip) ? 0 : -1;
}

int aplist_init(void)
{
  memset(&g, 0, sizeof g);
  g.w.number = -1;
  g.w.opened = -1;
  (void)mw_str_to_wcs(g.folder, "PRIVATE\\AVCHD\\BDMV\\PLAYLIST");
  (void)mw_str_to_wcs(g.ext, "MPL");
  return 0;
}

int aplist_zero(int32_t, int32_t) { return 0; }

int aplist_func(mw_cmd_t cmd, int32_t a1, int32_t a2)
{
  auto path = ptr<const uint16_t>(a1);
  auto buf = ptr<uint16_t>(a1);
  const int32_t *w = ptr<const int32_t>(a1);
  switch (cmd) {
  case MW_PLIST_CONFIG: {
    auto c = ptr<const mw_plist_config_t>(a1);
    if (c == nullptr)
      return -1;
    if (c->folder)
      (void)mw_wcsncpy(g.folder, c->folder, 31);
    if (c->ext)
      (void)mw_wcsncpy(g.ext, c->ext, 3);
    return 0;
  }
  case MW_PLIST_REFRESH: return refresh();
  case MW_PLIST_GET_CUR: return slot_known() ? answer_cur(buf) : -1;
  case MW_PLIST_SET_CUR: {
    int i = slot_known() ? list_pos(avchd_path_number(path)) : -1;
    if (i < 0)
      return -1;
    g.cur = uint32_t(i);
    return 0;
  }
  case MW_PLIST_GET_FIRST:
  case MW_PLIST_GET_LAST:
  case MW_PLIST_GET_NEXT:
  case MW_PLIST_GET_PREV:
    if (!slot_known() || g.count == 0)
      return -1;
    if (cmd == MW_PLIST_GET_FIRST)
      g.cur = 0;
    else if (cmd == MW_PLIST_GET_LAST)
      g.cur = g.count - 1;
    else if (cmd == MW_PLIST_GET_NEXT)
      g.cur = g.cur + 1 >= g.count ? 0 : g.cur + 1;
    else
      g.cur = g.cur == 0 || g.cur > g.count ? g.count - 1 : g.cur - 1;
    return answer_cur(buf);
  case MW_PLIST_GET_POS: return slot_known() ? list_pos(avchd_path_number(path)) : -1;
  case MW_PLIST_IS_FIRST: return first_last(path, true);
  case MW_PLIST_IS_LAST: return first_last(path, false);
  case MW_PLIST_CREATE: return create(buf);
  case MW_PLIST_DELETE: return slot_known() ? remove(path) : -1;
  case MW_PLIST_COUNT: return slot_known() ? int(g.count) : -1;
  case MW_PLIST_OPEN: return slot_known() ? open(path) : -1;
  case MW_PLIST_CLOSE: return slot_known() ? close_write(path, a2) : -1;
  case MW_PLIST_GET_READ_ONLY: return slot_known() ? plist_read_only(path, a2) : -1;
  case MW_PLIST_SET_READ_ONLY:
    if (!slot_known())
      return -1;
    return ff_set_file_mode(path, a2 ? 0x01 : 0x20) == 0 ? 0 : -1;
  case MW_PLIST_GET_DATE: return slot_known() ? plist_file_date(path, a2) : -1;
  case MW_PLIST_MARK_COUNT: return g.w.f.mark_count;
  case MW_PLIST_FIRST_CLIP:
    return w && slot_known() ? first_clip(ptr<const uint16_t>(w[0]), ptr<uint16_t>(w[1]), w[2]) : -1;
  case MW_PLIST_GET_FIRST_MARK:
  case MW_PLIST_GET_LAST_MARK:
  case MW_PLIST_GET_CUR_MARK:
  case MW_PLIST_GET_NEXT_MARK:
  case MW_PLIST_GET_PREV_MARK: return mark_step(cmd, w);
  case MW_PLIST_SET_CUR_MARK:
    if (a1 < 0 || uint32_t(a1) >= g.w.f.mark_count)
      return -1;
    g.w.cur_mark = uint16_t(a1);
    return 0;
  case MW_PLIST_REMOVE_EMPTY: return slot_known() ? remove_empty() : -1;
  case MW_PLIST_TIME_IN_CHAIN: return time_in_chain(w);
  case MW_PLIST_SET_THUMB:
    // {playlist path, thumbnail index, three values of its block}
    return w ? avchd_set_last_thumb(ptr<const uint16_t>(w[0]), uint16_t(w[1]), uint32_t(w[2]), uint16_t(w[3]),
                                    uint16_t(w[4]))
             : -1;
  case MW_PLIST_SET_EXT_MARK: {
    // {clip path, mark index, mark record, extension block index}
    auto rec = w ? ptr<const plist_mark_rec_t>(w[2]) : nullptr;
    if (rec == nullptr)
      return -1;
    avchd_mark_body_t mb{};
    mb.type = rec->type ? rec->type : 1;
    mb.time_90k = rec->time;
    mb.pid = rec->pid ? rec->pid : uint16_t(TS_PID_VIDEO);
    mb.duration_90k = rec->duration;
    // An open user playlist that holds the clip takes the mark into its
    // working copy (written by the close); otherwise the recordings'
    // playlist that holds it does.
    int rc = set_working_mark(ptr<const uint16_t>(w[0]), uint32_t(w[1]), &mb);
    return rc == -2 ? avchd_insert_mark(ptr<const uint16_t>(w[0]), uint32_t(w[1]), &mb) : rc;
  }
  case MW_PLIST_ADD_RECORDED: return add_recorded(w);
  case MW_PLIST_ADD_FILE: return add_file(w) < 0 ? -1 : 0;
  case MW_PLIST_REC_PLIST_PATH:
    if (buf == nullptr)
      return -1;
    buf[0] = 0;
    return avchd_ep_cur_plist_path(buf, a2 > 0 ? uint32_t(a2) : AVCHD_PATH_CHARS);
  case MW_PLIST_COPY:
  case MW_PLIST_SET_TITLE:
  case MW_PLIST_GET_TITLE:
  case MW_PLIST_DEL_MARK:
  case MW_PLIST_MOVE_UP:
  case MW_PLIST_MOVE_DOWN:
  case MW_PLIST_MOVE_TO:
  case MW_PLIST_CMD36: return 0;
  default: return -1;
  }
}

}  // namespace

extern "C" const mw_ops6_t mw_plist_avchd_ops = {
    aplist_init, {aplist_zero, aplist_zero, aplist_zero, aplist_zero}, aplist_func};
