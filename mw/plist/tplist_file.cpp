// Text playlist files: the header line, play-item and mark sections
// composed and read in UTF-16 buffers.
#include "mw/plist/tplist_file.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/mw_util.h"

namespace {

// Composes and parses the parts of a playlist file in buffers the caller owns; no state is kept
// between calls. Composing runs through a writer that remembers an overflow until done() reports
// it, while a value too wide for its field is reported at once. A section is written with a
// placeholder length, which put_trailer() replaces once the last entry is in and repeats at the
// end. Parsing goes the other way: section_length() compares both lengths first, and then a reader
// walks the delimited fields between them.
constexpr uint16_t DELIM = '|';


// A writer of characters into a fixed buffer; a field that does not fit
// sets overflow.
struct chars {
  uint16_t *out;
  uint32_t cap, n;
  bool overflow;

  // Keeps one place free for the terminator done() writes, so a buffer of cap 4 takes three
  // characters. After an overflow n stays short, and the text must not be used.
  void put(uint16_t c)
  {
    if (n + 1 >= cap) {
      overflow = true;
      return;
    }
    out[n++] = c;
  }
  void text(const uint16_t *s)
  {
    for (; s && *s; s++)
      put(*s);
  }
  void ascii(const char *s)
  {
    for (; *s; s++)
      put(uint16_t(*s));
  }
  // A number of 2 x width digits and the delimiter; false when it does not fit.
  bool hex(uint32_t v, int width, bool delim = true)
  {
    // Eight digits and the terminator, the widest result of uitohex().
    uint16_t d[9];
    // False means that the value is too wide for its digits. A full buffer is not reported here
    // but only by done(), so callers have to check both.
    if (uitohex(v, d, width) < 0)
      return false;
    text(d);
    if (delim)
      put(DELIM);
    return true;
  }
  int done()
  {
    if (overflow)
      return -1;
    out[n] = 0;
    return int(n);
  }
};

bool is_hex(uint16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Holds only for characters is_hex() accepts. Setting bit 0x20 folds the case: 'F' (0x46) becomes
// 'f' (0x66), which gives 15.
uint32_t hex_value(uint16_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// A reader of "|"-ended fields over n characters.
struct fields {
  const uint16_t *t;
  uint32_t n, at;

  // The next field: its start and length, false when no delimiter is left.
  bool next(const uint16_t **f, uint32_t *len)
  {
    // An empty field counts as a field of length 0. Text behind the last delimiter is not
    // returned, and at stays where it is on failure.
    for (uint32_t i = at; i < n; i++)
      if (t[i] == DELIM) {
        *f = t + at;
        *len = i - at;
        at = i + 1;
        return true;
      }
    return false;
  }
  bool number(uint32_t *v, uint32_t digits)
  {
    const uint16_t *f;
    uint32_t len, used;
    if (!next(&f, &len))
      return false;
    *v = tplist_hextoui(f, len, digits, &used);
    return true;
  }
};

void put_trailer(chars &c, uint32_t first)
{
  // The section length: the composed characters plus the trailing 8.
  uint32_t length = c.n - first + 8;
  uint16_t d[9];
  (void)uitohex(length, d, 4);
  c.text(d);
  if (!c.overflow)
    memcpy(c.out + first, d, 16);  // over the leading zeros
  c.ascii("\r\n");
}

}  // namespace

int uitohex(uint32_t value, uint16_t *out, int width)
{
  static const char DIGITS[] = "0123456789abcdef";
  uint32_t digits = width == 0 ? 8 : uint32_t(2 * width);
  // The test for fewer than 8 digits comes before the shift because shifting a 32-bit value by 32
  // is undefined. With width 2, 0xffff passes and 0x10000 is refused.
  if (digits > 8 || (digits < 8 && value >> (4 * digits) != 0)) {
    printk("uitohex: the value is out of max length!");
    return -1;
  }
  // The highest digit comes first: 0x1b with width 1 is shifted by 4 for '1', then by 0 for 'b'.
  for (uint32_t i = 0; i < digits; i++)
    out[i] = uint16_t(DIGITS[(value >> (4 * (digits - 1 - i))) & 0xf]);
  out[digits] = 0;
  return int(digits);
}

uint32_t tplist_hextoui(const uint16_t *text, uint32_t n, uint32_t max, uint32_t *used)
{
  uint32_t v = 0, i = 0;
  for (; i < n && i < max && i < 8 && is_hex(text[i]); i++)
    v = v << 4 | hex_value(text[i]);
  if (used)
    *used = i;
  return v;
}

int tplist_compose_info_tail(const tplist_info_t *info, uint16_t *out, uint32_t cap)
{
  // Fixed widths make this text 88 characters for any values that fit, so it can be overwritten in
  // place without moving what follows.
  chars c = {out, cap, 0, false};
  bool ok = c.hex(info->pi_start, 4) && c.hex(info->pi_end, 4) && c.hex(info->pi_count, 2) &&
            c.hex(info->mark_start, 4) && c.hex(info->file_end, 4) && c.hex(info->mark_total, 2) &&
            c.hex(info->res_a, 4) && c.hex(info->res_b, 4);
  // The eight bytes form one field of 16 digits; only the last one gets a delimiter.
  for (int i = 0; ok && i < 8; i++)
    ok = c.hex(info->fmt_param[i], 1, i == 7);
  ok = ok && c.hex(info->fmt_short, 2);
  c.ascii("\r\n");
  return ok ? c.done() : -1;
}

int tplist_compose_info(const tplist_info_t *info, uint16_t *out, uint32_t cap)
{
  chars c = {out, cap, 0, false};
  if (info->title[0] != '#' || mw_wcslen(info->title) > TPLIST_TITLE_MAX + 1)
    return -1;
  c.text(info->title);
  c.put(DELIM);
  if (c.overflow)
    return -1;
  // The tail is composed directly behind the title's delimiter, within the room that is left, and
  // it also sets the terminator.
  int tail = tplist_compose_info_tail(info, out + c.n, cap - c.n);
  return tail < 0 ? -1 : int(c.n) + tail;
}

int tplist_parse_info(tplist_info_t *info, const uint16_t *text, uint32_t n)
{
  if (n > 256)
    n = 256;
  if (text == nullptr || n < 20) {
    printk("tplist_get_plist_info: Could not read file");
    return -1;
  }
  fields f = {text, n, 0};
  const uint16_t *title;
  uint32_t len;
  if (!f.next(&title, &len) || len == 0 || title[0] != '#' || len > TPLIST_TITLE_MAX + 1) {
    printk("tplist_get_plist_info: invalid playlist file...");
    return -1;
  }
  // Filled in a local copy, so a failure halfway leaves *info untouched. The zeroes also terminate
  // the title and stand for format bytes the field lacks.
  tplist_info_t t = {};
  memcpy(t.title, title, len * 2);
  t.title_len = len;
  uint32_t *words[] = {&t.pi_start, &t.pi_end,     &t.pi_count, &t.mark_start,
                       &t.file_end, &t.mark_total, &t.res_a,    &t.res_b};
  const uint32_t digits[] = {8, 8, 4, 8, 8, 4, 8, 8};
  // Counts the fields read: 8 after the numbers, 9 after the format bytes and 10 when the header
  // is complete.
  int step = 0;
  for (; step < 8; step++)
    if (!f.number(words[step], digits[step]))
      break;
  if (step == 8) {
    const uint16_t *p;
    if (f.next(&p, &len)) {
      // Takes whole pairs of digits only; a single digit left at the end is ignored.
      for (uint32_t i = 0; i < 8 && 2 * i + 1 < len && is_hex(p[2 * i]) && is_hex(p[2 * i + 1]); i++)
        t.fmt_param[i] = uint8_t(hex_value(p[2 * i]) << 4 | hex_value(p[2 * i + 1]));
      step++;
      if (f.number(&t.fmt_short, 4))
        step++;
    }
  }
  if (step < 10) {
    printk("tplist_get_plist_info: Could not open playlist file...(%d)", step + 4);
    return -1;
  }
  *info = t;
  return 0;
}

int tplist_compose_pi(uint32_t attr, const uint16_t *clip_path, uint32_t seg_count, const tplist_seg_t *first,
                      tplist_seg_size_fn seg_size, void *user, uint16_t *out, uint32_t cap)
{
  if (clip_path == nullptr || mw_wcslen(clip_path) < 3 || first == nullptr || seg_count == 0)
    return -1;
  chars c = {out, cap, 0, false};
  // Holds the place of the length, which is known only when all entries are written.
  c.ascii("00000000|");
  bool ok = c.hex(attr, 1);
  c.text(clip_path + 3);  // without the drive part
  c.put(DELIM);
  ok = ok && c.hex(seg_count, 2) && c.hex(first->size, 4) && c.hex(first->start, 4) && c.hex(first->end, 4);
  // Carries the chain of later segments: with first->end 0x100, segment 1 gets start 0x100 and end
  // 0xff, segment 2 gets 0xff and 0xfe. With a single segment, seg_size is not called and may be
  // null.
  uint32_t s = first->end;
  for (uint32_t i = 1; ok && i < seg_count; i++) {
    uint32_t size = 0;
    if (seg_size == nullptr || seg_size(user, i, &size) < 0) {
      printk("tplist_write_pi_item: segment %u of the clip has no status, the section is not written",
             unsigned(i));
      return -1;
    }
    ok = c.hex(size, 4) && c.hex(s, 4) && c.hex(s - 1, 4);
    s = s - 1;
  }
  if (!ok)
    return -1;
  put_trailer(c, 0);
  return c.done();
}

// A count of 0 is valid and leaves marks unread. The result includes CR LF, so it is 24 for a
// section whose stored length is 22.
int tplist_compose_marks(const tplist_mark_t *marks, uint32_t count, uint16_t *out, uint32_t cap)
{
  chars c = {out, cap, 0, false};
  c.ascii("00000000|");
  bool ok = c.hex(count, 2);
  for (uint32_t i = 0; ok && i < count; i++)
    ok = c.hex(marks[i].seg, 2) && c.hex(marks[i].time, 4) && c.hex(marks[i].flag, 1);
  if (!ok)
    return -1;
  put_trailer(c, 0);
  return c.done();
}

namespace {

// The section's length at its start and its trailer: the characters of
// the section, 0 when they disagree or leave the text.
uint32_t section_length(const uint16_t *text, uint32_t n, uint32_t min)
{
  // min must be at least 8, as the trailer is looked up at length - 8.
  uint32_t used = 0, length = tplist_hextoui(text, n, 8, &used), used2 = 0;
  if (used != 8 || length < min || length > n)
    return 0;
  if (tplist_hextoui(text + length - 8, 8, 8, &used2) != length || used2 != 8)
    return 0;
  return length;
}

}  // namespace

int tplist_parse_pi(tplist_pi_t *pi, uint16_t *path, uint32_t path_cap, tplist_seg_t *segs, uint32_t segs_cap,
                    const uint16_t *text, uint32_t n)
{
  // The smallest section: length and flag fields (12), the delimiter of an empty path (1), the
  // count (5), one segment and the trailing length (8), 53 in all.
  uint32_t length = text ? section_length(text, n, 12 + 1 + 5 + TPLIST_SEG_CHARS + 8) : 0;
  if (length == 0) {
    printk("tplist_get_pi_item: fail to read PI info");
    return -1;
  }
  // Starts behind the leading length and its delimiter, and ends before the trailer, so no field
  // can run into it.
  fields f = {text, length - 8, 9};
  tplist_pi_t t = {length, 0, 0, 0};
  const uint16_t *p;
  uint32_t len;
  if (!f.number(&t.attr, 2) || !f.next(&p, &len) || !f.number(&t.seg_count, 4)) {
    printk("tplist_get_pi_item: Error step(%d)", 2);
    return -1;
  }
  // With a path of 10 characters and two segments, at is 28 here and 28 + 54 = 82 must equal
  // length - 8, so the length is 90. The count has at most four digits, so the product cannot
  // overflow.
  if (f.at + t.seg_count * TPLIST_SEG_CHARS != length - 8 || t.seg_count == 0) {
    printk("tplist_get_pi_item: the segment count disagrees with the section's length");
    return -1;
  }
  for (uint32_t i = 0; i < t.seg_count; i++) {
    tplist_seg_t s;
    if (!f.number(&s.size, 8) || !f.number(&s.start, 8) || !f.number(&s.end, 8)) {
      printk("get_pi_ele: reach Item end, step=%d", int(i));
      return -1;
    }
    // Entries beyond segs_cap are still read and checked, but not stored; seg_count gives the full
    // number.
    if (segs && i < segs_cap)
      segs[i] = s;
  }
  // The full length, even when path receives a shortened copy.
  t.path_len = len;
  if (path && path_cap) {
    uint32_t k = len < path_cap - 1 ? len : path_cap - 1;
    memcpy(path, p, k * 2);
    path[k] = 0;
  }
  *pi = t;
  return 0;
}

int tplist_parse_marks(uint32_t *length, tplist_mark_t *marks, uint32_t marks_cap, uint32_t *count,
                       const uint16_t *text, uint32_t n)
{
  uint32_t len = text ? section_length(text, n, TPLIST_MARK_EMPTY) : 0;
  if (len == 0) {
    printk("tplist_get_mark_item: fail to read mark info");
    return -1;
  }
  fields f = {text, len - 8, 9};
  uint32_t c = 0;
  // Three marks need 22 + 3 * 17 = 73 characters.
  if (!f.number(&c, 4) || TPLIST_MARK_EMPTY + c * TPLIST_MARK_CHARS != len) {
    printk("tplist_get_mark_item: the mark count disagrees with the section's length");
    return -1;
  }
  for (uint32_t i = 0; i < c; i++) {
    tplist_mark_t m;
    if (!f.number(&m.seg, 4) || !f.number(&m.time, 8) || !f.number(&m.flag, 2)) {
      printk("get_mark_ele: reach Item end, step=%d", int(i));
      return -1;
    }
    // marks may be null when only the length and the count are wanted, as tplist_goto_clip() does.
    if (marks && i < marks_cap)
      marks[i] = m;
  }
  *length = len;
  *count = c;
  return 0;
}
