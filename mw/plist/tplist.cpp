// The text playlists: the playlist implementation that keeps the user's
// playlists as text playlist files in one folder of the active drive. This
// file holds the list of playlist numbers, the playlist-level commands
// (refresh, create, delete, copy, open with its clean-up, close, titles,
// attributes) and the command table; the clip and mark commands are in
// tplist_clip.cpp.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/cmd/mw_event.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/plist/plist_file.h"
#include "mw/plist/tplist.h"
#include "peripheral/rtc.h"

namespace {

const uint16_t MODE_R[] = {'r', 0};
const uint16_t MODE_NEW[] = {'w', '+', 0};

// A command word carries an address; going through uint32_t first keeps a set top bit from being
// sign-extended where uintptr_t is wider.
template <typename T>
T *ptr(int32_t v)
{
  return reinterpret_cast<T *>(uintptr_t(uint32_t(v)));
}

void put_ascii(uint16_t *dst, const char *s)
{
  while (*s)
    *dst++ = uint16_t(*s++);
  *dst = 0;
}

// Clears the whole state and sets default names, so that a refresh works even when no
// MW_PLIST_CONFIG has come before it.
int tplist_init(void)
{
  memset(&tpl, 0, sizeof tpl);
  put_ascii(tpl.folder, "MISC");
  put_ascii(tpl.prefix, "pPist");
  put_ascii(tpl.ext, "pls");
  tpl.digits = 4;
  tpl.configured = 1;
  return 0;
}

// Every check comes before the first field is changed, so a refused configuration leaves the
// previous one whole. The mode is the number of digits in a playlist's file name. The list of
// numbers is not read again here; that takes a refresh.
int configure(const mw_plist_config_t *c)
{
  if (c == nullptr || c->folder == nullptr || c->name == nullptr || c->ext == nullptr) {
    printk("invalid parameters for Text playlist configuration");
    return -1;
  }
  // The fields' room: a longer text would be cut into another name.
  if (mw_wcslen(c->folder) > 31 || mw_wcslen(c->name) > 8 || mw_wcslen(c->ext) > 3 || c->mode < 1 ||
      c->mode > 8) {
    printk("invalid parameters for Text playlist configuration");
    return -1;
  }
  mw_wcscpy(tpl.folder, c->folder);
  mw_wcscpy(tpl.prefix, c->name);
  mw_wcscpy(tpl.ext, c->ext);
  tpl.digits = uint32_t(c->mode);
  tpl.configured = 1;
  return 0;
}

// Turns a playlist number into its index in tpl.ids, or -1. Numbers start at 1 and may have gaps,
// so the two must not be mixed: with ids 1, 2, 5 the number 5 is at position 2.
int position_of(int32_t n)
{
  for (uint32_t i = 0; i < tpl.count; i++)
    if (int32_t(tpl.ids[i]) == n)
      return int(i);
  return -1;
}

// Relies on tpl.ids being in ascending order: refresh sorts it, create and copy append a number
// above the largest, and the removals close the gap without reordering.
uint32_t largest() { return tpl.count ? tpl.ids[tpl.count - 1] : 0; }

// Insertion sort in place: 3, 1, 2 becomes 1, 3, 2 and then 1, 2, 3.
void sort_ids()
{
  for (uint32_t i = 1; i < tpl.count; i++) {
    uint32_t v = tpl.ids[i], j = i;
    for (; j > 0 && tpl.ids[j - 1] > v; j--)
      tpl.ids[j] = tpl.ids[j - 1];
    tpl.ids[j] = v;
  }
}

// Rebuilds the list from the folder and makes the highest number current. The result is its
// position, which is also 0 for an empty list or before a configuration; -1 means that the folder
// or the pattern could not be formed.
int refresh()
{
  if (!tpl.configured)
    return 0;
  // Emptied before anything can fail, so a failed refresh leaves no numbers of an earlier folder
  // behind.
  tpl.cur_pos = 0;
  tpl.count = 0;
  uint16_t folder[TPLIST_PATH_CHARS], pattern[TPLIST_PATH_CHARS];
  if (tplist_folder(folder, "tplist_refresh") < 0 || tplist_name(0, pattern) < 0)
    return -1;
  // Every digit of the number field becomes "?".
  uint16_t *dot = mw_wcsrchr(pattern, '.');
  for (uint32_t i = 1; dot && i <= tpl.digits; i++)
    dot[-int32_t(i)] = '?';
  // Static, so two refreshes must not run at the same time.
  static FF_DTA dta;
  int rc = ff_findfirst(pattern, 0x7f, &dta);
  // No match may just mean that the folder does not exist yet: it is made here, and the refresh
  // ends with an empty list.
  if (rc < 0) {
    ff_stat_t st{};
    if (ff_fstat(folder, &st) != 0)
      (void)ff_mkdir(folder);
  }
  // Prefix and digits of exactly 8 characters fit a short 8.3 name, which is then used for the
  // number. The default prefix has 5 characters and 4 digits, 9 in all, so there the long name is
  // read, unless the entry has none.
  bool short_names = mw_wcslen(tpl.prefix) + tpl.digits == 8;
  for (; rc >= 0; rc = ff_findnext(&dta)) {
    if (dta.size_lo == 0 && dta.size_hi == 0)
      continue;
    auto *ln = reinterpret_cast<const uint16_t *>(dta.long_name);
    auto *sn = reinterpret_cast<const uint16_t *>(dta.short_name);
    int32_t n = tplist_number(short_names || ln[0] == 0 ? sn : ln);
    // Drops names that give no number, numbers beyond the limit, and a number already listed,
    // since position_of can find only one entry for each number.
    if (n <= 0 || n > TPLIST_MAX || position_of(n) >= 0)
      continue;
    if (tpl.count >= TPLIST_MAX) {
      printk("Reach Max plist amount limit!");
      continue;
    }
    tpl.ids[tpl.count++] = uint32_t(n);
  }
  sort_ids();
  if (tpl.count == 0)
    return 0;
  // The highest number decides, not the count: new playlists are numbered above it and gaps are
  // not filled, so a single file numbered TPLIST_MAX already leaves no room for another.
  if (largest() >= TPLIST_MAX)
    (void)mw_call_event_cb(MW_EVENT_PLIST_FULL);
  tpl.cur_pos = int32_t(tpl.count - 1);
  return tpl.cur_pos;
}

// With a null buf this only tells whether there is a current playlist; otherwise its file path is
// written to buf.
int answer_cur(uint16_t *buf)
{
  if (tpl.count == 0 || tpl.cur_pos < 0 || uint32_t(tpl.cur_pos) >= tpl.count)
    return -1;
  return buf ? tplist_name(int32_t(tpl.ids[tpl.cur_pos]), buf) : 0;
}

// Moves only the current position; no file is opened or closed. On failure the position stays as
// it was.
int set_cur(const uint16_t *path, const char *who)
{
  if (tplist_slot(nullptr) < 0 || tpl.count == 0)
    return -1;
  int32_t n = tplist_number(path);
  if (n <= 0) {
    printk("%s: tplist_fn_to_id fail", who);
    return -1;
  }
  int i = position_of(n);
  if (i < 0)
    return -1;
  tpl.cur_pos = i;
  return 0;
}

// The new number is one above the largest, so with 1, 2 and 5 listed the next is 6, not 3. The
// list changes only after the file has been written and closed, and the new playlist becomes
// current without being left open.
int create(uint16_t *buf)
{
  if (buf == nullptr || tplist_slot("tplist_remove_empty") < 0 || tplist_check_writable() < 0)
    return -1;
  if (tpl.count >= TPLIST_MAX || largest() >= TPLIST_MAX) {
    (void)mw_call_event_cb(MW_EVENT_PLIST_FULL);
    return -1;
  }
  int32_t n = int32_t(largest() + 1);
  if (tplist_name(n, buf) < 0)
    return -1;
  tplist_close_file();
  tpl.fmt_word = 0;
  ff_file_t *f = ff_fopen(buf, MODE_NEW);
  if (f == nullptr) {
    buf[0] = 0;
    return -1;
  }
  rtc_time_t t{};
  (void)mw_sys_cmd_get_time(&t);
  tplist_info_t info{};
  char title[16];
  // The clock counts months from 0, hence the + 1.
  int y = t.year, m = t.month + 1, d = t.day;
  title[0] = '#';
  // Digits are filled in from the right, the lowest first: 2025 puts 5 into title[4] and ends with
  // 2 in title[1]. The finished default title reads like #2025-04-15.
  for (int i = 4; i >= 1; i--, y /= 10)
    title[i] = char('0' + y % 10);
  title[5] = '-';
  title[6] = char('0' + m / 10);
  title[7] = char('0' + m % 10);
  title[8] = '-';
  title[9] = char('0' + d / 10);
  title[10] = char('0' + d % 10);
  title[11] = 0;
  put_ascii(info.title, title);
  // The length includes the leading #: 1 + 10 characters of date.
  info.title_len = 11;
  uint16_t head[160];
  int c = tplist_compose_info(&info, head, 160);
  bool ok = c > 0 && ff_fwrite(head, 2, uint32_t(c), f) == uint32_t(c);
  // The close stands first in the condition so that it also runs after a failed write. An
  // incomplete file is removed and the buffer emptied, so the caller is not left with the name of
  // a playlist that does not exist.
  if (ff_fclose(f) != 0 || !ok) {
    (void)ff_remove(buf);
    buf[0] = 0;
    return -1;
  }
  tpl.ids[tpl.count++] = uint32_t(n);
  tpl.cur_pos = int32_t(tpl.count - 1);
  return 0;
}

// Takes the number out of the list at once and leaves the deletion of the file to an asynchronous
// request. A refused request is only printed; the result is still 0.
int remove(const uint16_t *path)
{
  if (path == nullptr || tpl.count == 0 || tplist_check_writable() < 0)
    return -1;
  int32_t n = tplist_number(path);
  int i = position_of(n);
  if (i < 0) {
    printk("tplist_remove: could not find playlist file..(%d)", int(n));
    return -1;
  }
  // The open playlist is closed before its file goes, current or not.
  if (tpl.f && tplist_number(tpl.open_path) == n)
    tplist_close_file();
  // Keeps cur_pos on a valid entry. With ids 1, 2, 3 and position 2 current, removing 3 moves it
  // to position 1, and removing 1 also gives position 1, which still means number 3. When a
  // current entry in the middle goes, the position stays and names the one that followed.
  if (i == tpl.cur_pos) {
    tplist_close_file();
    if (uint32_t(i) == tpl.count - 1 && tpl.cur_pos > 0)
      tpl.cur_pos--;
  } else if (i < tpl.cur_pos) {
    tpl.cur_pos--;
  }
  memmove(&tpl.ids[i], &tpl.ids[i + 1], (tpl.count - uint32_t(i) - 1) * sizeof tpl.ids[0]);
  tpl.count--;
  if (tpl.count == 0)
    tpl.cur_pos = 0;
  if (mw_async_op_request(MW_ASYNC_DELETE, uint32_t(uintptr_t(path)), 0) < 0)
    printk("tplist_remove: the removal of the playlist file was refused");
  return 0;
}

// Numbers the copy as create does, but leaves the current position where it was and sends no event
// when the numbers are used up. On a failed copy buf is emptied.
int copy(const uint16_t *src, uint16_t *buf)
{
  if (src == nullptr || buf == nullptr || tplist_slot(nullptr) < 0 || tplist_check_writable() < 0)
    return -1;
  if (tpl.count >= TPLIST_MAX || largest() >= TPLIST_MAX)
    return -1;
  int32_t n = int32_t(largest() + 1);
  if (tplist_name(n, buf) < 0 || ff_copy(src, buf) != 0) {
    buf[0] = 0;
    return -1;
  }
  tpl.ids[tpl.count++] = uint32_t(n);
  return 0;
}

// ---- Open and its clean-up -------------------------------------------------------------

// The clips of the playlist at path that no longer exist whole are taken
// out: the kept sections are written into a work file that replaces the
// playlist only once it is complete.
int clean_up(const uint16_t *path)
{
  if (path == nullptr || tplist_check_writable() < 0)
    return -1;
  if (tplist_open_file(path) < 0) {
    printk("tplist_flush_list(%d): fail to ff_fopen", 1);
    return -1;
  }
  // A reference to the open playlist's header, not a copy; the changed header is built separately
  // in out.
  const tplist_info_t &in = tpl.info;
  if (in.pi_count == 0) {
    tplist_close_file();
    return 0;
  }
  // One bit for each play-item section: 8192 bytes cover sections 0 to 65535. Section 10 is bit 2
  // of byte 1.
  static uint8_t drop[(0xffff + 8) / 8];
  memset(drop, 0, sizeof drop);
  // The two positions advance together, because the mark section of a clip has the same index as
  // its play-item section. A dropped clip therefore takes its marks with it.
  uint32_t pi = in.pi_start, mk = in.mark_start, dropped = 0, marks_dropped = 0, pi_bytes = 0, mk_bytes = 0;
  for (uint32_t i = 0; i < in.pi_count; i++) {
    tplist_pi_t p;
    uint32_t mlen = 0, mcount = 0;
    // A negative answer is a failed check, not a missing clip. It ends the clean-up with the file
    // unchanged, so that a read error does not cost the user a clip.
    int valid = tplist_clip_valid(pi);
    if (valid < 0 || tplist_read_pi(pi, &p, nullptr, 0, nullptr, 0) < 0 ||
        tplist_read_marks(mk, &mlen, nullptr, 0, &mcount) < 0) {
      tplist_close_file();
      return -1;
    }
    if (valid == 0) {
      drop[i / 8] |= uint8_t(1u << (i % 8));
      dropped++;
      marks_dropped += mcount;
    } else {
      pi_bytes += tplist_sec_bytes(p.length);
      mk_bytes += tplist_sec_bytes(mlen);
    }
    pi += tplist_sec_bytes(p.length);
    mk += tplist_sec_bytes(mlen);
  }
  // Nothing is missing, so the file is not rewritten.
  if (dropped == 0) {
    tplist_close_file();
    return 0;
  }
  // The spans: the header, each kept play-item section, each kept mark
  // section, written run by run.
  tplist_info_t out = in;
  out.pi_count = in.pi_count - dropped;
  // Guards the unsigned subtraction in case the header's total is smaller than the marks counted
  // in the sections.
  out.mark_total = in.mark_total >= marks_dropped ? in.mark_total - marks_dropped : 0;
  uint32_t head = in.pi_start;
  // Zero positions mark a playlist without clips; set_title and first_clip test pi_start for this.
  // Otherwise the areas follow each other: a header of 100 bytes, 300 of kept play items and 80 of
  // marks give pi_end and mark_start 400 and file_end 480.
  if (out.pi_count == 0) {
    out.pi_start = out.pi_end = out.mark_start = out.file_end = 0;
  } else {
    out.pi_end = head + pi_bytes;
    out.mark_start = out.pi_end;
    out.file_end = out.mark_start + mk_bytes;
  }
  // One span for the header and up to 1024 runs of kept sections. If the dropped clips split the
  // file into more runs, fits turns false and the playlist is left unrewritten.
  static tplist_span_t list[2 * 512 + 1];
  uint32_t n = 0;
  list[n++] = {0, head, nullptr, 0};
  bool fits = true;
  for (int area = 0; area < 2 && fits; area++) {
    uint32_t pos = area == 0 ? in.pi_start : in.mark_start;
    for (uint32_t i = 0; i < in.pi_count; i++) {
      uint32_t len = 0, count = 0;
      tplist_pi_t p;
      if (area == 0 ? tplist_read_pi(pos, &p, nullptr, 0, nullptr, 0) < 0
                    : tplist_read_marks(pos, &len, nullptr, 0, &count) < 0) {
        tplist_close_file();
        return -1;
      }
      uint32_t bytes = tplist_sec_bytes(area == 0 ? p.length : len);
      // Sections of 50 bytes at 100, 150 and 200 with the middle one dropped give the spans 100 to
      // 150 and 200 to 250; with the last one dropped, the single span 100 to 200. The test n > 1
      // keeps the first section from being joined to the header span, which ends just where it
      // begins.
      if (!(drop[i / 8] & (1u << (i % 8)))) {
        // Neighbouring kept sections are one span.
        if (n > 1 && list[n - 1].pos + list[n - 1].bytes == pos)
          list[n - 1].bytes += bytes;
        else if (n < sizeof list / sizeof list[0])
          list[n++] = {pos, bytes, nullptr, 0};
        else
          fits = false;
      }
      // Dropped sections are stepped over as well, as pos runs through the old file.
      pos += bytes;
    }
  }
  int rc = fits ? tplist_rewrite("_PI", list, n, &out, "tplist_flush_list") : -1;
  if (!fits)
    printk("tplist_flush_list(%d): fail to tplist_copy_section", 3);
  tplist_close_file();
  return rc;
}

// The playlist must be in the list; it becomes current if it is not so already.
int open(const uint16_t *path)
{
  if (path == nullptr || tplist_slot(nullptr) < 0)
    return -1;
  tplist_close_file();
  tpl.fmt_word = 0;
  uint16_t cur[TPLIST_PATH_CHARS];
  if ((answer_cur(cur) < 0 || tplist_number(cur) != tplist_number(path)) &&
      set_cur(path, "tplist_set_cur_plist") < 0) {
    printk("tplist_open: This playlist doesn't exist");
    return -1;
  }
  // A failed clean-up, such as on a drive that cannot be written, does not prevent opening: the
  // playlist is then used with its missing clips still in it.
  if (clean_up(path) < 0)
    printk("tplist_open: tplist_flush_list fail");
  // Opened again because clean_up closes the file on each of its ways out.
  if (tplist_open_file(path) < 0)
    return -1;
  return 0;
}

// Removes the playlists that hold no clip that still exists whole.
int remove_empty()
{
  if (tplist_slot("tplist_remove_empty") < 0 || tplist_check_writable() < 0)
    return -1;
  bool was_open = tpl.f != nullptr;
  tplist_close_file();
  int rc = 0;
  // The index advances only past a kept playlist. After a removal the next number has moved into
  // the same place: with 1, 2, 3 and 2 removed at index 1, number 3 is examined at index 1 next. A
  // failure ends the walk, but removals already made stand.
  for (uint32_t i = 0; i < tpl.count && rc == 0;) {
    uint16_t path[TPLIST_PATH_CHARS];
    if (tplist_name(int32_t(tpl.ids[i]), path) < 0 || tplist_open_file(path) < 0) {
      rc = -1;
      break;
    }
    // Stays 0 for a playlist without any sections too, so that one is removed like one whose clips
    // are all gone.
    uint32_t valid = 0, pos = tpl.info.pi_start;
    for (uint32_t k = 0; k < tpl.info.pi_count; k++) {
      tplist_pi_t p;
      int v = tplist_clip_valid(pos);
      if (v < 0 || tplist_read_pi(pos, &p, nullptr, 0, nullptr, 0) < 0) {
        printk("tplist_remove_empty: fail to tplist_check_list_status");
        rc = -1;
        break;
      }
      valid += uint32_t(v);
      pos += tplist_sec_bytes(p.length);
    }
    tplist_close_file();
    if (rc == 0 && valid == 0) {
      (void)ff_remove(path);
      memmove(&tpl.ids[i], &tpl.ids[i + 1], (tpl.count - i - 1) * sizeof tpl.ids[0]);
      tpl.count--;
      continue;
    }
    i++;
  }
  // Brings the position back into the shortened list: position 7 with five entries left becomes 4.
  // The unsigned comparison catches a negative position as well.
  if (tpl.count == 0 || uint32_t(tpl.cur_pos) >= tpl.count)
    tpl.cur_pos = tpl.count ? int32_t(tpl.count - 1) : 0;
  if (was_open) {
    uint16_t path[TPLIST_PATH_CHARS];
    if (answer_cur(path) < 0 || tplist_open_file(path) < 0)
      return -1;
  }
  return rc;
}

// ---- Titles ------------------------------------------------------------------------------

// A record {playlist path, buffer}: the buffer emptied into *out, the file
// opened for reading; null when either is missing or the file cannot be
// opened.
ff_file_t *open_record(const int32_t *rec, uint16_t **out)
{
  auto path = rec ? ptr<const uint16_t>(rec[0]) : nullptr;
  *out = rec ? ptr<uint16_t>(rec[1]) : nullptr;
  if (path == nullptr || *out == nullptr)
    return nullptr;
  (*out)[0] = 0;
  return ff_fopen(path, MODE_R);
}

// Reads the title through its own file handle, so the playlist need not be open. The caller's
// buffer needs room for TPLIST_TITLE_MAX + 3 characters, the final zero included.
int get_title(const int32_t *rec)
{
  uint16_t *out;
  ff_file_t *f = open_record(rec, &out);
  if (f == nullptr)
    return -1;
  uint16_t head[TPLIST_TITLE_MAX + 4];
  uint32_t n = ff_fread(head, 2, TPLIST_TITLE_MAX + 4, f);
  (void)ff_fclose(f);
  if (n < 20) {
    printk("tplist_get_title: invalid playlist");
    return -1;
  }
  if (head[0] != '#')
    return -1;
  // The title lies between # and the first delimiter: in #ABC| the delimiter is at index 4, so 3
  // characters are copied. Without a delimiter in the part read, the buffer stays empty and the
  // result is -1.
  for (uint32_t i = 1; i < n; i++)
    if (head[i] == '|') {
      memcpy(out, head + 1, (i - 1) * 2);
      out[i - 1] = 0;
      return 0;
    }
  return -1;
}

// The title field is rewritten and the rest of the file moves behind it:
// every position of the header shifts by the change of its length.
int set_title(const uint16_t *path, const uint16_t *title)
{
  if (path == nullptr || title == nullptr || tplist_check_writable() < 0)
    return -1;
  // Remembered because path is opened below in place of whatever playlist was open; that one is
  // opened again at the end.
  bool was_open = tpl.f != nullptr;
  uint16_t open_path[TPLIST_PATH_CHARS];
  mw_wcscpy(open_path, tpl.open_path);
  tplist_close_file();
  if (tplist_open_file(path) < 0) {
    printk("tplist_set_title: Fail to ff_fopen...(1)");
    return -1;
  }
  tplist_info_t out = tpl.info;
  uint32_t len = mw_wcslen(title);
  if (len > TPLIST_TITLE_MAX)
    len = TPLIST_TITLE_MAX;
  memset(out.title, 0, sizeof out.title);
  out.title[0] = '#';
  memcpy(out.title + 1, title, len * 2);
  for (uint32_t i = 1; i <= len; i++)
    if (out.title[i] == '|' || out.title[i] == '\r' || out.title[i] == '\n')
      out.title[i] = '_';  // a delimiter would end the field early
  // Counts the leading # too, so the title ABC has length 4.
  out.title_len = len + 1;
  uint32_t old_head = tplist_head_bytes(&tpl.info), new_head = tplist_head_bytes(&out);
  // May be negative. Adding it as uint32_t still works, since unsigned arithmetic wraps: 200 plus
  // uint32_t(-6) is 194.
  int32_t shift = int32_t(new_head) - int32_t(old_head);
  // A pi_start of 0 means no clips, and the positions then have to stay 0.
  if (out.pi_start != 0) {
    out.pi_start += uint32_t(shift);
    out.pi_end += uint32_t(shift);
    out.mark_start += uint32_t(shift);
    out.file_end += uint32_t(shift);
  }
  uint16_t field[TPLIST_TITLE_MAX + 3];
  memcpy(field, out.title, out.title_len * 2);
  field[out.title_len] = '|';
  ff_stat_t st{};
  uint32_t size = ff_fstat(path, &st) == 0 ? st.size_lo : old_head;
  // Three spans in file order: the new title field and the header tail come from memory, and
  // everything behind the old header is copied from the file.
  tplist_span_t p[3] = {{0, 0, field, out.title_len + 1},
                        {0, 0, nullptr, 0},  // the header tail, written by the rewrite
                        {old_head, size > old_head ? size - old_head : 0, nullptr, 0}};
  uint16_t tail[128];
  int t = tplist_compose_info_tail(&out, tail, 128);
  p[1] = {0, 0, tail, uint32_t(t < 0 ? 0 : t)};
  int rc = t < 0 ? -1 : tplist_rewrite("_t", p, 3, &out, "tplist_set_title");
  tplist_close_file();
  if (was_open && tplist_open_file(open_path) < 0)
    return -1;
  return rc;
}

// ---- The command table -----------------------------------------------------------------

int tplist_zero(int32_t, int32_t) { return 0; }

// Moves the current position even when buf is null. Next and previous wrap round: with five
// playlists, next from 4 gives 0 and previous from 0 gives 4.
int step(mw_cmd_t cmd, uint16_t *buf)
{
  if (tplist_slot(nullptr) < 0 || tpl.count == 0)
    return -1;
  int32_t last = int32_t(tpl.count - 1);
  switch (cmd) {
  case MW_PLIST_GET_FIRST: tpl.cur_pos = 0; break;
  case MW_PLIST_GET_LAST: tpl.cur_pos = last; break;
  case MW_PLIST_GET_NEXT: tpl.cur_pos = tpl.cur_pos >= last ? 0 : tpl.cur_pos + 1; break;
  default: tpl.cur_pos = tpl.cur_pos <= 0 || tpl.cur_pos > last ? last : tpl.cur_pos - 1; break;
  }
  return buf ? answer_cur(buf) : 0;
}

// Finds the path of a playlist's first clip through a file handle of its own, leaving the open
// playlist and the current position alone. A playlist without clips gives -1.
int first_clip(const int32_t *rec)
{
  int s = tplist_slot(nullptr);
  if (s < 0)
    return -1;
  uint16_t *out;
  ff_file_t *f = open_record(rec, &out);
  if (f == nullptr) {
    printk("tplist_pre_get_first_file: ff_open fail...(%d)", 1);
    return -1;
  }
  uint16_t head[256];
  uint32_t n = ff_fread(head, 2, 256, f);
  tplist_info_t info;
  int rc = -1;
  if (n > 20 && tplist_parse_info(&info, head, n) == 0 && info.pi_start > 0) {
    static uint16_t sec[TPLIST_SEC_CHARS];
    uint32_t got = tplist_read_at(f, info.pi_start, sec, TPLIST_SEC_CHARS);
    tplist_pi_t pi;
    if (tplist_parse_pi(&pi, out + 3, TPLIST_PATH_CHARS - 3, nullptr, 0, sec, got) == 0) {
      out[0] = uint16_t('A' + s);
      out[1] = ':';
      out[2] = '\\';
      rc = 0;
    }
  }
  (void)ff_fclose(f);
  return rc;
}

// Each of the four addresses may be 0 and is then skipped. By the limits in configure the text
// buffers need 32, 9 and 4 characters.
int get_config(const int32_t *rec)
{
  if (rec == nullptr)
    return -1;
  if (auto p = ptr<uint16_t>(rec[0]))
    mw_wcscpy(p, tpl.folder);
  if (auto p = ptr<uint16_t>(rec[1]))
    mw_wcscpy(p, tpl.prefix);
  if (auto p = ptr<uint16_t>(rec[2]))
    mw_wcscpy(p, tpl.ext);
  if (auto p = ptr<int32_t>(rec[3]))
    *p = int32_t(tpl.digits);
  return 0;
}

int tplist_func(mw_cmd_t cmd, int32_t a1, int32_t a2)
{
  // The same word seen as an input path, an output buffer or a record; the command decides which
  // view holds, so the others must not be followed.
  auto path = ptr<const uint16_t>(a1);
  auto buf = ptr<uint16_t>(a1);
  auto rec = ptr<const int32_t>(a1);
  switch (cmd) {
  case MW_PLIST_CONFIG: return configure(ptr<const mw_plist_config_t>(a1));
  case MW_PLIST_REFRESH: return refresh();
  case MW_PLIST_GET_CUR: return tplist_slot(nullptr) < 0 ? -1 : answer_cur(buf);
  case MW_PLIST_SET_CUR: return set_cur(path, "tplist_set_cur_plist");
  case MW_PLIST_GET_FIRST:
  case MW_PLIST_GET_LAST:
    if (buf == nullptr)
      return -1;
    return step(cmd, buf);
  case MW_PLIST_GET_NEXT:
  case MW_PLIST_GET_PREV: return step(cmd, buf);
  case MW_PLIST_GET_POS: {
    if (tplist_slot(nullptr) < 0)
      return -1;
    int32_t n = tplist_number(path);
    if (n <= 0) {
      printk("tplist_get_plist_pos: tplist_fn_to_id fail");
      return -1;
    }
    int i = position_of(n);
    if (i < 0)
      printk("tplist_get_plist_pos: not a valid playlist filename");
    return i;
  }
  case MW_PLIST_FIRST_CLIP: return first_clip(rec);
  case MW_PLIST_CREATE: return create(buf);
  case MW_PLIST_DELETE: return remove(path);
  case MW_PLIST_COUNT: return tplist_slot(nullptr) < 0 ? -1 : int(tpl.count);
  case MW_PLIST_REMOVE_EMPTY: return remove_empty();
  case MW_PLIST_COPY: return copy(path, ptr<uint16_t>(a2));
  case MW_PLIST_OPEN: return open(path);
  case MW_PLIST_CLOSE:
    tplist_close_file();
    tpl.fmt_word = 0;
    return 0;
  case MW_PLIST_GET_READ_ONLY: return tplist_slot(nullptr) < 0 ? -1 : plist_read_only(path, a2);
  case MW_PLIST_SET_READ_ONLY:
    if (path == nullptr || tplist_slot(nullptr) < 0)
      return -1;
    // FAT attribute bits: 0x01 is read-only, 0x20 is archive. The mode is set as a whole, so
    // clearing read-only leaves just the archive bit.
    return ff_set_file_mode(path, a2 ? 0x01 : 0x20) == 0 ? 0 : -1;
  case MW_PLIST_SET_TITLE: return set_title(path, ptr<const uint16_t>(a2));
  case MW_PLIST_GET_TITLE: return get_title(rec);
  case MW_PLIST_GET_DATE: return plist_file_date(path, a2);
  case MW_PLIST_MARK_COUNT:
    if (tplist_slot(nullptr) < 0 || tpl.f == nullptr)
      return -1;
    return int(tpl.info.mark_total);
  case MW_PLIST_GET_CONFIG: return get_config(rec);
  default: break;
  }
  // Whatever is not handled above goes to the clip and mark commands. Their result -2 is turned
  // into -1, so callers see one failure value for it.
  int rc = tplist_clip_cmd(cmd, a1, a2);
  return rc == -2 ? -1 : rc;
}

}  // namespace

extern "C" const mw_ops6_t mw_plist_text_ops = {
    tplist_init, {tplist_zero, tplist_zero, tplist_zero, tplist_zero}, tplist_func};
