// Text playlists: names of playlist files, reads of sections of the open
// playlist, the cursor walk, and the rewrite through a work file.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/slot/slot.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_util.h"
#include "mw/plist/tplist.h"

// Works on the one open playlist, whose file, header and cursor are held here. Opening parses the
// header, checks the order of the areas and walks to the first clip. Each section is loaded into
// one shared buffer, which the next load overwrites, and is then parsed from there. A section's
// position follows from the lengths before it, so the walk steps through the play items and the
// marks side by side. Changes to the layout go through a work file that replaces the playlist,
// which is then opened again.
tplist_ctx_t tpl;

namespace {

const uint16_t MODE_RW[] = {'r', '+', 0};
const uint16_t MODE_NEW[] = {'w', '+', 0};

uint16_t sec[TPLIST_SEC_CHARS];

}  // namespace

int tplist_slot(const char *who)
{
  // A null who keeps a failure silent, for callers that print their own message.
  int s = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (s < 0 && who)
    printk("%s: fail to MW_GET_ACTIVE_SLOT", who);
  return s;
}

// Returns 0 when the card can be written, and -1 both for a protected card and for one whose
// status cannot be read.
int tplist_check_writable(void)
{
  int s = tplist_slot(nullptr);
  scardmgr_status_t st{};
  if (s < 0 || scardmgr_get_status(s, &st) != 0) {
    printk("tplist_is_card_WP: scardmgr_get_status Fail...");
    return -1;
  }
  if (st.write_protected) {
    printk("The Card's Write protect is on");
    return -1;
  }
  return 0;
}

// Slot 0 gives drive A, slot 1 drive B. No size is passed, so buf must have room for the drive
// part and the folder.
int tplist_folder(uint16_t *buf, const char *who)
{
  int s = tplist_slot(who);
  if (s < 0)
    return -1;
  buf[0] = uint16_t('A' + s);
  buf[1] = ':';
  buf[2] = '\\';
  buf[3] = 0;
  mw_wcscat(buf, tpl.folder);
  return 0;
}

int tplist_name(int32_t n, uint16_t *buf)
{
  // A number wider than the field would name another playlist.
  uint32_t limit = 1;
  // Three digits give a limit of 1000, so 0 to 999 pass. The loop stops at 1000000000 because
  // another factor of 10 would overflow 32 bits.
  for (uint32_t i = 0; i < tpl.digits && limit < 1000000000u; i++)
    limit *= 10;
  if (n < 0 || uint32_t(n) >= limit) {
    printk("list_to_filename: Error list index(%d)", int(n));
    return -1;
  }
  if (tplist_folder(buf, "list_to_filename") < 0)
    return -1;
  static const uint16_t SEP[] = {'\\', 0}, DOT[] = {'.', 0};
  mw_wcscat(buf, SEP);
  mw_wcscat(buf, tpl.prefix);
  if (mw_wcscat_num(buf, n, int(tpl.digits)) < 0)
    return -1;
  mw_wcscat(buf, DOT);
  mw_wcscat(buf, tpl.ext);
  return 0;
}

// Reads the tpl.digits characters before the last dot: with three digits, a name ending in "012"
// before the dot gives 12. A result of 0 means that there is no usable number, so a playlist
// numbered 0 cannot be told from a foreign name.
int32_t tplist_number(const uint16_t *path)
{
  const uint16_t *dot = path ? mw_wcsrchr(path, '.') : nullptr;
  // Keeps the scan from starting before the beginning of the path.
  if (dot == nullptr || uint32_t(dot - path) < tpl.digits)
    return 0;
  int32_t v = 0;
  for (const uint16_t *p = dot - tpl.digits; p < dot; p++) {
    if (*p < '0' || *p > '9')
      return 0;
    v = v * 10 + (*p - '0');
  }
  return v >= 1 ? v : 0;
}

uint32_t tplist_head_bytes(const tplist_info_t *info)
{
  uint16_t tail[128];
  int n = tplist_compose_info_tail(info, tail, 128);
  // A title field of 5 characters gives 12 bytes with its delimiter, plus 176 for the 88
  // characters of the tail.
  return 2 * (info->title_len + 1) + 2 * uint32_t(n < 0 ? 0 : n);
}

// n and the result count 16-bit characters, while pos counts bytes. A failed seek also gives 0, so
// callers compare the result with n.
uint32_t tplist_read_at(ff_file_t *f, uint32_t pos, uint16_t *buf, uint32_t n)
{
  if (f == nullptr || ff_fseek(f, int32_t(pos), 0) != 0)
    return 0;
  return ff_fread(buf, 2, n, f);
}

int tplist_write_info(ff_file_t *f, const tplist_info_t *info)
{
  uint16_t tail[128];
  int n = tplist_compose_info_tail(info, tail, 128);
  if (f == nullptr) {
    printk("tplist_write_plist_info: No any List file opened");
    return -1;
  }
  // Writing starts behind the title and its delimiter. The title in the file must therefore
  // already have the length in info->title_len.
  if (n < 0 || ff_fseek(f, int32_t(2 * (info->title_len + 1)), 0) != 0) {
    printk("tplist_write_plist_info: fseek fail (%d)", n);
    return -1;
  }
  if (ff_fwrite(tail, 2, uint32_t(n), f) != uint32_t(n) || ff_fsync(f) != 0) {
    printk("tplist_write_plist_info: ff_fsync fail (%d)", n);
    return -1;
  }
  return 0;
}

namespace {

// The section at pos of the open playlist into sec: its characters, 0
// when it cannot be read whole or leaves its area (before end).
uint32_t load_section(uint32_t pos, uint32_t end)
{
  uint16_t head[8];
  uint32_t used = 0;
  // The leading length says how much to load. The section is then read again from pos, since the
  // parsers expect that field at the start of sec.
  if (tplist_read_at(tpl.f, pos, head, 8) != 8)
    return 0;
  uint32_t length = tplist_hextoui(head, 8, 8, &used);
  if (used != 8 || length + 2 > TPLIST_SEC_CHARS || pos + tplist_sec_bytes(length) > end) {
    printk("tplist: the section at %u does not fit its area", unsigned(pos));
    return 0;
  }
  return tplist_read_at(tpl.f, pos, sec, length) == length ? length : 0;
}

}  // namespace

int tplist_read_pi(uint32_t pos, tplist_pi_t *pi, uint16_t *path, uint32_t path_cap, tplist_seg_t *segs,
                   uint32_t segs_cap)
{
  // Only the area is checked here. A pos inside it must also be the start of a section, or its
  // length will not parse.
  if (pos < tpl.info.pi_start || pos >= tpl.info.pi_end)
    return -1;
  uint32_t n = load_section(pos, tpl.info.pi_end);
  return n ? tplist_parse_pi(pi, path, path_cap, segs, segs_cap, sec, n) : -1;
}

int tplist_read_marks(uint32_t pos, uint32_t *length, tplist_mark_t *marks, uint32_t marks_cap,
                      uint32_t *count)
{
  if (pos < tpl.info.mark_start || pos >= tpl.info.file_end)
    return -1;
  uint32_t n = load_section(pos, tpl.info.file_end);
  return n ? tplist_parse_marks(length, marks, marks_cap, count, sec, n) : -1;
}

int tplist_goto_clip(uint32_t index, uint32_t mark)
{
  // The new cursor is built here and stored only when the clip is reached, so a failed walk leaves
  // the old one in force.
  tplist_cursor_t c{};
  if (tpl.f == nullptr || index >= tpl.info.pi_count)
    return -1;
  c.pi_pos = tpl.info.pi_start;
  c.mk_pos = tpl.info.mark_start;
  for (uint32_t i = 0;; i++) {
    tplist_pi_t pi;
    uint32_t mlen = 0, mcount = 0;
    // No path or entries are requested: the walk needs only lengths and counts, but both sections
    // are still checked in full.
    if (tplist_read_pi(c.pi_pos, &pi, nullptr, 0, nullptr, 0) < 0 ||
        tplist_read_marks(c.mk_pos, &mlen, nullptr, 0, &mcount) < 0)
      return -1;
    if (i == index) {
      c.index = i;
      c.pi_len = pi.length;
      c.path_len = pi.path_len;
      c.seg_count = pi.seg_count;
      c.mk_len = mlen;
      c.mark_count = mcount;
      // A mark beyond the last one becomes the last: with 5 marks, 9 gives 4. Without marks it is
      // 0.
      c.mark = mcount == 0 ? 0 : mark < mcount ? mark : mcount - 1;
      c.valid = 1;
      tpl.cur = c;
      return 0;
    }
    // Sums the marks of the clips passed: behind clips with 2 and 3 marks, mark_base is 5.
    c.mark_base += mcount;
    c.pi_pos += tplist_sec_bytes(pi.length);
    c.mk_pos += tplist_sec_bytes(mlen);
  }
}

int tplist_cur_path(uint16_t *buf, uint32_t cap)
{
  if (buf == nullptr || cap < 4 || tpl.f == nullptr || !tpl.cur.valid)
    return -1;
  // Stays empty when the slot or the section cannot be read, because the drive part is filled in
  // last.
  buf[0] = 0;
  tplist_pi_t pi;
  int s = tplist_slot(nullptr);
  // The stored path has no drive part, so it is read in behind the three characters that the
  // active slot supplies below.
  if (s < 0 || tplist_read_pi(tpl.cur.pi_pos, &pi, buf + 3, cap - 3, nullptr, 0) < 0) {
    printk("tplist_get_cur_file: fail to get filename");
    return -1;
  }
  buf[0] = uint16_t('A' + s);
  buf[1] = ':';
  buf[2] = '\\';
  return 0;
}

int tplist_open_file(const uint16_t *path)
{
  // The current playlist is closed first, so a failed open leaves none open.
  tplist_close_file();
  ff_file_t *f = ff_fopen(path, MODE_RW);
  if (f == nullptr) {
    printk("tplist_open: Could not open playlist file...(1)");
    return -1;
  }
  uint16_t head[256];
  if (ff_fseek(f, 0, 0) != 0) {
    (void)ff_fclose(f);
    return -1;
  }
  uint32_t n = ff_fread(head, 2, 256, f);
  tplist_info_t info;
  if (tplist_parse_info(&info, head, n) < 0) {
    (void)ff_fclose(f);
    return -1;
  }
  // The areas must lie in order inside the file; a header that says
  // otherwise is refused before any section is read.
  ff_stat_t st{};
  // Without a file status the size is 0, which refuses any playlist that is not empty.
  uint32_t size = ff_fstat(path, &st) == 0 ? st.size_lo : 0;
  // A playlist of a header alone has no areas to check and no clip to go to.
  bool empty = info.pi_start == 0 && info.pi_count == 0;
  if (!empty && !(tplist_head_bytes(&info) <= info.pi_start && info.pi_start <= info.pi_end &&
                  info.pi_end == info.mark_start && info.mark_start <= info.file_end &&
                  info.file_end <= size && info.pi_count > 0)) {
    printk("tplist_get_plist_info: invalid playlist file...");
    (void)ff_fclose(f);
    return -1;
  }
  // The handle and the header must be in place before tplist_goto_clip(), which reads through
  // both.
  tpl.f = f;
  tpl.info = info;
  mw_wcsncpy(tpl.open_path, path, TPLIST_PATH_CHARS - 1);
  memset(&tpl.cur, 0, sizeof tpl.cur);
  tpl.file_count = info.pi_count;
  if (info.pi_count > 0 && tplist_goto_clip(0, 0) < 0) {
    tplist_close_file();
    return -1;
  }
  return 0;
}

// May be called with nothing open. The path in tpl.open_path is left as it is.
void tplist_close_file(void)
{
  if (tpl.f)
    (void)ff_fclose(tpl.f);
  tpl.f = nullptr;
  memset(&tpl.info, 0, sizeof tpl.info);
  memset(&tpl.cur, 0, sizeof tpl.cur);
  tpl.file_count = 0;
}

namespace {

// Copies bytes [pos, pos + bytes) of src to dst's position.
bool copy_bytes(ff_file_t *src, uint32_t pos, uint32_t bytes, ff_file_t *dst)
{
  static uint8_t buf[512];
  // Only src is positioned. dst is written where it stands, so successive spans follow each other.
  if (bytes && ff_fseek(src, int32_t(pos), 0) != 0)
    return false;
  while (bytes) {
    // 1300 bytes are copied as 512, 512 and 276.
    uint32_t n = bytes < sizeof buf ? bytes : sizeof buf;
    if (ff_fread(buf, 1, n, src) != n) {
      printk("tplist_copy_mark_section: could not read to length from src");
      return false;
    }
    if (ff_fwrite(buf, 1, n, dst) != n)
      return false;
    bytes -= n;
  }
  return true;
}

}  // namespace

// The spans are written in order, each either text from memory or a byte range of the open
// playlist. Together they must begin with a header whose title has the length in info, because
// only the fields behind the title are then overwritten. Until the work file is complete and
// closed, the open playlist stays open and unchanged.
int tplist_rewrite(const char *suffix, const tplist_span_t *p, uint32_t n, const tplist_info_t *info,
                   const char *who)
{
  if (tpl.f == nullptr) {
    printk("%s: No playlist opened!", who);
    return -1;
  }
  uint16_t work[TPLIST_PATH_CHARS + 4], path[TPLIST_PATH_CHARS];
  // A copy, because tplist_open_file() writes tpl.open_path from the path it is given.
  mw_wcscpy(path, tpl.open_path);
  mw_wcscpy(work, path);
  uint32_t k = mw_wcslen(work);
  for (const char *s = suffix; *s && k < TPLIST_PATH_CHARS + 3; s++)
    work[k++] = uint16_t(*s);
  work[k] = 0;
  ff_file_t *w = ff_fopen(work, MODE_NEW);
  if (w == nullptr) {
    printk("%s: could not open tempfile", who);
    return -1;
  }
  bool ok = true;
  for (uint32_t i = 0; ok && i < n; i++)
    ok = p[i].text ? ff_fwrite(p[i].text, 2, p[i].chars, w) == p[i].chars
                   : copy_bytes(tpl.f, p[i].pos, p[i].bytes, w);
  ok = ok && tplist_write_info(w, info) == 0;
  // A failed close counts as a failed write, so the playlist is not replaced by that file.
  if (ff_fclose(w) != 0)
    ok = false;
  if (!ok) {
    (void)ff_remove(work);
    printk("%s: the playlist could not be rewritten, it is kept as it was", who);
    return -1;
  }
  (void)ff_fclose(tpl.f);
  // Cleared so that tplist_close_file(), called on reopening, does not close the same handle
  // twice.
  tpl.f = nullptr;
  if (ff_remove(path) != 0 || ff_rename(work, path) != 0) {
    printk("%s: open new plist fail...(%d)", who, 1);
    (void)ff_remove(work);
    return -1;
  }
  tplist_cursor_t keep = tpl.cur;
  uint32_t fmt_word = tpl.fmt_word;
  if (tplist_open_file(path) < 0) {
    printk("%s: open new plist fail...(%d)", who, 2);
    return -1;
  }
  tpl.fmt_word = fmt_word;
  // Reopening has moved the cursor to the first clip. The saved one comes back with the byte
  // positions of the old layout, even if the spans moved its sections.
  tpl.cur = keep;
  return 0;
}
