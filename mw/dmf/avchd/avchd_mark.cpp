// A new mark in the playlist that holds a clip: the mark goes in at its
// place in time, and when the playlist has extension marks its extension
// mark follows the one of the mark before it (maker, flags) with the date
// moved on by the time between them, no thumbnail and no protection. The
// playlist file is written.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/dmf/avchd/avchd_media.h"
#include "mw/dmf/avchd/avchd_util.h"

namespace {

// Same layout as avchd_make_extmark fills: the thumbnail index is two big-endian bytes at 8, the
// date seven BCD bytes at 11 to 17. Of byte 7 only the lowest bit is tested and cleared here.
constexpr uint32_t EM_PROTECT = 7, EM_THUMB = 8, EM_DATE = 11;  // offsets in an extension mark

// The digits are not checked: 0x1f reads as 25.
uint32_t bcd(uint8_t v) { return (v >> 4) * 10u + (v & 15u); }
uint8_t to_bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Days since 1970-01-01 of a civil date, and back.
int64_t days_of(int64_t y, uint32_t m, uint32_t d)
{
  // The year runs from March so that the leap day comes last; January and February count to the
  // year before. 1970-01-01 gives year 1969, era 4, year 369 of the era and day 306, together
  // 719468 days, which the last line takes off to reach 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  uint32_t yoe = uint32_t(y - era * 400);
  // The -3 wraps in unsigned arithmetic and still comes out right: April counts as month 1 and
  // starts at day (153 + 2) / 5 = 31.
  uint32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void civil_of(int64_t z, int64_t *y, uint32_t *m, uint32_t *d)
{
  z += 719468;
  // Rounds down for days before the epoch of the count too, so that doe stays within 0 to 146096.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  uint32_t doe = uint32_t(z - era * 146097);
  // The corrections take out the leap days before dividing. Day 1460 is the leap day that ends
  // year 3: (1460 - 1) / 365 is 3, where a plain division would give 4.
  uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  uint32_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

// The 7-byte BCD date (century, year, month, day, hour, minute, second)
// moved on by s seconds; a date that does not read as one stays.
void add_seconds(uint8_t *p, uint32_t s)
{
  uint32_t mon = bcd(p[2]), day = bcd(p[3]);
  // A zeroed date fails here through its month 0. A day past the end of a shorter month passes and
  // is carried into the next month.
  if (mon < 1 || mon > 12 || day < 1 || day > 31)
    return;
  int64_t y = int64_t(bcd(p[0])) * 100 + bcd(p[1]);
  // Counting in seconds lets each carry fall out by itself: 2012-12-31 23:59:50 moved on by 15
  // becomes 2013-01-01 00:00:05.
  int64_t t = days_of(y, mon, day) * 86400 + int64_t(bcd(p[4])) * 3600 + bcd(p[5]) * 60 + bcd(p[6]) + s;
  int64_t z = t / 86400;
  uint32_t sec = uint32_t(t % 86400), m = 0, d = 0;
  civil_of(z, &y, &m, &d);
  p[0] = to_bcd(uint32_t(y / 100)), p[1] = to_bcd(uint32_t(y % 100));
  p[2] = to_bcd(m), p[3] = to_bcd(d);
  p[4] = to_bcd(sec / 3600), p[5] = to_bcd(sec / 60 % 60), p[6] = to_bcd(sec % 60);
}

}  // namespace

const uint8_t *avchd_extmark_bytes(const avchd_mpls_t &f, uint32_t i, const uint8_t *file, uint32_t len)
{
  const avchd_extmark_t &e = f.ext.extmark[i];
  if (e.body)
    return e.body;
  // The sum is taken in 64 bits, so a position near the top of 32 bits cannot wrap and pass the
  // test.
  return uint64_t(e.pos) + AVCHD_MPLS_EXTMARK_BYTES <= len ? file + e.pos : nullptr;
}

int avchd_set_last_thumb(const uint16_t *plist_path, uint16_t index, uint32_t value2, uint16_t value3,
                         uint16_t value4)
{
  avchd_root_t *r = avchd_active_root();
  int32_t number = plist_path ? avchd_path_number(plist_path) : -1;
  if (r == nullptr || number < 0)
    return -1;
  avchd_lock(r);
  int pi = avchd_find_plist(r, uint32_t(number));
  avchd_mpls_t *f = pi >= 0 ? &r->pl[pi].f : nullptr;
  int rc = -1;
  if (f == nullptr || !f->has_ext || f->ext.extmark_count == 0) {
    printk("avchd: playlist %05d has no extension mark for a thumbnail", int(number));
  } else if (avchd_thumb_add(&r->db, index, value2, value3, value4) < 0) {
    printk("avchd: the thumbnail index is full");
  } else {
    // Set only once the thumbnail index has taken the entry, so a full index leaves the mark as it
    // was.
    f->ext.extmark[f->ext.extmark_count - 1].thumb = index;
    rc = 0;
  }
  avchd_unlock(r);
  if (rc < 0 || avchd_write_plist_of(r, uint32_t(number)) < 0 || avchd_write_thumb_index(&r->db, r->path) < 0)
    return -1;
  return 0;
}

int avchd_plist_path_of_clip(const uint16_t *clip_path, uint16_t *out, uint32_t size)
{
  avchd_root_t *r = avchd_active_root();
  int32_t clip = avchd_path_number(clip_path);
  if (r == nullptr || clip < 0)
    return -1;
  avchd_lock(r);
  int rc = -1;
  // Both -1 (not found yet) and -2 (found, but its path does not fit) keep the search going; the
  // caller sees either as -1.
  for (uint32_t i = 0; i < r->count && rc < 0; i++)
    if (avchd_item_of_clip(&r->pl[i], uint32_t(clip)) >= 0)
      rc = avchd_make_path(r, AVCHD_PT_MPL, r->pl[i].number, out, size) < 0 ? -2 : 0;
  avchd_unlock(r);
  return rc < 0 ? -1 : 0;
}

// Item k receives the mark, while m only has to exist and be unprotected: the place comes from the
// time alone. Both tables change after the last check, so a refusal leaves them as they were. They
// keep pointers to the bodies from the store, which must live as long as the playlist record.
int avchd_mpls_insert_mark(avchd_mpls_t *fp, uint32_t k, const uint8_t *file, uint32_t len, uint32_t m,
                           const avchd_mark_body_t *mark, const avchd_mark_store_t *store)
{
  avchd_mpls_t &f = *fp;
  if (uint32_t(f.mark_count) + 1 > AVCHD_MPLS_MARKS_MAX) {
    printk("ERROR: mark num exceeds the limit");
    return -1;
  }
  if (m >= f.mark_count || k >= f.pitem_count) {
    printk("avchd: no mark %u to set a mark after", unsigned(m));
    return -1;
  }
  // Marks and extension marks belong together by index, which holds only while their counts are
  // equal; otherwise the extension marks are left alone.
  const bool ext = f.has_ext && f.ext.extmark_count == f.mark_count;
  if (ext) {
    const uint8_t *em = avchd_extmark_bytes(f, m, file, len);
    if (em == nullptr)
      return -1;
    if (em[EM_PROTECT] & 1) {
      printk("Set Error: mark is protected !!!");
      return -1;
    }
  }
  avchd_pitem_body_t item{};
  if (f.pitem[k].body)
    item = *f.pitem[k].body;
  else if (avchd_mpls_read_pitem(&f, k, file, len, &item) < 0)
    return -1;
  // The item's in time is allowed, its out time is not.
  if (mark->time_90k < item.in_90k || mark->time_90k >= item.out_90k) {
    printk("avchd: the mark lies outside the clip's play item");
    return -1;
  }
  // Its place: behind every mark of an earlier item or of an earlier (or
  // the same) time in this item.
  uint32_t at = 0;
  // The last match wins. With marks at 100, 200 and 300 in item k, a new one at 200 gets place 2,
  // behind its equal.
  for (uint32_t j = 0; j < f.mark_count; j++) {
    avchd_mark_body_t b{};
    if (f.mark[j].body)
      b = *f.mark[j].body;
    else if (avchd_mpls_read_mark(&f, j, file, len, &b) < 0)
      return -1;
    if (f.mark[j].pitem < k || (f.mark[j].pitem == k && b.time_90k <= mark->time_90k))
      at = j + 1;
  }
  // Both bodies are fetched before any table moves, so that running out of room cannot leave one
  // table longer than the other.
  avchd_mark_body_t *mb = store->mark(store->user);
  uint8_t *eb = mb && ext ? store->ext(store->user) : nullptr;
  if (mb == nullptr || (ext && eb == nullptr)) {
    printk("avchd: no room for the new mark's body");
    return -1;
  }
  *mb = *mark;
  if (ext) {
    // After the extension mark of the mark before it, or the first one.
    uint32_t from = at > 0 ? at - 1 : 0;
    const uint8_t *src = avchd_extmark_bytes(f, from, file, len);
    avchd_mark_body_t fb{};
    if (f.mark[from].body)
      fb = *f.mark[from].body;
    else if (avchd_mpls_read_mark(&f, from, file, len, &fb) < 0)
      return -1;
    if (src == nullptr)
      return -1;
    memcpy(eb, src, AVCHD_MPLS_EXTMARK_BYTES);
    eb[EM_PROTECT] &= 0xfe;
    put_be16(eb + EM_THUMB, 0xffff);
    // At place 0 the source is the mark that will follow, whose time may be later; the test keeps
    // that difference from wrapping into a huge number of seconds. 900000 ticks of 90 kHz move the
    // date on by 10.
    if (mark->time_90k > fb.time_90k)
      add_seconds(eb + EM_DATE, uint32_t((mark->time_90k - fb.time_90k) / 90000));
    memmove(&f.ext.extmark[at + 1], &f.ext.extmark[at], (f.ext.extmark_count - at) * sizeof f.ext.extmark[0]);
    f.ext.extmark[at] = {0, 0xffff, eb};
    f.ext.extmark_count++;
  }
  memmove(&f.mark[at + 1], &f.mark[at], (f.mark_count - at) * sizeof f.mark[0]);
  f.mark[at] = {0, uint16_t(k), mb};
  f.mark_count++;
  // The item's own count has to agree with the marks that refer to it.
  f.pitem[k].mark_count++;
  return 0;
}

namespace {

avchd_mark_body_t *root_mark(void *r) { return avchd_new_mark_body(static_cast<avchd_root_t *>(r)); }
uint8_t *root_ext(void *r) { return avchd_new_extmark_body(static_cast<avchd_root_t *>(r)); }

}  // namespace

int avchd_insert_mark(const uint16_t *clip_path, uint32_t m, const avchd_mark_body_t *mark)
{
  avchd_root_t *r = avchd_active_root();
  int32_t clip = avchd_path_number(clip_path);
  if (r == nullptr || mark == nullptr || clip < 0)
    return -1;
  static uint8_t file[AVCHD_MPLS_FILE_MAX];
  uint16_t mpl[AVCHD_PATH_CHARS];
  avchd_lock(r);
  int rc = -1;
  uint32_t number = 0;
  int pi = -1, k = -1;
  for (uint32_t i = 0; i < r->count && k < 0; i++)
    if ((k = avchd_item_of_clip(&r->pl[i], uint32_t(clip))) >= 0)
      pi = int(i);
  if (k < 0 || avchd_make_path(r, AVCHD_PT_MPL, r->pl[pi].number, mpl, AVCHD_PATH_CHARS) < 0) {
    printk("avchd: the clip of the mark is in no playlist");
  } else {
    // Marks and items without a body in memory are read from this image of the file, so it must be
    // loaded before the insertion.
    int32_t len = avchdu_read_whole(mpl, file, AVCHD_MPLS_FILE_MAX);
    const avchd_mark_store_t store = {root_mark, root_ext, r};
    if (len > 0 &&
        avchd_mpls_insert_mark(&r->pl[pi].f, uint32_t(k), file, uint32_t(len), m, mark, &store) == 0) {
      // The number is kept rather than the table index, which may no longer fit once the root is
      // unlocked.
      number = r->pl[pi].number;
      rc = 0;
    }
  }
  avchd_unlock(r);
  if (rc < 0)
    return -1;
  return avchd_write_plist_of(r, number);
}
