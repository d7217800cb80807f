// Byte utilities of the AVCHD database.
#include "mw/dmf/avchd/avchd_util.h"

#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"

// Composes and parses big-endian images in memory, and moves whole files between memory and disk.
// Writers share one avchd_wr_t: the first field that does not fit latches overflow and later
// fields are dropped, so a composer tests the flag once before passing buf and len to
// avchdu_replace. A length field is reserved first and patched when its body is complete. For
// reading, avchdu_read_whole fills the buffer and avchdu_has guards each avchdu_get. The remaining
// helpers handle names, folders, sorting and the date stamp.
uint32_t avchdu_bl_convert(const uint8_t *bytes, int size)
{
  if (size < 1 || size > 4) {
    printk("avchdu_bl_convert: out of range (%d)", size);
    return 0;
  }
  uint32_t v = 0;
  for (int i = 0; i < size; i++)
    v = v << 8 | bytes[i];
  return v;
}

namespace {

void put(avchd_wr_t *w, uint32_t v, int size)
{
  // Subtracting len from cap cannot wrap while len <= cap, which each write preserves; len + size
  // could. A field is written whole or not at all.
  if (w->overflow || w->cap - w->len < uint32_t(size)) {
    w->overflow = true;
    return;
  }
  // Highest byte first: 0x1234 with size 2 gives 12 34. Bits above size bytes are cut off.
  for (int i = size - 1; i >= 0; i--)
    w->buf[w->len++] = uint8_t(v >> (8 * i));
}

}  // namespace

void avchdu_write_u8(avchd_wr_t *w, uint32_t v) { put(w, v, 1); }
void avchdu_write_u16(avchd_wr_t *w, uint32_t v) { put(w, v, 2); }
void avchdu_write_u32(avchd_wr_t *w, uint32_t v) { put(w, v, 4); }

void avchdu_write_bytes(avchd_wr_t *w, const void *bytes, int32_t count)
{
  // Must precede the cast below, which would turn a negative count into a huge one and set
  // overflow.
  if (count <= 0)
    return;
  if (w->overflow || w->cap - w->len < uint32_t(count)) {
    w->overflow = true;
    return;
  }
  memcpy(w->buf + w->len, bytes, uint32_t(count));
  w->len += uint32_t(count);
}

void avchdu_write_zeros(avchd_wr_t *w, uint32_t count)
{
  if (w->overflow || w->cap - w->len < count) {
    w->overflow = true;
    return;
  }
  memset(w->buf + w->len, 0, count);
  w->len += count;
}

uint32_t avchdu_len_field(avchd_wr_t *w)
{
  // Taken before the placeholder moves len. If the placeholder does not fit, avchdu_patch_u32
  // later ignores this position because overflow is set.
  uint32_t pos = w->len;
  avchdu_write_u32(w, 0);
  return pos;
}

void avchdu_patch_u32(avchd_wr_t *w, uint32_t pos, uint32_t v)
{
  if (!w->overflow && pos + 4 <= w->len)
    for (int i = 0; i < 4; i++)
      w->buf[pos + i] = uint8_t(v >> (24 - 8 * i));
}

// The 4 takes the field itself off: pos 10 and len 30 give 16. Call it right after the last byte
// of the body, since len is read now.
void avchdu_patch_len(avchd_wr_t *w, uint32_t pos) { avchdu_patch_u32(w, pos, w->len - pos - 4); }

// Two comparisons instead of pos + n, which could wrap. With len 10, pos 8 and n 3, 3 <= 2 fails.
bool avchdu_has(const avchd_rd_t *r, uint32_t pos, uint32_t n) { return pos <= r->len && n <= r->len - pos; }

uint32_t avchdu_get(const avchd_rd_t *r, uint32_t pos, int size)
{
  return avchdu_has(r, pos, uint32_t(size)) ? avchdu_bl_convert(r->buf + pos, size) : 0;
}

int32_t avchdu_name_number(const char *name, uint32_t len)
{
  // The search is bounded by len, so name needs no terminator. "00012.MPL" gives end 5 and the
  // value 12.
  const char *dot = static_cast<const char *>(memchr(name, '.', len));
  uint32_t end = dot ? uint32_t(dot - name) : len;
  if (end < 5)
    return -1;
  int32_t v = 0;
  for (uint32_t i = end - 5; i < end; i++) {
    if (name[i] < '0' || name[i] > '9')
      return -1;
    v = v * 10 + (name[i] - '0');
  }
  return v;
}

// The modulo keeps the text at five digits so it fits out: 100001 becomes "00001".
void avchdu_number_name(uint32_t number, char out[6]) { snprintf(out, 6, "%05u", unsigned(number % 100000)); }

namespace {

bool is_sep(uint16_t c) { return c == '\\' || c == '/'; }

// The folder of the path's first end characters: made when missing.
int ensure_dir(const uint16_t *path, uint32_t end)
{
  uint16_t part[260];
  char narrow[260];
  memcpy(part, path, end * 2);
  part[end] = 0;
  ff_stat_t st{};
  // An entry without attribute bit 0x10 does not count as a folder; ff_mkdir then decides the
  // result.
  if (ff_fstat(part, &st) == 0 && (st.attr & 0x10))
    return 0;
  (void)mw_wcs_to_str(narrow, part);
  if (ff_mkdir(part) != 0) {
    printk("Create directory %s failed", narrow);
    return -1;
  }
  printk("Created directory: %s", narrow);
  return 0;
}

}  // namespace

int avchdu_mkdir_path(const uint16_t *path)
{
  uint32_t n = path ? mw_wcslen(path) : 0;
  if (n == 0 || n >= 260)
    return -1;
  // Parents come before children: "A:\AVCHD\BDMV" makes "A:\AVCHD" in the loop and the full path
  // after it. With a trailing separator the loop has already handled the last folder.
  bool first = true;
  for (uint32_t i = 0; i < n; i++) {
    if (!is_sep(path[i]))
      continue;
    if (first) {
      first = false;  // the separator behind the drive letter
      continue;
    }
    if (ensure_dir(path, i) < 0)
      return -1;
  }
  return is_sep(path[n - 1]) ? 0 : ensure_dir(path, n);
}

int avchdu_check_suffix(const uint16_t *text)
{
  if (text == nullptr || mw_wcslen(text) > 6)
    return -1;
  // A shorter text fails at its terminator, so nothing behind it is read. A sixth character is
  // accepted unchecked.
  for (int i = 0; i < 5; i++) {
    uint16_t c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return -1;
  }
  return 0;
}

namespace {

// Sinks one value until no child is larger, provided both subtrees are already heaps. Indices are
// relative to base, so the child formula holds for any slice.
void sift(uint32_t *v, int32_t base, int32_t root, int32_t n)
{
  for (;;) {
    int32_t child = 2 * root + 1;
    if (child >= n)
      return;
    // The larger child must move up, or it would end below its smaller sibling.
    if (child + 1 < n && v[base + child] < v[base + child + 1])
      child++;
    if (v[base + root] >= v[base + child])
      return;
    uint32_t t = v[base + root];
    v[base + root] = v[base + child];
    v[base + child] = t;
    root = child;
  }
}

uint8_t bcd(int32_t v) { return uint8_t((v / 10 % 10) << 4 | v % 10); }

}  // namespace

void avchdu_heap_sort(uint32_t *v, int32_t first, int32_t last)
{
  if (v == nullptr || last <= first)
    return;
  int32_t n = last - first + 1;
  // Starts at the last parent, so the subtrees below are heaps before each sift.
  for (int32_t i = n / 2 - 1; i >= 0; i--)
    sift(v, first, i, n);
  // The largest value goes behind the shrinking heap: {3,1,2} becomes {2,1,3}, then {1,2,3}.
  for (int32_t end = n - 1; end > 0; end--) {
    uint32_t t = v[first];
    v[first] = v[first + end];
    v[first + end] = t;
    sift(v, first, 0, end);
  }
}

void avchdu_date_stamp(uint8_t out[7])
{
  rtc_time_t t{};
  (void)mw_sys_cmd_get_time(&t);
  out[0] = bcd(t.year / 100);
  out[1] = bcd(t.year % 100);
  // The clock's month counts from 0, the stamp's from 1.
  out[2] = bcd(t.month + 1);
  out[3] = bcd(t.day);
  out[4] = bcd(t.hour);
  out[5] = bcd(t.min);
  out[6] = bcd(t.sec);
}

int32_t avchdu_read_whole(const uint16_t *path, uint8_t *buf, uint32_t max)
{
  ff_stat_t st{};
  if (ff_fstat(path, &st) != 0)
    return -2;
  if (st.size_hi != 0 || st.size_lo > max) {
    printk("AVCHD: a database file of %u bytes is larger than the system reads", unsigned(st.size_lo));
    return -1;
  }
  static const uint16_t MODE_R[] = {'r', 0};
  ff_file_t *f = ff_fopen(path, MODE_R);
  if (f == nullptr)
    return -1;
  // An empty file skips the read and returns 0, distinct from both error values.
  uint32_t got = st.size_lo ? ff_fread(buf, 1, st.size_lo, f) : 0;
  (void)ff_fclose(f);
  return got == st.size_lo ? int32_t(got) : -1;
}

int avchdu_replace(const uint16_t *tmp, const uint16_t *path, const uint8_t *bytes, uint32_t len)
{
  static const uint16_t MODE_W[] = {'w', 0};
  char name[260];
  (void)mw_wcs_to_str(name, path);
  ff_file_t *f = ff_fopen(tmp, MODE_W);
  if (f == nullptr) {
    printk("AVCHD: cannot create the work file for %s", name);
    return -1;
  }
  bool ok = ff_fwrite(bytes, 1, len, f) == len;
  // A failed close counts as a failed write, so the old file is not touched.
  if (ff_fclose(f) != 0)
    ok = false;
  // Compares pointers, not text: the direct way needs the same pointer passed twice.
  bool direct = tmp == path;  // no old file: written in place
  ff_stat_t st{};
  // The old file goes only after the new bytes are written and closed, and before the rename needs
  // its name.
  if (ok && !direct && ff_fstat(path, &st) == 0 && ff_remove(path) != 0)
    ok = false;
  if (ok && !direct && ff_rename(tmp, path) != 0)
    ok = false;
  if (!ok) {
    (void)ff_remove(tmp);
    printk("AVCHD: %s could not be written, the old file is kept", name);
    return -1;
  }
  return 0;
}
