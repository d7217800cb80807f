// Text playlists: the clips and marks of the open playlist. Adding,
// removing and moving clips, setting and removing marks rewrite the
// playlist through a work file (tplist_rewrite); the mark steps walk the
// marks of the whole playlist in clip order and answer the clip's path and
// the mark's index.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/fmt/fmt_info.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"
#include "mw/play/mw_play.h"
#include "mw/plist/tplist.h"

namespace {

// Commands carry addresses as 32-bit integers. The step through uint32_t keeps a value with its
// top bit set from being sign-extended when uintptr_t is wider, so ptr and word are exact inverses
// only for addresses that fit in 32 bits.
template <typename T>
T *ptr(int32_t v)
{
  return reinterpret_cast<T *>(uintptr_t(uint32_t(v)));
}

int32_t word(const void *p) { return int32_t(uintptr_t(p)); }

// Shared work array: tplist_read_marks fills it, set_mark and remove_mark edit it in place, and
// rewrite_marks composes the new section from it. The next read overwrites it, so nothing may rely
// on its contents from one command to another.
tplist_mark_t marks[TPLIST_MARKS_MAX];
// Shared by set_mark, mark_vpts and tplist_clip_valid. It holds at most TPLIST_SEGS_MAX entries
// while a section's seg_count may be larger, so the count needs checking before it bounds an
// index.
tplist_seg_t segs[TPLIST_SEGS_MAX];

// Media roots of the media-file implementations.
constexpr int32_t ROOT_STILL = 0, ROOT_SOUND = 1, ROOT_MOVIE = 2;

// The root a clip's extension belongs to, -1 for none.
int root_of(const uint16_t *path)
{
  static const struct {
    const char *ext;
    int32_t root;
  } KINDS[] = {{"MP4", ROOT_MOVIE},  {"MOV", ROOT_MOVIE}, {"AVI", ROOT_MOVIE}, {"TS", ROOT_MOVIE},
               {"M2TS", ROOT_MOVIE}, {"THM", ROOT_MOVIE}, {"IFO", ROOT_MOVIE}, {"JPG", ROOT_STILL},
               {"AAC", ROOT_SOUND},  {"AC3", ROOT_SOUND}, {"WAV", ROOT_SOUND}};
  // The search starts at the first dot and moves behind the last separator only if that dot lies
  // in a folder name. In "A:\X.Y\CLIP.MP4" the first dot is in the folder, so the second search
  // finds the one before MP4. A file name with two dots is compared from its first dot on, so
  // "A.B.MP4" matches no kind.
  const uint16_t *dot = path ? mw_wcschr(path, '.') : nullptr;
  if (dot == nullptr)
    return -1;
  // Past the last folder's separator: a dot in a folder name is no extension.
  const uint16_t *sep = mw_wcsrchr(path, '\\');
  if (sep && sep > dot)
    dot = mw_wcschr(sep, '.');
  if (dot == nullptr)
    return -1;
  for (const auto &k : KINDS) {
    // Eight characters hold the longest entry, "M2TS", with its terminator; a longer extension in
    // KINDS needs a larger buffer.
    uint16_t e[8];
    uint32_t i = 0;
    for (; k.ext[i]; i++)
      e[i] = uint16_t(k.ext[i]);
    e[i] = 0;
    if (mw_wcsicmp2(dot + 1, e) == 0)
      return k.root;
  }
  return -1;
}

// The file-number digits of the root of a clip: the naming of its drive's
// media files; -1 when they cannot be had.
int file_digits(const uint16_t *clip, int32_t root, const char *who)
{
  uint16_t drive[3] = {clip ? clip[0] : uint16_t(0), ':', 0};
  int32_t fd = 0, dd = 0, pl = 0;
  // The naming command returns its values through addresses held in this record, so the three
  // locals must stay alive until the call is done. Only fd is used here, and it stays 0 if nothing
  // is stored, which the check below counts as a failure.
  const int32_t rec[4] = {root, word(&fd), word(&dd), word(&pl)};
  int id = clip ? mw_dmf_cmd(MW_DMF_FIND, word(drive), root) : -1;
  if (id < 0 || mw_dmf_cmd(MW_DMF_GET_NAMING, id, word(rec)) < 0 || fd <= 0) {
    printk("%s: get_list_info fail", who);
    return -1;
  }
  return fd;
}

// The name of segment s of a clip: the two characters before the
// file-number field become s.
int segment_name(uint16_t *path, uint32_t s, int digits)
{
  uint16_t *dot = mw_wcsrchr(path, '.');
  if (dot == nullptr || dot - path < digits + 2)
    return -1;
  // The segment field sits directly before the file number. With digits 4 and s 12, "X000005.MP4"
  // becomes "X120005.MP4". The length check above keeps the write from starting before the path,
  // and two digits can tell apart segments 0 to 99 only.
  uint16_t *at = dot - digits - 2;
  at[0] = uint16_t('0' + s / 10 % 10);
  at[1] = uint16_t('0' + s % 10);
  return 0;
}

// A missing file gives size 0 just as an empty one does, so callers must look at exists and not at
// the size.
uint32_t file_size(const uint16_t *path, bool *exists)
{
  ff_stat_t st{};
  *exists = ff_fstat(path, &st) == 0;
  return *exists ? st.size_lo : 0;
}

// ---- Mark steps ----------------------------------------------------------------------------

// Makes global mark g current with its clip: 0 or -1.
int goto_mark(uint32_t g, const char *who)
{
  uint32_t base = 0;
  for (uint32_t i = 0; i < tpl.info.pi_count; i++) {
    if (tplist_goto_clip(i, 0) < 0)
      break;
    if (g < base + tpl.cur.mark_count) {
      tpl.cur.mark = g - base;
      return 0;
    }
    base += tpl.cur.mark_count;
  }
  printk("%s: tplist_get_mark_ele fail", who);
  return -1;
}

// The current clip's path (with the mark's segment digits) and the global
// index of the current mark.
int answer_mark(const int32_t *rec, const char *who)
{
  auto buf = ptr<uint16_t>(rec[0]);
  auto index = ptr<int32_t>(rec[2]);
  if (tplist_cur_path(buf, TPLIST_PATH_CHARS) < 0) {
    printk("%s: tplist_get_cur_file fail", who);
    return -1;
  }
  uint32_t len = 0, count = 0;
  if (tplist_read_marks(tpl.cur.mk_pos, &len, marks, TPLIST_MARKS_MAX, &count) < 0 || tpl.cur.mark >= count)
    return -1;
  uint32_t seg = marks[tpl.cur.mark].seg;
  // The clip path itself names segment 0, so only a mark in a later segment needs the digits
  // replaced.
  if (seg != 0) {
    int fd = file_digits(buf, ROOT_MOVIE, who);
    if (fd < 0 || segment_name(buf, seg, fd) < 0)
      return -1;
  }
  *index = int32_t(tpl.cur.mark_base + tpl.cur.mark);
  return 0;
}

int mark_step(uint32_t cmd, const int32_t *rec)
{
  static const char *const WHO[] = {"tplist_get_first_mark", "tplist_get_last_mark", "tplist_get_cur_mark",
                                    "tplist_set_cur_mark",   "tplist_get_next_mark", "tplist_get_prev_mark"};
  // The table is indexed by the command's distance from MW_PLIST_GET_FIRST_MARK, so the six
  // command values must stay consecutive and in the order of the names.
  const char *who = WHO[cmd - MW_PLIST_GET_FIRST_MARK];
  if (rec == nullptr || rec[0] == 0 || rec[2] == 0) {
    printk("%s: invalid input parameter...", who);
    return -1;
  }
  if (tpl.f == nullptr || tpl.info.mark_total < 1 || !tpl.cur.valid) {
    printk("No valid Mark exists");
    return -1;
  }
  uint32_t total = tpl.info.mark_total, g = tpl.cur.mark_base + tpl.cur.mark;
  switch (cmd) {
  case MW_PLIST_GET_FIRST_MARK: g = 0; break;
  case MW_PLIST_GET_LAST_MARK: g = total - 1; break;
  case MW_PLIST_GET_NEXT_MARK:
    // A clip without marks stands before the mark at its base.
    g = tpl.cur.mark_count == 0 ? g : g + 1;
    g = g >= total ? 0 : g;
    break;
  // Steps wrap round at both ends. A markless clip at the end of the playlist has g equal to
  // total, and g - 1 is then the playlist's last mark; for any markless clip g - 1 is the last
  // mark before it.
  case MW_PLIST_GET_PREV_MARK: g = g == 0 || g > total ? total - 1 : g - 1; break;
  default: break;
  }
  // Asking for the current mark normally leaves the cursor alone. If the current clip has no
  // marks, g is the first mark behind it, and the cursor moves there so that answer_mark has a
  // mark to read.
  if ((cmd != MW_PLIST_GET_CUR_MARK || tpl.cur.mark_count == 0) && goto_mark(g, who) < 0)
    return -1;
  return answer_mark(rec, who);
}

int set_cur_mark(int32_t g)
{
  if (g < 0 || tpl.f == nullptr)
    return -1;
  if (uint32_t(g) >= tpl.info.mark_total) {
    printk("invalid m_pos(%d), the valid amount is %d", int(g), int(tpl.info.mark_total));
    return -1;
  }
  return goto_mark(uint32_t(g), "tplist_set_cur_mark");
}

// 1 when the clip is the first (or last) clip of the current playlist.
int first_last(const uint16_t *clip, bool first)
{
  if (clip == nullptr || mw_wcslen(clip) < 3)
    return 0;
  bool opened = false;
  tplist_cursor_t keep = tpl.cur;
  if (tpl.f == nullptr) {
    uint16_t path[TPLIST_PATH_CHARS];
    if (mw_plist_cmd(MW_PLIST_GET_CUR, word(path), 0) < 0 || tplist_open_file(path) < 0)
      return 0;
    opened = true;
  }
  int rc = 0;
  if (tpl.info.pi_count > 0 && tplist_goto_clip(first ? 0 : tpl.info.pi_count - 1, 0) == 0) {
    uint16_t path[TPLIST_PATH_CHARS];
    tplist_pi_t pi;
    if (tplist_read_pi(tpl.cur.pi_pos, &pi, path, TPLIST_PATH_CHARS, nullptr, 0) == 0)
      rc = mw_wcsicmp2(path, clip + 3) == 0 ? 1 : 0;
  }
  if (opened)
    tplist_close_file();
  else
    tpl.cur = keep;
  return rc;
}

// ---- Add a clip -----------------------------------------------------------------------------

// 0 when the clip fits the playlist's pictures (a first movie sets them), 1
// without its media information, 2 for another resolution, 3 for another
// format.
int resolution_check(const uint16_t *clip)
{
  printk("tplist_resolution_check");
  static VXP_media_info_t info;
  memset(&info, 0, sizeof info);
  if (VXP_get_media_info(clip, &info) < 0)
    return 1;
  uint32_t res_a = 0, res_b = 0, fmt_short = 0, fmt_word = 0;
  uint8_t fmt_param[8] = {};
  if (info.type == FMT_INFO_VIDEO) {
    const auto *v = reinterpret_cast<const fmt_video_info_t *>(&info);
    res_a = v->width;
    res_b = v->height;
    memcpy(fmt_param, &v->frame_rate, 8);
    fmt_short = v->scan_type & 0xffff;
    fmt_word = v->gop;
  } else if (info.type == FMT_INFO_PHOTO) {
    const auto *p = reinterpret_cast<const fmt_photo_info_t *>(&info);
    res_a = p->width;
    res_b = p->height;
  }
  tplist_info_t &in = tpl.info;
  bool param = false;
  for (uint8_t b : in.fmt_param)
    param = param || b != 0;
  // The pictures count as set only when all four values are non-zero, so while tpl.fmt_word is 0
  // the next movie overwrites the header's fields. Once they are set, a photo or sound clip cannot
  // pass: its fmt_param stays all zero and differs from the stored one.
  bool set = in.res_a && in.res_b && param && tpl.fmt_word;
  if (set) {
    if (res_a != in.res_a || res_b != in.res_b)
      return 2;
    if (memcmp(fmt_param, in.fmt_param, 8) != 0 || fmt_short != in.fmt_short || fmt_word != tpl.fmt_word)
      return 3;
    return 0;
  }
  // This changes the shared state before anything is written, so the caller must keep copies of
  // tpl.info and tpl.fmt_word to undo it. Photos and sounds leave the playlist's pictures unset.
  if (info.type == FMT_INFO_VIDEO) {
    in.res_a = res_a;
    in.res_b = res_b;
    memcpy(in.fmt_param, fmt_param, 8);
    in.fmt_short = fmt_short;
    tpl.fmt_word = fmt_word;
  }
  return 0;
}

// Callback for tplist_compose_pi: user is the clip path handed through, and the size is that of
// the file found for segment i. A segment without a file makes it fail.
int seg_size(void *user, uint32_t i, uint32_t *size)
{
  auto clip = static_cast<const uint16_t *>(user);
  uint16_t name[TPLIST_PATH_CHARS];
  if (dmf_get_split_file(ROOT_MOVIE, word(clip), name, 200, int32_t(i)) < 0)
    return -1;
  bool exists = false;
  *size = file_size(name, &exists);
  if (!exists)
    printk("tplist_write_pi_item: fseek fail(%d) error=%d", int(i), -1);
  return exists ? 0 : -1;
}

// The new clip goes behind the last one, its play-item section at the end of the first area and
// its mark section at the end of the second. Everything is composed in memory first and
// tplist_rewrite does the writing, so the early failures only have to put back tpl.info and
// tpl.fmt_word.
int add_clip(const int32_t *rec)
{
  auto plist = rec ? ptr<const uint16_t>(rec[0]) : nullptr;
  auto clip = rec ? ptr<const uint16_t>(rec[2]) : nullptr;
  if (plist == nullptr || clip == nullptr || tpl.f == nullptr || tplist_check_writable() < 0)
    return -1;
  if (tplist_number(plist) != tplist_number(tpl.open_path) || mw_wcsicmp2(plist, tpl.open_path) != 0) {
    printk("tplist_add_file: the playlist is not the open one");
    return -1;
  }
  bool exists = false;
  uint32_t size = file_size(clip, &exists);
  if (!exists || mw_wcslen(clip) >= TPLIST_PATH_CHARS - 8)
    return -1;
  tplist_info_t keep = tpl.info;
  uint32_t keep_word = tpl.fmt_word;
  int fits = resolution_check(clip);
  if (fits != 0) {
    printk("tplist_add_file: the clip does not fit the playlist (%d)", fits);
    tpl.info = keep;
    tpl.fmt_word = keep_word;
    return -1;
  }
  bool movie = VXP_get_media_type(clip) == FMT_INFO_VIDEO;
  uint32_t seg_count = 1;
  if (movie) {
    int n = dmf_get_segment_num(ROOT_MOVIE, word(clip));
    seg_count = n > 1 ? uint32_t(n) : 1;
  }
  // An end of 0xffffffff means an open end, which set_mark and mark_vpts accept for any later
  // time. A movie gets one start mark at time 0; any other clip gets a section composed with no
  // marks, so every added clip still has a section in both areas.
  tplist_seg_t first = {size, 0, movie ? 0xffffffffu : 0u};
  static uint16_t pi[TPLIST_SEC_CHARS], mk[64];
  int pn = tplist_compose_pi(1, clip, seg_count, &first, seg_size, const_cast<uint16_t *>(clip), pi,
                             TPLIST_SEC_CHARS);
  tplist_mark_t start = {0, 0, 0};
  int mn = tplist_compose_marks(&start, movie ? 1 : 0, mk, 64);
  if (pn < 0 || mn < 0) {
    tpl.info = keep;
    tpl.fmt_word = keep_word;
    return -1;
  }
  tplist_info_t out = tpl.info;
  uint32_t head = tplist_head_bytes(&keep);
  tplist_span_t p[4];
  uint32_t n = 0;
  // A pi_start of 0 means the playlist holds no clips, so the areas begin right behind the header
  // line.
  if (keep.pi_start == 0) {
    out.pi_start = head;
    out.pi_end = head + 2 * uint32_t(pn);
    p[n++] = {0, head, nullptr, 0};
    p[n++] = {0, 0, pi, uint32_t(pn)};
  } else {
    // With pi_end and mark_start 1000, file_end 1100, a 150-character play item and 20 characters
    // of marks, pi_end and mark_start become 1300 and file_end is 1300 + 100 + 40 = 1440. The
    // spans must follow in exactly this order for these positions to hold.
    out.pi_end = keep.pi_end + 2 * uint32_t(pn);
    p[n++] = {0, keep.pi_end, nullptr, 0};
    p[n++] = {0, 0, pi, uint32_t(pn)};
    p[n++] = {keep.mark_start, keep.file_end - keep.mark_start, nullptr, 0};
  }
  out.mark_start = out.pi_end;
  out.file_end = out.mark_start + (keep.pi_start ? keep.file_end - keep.mark_start : 0) + 2 * uint32_t(mn);
  p[n++] = {0, 0, mk, uint32_t(mn)};
  out.pi_count = keep.pi_count + 1;
  // Only marks written are counted.
  out.mark_total = keep.mark_total + (movie ? 1 : 0);
  // The picture fields adopted by resolution_check now live in out only, so a failed rewrite
  // leaves the open playlist's header values as they were. tpl.fmt_word is not part of the header
  // and has to be restored by hand.
  tpl.info = keep;
  if (tplist_rewrite("_", p, n, &out, "tplist_add_file") < 0) {
    tpl.fmt_word = keep_word;
    return -1;
  }
  tpl.file_count = tpl.info.pi_count;
  return tplist_goto_clip(tpl.info.pi_count - 1, 0);
}

// ---- Remove and move clips ------------------------------------------------------------------

// Positions and sizes of clip i's two sections.
struct sections {
  uint32_t pi_pos, pi_bytes, mk_pos, mk_bytes, marks;
};

// Moves the cursor to clip i, so a caller that needs the former current clip must save it first.
// The byte counts include the line ends, so pos + bytes is where the next section begins.
int sections_of(uint32_t i, sections *s)
{
  if (tplist_goto_clip(i, 0) < 0)
    return -1;
  *s = {tpl.cur.pi_pos, tplist_sec_bytes(tpl.cur.pi_len), tpl.cur.mk_pos, tplist_sec_bytes(tpl.cur.mk_len),
        tpl.cur.mark_count};
  return 0;
}

int remove_clip(uint32_t i)
{
  if (tpl.f == nullptr) {
    printk("tplist_remove_file: No playlist opened!");
    return -1;
  }
  const tplist_info_t in = tpl.info;
  if (in.pi_count == 0)
    return -1;
  if (i >= in.pi_count) {
    printk("tplist_remove_file: fail to remove %d from %d", int(i), int(in.pi_count));
    return -1;
  }
  // Must be read before sections_of, which makes clip i current.
  uint32_t cur = tpl.cur.index;
  sections s;
  if (tplist_check_writable() < 0 || sections_of(i, &s) < 0)
    return -1;
  tplist_info_t out = in;
  out.pi_count--;
  out.mark_total = in.mark_total >= s.marks ? in.mark_total - s.marks : 0;
  tplist_span_t p[4];
  uint32_t n = 0;
  if (out.pi_count == 0) {
    // Zero positions mark the playlist as empty, which add_clip relies on; only the bytes in front
    // of the first play item are kept.
    out.pi_start = out.pi_end = out.mark_start = out.file_end = 0;
    p[n++] = {0, in.pi_start, nullptr, 0};
  } else {
    // Both areas shrink, and the mark area also slides down by the play item's size. With areas
    // 400 to 1000 and 1000 to 1100, removing 200 bytes at 600 and 40 bytes at 1040 gives pi_end
    // and mark_start 800 and file_end 860, the sum of the four spans: 600 + 200 + 40 + 20.
    out.pi_end -= s.pi_bytes;
    out.mark_start -= s.pi_bytes;
    out.file_end -= s.pi_bytes + s.mk_bytes;
    p[n++] = {0, s.pi_pos, nullptr, 0};
    p[n++] = {s.pi_pos + s.pi_bytes, in.pi_end - s.pi_pos - s.pi_bytes, nullptr, 0};
    p[n++] = {in.mark_start, s.mk_pos - in.mark_start, nullptr, 0};
    p[n++] = {s.mk_pos + s.mk_bytes, in.file_end - s.mk_pos - s.mk_bytes, nullptr, 0};
  }
  if (tplist_rewrite("_rf", p, n, &out, "tplist_remove_file") < 0)
    return -1;
  tpl.file_count = tpl.info.pi_count;
  if (tpl.info.pi_count == 0) {
    memset(&tpl.cur, 0, sizeof tpl.cur);
    return 0;
  }
  // The same clip stays current; a removed current clip gives its place to
  // the one behind it, the last to the new last.
  if (i < cur)
    cur--;
  if (cur >= tpl.info.pi_count)
    cur = tpl.info.pi_count - 1;
  return tplist_goto_clip(cur, 0);
}

// Moves a clip by copying the same bytes in another order. No section changes its size, so the
// area limits and totals stay right and the header goes back unchanged.
int move_clip(int32_t from, int32_t to, const char *who, const char *suffix)
{
  if (tpl.f == nullptr) {
    printk("%s: No playlist opened!", who);
    return -1;
  }
  const tplist_info_t in = tpl.info;
  if (tpl.file_count < 1 || in.pi_count < 1)
    return -1;
  if (from < 0 || uint32_t(from) >= in.pi_count) {
    printk("%s: Error pos=%d, total=%d", who, int(from), int(in.pi_count));
    return -1;
  }
  if (to < 0 || uint32_t(to) >= in.pi_count) {
    if (to < 0 && from == 0)
      printk("tplist_shift_file_forward: reach the 1st element");
    else
      printk("%s: Error tpos=%d, total=%d", who, int(to), int(in.pi_count));
    return -1;
  }
  if (from == to)
    return 0;
  if (tplist_check_writable() < 0)
    return -1;
  sections a, b;
  if (sections_of(uint32_t(from), &a) < 0 || sections_of(uint32_t(to), &b) < 0)
    return -1;
  // One span for the header and four for each of the two areas; some may be empty.
  tplist_span_t p[9];
  uint32_t n = 0;
  p[n++] = {0, in.pi_start, nullptr, 0};
  // The area's sections with the moved one placed at the target.
  auto area = [&](uint32_t start, uint32_t end, uint32_t apos, uint32_t abytes, uint32_t bpos,
                  uint32_t bbytes) {
    // Take clips 0, 1 and 2 of 100 bytes each from 100 to 400. Moving 2 to 0 copies nothing, then
    // 300 to 400, then 100 to 300, then nothing, giving 2, 0, 1. Moving 0 to 2 copies 200 to 400
    // and then 100 to 200, giving 1, 2, 0.
    if (from > to) {
      p[n++] = {start, bpos - start, nullptr, 0};
      p[n++] = {apos, abytes, nullptr, 0};
      p[n++] = {bpos, apos - bpos, nullptr, 0};
      p[n++] = {apos + abytes, end - apos - abytes, nullptr, 0};
    } else {
      p[n++] = {start, apos - start, nullptr, 0};
      p[n++] = {apos + abytes, bpos + bbytes - apos - abytes, nullptr, 0};
      p[n++] = {apos, abytes, nullptr, 0};
      p[n++] = {bpos + bbytes, end - bpos - bbytes, nullptr, 0};
    }
  };
  area(in.pi_start, in.pi_end, a.pi_pos, a.pi_bytes, b.pi_pos, b.pi_bytes);
  // Mark sections must be reordered in the same way as the play items, since clips and mark
  // sections are paired by their order.
  area(in.mark_start, in.file_end, a.mk_pos, a.mk_bytes, b.mk_pos, b.mk_bytes);
  if (tplist_rewrite(suffix, p, n, &in, who) < 0)
    return -1;
  return tplist_goto_clip(uint32_t(to), 0);
}

// ---- Marks --------------------------------------------------------------------------------

// Writes the current clip's mark section anew with count marks.
int rewrite_marks(uint32_t count, int32_t total_change, const char *suffix, const char *who)
{
  static uint16_t mk[TPLIST_SEC_CHARS];
  int mn = tplist_compose_marks(marks, count, mk, TPLIST_SEC_CHARS);
  if (mn < 0)
    return -1;
  const tplist_info_t in = tpl.info;
  uint32_t old_bytes = tplist_sec_bytes(tpl.cur.mk_len), pos = tpl.cur.mk_pos;
  tplist_info_t out = in;
  out.file_end = in.file_end - old_bytes + 2 * uint32_t(mn);
  out.mark_total = uint32_t(int32_t(in.mark_total) + total_change);
  tplist_span_t p[3] = {{0, pos, nullptr, 0},
                        {0, 0, mk, uint32_t(mn)},
                        {pos + old_bytes, in.file_end - pos - old_bytes, nullptr, 0}};
  return tplist_rewrite(suffix, p, 3, &out, who);
}

// The clip whose path field is clip (drive part left out) becomes current.
int find_clip(const uint16_t *clip)
{
  uint16_t path[TPLIST_PATH_CHARS];
  tplist_pi_t pi;
  if (tpl.cur.valid && tplist_read_pi(tpl.cur.pi_pos, &pi, path, TPLIST_PATH_CHARS, nullptr, 0) == 0 &&
      mw_wcsicmp2(path, clip + 3) == 0)
    return 0;
  for (uint32_t i = 0; i < tpl.info.pi_count; i++)
    if (tplist_goto_clip(i, 0) == 0 &&
        tplist_read_pi(tpl.cur.pi_pos, &pi, path, TPLIST_PATH_CHARS, nullptr, 0) == 0 &&
        mw_wcsicmp2(path, clip + 3) == 0)
      return 0;
  return -1;
}

// Puts a new mark directly behind global mark p, which must belong to the given clip; the time is
// the second word of the record at rec[2]. The time has to lie strictly between mark p and the
// clip's next mark, which keeps a clip's marks in ascending order without sorting.
int set_mark(const int32_t *rec)
{
  auto clip = rec ? ptr<const uint16_t>(rec[0]) : nullptr;
  int32_t p = rec ? rec[1] : -1;
  auto mrec = rec ? ptr<const uint32_t>(rec[2]) : nullptr;
  if (tpl.f == nullptr) {
    printk("tplist_set_mark[%d]: no playlist is opened...", int(p));
    return -1;
  }
  if (clip == nullptr || mrec == nullptr || mw_wcslen(clip) < 3 || tpl.info.pi_count == 0 ||
      tplist_check_writable() < 0)
    return -1;
  if (p < 0 || uint32_t(p) >= tpl.info.mark_total) {
    printk("tplist_set_mark: Error mark_pos=%d, total=%d", int(p), int(tpl.info.mark_total));
    return -1;
  }
  if (find_clip(clip) < 0) {
    printk("tplist_set_mark: Cannot find this file in current playlist!!");
    return -1;
  }
  uint32_t len = 0, count = 0, t = mrec[1];
  tplist_pi_t pi;
  if (tplist_read_marks(tpl.cur.mk_pos, &len, marks, TPLIST_MARKS_MAX, &count) < 0 ||
      tplist_read_pi(tpl.cur.pi_pos, &pi, nullptr, 0, segs, TPLIST_SEGS_MAX) < 0)
    return -1;
  // Mark p must be one of this clip's marks.
  if (uint32_t(p) < tpl.cur.mark_base || uint32_t(p) >= tpl.cur.mark_base + count) {
    printk("tplist_set_mark: Error mark_pos=%d, total=%d", int(p), int(tpl.info.mark_total));
    return -1;
  }
  uint32_t m = uint32_t(p) - tpl.cur.mark_base;
  // One free entry is needed for the insertion, and segs must hold all of the clip's segments
  // because the checks below index it up to seg_count.
  if (count >= TPLIST_MARKS_MAX || pi.seg_count > TPLIST_SEGS_MAX) {
    printk("ERROR: mark num exceeds the limit");
    return -1;
  }
  if (t == marks[m].time || (m + 1 < count && t == marks[m + 1].time)) {
    printk("tplist_set_mark: MARK-IN Time already exist...(%d)", int(t));
    return -1;
  }
  uint32_t seg = marks[m].seg;
  if (t < marks[m].time || seg >= pi.seg_count || t < segs[seg].start ||
      (m + 1 < count && t > marks[m + 1].time)) {
    printk("tplist_set_mark: Wrong MARK-IN Time...(%d)", int(t));
    return -1;
  }
  // A segment's end is exclusive: a time equal to it belongs to the next segment. The search can
  // start at mark p's segment because the new time is later than that mark.
  while (seg < pi.seg_count && t >= segs[seg].end && segs[seg].end != 0xffffffffu)
    seg++;
  if (seg >= pi.seg_count) {
    printk("tplist_set_mark: Wrong MARK-IN Time...(%d)", int(t));
    return -1;
  }
  // With three marks and m = 1, one entry moves from index 2 to 3 and the new mark takes index 2.
  // The move must come before the store, or the following mark would be lost.
  memmove(&marks[m + 2], &marks[m + 1], (count - m - 1) * sizeof marks[0]);
  marks[m + 1] = {seg, t, 0};
  uint32_t clip_index = tpl.cur.index;
  if (rewrite_marks(count + 1, 1, "_sm", "tplist_set_mark") < 0)
    return -1;
  return tplist_goto_clip(clip_index, m + 1);
}

int remove_mark(int32_t g)
{
  if (tpl.f == nullptr) {
    printk("tplist_remove_mark: No playlist opened!");
    return -1;
  }
  if (tpl.info.pi_count == 0)
    return -1;
  if (g < 0 || uint32_t(g) >= tpl.info.mark_total) {
    printk("tplist_remove_mark: fail to remove %d from %d", int(g), int(tpl.info.mark_total));
    return -1;
  }
  if (tplist_check_writable() < 0)
    return -1;
  printk("tplist_get_nth_mk_ele");
  // Saved before goto_mark moves the cursor to the mark being removed.
  uint32_t cur_g = tpl.cur.mark_base + tpl.cur.mark;
  if (goto_mark(uint32_t(g), "tplist_get_nth_mk_ele") < 0)
    return -1;
  // Removing a clip's only mark removes the clip itself. goto_mark has made that clip current, so
  // remove_clip passes the cursor to the clip behind it, whatever was current before.
  if (tpl.cur.mark_count == 1)
    return remove_clip(tpl.cur.index);
  printk("tplist_remove_mark_imp");
  uint32_t len = 0, count = 0, m = tpl.cur.mark;
  if (tplist_read_marks(tpl.cur.mk_pos, &len, marks, TPLIST_MARKS_MAX, &count) < 0 || m >= count)
    return -1;
  memmove(&marks[m], &marks[m + 1], (count - m - 1) * sizeof marks[0]);
  if (rewrite_marks(count - 1, -1, "_rm", "tplist_remove_mark_imp") < 0)
    return -1;
  // The current mark stays the same mark; a removed current mark gives its
  // place to the one behind it (the previous one for the playlist's last).
  uint32_t total = tpl.info.mark_total;
  // With mark 5 current, removing mark 2 makes it mark 4. Removing mark 5 itself, the last of six,
  // leaves a total of 5 and gives 4. The total cannot be 0 here, since the clip had at least two
  // marks.
  if (uint32_t(g) < cur_g)
    cur_g--;
  if (cur_g >= total)
    cur_g = total - 1;
  return goto_mark(cur_g, "tplist_remove_mark_imp");
}

// ---- Time of an offset in a clip --------------------------------------------------------------

int mark_vpts(const int32_t *rec)
{
  auto clip = rec ? ptr<const uint16_t>(rec[0]) : nullptr;
  auto result = rec ? ptr<uint32_t>(rec[3]) : nullptr;
  if (clip == nullptr || result == nullptr || tpl.count == 0)
    return -1;
  int32_t kind = VXP_get_media_type(clip);
  if (kind == 0 || kind == FMT_INFO_LIST) {
    *result = 0;
    return 1;
  }
  if (kind != FMT_INFO_VIDEO) {
    *result = 0;
    return -1;
  }
  bool opened = false;
  if (tpl.f == nullptr) {
    uint16_t path[TPLIST_PATH_CHARS];
    if (mw_plist_cmd(MW_PLIST_GET_CUR, word(path), 0) < 0 || tplist_open_file(path) < 0) {
      printk("tplist_get_mark_vpts: tplist_get_cur_plist fail");
      return -1;
    }
    opened = true;
  }
  tplist_cursor_t keep = tpl.cur;
  int rc = -1;
  if (tpl.info.pi_count > 0 && find_clip(clip) == 0) {
    tplist_pi_t pi;
    if (tplist_read_pi(tpl.cur.pi_pos, &pi, nullptr, 0, segs, TPLIST_SEGS_MAX) == 0) {
      // Offsets count from the start of the first segment. With a start of 500, an offset of 2000
      // and segment ends of 1500 and 4000, t is 2500 and falls in segment 1. A time behind the
      // last closed end finds no segment and fails.
      uint32_t t = segs[0].start + uint32_t(rec[1]);
      for (uint32_t s = 0; s < pi.seg_count && s < TPLIST_SEGS_MAX; s++)
        if (segs[s].end == 0xffffffffu || t < segs[s].end) {
          tpl.cur.seg = s;
          *result = t;
          rc = 0;
          break;
        }
    }
  } else {
    printk("tplist_get_mark_vpts: fail to get filename");
  }
  // On success the cursor stays on the clip found, with its segment set; only a failure brings the
  // old position back.
  if (rc < 0)
    tpl.cur = keep;
  if (opened)
    tplist_close_file();
  return rc;
}

}  // namespace

int tplist_clip_valid(uint32_t pos)
{
  uint16_t path[TPLIST_PATH_CHARS];
  tplist_pi_t pi;
  int s = tplist_slot(nullptr);
  // Stored paths have no drive part, so it is built from the active slot, 0 giving A; without a
  // slot A is used.
  path[0] = uint16_t('A' + (s < 0 ? 0 : s));
  path[1] = ':';
  path[2] = '\\';
  if (tplist_read_pi(pos, &pi, path + 3, TPLIST_PATH_CHARS - 3, segs, TPLIST_SEGS_MAX) < 0)
    return -1;
  int32_t root = root_of(path);
  int fd = root < 0 ? -1 : file_digits(path, root, "tplist_flush_list");
  if (fd < 0 || pi.seg_count > TPLIST_SEGS_MAX)
    return 0;
  for (uint32_t i = 0; i < pi.seg_count; i++) {
    uint16_t name[TPLIST_PATH_CHARS];
    mw_wcscpy(name, path);
    // Segment 0 is the recorded path itself. Later names are made from a fresh copy each time by
    // replacing the two segment digits.
    if (i > 0 && segment_name(name, i, fd) < 0)
      return 0;
    bool exists = false;
    uint32_t size = file_size(name, &exists);
    if (!exists || size != segs[i].size)
      return 0;
  }
  return 1;
}

int tplist_clip_cmd(uint32_t cmd, int32_t a1, int32_t a2)
{
  // a1 is a record address for some commands and a mark number or a path for others. The
  // conversion alone reads nothing, so doing it before the command is known is harmless.
  auto rec = ptr<const int32_t>(a1);
  switch (cmd) {
  case MW_PLIST_GET_FIRST_MARK:
  case MW_PLIST_GET_LAST_MARK:
  case MW_PLIST_GET_CUR_MARK:
  case MW_PLIST_GET_NEXT_MARK:
  case MW_PLIST_GET_PREV_MARK: return mark_step(cmd, rec);
  case MW_PLIST_SET_CUR_MARK: return set_cur_mark(a1);
  case MW_PLIST_IS_FIRST: return first_last(ptr<const uint16_t>(a1), true);
  case MW_PLIST_IS_LAST: return first_last(ptr<const uint16_t>(a1), false);
  case MW_PLIST_ADD_FILE: return add_clip(rec);
  case MW_PLIST_DEL_MARK: return remove_mark(a2);
  // The target is not checked here: moving clip 0 up asks for target -1, and moving the last clip
  // down asks for pi_count, both of which move_clip refuses.
  case MW_PLIST_MOVE_UP: return move_clip(a2, a2 - 1, "tplist_shift_file_forward", "_ff");
  case MW_PLIST_MOVE_DOWN: return move_clip(a2, a2 + 1, "tplist_shift_file_backward", "_fb");
  case MW_PLIST_MOVE_TO: {
    if (rec == nullptr)
      return -1;
    // Equal positions succeed at once, before move_clip could check their range or whether a
    // playlist is open.
    if (rec[1] == rec[2])
      return 0;
    return rec[2] < rec[1] ? move_clip(rec[1], rec[2], "tplist_shift_file_forward", "_ff")
                           : move_clip(rec[1], rec[2], "tplist_shift_file_backward", "_fb");
  }
  case MW_PLIST_SET_EXT_MARK: return set_mark(rec);
  case MW_PLIST_TIME_IN_CHAIN: return mark_vpts(rec);
  default: return -2;
  }
}
