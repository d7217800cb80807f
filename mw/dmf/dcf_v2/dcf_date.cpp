// Date-sort database: one file per date in the hidden cache folder, each
// the ascending little-endian DCF indexes of that date's files; the pairs a
// refresh collects in "rtmp.DBX" are sorted into them in buffers of one
// cluster, as sorted runs merged into the date file when a date has more.
#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "fio/scardmgr/scardmgr.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"

namespace {

// The modes are 16-bit strings closed by a 0, like the paths handed to ff_fopen in this module.
const uint16_t MODE_W[] = {'w', 0}, MODE_WP[] = {'w', '+', 0}, MODE_R[] = {'r', 0}, MODE_RP[] = {'r', '+', 0},
               MODE_A[] = {'a', 0};

// Entry points test this before they touch the drive. The null test comes first, so the flags are
// never read through a null pointer; error bits left by a failed init_date_sort_file keep the
// drive refused until a later init clears them.
bool broken(const dcf_drive_t *d) { return d == nullptr || (d->ds_flags & DCF_DS_ERRORS) != 0; }

// ds_file is the one handle kept open between calls: either "rtmp.DBX" during a collection or the
// date file append_date_seg_file wrote last. Closing "rtmp.DBX" ends the collection, because
// sort_date_seg_files insists on the open handle and append_rtmp would create the file anew. So
// nothing that closes the handle may run between the first append_rtmp and the sort.
void close_kept(dcf_drive_t *d)
{
  // Pointer and flag are reset together; ds_file_is_rtmp means something only while ds_file is
  // set.
  if (d->ds_file) {
    (void)ff_fclose(d->ds_file);
    d->ds_file = nullptr;
    d->ds_file_is_rtmp = false;
  }
}

int rtmp_path(const dcf_drive_t *d, uint16_t *out)
{
  // ds_path ends in a separator, so the name is added straight after it.
  mw_wcscpy(out, d->ds_path);
  dcfu_wstr(out + mw_wcslen(out), "rtmp.DBX");
  return 0;
}

int32_t file_count(const dcf_drive_t *d, int32_t code)
{
  uint16_t p[48];
  ff_stat_t st{};
  if (dcf_date_file_path(d, code, "", p) < 0 || ff_fstat(p, &st) != 0)
    return -1;
  // A record is 4 bytes, so a 12-byte file holds 3 indexes. The count comes from the directory
  // entry alone, without opening the file.
  return int32_t(st.size_lo / 4);
}

// The record at byte offset pos of the current date; -1 when it cannot be read.
int32_t read_at(dcf_drive_t *d, int32_t pos)
{
  uint16_t p[48];
  // A slot of 0 or below is an unused one; init fills the table with -1.
  if (d->cur_seg < 0 || d->date_table[d->cur_seg] <= 0 || pos < 0)
    return -1;
  // The date file may still be open for appending, so it is closed before it is opened for
  // reading.
  close_kept(d);
  (void)dcf_date_file_path(d, d->date_table[d->cur_seg], "", p);
  ff_file_t *f = ff_fopen(p, MODE_R);
  if (f == nullptr) {
    printk("could not open date file");
    return -1;
  }
  uint8_t b[4];
  // Stays -1 when the seek fails or fewer than 4 bytes come back.
  int32_t v = -1;
  if (ff_fseek(f, pos, 0) < 0)
    printk("get_curr_file_date_seg::Cannot seek file");
  else if (ff_fread(b, 1, 4, f) == 4)
    v = int32_t(get_le32(b));
  (void)ff_fclose(f);
  // The position moves only after a good read, so a failed step leaves the cursor on the record it
  // had. A stored value with the top bit set counts as a failure too.
  if (v >= 0)
    d->seg_pos = pos;
  return v;
}

int32_t cur_count(dcf_drive_t *d)
{
  // The number of files of the current date, or -1 when the cursor stands on no date.
  return d->cur_seg >= 0 && d->date_table[d->cur_seg] > 0 ? file_count(d, d->date_table[d->cur_seg]) : -1;
}

// Sorts buf in place, so the caller's order is lost, and creates the file of code and suffix from
// its n values. The suffix "" gives the date file itself, "_0000" and so on a run for the merge.
int write_sorted(dcf_drive_t *d, int32_t code, const char *suffix, int32_t *buf, int n)
{
  uint16_t p[48];
  // Both bounds are inclusive, hence n - 1.
  dcfu_sort_i32(buf, 0, n - 1);
  (void)dcf_date_file_path(d, code, suffix, p);
  ff_file_t *f = ff_fopen(p, MODE_WP);
  if (f == nullptr) {
    printk("sort_in_file: Could not open file(%d)..%d", __LINE__, 0);
    return -1;
  }
  uint8_t b[4];
  for (int i = 0; i < n; i++) {
    put_le32(b, uint32_t(buf[i]));
    (void)ff_fwrite(b, 1, 4, f);
  }
  (void)ff_fclose(f);
  return 0;
}

// Copies the indexes of code's pairs into buf, at most cap, continuing in
// file order; 1 when more pairs may follow, 0 at the end, -1 on an error.
int fillup_buffer(dcf_drive_t *d, int32_t code, int32_t *buf, int *inout, bool cont)
{
  // inout carries the capacity in and the number of indexes copied out; the count is set on an
  // error of the read as well.
  int cap = *inout, n = 0;
  // The pairs of all dates are mixed in one file, so the first fill for a date starts at the front
  // again. With cont the read goes on where the last fill stopped.
  if (!cont && ff_fseek(d->ds_file, 0, 0) < 0) {
    printk("fillup_buffer: ff_fseek Fail %d", 0);
    return -1;
  }
  uint8_t blk[8];
  // The loop also ends when buf is full, before it is known whether pairs follow. With room for 4
  // and exactly 4 pairs it returns 1, and the next call returns 0 with no index; sort_in_file must
  // therefore accept an empty fill.
  while (n < cap) {
    uint32_t got = ff_fread(blk, 1, 8, d->ds_file);
    if (got == 0) {
      *inout = n;
      return 0;
    }
    // The file consists of whole 8-byte pairs, so a shorter piece is an error and not the end.
    if (got != 8) {
      printk("fillup_buffer: fread error %d", int(got));
      *inout = n;
      return -1;
    }
    // Bytes 0 to 3 are the date code, bytes 4 to 7 the index; pairs of other dates are passed
    // over.
    if (int32_t(get_le32(blk)) == code)
      buf[n++] = int32_t(get_le32(blk + 4));
  }
  *inout = n;
  return 1;
}

// Builds the date file of one code from "rtmp.DBX". buf has room for cap indexes and is reused for
// each fill, so the memory needed does not grow with the number of files.
int sort_in_file(dcf_drive_t *d, int32_t code, int32_t *buf, int cap)
{
  if (d->ds_file == nullptr || !d->ds_file_is_rtmp) {
    printk("sort_in_file: Invalid Temp file");
    return -1;
  }
  int n = cap;
  int more = fillup_buffer(d, code, buf, &n, false);
  if (more < 0) {
    printk("fail to do fillup_buffer");
    return -1;
  }
  // The end was reached in the first fill, so buf has all of the date's indexes and one sort
  // finishes the file.
  if (more == 0)
    return write_sorted(d, code, "", buf, n);
  // More pairs than the buffer holds: sorted runs, then a merge.
  int runs = 0;
  char suffix[8];
  // With cap 4 and 10 pairs the fills give 4, 4 and 2 indexes, hence runs _0000, _0001 and _0002.
  // With exactly 8 pairs the third fill is empty and writes no run, which is why n is tested
  // before the write and before the count.
  for (;;) {
    snprintf(suffix, sizeof suffix, "_%04d", runs);
    if (n > 0 && write_sorted(d, code, suffix, buf, n) < 0)
      return -1;
    if (n > 0)
      runs++;
    if (more == 0 || runs >= 9999)
      break;
    // n came back as the count of the last fill and must be the capacity again.
    n = cap;
    more = fillup_buffer(d, code, buf, &n, true);
    if (more < 0)
      return -1;
  }
  // The merge has all runs open at once, one handle and one head each, so a date can have at most
  // 64 * cap indexes. With a cluster of 32768 bytes cap is 8192, which gives 524288.
  ff_file_t *files[64] = {};
  if (runs > 64) {
    printk("sort_in_file: %d runs are more than the merge takes", runs);
    return -1;
  }
  // head[i] is the smallest index of run i not yet written out, or -1 once the run is used up.
  int32_t head[64];
  uint16_t p[48];
  for (int i = 0; i < runs; i++) {
    snprintf(suffix, sizeof suffix, "_%04d", i);
    (void)dcf_date_file_path(d, code, suffix, p);
    files[i] = ff_fopen(p, MODE_R);
    uint8_t b[4];
    head[i] = files[i] && ff_fread(b, 1, 4, files[i]) == 4 ? int32_t(get_le32(b)) : -1;
  }
  (void)dcf_date_file_path(d, code, "", p);
  ff_file_t *out = ff_fopen(p, MODE_W);
  int rc = out ? 0 : -1;
  while (out) {
    int best = -1;
    // Takes the smallest head; on a tie the earlier run wins. For the runs {3, 9} and {5} the
    // heads go 3 and 5, then 9 and 5, then 9 and -1, and the output is 3, 5, 9.
    for (int i = 0; i < runs; i++)
      if (head[i] >= 0 && head[i] < 0x47ce2710 && (best < 0 || head[i] < head[best]))
        best = i;
    if (best < 0)
      break;
    uint8_t b[4];
    put_le32(b, uint32_t(head[best]));
    (void)ff_fwrite(b, 1, 4, out);
    // Only the run that gave the index moves on; the other heads are still waiting.
    head[best] = ff_fread(b, 1, 4, files[best]) == 4 ? int32_t(get_le32(b)) : -1;
  }
  (void)ff_fclose(out);
  // The runs are closed and removed whether or not the output file could be opened, so none of
  // them stays in the cache folder.
  for (int i = 0; i < runs; i++) {
    (void)ff_fclose(files[i]);
    snprintf(suffix, sizeof suffix, "_%04d", i);
    (void)dcf_date_file_path(d, code, suffix, p);
    (void)ff_remove(p);
  }
  return rc;
}

int table_pos(const dcf_drive_t *d, int32_t code)
{
  // The used slots stand at the front, and the first slot of 0 or below ends the search.
  for (int i = 0; i < DCF_DATES && d->date_table[i] > 0; i++)
    if (d->date_table[i] == code)
      return i;
  return -1;
}

// Gives the slot of code, adding it when new, so it may be called for each file of a date. The
// table stays ascending, and since the year is in the top bits of a code, that is the order of
// time.
int table_insert(dcf_drive_t *d, int32_t code)
{
  int at = table_pos(d, code);
  if (at >= 0)
    return at;
  if (d->seg_count >= DCF_DATES) {
    printk("date_table full");
    return -1;
  }
  // With {10, 30} and the new code 20, at becomes 1, 30 moves to slot 2 and 20 takes slot 1. The
  // room was checked above, so the move stays inside the table.
  at = 0;
  while (at < d->seg_count && d->date_table[at] < code)
    at++;
  memmove(&d->date_table[at + 1], &d->date_table[at], size_t(d->seg_count - at) * 4);
  d->date_table[at] = code;
  d->seg_count++;
  return at;
}

void table_remove(dcf_drive_t *d, int at)
{
  // Later dates close the gap, and the last slot gets -1 so that the used slots still end at an
  // unused one.
  memmove(&d->date_table[at], &d->date_table[at + 1], size_t(DCF_DATES - at - 1) * 4);
  d->date_table[DCF_DATES - 1] = -1;
  d->seg_count--;
  // When the removed date was the last one and the cursor stood on it, the cursor goes one date
  // back: of slots 0 to 2, removing 2 leaves it on 1.
  if (d->cur_seg > 0 && d->date_table[d->cur_seg] <= 0)
    d->cur_seg--;
  d->seg_pos = 0;
}

// Removes index from the date file of code; the records left, or -1 when
// the index is not there.
int remove_from(dcf_drive_t *d, int32_t code, int32_t index)
{
  uint16_t p[48], t[48];
  (void)dcf_date_file_path(d, code, "", p);
  (void)dcf_date_file_path(d, code, "_t", t);
  ff_file_t *f = ff_fopen(p, MODE_R);
  if (f == nullptr)
    return -1;
  ff_file_t *o = nullptr;
  uint8_t b[4];
  int left = 0;
  bool found = false;
  while (ff_fread(b, 1, 4, f) == 4) {
    // Only the first match is dropped; the rest is copied in the same order, so the file stays
    // sorted.
    if (!found && int32_t(get_le32(b)) == index) {
      found = true;
      continue;
    }
    // The copy is opened at the first record to keep. A date whose only index is removed thus
    // never gets a "_t" file.
    if (o == nullptr && (o = ff_fopen(t, MODE_W)) == nullptr)
      break;
    (void)ff_fwrite(b, 1, 4, o);
    left++;
  }
  (void)ff_fclose(f);
  (void)ff_fclose(o);
  // Without a match the date file was only read and is still complete, so the copy is thrown away.
  if (!found) {
    if (o)
      (void)ff_remove(t);
    return -1;
  }
  // The old file goes first, which frees its name for the rename.
  if (ff_remove(p) < 0)
    printk("delete_from_data_seg:: cannot remove file(%d)", 0);
  if (left > 0) {
    if (ff_rename(t, p) < 0)
      printk("delete_from_data_seg:: cannot rename file(%d)", 0);
  } else {
    // The last index is gone and so is the file; the date leaves the table as well, so that the
    // cursor moves do not meet a date without a file.
    int at = table_pos(d, code);
    if (at >= 0)
      table_remove(d, at);
  }
  return left;
}

}  // namespace

// A FAT date holds the years 1980..2107: a clock outside them (one never
// set) files under the nearest end, so that every code is a valid date.
int32_t dcf_date_code(int year, int month, int day)
{
  // This is 1 January 1980, code 33.
  if (year < 1980)
    return (0 << 9) | (1 << 5) | 1;
  if (year > 2107)
    year = 2107;
  // For 15 March 2008 it is 28 << 9 | 3 << 5 | 15 = 14447. Codes compare like the dates
  // themselves, which the ascending table relies on. Month and day are only masked, not checked.
  return ((year - 1980) << 9) | ((month & 0xf) << 5) | (day & 0x1f);
}

// Code 14447 with suffix "_t" gives the name "14447_t.DBX" in the cache folder. out must have room
// for ds_path and the name; the callers here use 48 characters.
int dcf_date_file_path(const dcf_drive_t *d, int32_t code, const char *suffix, uint16_t *out)
{
  char txt[24];
  snprintf(txt, sizeof txt, "%d%s.DBX", int(code), suffix ? suffix : "");
  mw_wcscpy(out, d->ds_path);
  dcfu_wstr(out + mw_wcslen(out), txt);
  return 0;
}

// Must run before the other calls: it sets the cursor, the table, the flags and ds_path they use.
// On a failure it sets a flag that tells a write-protected card (DCF_DS_WP) from the other causes
// (DCF_DS_FAIL).
int init_date_sort_file(dcf_drive_t *d, uint16_t cache_letter)
{
  close_kept(d);
  d->cur_seg = d->seg_count = d->seg_pos = 0;
  d->ds_flags &= ~DCF_DS_ERRORS;
  // All bytes 0xff make each slot -1, the mark of an unused one.
  memset(d->date_table, 0xff, sizeof d->date_table);
  // With date sorting switched off this is a success with an empty table; the card is not looked
  // at.
  if (G_dcf == nullptr || !(G_dcf->options & DCF_OPT_DATE_SORT))
    return 0;
  uint16_t letter = cache_letter ? cache_letter : 'A';
  int slot = letter - 'A';
  scardmgr_status_t st{};
  if (scardmgr_get_status(slot, &st) < 0) {
    printk("init_date_sort_file: cannot get card(%d) status...", slot);
    d->ds_flags |= DCF_DS_FAIL;
    return -1;
  }
  if (!st.present) {
    printk("init_date_sort_file: no card in slot(%d)", slot);
    d->ds_flags |= DCF_DS_FAIL;
    return -1;
  }
  if (st.write_protected) {
    printk("init_date_sort_file: slot(%d) is Write protected", slot);
    d->ds_flags |= DCF_DS_WP;
    return -1;
  }
  // The folder below needs a file system, so a card reported with part_type 0 is formatted at this
  // point.
  if (st.part_type == 0)
    (void)ff_format(letter, "");
  dcfu_wstr(d->ds_path, "A:\\MISC\\D\\");
  d->ds_path[0] = letter;
  // Character 8 is the folder letter behind "A:\\MISC\\". A drive C cached on card A gets
  // A:\MISC\C\, so drives that share a cache card do not mix their files.
  d->ds_path[8] = d->drive_name[0];
  uint16_t dir[32];
  mw_wcscpy(dir, d->ds_path);
  // Cuts the separator at the end, because the folder calls get the path without it.
  dir[mw_wcslen(dir) - 1] = 0;
  int e = dcfu_dir_exists(dir);
  if (e < 0) {
    printk("Date sort init: A File with the cache directory name exists!!");
    d->ds_flags |= DCF_DS_FAIL;
    return -1;
  }
  if (e == 0) {
    if (dcfu_mkdir_path(dir) < 0) {
      d->ds_flags |= DCF_DS_FAIL;
      return -1;
    }
    (void)ff_set_dir_mode(dir, 0x02);
  }
  uint16_t pat[8];
  // Date files of an earlier session are deleted. The table starts empty, and
  // insert_sorted_date_seg would otherwise open such a file and mix old indexes with the new ones.
  dcfu_wstr(pat, "*.DBX");
  uint32_t n = 0;
  (void)ff_cleandir(dir, pat, 0x21020, &n);
  return 0;
}

// Lists the date and then stores the pair. The sort goes through the table, so a pair whose date
// was never listed would not reach a date file; append_rtmp alone is enough once the date is in.
int add_rtmp_date_seg(dcf_drive_t *d, int32_t code, int32_t index)
{
  if (broken(d))
    return -1;
  if (table_insert(d, code) < 0)
    return -1;
  return append_rtmp(d, code, index);
}

int append_rtmp(dcf_drive_t *d, int32_t code, int32_t index)
{
  if (broken(d))
    return -1;
  if (d->ds_file != nullptr && !d->ds_file_is_rtmp)
    close_kept(d);
  // The first pair creates the file, and the handle then stays open for the whole collection. It
  // is opened for reading too, as sort_in_file reads the pairs back through the same handle.
  if (d->ds_file == nullptr) {
    uint16_t p[48];
    (void)rtmp_path(d, p);
    d->ds_file = ff_fopen(p, MODE_WP);
    d->ds_file_is_rtmp = d->ds_file != nullptr;
    if (d->ds_file == nullptr)
      return -1;
  }
  // Code 14447 (0x386f) with index 5 is stored as 6f 38 00 00 05 00 00 00.
  uint8_t b[8];
  put_le32(b, uint32_t(code));
  put_le32(b + 4, uint32_t(index));
  return ff_fwrite(b, 1, 8, d->ds_file) == 8 ? 0 : -1;
}

// Ends a collection: sorts each listed date into its file, puts the cursor on the first record of
// the first date and deletes "rtmp.DBX".
int sort_date_seg_files(dcf_drive_t *d)
{
  if (broken(d) || d->ds_file == nullptr || !d->ds_file_is_rtmp)
    return -1;
  ff_devinf_t dev{};
  if (ff_getdev(d->ds_path[0], &dev) < 0) {
    printk("sort_in_file: Cannot get device info");
    return -1;
  }
  // One cluster, rounded down to whole 4-byte indexes: 512 * 64 = 32768 bytes hold 8192 of them.
  uint32_t bytes = (dev.bps * dev.spc) & ~3u;
  if (bytes < 4)
    bytes = 4;
  auto *buf = static_cast<int32_t *>(dcfu_alloc(bytes, nullptr));
  if (buf == nullptr)
    return -1;
  int rc = 0;
  // Each date reads the pairs from the front again. A date that fails turns the result into -1,
  // but the others are still sorted.
  for (int i = 0; i < d->seg_count; i++)
    if (sort_in_file(d, d->date_table[i], buf, int(bytes / 4)) < 0)
      rc = -1;
  dcfu_free(buf);
  d->cur_seg = d->seg_pos = 0;
  close_kept(d);
  uint16_t p[48];
  (void)rtmp_path(d, p);
  (void)ff_remove(p);
  return rc;
}

// Takes index before code, the reverse of append_rtmp and append_date_seg_file. The cursor ends on
// the inserted index, or on the equal one already there.
int insert_sorted_date_seg(dcf_drive_t *d, int32_t index, int32_t code)
{
  if (broken(d))
    return -1;
  close_kept(d);
  int at = table_insert(d, code);
  if (at < 0)
    return -1;
  d->cur_seg = at;
  uint16_t p[48];
  (void)dcf_date_file_path(d, code, "", p);
  ff_file_t *f = ff_fopen(p, MODE_RP);
  if (f == nullptr) {
    // A new date: its file starts with the index.
    f = ff_fopen(p, MODE_A);
    if (f == nullptr)
      return -1;
    uint8_t b[4];
    put_le32(b, uint32_t(index));
    (void)ff_fwrite(b, 1, 4, f);
    (void)ff_fclose(f);
    d->seg_pos = 0;
    return 0;
  }
  // Find the first record not smaller, then carry the rest one place on.
  uint8_t b[4];
  int32_t pos = 0, carry = index;
  bool placed = false;
  while (ff_fread(b, 1, 4, f) == 4) {
    int32_t v = int32_t(get_le32(b));
    // An index already in the file is not written twice; that counts as success.
    if (v == index) {
      (void)ff_fclose(f);
      d->seg_pos = pos;
      return 0;
    }
    if (v > index)
      break;
    pos += 4;
  }
  d->seg_pos = pos;
  (void)ff_fseek(f, pos, 0);
  // Each round reads the record at the place, steps back and writes the carried one over it. For
  // 10 20 40 and the new 30, the 40 is read and replaced by 30, then 40 is written at the end,
  // giving 10 20 30 40.
  for (;;) {
    int32_t next = -1;
    bool more = ff_fread(b, 1, 4, f) == 4;
    if (more) {
      next = int32_t(get_le32(b));
      if (ff_fseek(f, -4, 1) < 0) {
        printk("could not seek to this pos");
        break;
      }
    }
    put_le32(b, uint32_t(carry));
    (void)ff_fwrite(b, 1, 4, f);
    placed = true;
    // The last carried value was just written behind the old end, so the file is one record
    // longer.
    if (!more)
      break;
    carry = next;
  }
  (void)ff_fclose(f);
  return placed ? 0 : -1;
}

// Appends without looking for the place, so a date's indexes must come in ascending order for its
// file to stay sorted; insert_sorted_date_seg takes them in any order.
int add_date_seg(dcf_drive_t *d, int32_t index, int32_t code)
{
  if (broken(d))
    return -1;
  // Must be asked before the insert, after which the code is found in either case.
  bool known = table_pos(d, code) >= 0;
  int at = table_insert(d, code);
  if (at < 0)
    return -1;
  d->cur_seg = at;
  if (!known)
    d->seg_pos = 0;
  return append_date_seg_file(d, code, index);
}

// Writes the file only; the table is left alone, so the date has to be listed by the caller, as
// add_date_seg does.
int append_date_seg_file(dcf_drive_t *d, int32_t code, int32_t index)
{
  if (broken(d))
    return -1;
  // The date's file stays open for the next index of the same build.
  close_kept(d);
  uint16_t p[48];
  (void)dcf_date_file_path(d, code, "", p);
  d->ds_file = ff_fopen(p, MODE_A);
  if (d->ds_file == nullptr)
    return -1;
  uint8_t b[4];
  put_le32(b, uint32_t(index));
  return ff_fwrite(b, 1, 4, d->ds_file) == 4 ? 0 : -1;
}

int insert_to_date_seg(dcf_drive_t *d, int32_t index, int year, int month, int day)
{
  return insert_sorted_date_seg(d, index, dcf_date_code(year, month, day));
}

int delete_from_data_seg(dcf_drive_t *d, const uint16_t *path, int32_t index)
{
  if (broken(d))
    return -1;
  close_kept(d);
  // The date the file was filed under is its creation date; a file whose
  // creation date is not in the table (the clock changed) is looked for
  // under every date.
  ff_stat_t st{};
  int32_t code = -1;
  if (path && ff_fstat(path, &st) == 0)
    code = int32_t(st.lib.fstact[4]);
  // If the index is not in that date's file, the search through the whole table below still
  // follows.
  if (code > 0 && table_pos(d, code) >= 0) {
    int left = remove_from(d, code, index);
    if (left >= 0)
      return left;
  }
  // remove_from can shift the table, but only when it found the index, and then the loop is left
  // at once.
  for (int i = 0; i < d->seg_count; i++) {
    int left = remove_from(d, d->date_table[i], index);
    if (left >= 0)
      return left;
  }
  printk("[0]file not found(next in del)");
  return -1;
}

int find_date_seg(dcf_drive_t *d, int32_t code) { return broken(d) ? -1 : table_pos(d, code); }

// Makes the date current and returns its number of files, not its slot.
int set_date_seg(dcf_drive_t *d, int32_t code)
{
  int at = find_date_seg(d, code);
  if (at < 0)
    return -1;
  if (at != d->cur_seg)
    d->seg_pos = 0;
  d->cur_seg = at;
  int32_t n = cur_count(d);
  // The file may have become shorter since the position was set: with 3 records left, position 12
  // goes back to 8.
  if (n > 0 && d->seg_pos > (n - 1) * 4)
    d->seg_pos = (n - 1) * 4;
  return n;
}

int get_date_seg_count(dcf_drive_t *d) { return broken(d) ? -1 : d->seg_count; }

int set_date_seg_ymd(dcf_drive_t *d, int year, int month, int day)
{
  return set_date_seg(d, dcf_date_code(year, month, day));
}

int find_date_seg_ymd(dcf_drive_t *d, int year, int month, int day)
{
  return find_date_seg(d, dcf_date_code(year, month, day));
}

int32_t get_date_seg_file_count(dcf_drive_t *d, int32_t code)
{
  if (broken(d))
    return -1;
  // Closed first, so that indexes just appended count in the size read from the directory.
  close_kept(d);
  int32_t n = file_count(d, code);
  if (n < 0)
    printk("Cannot access the file");
  return n;
}

namespace {

int make_current(dcf_drive_t *d, int at, int32_t *code)
{
  // A slot outside the table gives -1 and leaves the cursor where it was. Stepping past either end
  // therefore does not wrap here; get_next_file_date_seg and get_prev_file_date_seg do that
  // themselves.
  if (broken(d) || at < 0 || at >= d->seg_count || d->date_table[at] <= 0)
    return -1;
  d->cur_seg = at;
  d->seg_pos = 0;
  if (code)
    *code = d->date_table[at];
  return cur_count(d);
}

}  // namespace

int get_first_date_seg(dcf_drive_t *d, int32_t *code) { return make_current(d, 0, code); }
int get_last_date_seg(dcf_drive_t *d, int32_t *code)
{
  // Tested here as well, because seg_count is read before make_current can check the drive.
  return broken(d) ? -1 : make_current(d, d->seg_count - 1, code);
}
int get_next_date_seg(dcf_drive_t *d, int32_t *code)
{
  return broken(d) ? -1 : make_current(d, d->cur_seg + 1, code);
}
int get_prev_date_seg(dcf_drive_t *d, int32_t *code)
{
  return broken(d) ? -1 : make_current(d, d->cur_seg - 1, code);
}

namespace {

// The date code's year, month and day; the count (or -1) passes through.
int decoded(int n, int32_t code, int *year, int *month, int *day)
{
  // Undoes dcf_date_code: 14447 gives 1980 + 28 = 2008, month 3 and day 15. Each output may be
  // null, and on an error none is written.
  if (n >= 0) {
    if (year)
      *year = 1980 + (code >> 9);
    if (month)
      *month = (code >> 5) & 0xf;
    if (day)
      *day = code & 0x1f;
  }
  return n;
}

}  // namespace

int get_curr_date_seg_ymd(dcf_drive_t *d, int *year, int *month, int *day)
{
  if (broken(d) || d->cur_seg < 0 || d->cur_seg >= d->seg_count || d->date_table[d->cur_seg] <= 0)
    return -1;
  close_kept(d);
  int32_t code = d->date_table[d->cur_seg];
  return decoded(cur_count(d), code, year, month, day);
}

int get_first_date_seg_ymd(dcf_drive_t *d, int *year, int *month, int *day)
{
  int32_t code = 0;
  int n = get_first_date_seg(d, &code);
  return decoded(n, code, year, month, day);
}

int get_last_date_seg_ymd(dcf_drive_t *d, int *year, int *month, int *day)
{
  int32_t code = 0;
  int n = get_last_date_seg(d, &code);
  return decoded(n, code, year, month, day);
}

int get_next_date_seg_ymd(dcf_drive_t *d, int *year, int *month, int *day)
{
  int32_t code = 0;
  int n = get_next_date_seg(d, &code);
  return decoded(n, code, year, month, day);
}

int get_prev_date_seg_ymd(dcf_drive_t *d, int *year, int *month, int *day)
{
  int32_t code = 0;
  int n = get_prev_date_seg(d, &code);
  return decoded(n, code, year, month, day);
}

int32_t get_curr_file_date_seg(dcf_drive_t *d) { return broken(d) ? -1 : read_at(d, d->seg_pos); }
int32_t get_first_file_in_seg(dcf_drive_t *d) { return broken(d) ? -1 : read_at(d, 0); }

int32_t get_last_file_in_seg(dcf_drive_t *d)
{
  int32_t n = broken(d) ? -1 : cur_count(d);
  if (n <= 0) {
    printk("get_last_file_date_seg::fseek error");
    return -1;
  }
  return read_at(d, (n - 1) * 4);
}

int32_t get_next_file_in_seg(dcf_drive_t *d)
{
  int32_t n = broken(d) ? -1 : cur_count(d);
  if (n <= 0)
    return -1;
  // Wraps inside the date: with 3 records the step from position 8 would give 12, so it goes to 0.
  return read_at(d, d->seg_pos + 4 < n * 4 ? d->seg_pos + 4 : 0);
}

int32_t get_prev_file_in_seg(dcf_drive_t *d)
{
  int32_t n = broken(d) ? -1 : cur_count(d);
  if (n <= 0) {
    printk("fseek error");
    return -1;
  }
  // The reverse wrap: from position 0 to the last record, 8 when there are 3.
  return read_at(d, d->seg_pos >= 4 ? d->seg_pos - 4 : (n - 1) * 4);
}

int32_t get_next_file_date_seg(dcf_drive_t *d)
{
  int32_t n = broken(d) ? -1 : cur_count(d);
  if (n < 0)
    return -1;
  if (d->seg_pos + 4 < n * 4)
    return read_at(d, d->seg_pos + 4);
  // At the end of a date the next one follows, and after the last date the first. A next date
  // without files also leads to the first.
  if (make_current(d, d->cur_seg + 1, nullptr) <= 0 && make_current(d, 0, nullptr) <= 0)
    return -1;
  return read_at(d, 0);
}

int32_t get_prev_file_date_seg(dcf_drive_t *d)
{
  if (broken(d))
    return -1;
  if (d->seg_pos >= 4)
    return read_at(d, d->seg_pos - 4);
  // Before the first record comes the last file of the date before, or of the last date when this
  // is the first.
  if (make_current(d, d->cur_seg - 1, nullptr) <= 0 && make_current(d, d->seg_count - 1, nullptr) <= 0) {
    printk("get_prev_file_date_seg::fail to get_last_date_seg");
    return -1;
  }
  return get_last_file_in_seg(d);
}

int32_t get_first_file_date_seg(dcf_drive_t *d)
{
  if (get_first_date_seg(d, nullptr) <= 0) {
    printk("get_first_file_date_seg::fail to get_first_date_seg");
    return -1;
  }
  return read_at(d, 0);
}

int32_t get_last_file_date_seg(dcf_drive_t *d)
{
  if (get_last_date_seg(d, nullptr) <= 0) {
    printk("get_last_file_date_seg::fail to get_last_date_seg");
    return -1;
  }
  return get_last_file_in_seg(d);
}

int is_first_file_in_seg(dcf_drive_t *d, int32_t index)
{
  // read_at moves the position, so it is saved and put back; asking must not move the cursor.
  int32_t keep = d ? d->seg_pos : 0, v = get_first_file_in_seg(d);
  if (d)
    d->seg_pos = keep;
  return v < 0 ? -1 : v == index ? 1 : 0;
}

int is_last_file_in_seg(dcf_drive_t *d, int32_t index)
{
  int32_t keep = d ? d->seg_pos : 0, v = get_last_file_in_seg(d);
  if (d)
    d->seg_pos = keep;
  return v < 0 ? -1 : v == index ? 1 : 0;
}

namespace {

// Whether index is the first index of the first date (last of the last);
// the current date and position stay.
int is_end_file(dcf_drive_t *d, int32_t index, bool last)
{
  if (broken(d))
    return -1;
  // The calls below change both the date and the position, so both are kept.
  int32_t cur = d->cur_seg, pos = d->seg_pos;
  int32_t v = last ? get_last_file_date_seg(d) : get_first_file_date_seg(d);
  d->cur_seg = cur;
  d->seg_pos = pos;
  return v < 0 ? -1 : v == index ? 1 : 0;
}

}  // namespace

int is_first_file_date_seg(dcf_drive_t *d, int32_t index) { return is_end_file(d, index, false); }
int is_last_file_date_seg(dcf_drive_t *d, int32_t index) { return is_end_file(d, index, true); }

// The place of the cursor counted from 0 over all dates: with 3 and 5 files in the two dates
// before and position 8 in the third, it is 3 + 5 + 2 = 10.
int32_t get_file_pos_all_date_seg(dcf_drive_t *d)
{
  if (broken(d) || d->cur_seg < 0 || d->cur_seg >= d->seg_count)
    return -1;
  close_kept(d);
  int32_t n = 0;
  for (int i = 0; i < d->cur_seg; i++) {
    int32_t c = file_count(d, d->date_table[i]);
    if (c < 0)
      return -1;
    n += c;
  }
  return n + d->seg_pos / 4;
}

// Reads the records one after the other, and each good read moves seg_pos. A caller that needs its
// old position must save it.
int get_file_pos_date_seg(dcf_drive_t *d, int32_t index)
{
  int32_t n = broken(d) ? -1 : cur_count(d);
  for (int32_t i = 0; i < n; i++)
    if (read_at(d, i * 4) == index)
      return i;
  return -1;
}

int locate_file_date_seg(dcf_drive_t *d, const uint16_t *path, int32_t index)
{
  if (broken(d))
    return -1;
  ff_stat_t st{};
  if (path == nullptr || ff_fstat(path, &st) != 0) {
    printk("Cannot access the file");
    return -1;
  }
  // The date becomes current here and stays so even when the index is then not found in it.
  if (set_date_seg(d, int32_t(st.lib.fstact[4])) < 0) {
    printk("Could not find the file in table");
    return -1;
  }
  int pos = get_file_pos_date_seg(d, index);
  if (pos < 0)
    return -1;
  d->seg_pos = pos * 4;
  return 0;
}

int delete_files_in_one_date_seg(dcf_drive_t *d, dcf_root_t *r, int year, int month, int day)
{
  return delete_files_in_one_date_seg_fdate(d, r, dcf_date_code(year, month, day));
}

int delete_files_in_one_date_seg_fdate(dcf_drive_t *d, dcf_root_t *r, int32_t code)
{
  if (broken(d) || r == nullptr)
    return -1;
  scardmgr_status_t st{};
  // This is the card with the pictures, taken from the drive's own letter, not the one with the
  // cache folder.
  if (scardmgr_get_status(d->drive_name[0] - 'A', &st) < 0 || st.write_protected) {
    printk("The Card's Write protect is on");
    return -1;
  }
  if (table_pos(d, code) < 0) {
    printk("Could not find the file in table");
    return -1;
  }
  close_kept(d);
  uint16_t p[48], t[48];
  (void)dcf_date_file_path(d, code, "", p);
  (void)dcf_date_file_path(d, code, "_t", t);
  ff_file_t *f = ff_fopen(p, MODE_R);
  if (f == nullptr) {
    printk("could not open date file");
    return -1;
  }
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    (void)ff_fclose(f);
    return -1;
  }
  ff_file_t *kept = nullptr;
  int kept_count = 0;
  // Collects the indexes that stay in a "_t" file, which is created only with the first of them.
  auto keep = [&](int32_t index) {
    if (kept == nullptr && (kept = ff_fopen(t, MODE_W)) == nullptr) {
      printk("delete_files_in_one_date_seg_fdate: could not open temp file");
      return;
    }
    uint8_t b[4];
    put_le32(b, uint32_t(index));
    (void)ff_fwrite(b, 1, 4, kept);
    kept_count++;
  };
  uint8_t b[4];
  while (ff_fread(b, 1, 4, f) == 4) {
    int32_t index = int32_t(get_le32(b));
    uint16_t pat[DCF_PATH_CHARS + 32], dir[DCF_PATH_CHARS + 16], path[DCF_PATH_CHARS + 80];
    if (dcfu_make_search_pattern(r, index, pat, dir) < 0)
      continue;
    int found = ff_findfirst(pat, 0x61, dta);
    // The read-only bit on the first file found protects the whole element: none of its files is
    // deleted and its index stays.
    if (found >= 0 && (dta->attr & 0x01)) {
      keep(index);
      continue;
    }
    bool failed = false;
    // Without any hit the loop does not run and the index is dropped, so an element whose files
    // are already gone leaves the date.
    for (; found >= 0; found = ff_findnext(dta)) {
      auto *sn = reinterpret_cast<const uint16_t *>(dta->short_name);
      auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
      // A short name with '~' is the generated alias of a long one, so the long name is used then.
      const uint16_t *nm = mw_wcschr(sn, '~') || sn[0] == 0 ? ln : sn;
      mw_wcscpy(path, dir);
      mw_wcscat(path, nm);
      int cls = dcfu_ext_class(nm);
      // Only the main file takes the element off the lists, once in the root of its class and once
      // in the DCIM root; the other files that match are just removed.
      if (dcfu_is_main_file(r, nm) && cls >= 0 && cls < 3) {
        dcf_root_t *roots[2] = {d->roots[cls], d->roots[DCF_DCIM_ROOT]};
        for (dcf_root_t *x : roots)
          if (x) {
            // The lock is held for one root at a time and released before the file is removed.
            dcf_lock_guard lock(x);
            (void)del_dcf_ele(x, index, path, 0, dta->size_lo);
          }
      }
      if (ff_remove(path) < 0)
        failed = true;
    }
    // One file that could not be removed is enough to keep the index, so a later call can try
    // again.
    if (failed)
      keep(index);
    if (G_dcf->options & DCF_OPT_RM_EMPTY_DIR) {
      // Removing a folder works only when it is empty, so it can be tried after each index. The
      // separator at the end is cut off first.
      uint32_t n = mw_wcslen(dir);
      if (n > 0)
        dir[n - 1] = 0;
      if (ff_rmdir(dir) == 0)
        (void)VXP_dmf_del_dir(r->root_type, int32_t(uintptr_t(dir)));
    }
  }
  (void)ff_fclose(f);
  (void)ff_fclose(kept);
  dcfu_free(dta);
  (void)ff_remove(p);
  // With nothing kept the date leaves the table; otherwise the "_t" file takes the name of the
  // date file.
  if (kept_count == 0) {
    int at = table_pos(d, code);
    if (at >= 0)
      table_remove(d, at);
  } else {
    (void)ff_move(t, p);
  }
  return 0;
}

// Prints all dates with their indexes and then tries the moves inside the current date, which
// changes seg_pos; a good last read leaves it on the first record.
int dump_date_seg(dcf_drive_t *d)
{
  if (broken(d))
    return -1;
  close_kept(d);
  uint16_t p[48];
  for (int i = 0; i < d->seg_count && i < DCF_DATES && d->date_table[i] > 0; i++) {
    int32_t code = d->date_table[i];
    printk("Date: %d-%d-%d", int(((code >> 9) & 0x7f) + 1980), int((code >> 5) & 0xf), int(code & 0x1f));
    (void)dcf_date_file_path(d, code, "", p);
    ff_file_t *f = ff_fopen(p, MODE_R);
    if (f == nullptr) {
      printk("could not open date file: %d", int(code));
      return -1;
    }
    uint8_t b[4];
    while (ff_fread(b, 1, 4, f) == 4)
      printk("\t%d", int(get_le32(b)));
    (void)ff_fclose(f);
  }
  int32_t v = get_curr_file_date_seg(d);
  printk("====> the curr file %d @[%d]->%d", int(v), int(d->cur_seg), int(d->seg_pos));
  v = get_next_file_in_seg(d);
  printk("<==== the next file %d @[%d]->%d", int(v), int(d->cur_seg), int(d->seg_pos));
  v = get_prev_file_in_seg(d);
  printk("<==== the prev file %d @[%d]->%d", int(v), int(d->cur_seg), int(d->seg_pos));
  v = get_last_file_in_seg(d);
  printk("<==== the last file %d @[%d]->%d", int(v), int(d->cur_seg), int(d->seg_pos));
  v = get_first_file_in_seg(d);
  printk("<==== the first file %d @[%d]->%d", int(v), int(d->cur_seg), int(d->seg_pos));
  return 0;
}
