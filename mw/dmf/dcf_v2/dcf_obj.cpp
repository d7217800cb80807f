// DCF object operations: listing a finished file, deleting an object (or
// the tail of a split movie), deleting the lists' entry of an object,
// deleting all files in the background, segment names and counts, and the
// names of companion files. Removals on the medium go to the asynchronous
// operation manager; the lists change at once.
#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_sys.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw_util.h"

namespace {

// Command arguments arrive as 32-bit words. The step through uint32_t keeps an address with its
// top bit set from being sign-extended when uintptr_t is wider.
template <typename T>
T *ptr(int32_t w)
{
  return reinterpret_cast<T *>(uintptr_t(uint32_t(w)));
}

// Returns the mode that add_dcf_ele wants for the buffer holding folder dir. The order of the
// tests counts: if one folder sits in two buffers, last_dir_buf wins over cur_buf, and so on. A
// result of -1 means the folder is in none of the four, and callers then skip the listing.
int list_mode(dcf_root_t *r, int dir)
{
  if (r->last_dir_buf && r->last_dir_buf->dir_num == dir)
    return 3;
  if (r->cur_buf && r->cur_buf->dir_num == dir)
    return 9;
  if (r->next_buf && r->next_buf->dir_num == dir)
    return 8;
  if (r->prev_buf && r->prev_buf->dir_num == dir)
    return 7;
  return -1;
}

// Unlists the index from a root (and its partner); 0 or -1.
int unlist(dcf_root_t *r, int32_t index, const uint16_t *path, uint64_t size)
{
  // A null root counts as success, so callers can pass the result of dcf_partner_root without
  // testing it.
  if (r == nullptr)
    return 0;
  // The lock spans both removals, so another holder of the lock can't find the index gone from the
  // pending ring but still listed.
  dcf_lock_guard lock(r);
  (void)dcf_ring_remove(&r->pending_ring, index);
  return del_dcf_ele(r, index, path, 0, size);
}

// A scan lists at most max_file_num files of a folder; when a full folder
// loses one, the first DCF file beyond the listed ones (not the one being
// removed, whose removal may still be queued) takes the freed place.
void list_one_beyond(dcf_drive_t *d, int rt, dcf_root_t *r, int32_t gone, const uint16_t *dir, FF_DTA *dta)
{
  // Without a buffer for the folder there is no list to refill. The same buffer also supplies the
  // bitmap that tells listed numbers from unlisted ones below.
  dcf_dir_info_t *b = dcfu_buf_holding(r, dcfu_dir_of(gone));
  int mode = list_mode(r, dcfu_dir_of(gone));
  if (b == nullptr || mode < 0)
    return;
  uint16_t pat[DCF_PATH_CHARS + 32], file[DCF_PATH_CHARS + 80];
  mw_wcscpy(pat, dir);
  // The pattern is appended directly, so dir must already end with its separator.
  dcfu_wstr(pat + mw_wcslen(pat), "*.*");
  for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
    auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
    const uint16_t *nm = ln[0] ? ln : reinterpret_cast<const uint16_t *>(dta->short_name);
    int cls = dcfu_ext_class(nm);
    // A root other than DCF_DCIM_ROOT takes just the class equal to its own type, so root 2 passes
    // class 2 alone. The length test leaves room for the terminating zero in a path of
    // DCF_PATH_CHARS.
    if (!dcfu_is_main_file(r, nm) || cls < 0 || cls > 2 || (rt != DCF_DCIM_ROOT && cls != rt) ||
        mw_wcslen(dir) + mw_wcslen(nm) >= DCF_PATH_CHARS)
      continue;
    mw_wcscpy(file, dir);
    mw_wcscat(file, nm);
    int32_t index = dcfu_fn_to_index(file, r->dir_digits, r->file_digits);
    if (index <= 0 || index == gone || dcfu_dir_of(index) != dcfu_dir_of(gone) ||
        dcfu_bm_test_index(b, index))
      continue;
    // Listed with no size first, so that the element record (which takes
    // only listed numbers of a buffered folder) can be read for its size.
    uint32_t prot = (dta->attr & 0x01) ? 1 : 0;
    // The partner is worked out from the file found, not from the one removed, because its class
    // decides which other root must list it too.
    dcf_root_t *both[2] = {r, dcf_partner_root(d, rt, file)};
    for (dcf_root_t *x : both)
      if (x && list_mode(x, dcfu_dir_of(index)) >= 0) {
        // The lock ends with each pass of the loop, so the two roots are never locked together
        // here and get_ele_info below runs with neither lock taken by this function.
        dcf_lock_guard lock(x);
        (void)add_dcf_ele(x, index, prot, 0, list_mode(x, dcfu_dir_of(index)));
      }
    dcf_ele_info_t info{};
    // If the size can't be read or is zero, the entry made above simply stays listed without a
    // size.
    if (get_ele_info(r, &info, index, nullptr) == 0 && info.size > 0)
      for (dcf_root_t *x : both)
        if (x && list_mode(x, dcfu_dir_of(index)) >= 0) {
          dcf_lock_guard lock(x);
          (void)add_dcf_ele(x, index, 0x80, info.size, list_mode(x, dcfu_dir_of(index)));
        }
    // One removal frees one place, so the search ends at the first file that was taken.
    return;
  }
}

// Works in one of two ways. A movie segment numbered above 0 loses itself and the segments after
// it, while the object stays listed with a smaller size. For other paths the whole object goes: it
// is unlisted first, then a delete is queued for each of its files. A return of 0 means the
// requests were made, not that the files are already gone.
int delete_object(dcf_drive_t *d, int rt, dcf_root_t *r, const uint16_t *path)
{
  dcf_root_t *p = dcf_partner_root(d, rt, path);
  int32_t index = dcfu_fn_to_index(path, r->dir_digits, r->file_digits);
  if (index <= 0)
    return -1;
  (void)dcf_ring_flush(r, p);
  // For root type 3 the movie's element record is read from the partner root, which may be null,
  // hence the test of movie below.
  dcf_root_t *movie = rt == 3 ? p : r;
  int seg = dcfu_segment_of(r, path);
  if (seg > 0 && dcfu_ext_class(path) == 2 && movie) {
    dcf_ele_info_t info{};
    (void)get_ele_info(movie, &info, index, nullptr);
    uint16_t name[DCF_PATH_CHARS + 32];
    // Position of the two segment digits, just before the file number. With the dot at offset 20
    // and file_digits 4, base is 14, so offsets 14 and 15 are rewritten.
    int base = int(mw_wcsrchr(path, '.') - path) - r->file_digits - 2;
    // info.count includes the main file, so segments run from 1 to count - 1. With count 4 and seg
    // 2 the bound is 2 and the loop handles segments 2 and 3. If the record could not be read,
    // count stays 0 and nothing is deleted.
    for (int s = seg, done = 0; s <= 99 && done < info.count - seg; s++, done++) {
      mw_wcscpy(name, path);
      name[base] = uint16_t('0' + s / 10);
      name[base + 1] = uint16_t('0' + s % 10);
      ff_stat_t st{};
      // The size is needed for the subtraction below, so it is read before the delete is queued.
      // The first missing segment ends the loop.
      if (ff_fstat(name, &st) != 0)
        break;
      (void)mw_async_op_request(MW_ASYNC_DELETE, uint32_t(uintptr_t(name)), 0);
      (void)subtract_dcf_ele_size(movie, index, st.size_lo);
      // DCF_DCIM_ROOT keeps its own totals, so it is reduced as well, unless it is the movie root
      // itself and was just reduced.
      if (d->roots[DCF_DCIM_ROOT] && d->roots[DCF_DCIM_ROOT] != movie)
        (void)subtract_dcf_ele_size(d->roots[DCF_DCIM_ROOT], index, st.size_lo);
    }
    return 0;
  }
  int ro = dcfu_is_read_only(path);
  if (ro < 0) {
    printk("DCF object(%d) was not created", int(index));
    return -1;
  }
  if (ro == 1) {
    printk("DCF object(%d) is locked", int(index));
    return -1;
  }
  // Read before unlisting, because unlist needs the size and the record can't be looked up once it
  // is gone. If the check fails, the size stays 0.
  dcf_ele_info_t info{};
  (void)check_dcf_ele_by_fn(r, path, &info);
  uint16_t pat[DCF_PATH_CHARS + 32], dir[DCF_PATH_CHARS + 16], file[DCF_PATH_CHARS + 80];
  if (dcfu_make_search_pattern(r, index, pat, dir) < 0)
    return -1;
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  int cls = dcfu_ext_class(path);
  bool unlisted = false;
  int rc = 0;
  // The count must be taken before unlist lowers it; the refill at the end depends on whether the
  // folder was full beforehand.
  int before = dcf_folder_count(d, r, dcfu_dir_of(index));
  bool other_main = false;
  for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
    auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
    const uint16_t *nm = ln[0] ? ln : reinterpret_cast<const uint16_t *>(dta->short_name);
    mw_wcscpy(file, dir);
    mw_wcscat(file, nm);
    int fc = dcfu_ext_class(nm);
    // A main file of another class with the same number is a different object and survives. Its
    // path is kept in the shared path_buf2 so that it can be listed again after the loop; with
    // several, the last one found is kept.
    if (fc != cls && dcfu_is_main_file(r, nm)) {
      other_main = true;
      mw_wcscpy(G_dcf->path_buf2, file);
      continue;
    }
    // The lists change once, at the first file due for deletion. If the search finds no such file,
    // they stay as they were.
    if (!unlisted) {
      unlisted = true;
      if (unlist(r, index, path, info.size) < 0 || unlist(p, index, path, info.size) < 0) {
        printk("%d: Fail to dcf_del_file_at_real_root", __LINE__);
        rc = -1;
        // This exit comes before the first delete request, so the files of the object stay on the
        // medium.
        break;
      }
    }
    (void)mw_async_op_request(MW_ASYNC_DELETE, uint32_t(uintptr_t(file)), 0);
  }
  dcfu_free(dta);
  if (rc < 0)
    return rc;
  if (G_dcf->options & DCF_OPT_DATE_SORT)
    (void)delete_from_data_seg(d, path, index);
  // The surviving file shares the index that was just unlisted, so it has to be entered again
  // under its own class.
  if (other_main)
    (void)dcf_list_file(d, rt, G_dcf->path_buf2);
  // Only a folder that was exactly full can have files beyond the list. With max_file_num 500, a
  // count of 500 before the removal triggers the refill and 499 does not. The value 9999 turns
  // this off.
  if (G_dcf->max_file_num != 9999 && before == int(G_dcf->max_file_num)) {
    dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
    if (dta == nullptr) {
      printk("Cannot get FF_DTA buffer!!");
      // The object is already unlisted and its deletes are queued, so a refill that can't run
      // doesn't turn the result into a failure.
      return 0;
    }
    list_one_beyond(d, rt, r, index, dir, dta);
    dcfu_free(dta);
  }
  return 0;
}

// Builds the name of segment n from the object's path. Number 0 gives the path itself without any
// check; other numbers must lie below the object's file count.
int seg_name(dcf_root_t *r, const uint16_t *path, uint16_t *out, int n)
{
  if (path == nullptr || out == nullptr)
    return -1;
  if (n == 0) {
    mw_wcscpy(out, path);
    return 0;
  }
  int32_t index = dcfu_fn_to_index(path, r->dir_digits, r->file_digits);
  if (index <= 0) {
    printk("invalid filename (%d)", __LINE__);
    return -1;
  }
  int c = 0;
  // For the current object a nonzero cur_ele_count is used instead of the element record. merge
  // updates this cached value for that reason.
  if (index == r->cur_index && r->cur_ele_count)
    c = r->cur_ele_count;
  else {
    dcf_ele_info_t info{};
    if (check_dcf_ele_by_fn(r, path, &info) == 0)
      c = info.count;
  }
  // The count includes the main file, so an object of 3 files accepts n = 1 and n = 2. A record
  // that could not be read leaves c at 0 and refuses every n.
  if (n <= 0 || n >= c)
    return -1;
  // In a reduced copy the file number ends at the "_", in other names at the dot.
  const uint16_t *end = dcfu_is_small_name(path) ? mw_wcsrchr(path, '_') : mw_wcsrchr(path, '.');
  int at = int(end - path) - r->file_digits - 2;
  // A name too short to hold two segment digits before its number is refused before out is
  // written.
  if (at < 0)
    return -1;
  mw_wcscpy(out, path);
  out[at] = uint16_t('0' + n / 10);
  out[at + 1] = uint16_t('0' + n % 10);
  return 0;
}

// Returns the number of files including the main one, 0 for a null path or for a path that is
// itself a later segment, and -1 when the name or its record is invalid.
int seg_count(dcf_root_t *r, const uint16_t *path)
{
  if (path == nullptr || (dcfu_is_segment_name(r, path) && dcfu_segment_of(r, path) > 0))
    return 0;
  int32_t index = dcfu_fn_to_index(path, r->dir_digits, r->file_digits);
  if (index <= 0) {
    printk("dmf_dcf_get_segment_num: invalid filename (1)");
    return -1;
  }
  if (index == r->cur_index && r->cur_ele_count)
    return r->cur_ele_count;
  dcf_ele_info_t info{};
  return check_dcf_ele_by_fn(r, path, &info) < 0 ? -1 : info.count;
}

// Serves two commands. One just builds the companion's name and returns 0; the check command also
// searches the medium and returns 1 if found, 0 if not and -1 on failure. The words are: a[0] the
// kind, a[1] the output buffer, a[3] the object's path.
int companion(uint32_t cmd, const int32_t *a)
{
  bool find = cmd == MW_DMF_CHECK_COR_FILE;
  const char *fn = find ? "dmf_dcf_get_cor_file" : "dmf_dcf_create_cor_file";
  auto *out = ptr<uint16_t>(a[1]);
  auto *path = ptr<const uint16_t>(a[3]);
  if (out == nullptr || path == nullptr) {
    printk("%s: invalid filename (1)", fn);
    return -1;
  }
  // Clearing the output now leaves an empty string for the early returns below. The check command
  // leaves the buffer untouched on those returns.
  if (!find)
    out[0] = 0;
  dcf_drive_t *d = dcf_active_drive();
  dcf_root_t *r = dcf_root_of(d, 2);
  if (r == nullptr || dcfu_segment_of(r, path) > 0)
    return -1;
  const uint16_t *dot = mw_wcsrchr(path, '.');
  if (dot == nullptr) {
    printk("%s: invalid filename (2)", fn);
    return -1;
  }
  mw_wcscpy(out, path);
  // Points at the dot inside the copy, so the new extension overwrites the old one in place.
  uint16_t *e = out + (dot - path);
  int kind = a[0];
  if (kind == 2)
    dcfu_wstr(e, ".IFO");
  else if (kind == 6)
    dcfu_wstr(e, ".THM");
  else if (kind == 9 && find) {
    // The extension of a reduced copy isn't known beforehand, so out becomes a search pattern: the
    // stem, the suffix, then ".*". This makes sense only with a search, which is why kind 9 needs
    // the check command.
    int n = dcfu_small_suffix(e);
    dcfu_wstr(e + n, ".*");
  } else {
    printk("%s: Not Support\n", fn);
    out[0] = 0;
    return -1;
  }
  if (!find)
    return 0;
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr)
    return -1;
  int rc = ff_findfirst(out, 0x61, dta) >= 0 ? 1 : 0;
  if (rc == 1 && kind == 9) {
    // The search returns a bare name without its folder, so the text after the last separator
    // replaces the wildcard and the folder part of out is kept.
    uint16_t *s = mw_wcsrchr(out, '\\');
    auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
    if (s == nullptr) {
      printk("dmf_dcf_get_cor_file: invalid filename (3)");
      out[0] = 0;
      rc = -1;
    } else {
      mw_wcscpy(s + 1, ln[0] ? ln : reinterpret_cast<const uint16_t *>(dta->short_name));
    }
  }
  if (rc == 0)
    out[0] = 0;
  dcfu_free(dta);
  return rc;
}


// The name of segment s of the object of path: the two characters before
// the file number (before the "_" of a reduced copy) become s.
bool segment_path(const dcf_root_t *r, const uint16_t *path, int s, uint16_t *out)
{
  // out is written only after the position and the range 0 to 99 are accepted, so a false result
  // leaves it unchanged. With "_" at offset 12 and 4 file digits, the segment goes to offsets 6
  // and 7.
  const uint16_t *end = dcfu_is_small_name(path) ? mw_wcsrchr(path, '_') : mw_wcsrchr(path, '.');
  int at = end ? int(end - path) - r->file_digits - 2 : -1;
  if (at < 0 || s < 0 || s > 99)
    return false;
  mw_wcscpy(out, path);
  out[at] = uint16_t('0' + s / 10);
  out[at + 1] = uint16_t('0' + s % 10);
  return true;
}

// Builds the name of the reduced copy: the stem, the suffix and ext, which brings its own dot. A
// path without a dot comes out as a plain copy.
void small_of(const uint16_t *path, const uint16_t *ext, uint16_t *out)
{
  mw_wcscpy(out, path);
  uint16_t *dot = mw_wcsrchr(out, '.');
  if (dot == nullptr)
    return;
  int n = dcfu_small_suffix(dot);
  mw_wcscpy(dot + n, ext);
}

// Merges the second movie object into the first: its main file and its
// segments become the first's next segments. The merge is refused before
// any rename when the segment numbers would pass 99.
int merge(dcf_drive_t *d, int rt, dcf_root_t *r, const uint16_t *first, const uint16_t *second)
{
  if (first == nullptr || second == nullptr || !dcfu_file_exists(first) || !dcfu_file_exists(second))
    return -1;
  int32_t i1 = dcfu_fn_to_index(first, r->dir_digits, r->file_digits);
  int32_t i2 = dcfu_fn_to_index(second, r->dir_digits, r->file_digits);
  if (i2 <= 0) {
    printk("invalid filename (%d)", __LINE__);
    return -1;
  }
  dcf_ele_info_t e1{}, e2{};
  if (i1 <= 0 || check_dcf_ele_by_fn(r, first, &e1) < 0 || check_dcf_ele_by_fn(r, second, &e2) < 0)
    return -1;
  // The reduced copies are renamed along with the main files using one extension, so both objects
  // must have copies of the same format, or neither may have any.
  if ((e1.small & 0x70) != (e2.small & 0x70) || (e1.small != 0) != (e2.small != 0))
    return -1;
  // The files of the second object in order: the main file, then each
  // segment that exists.
  using path_t = uint16_t[DCF_PATH_CHARS];
  auto *src = static_cast<path_t *>(dcfu_alloc(100 * sizeof(path_t), nullptr));
  if (src == nullptr)
    return -1;
  // Frees the name list on every return below, including the failing ones.
  struct release {
    void *p;
    ~release() { dcfu_free(p); }
  } keep{src};
  int count = 0;
  mw_wcscpy(src[count++], second);
  // Each candidate is written into the next free slot, and count advances only if the file exists.
  // A missing number's slot is overwritten, so gaps in the numbering close up.
  for (int s = 1; s <= 99 && count < 100; s++)
    if (segment_path(r, second, s, src[count]) && dcfu_file_exists(src[count]))
      count++;
  // First free segment number in the first object. The main file counts as number 0, so 3 files
  // occupy 0 to 2 and the next is 3.
  int n = e1.count > 0 ? e1.count : 1;
  // The last number used will be n + count - 1. With n = 98, two files end at 99 and fit, while
  // three would need 100 and are refused.
  if (n + count - 1 > 99) {
    printk("dmf_dcf_merge_file: %d segments after %d pass the segment numbers", count, n);
    return -1;
  }
  dcf_root_t *p = dcf_partner_root(d, rt, second);
  // The second object leaves both lists before its files are renamed, since afterwards its name no
  // longer exists on the medium.
  if (unlist(r, i2, second, e2.size) < 0 || unlist(p, i2, second, e2.size) < 0)
    return -1;
  if (rt == 2) {
    uint16_t thm[DCF_PATH_CHARS];
    mw_wcscpy(thm, second);
    uint16_t *dot = mw_wcsrchr(thm, '.');
    if (dot) {
      dcfu_wstr(dot, ".THM");
      (void)ff_remove(thm);
    }
  }
  dcf_root_t *both[2] = {r, p};
  for (dcf_root_t *x : both)
    if (x) {
      dcf_lock_guard lock(x);
      // The data stays on the medium under the first object, so the size handed to unlist is added
      // back to the root and to the first object's folder buffer.
      x->total_size += e2.size;
      dcf_dir_info_t *b = dcfu_buf_holding(x, dcfu_dir_of(i1));
      if (b)
        b->total_size += e2.size;
      // seg_name and seg_count prefer this cached count, so it must grow by the files gained.
      if (x->cur_index == i1 && x->cur_ele_count)
        x->cur_ele_count = uint8_t(x->cur_ele_count + count);
    }
  static const uint16_t MP4[] = {'.', 'M', 'P', '4', 0}, MOV[] = {'.', 'M', 'O', 'V', 0},
                        MTS[] = {'.', 'M', 'T', 'S', 0};
  // Format bits in small choose the extension of the reduced copies: 0x20 gives MOV, 0x40 MTS,
  // otherwise MP4. Null means there are none to rename.
  const uint16_t *ext = e2.small ? (e2.small & 0x20 ? MOV : e2.small & 0x40 ? MTS : MP4) : nullptr;
  for (int k = 0; k < count; k++) {
    uint16_t dst[DCF_PATH_CHARS];
    // With n = 3 and a second object of two files, its main file becomes segment 03 and its
    // segment becomes 04.
    if (!segment_path(r, first, n + k, dst))
      return -1;
    // segment_path copied the first object's extension; the file keeps the one it came with.
    uint16_t *dd = mw_wcsrchr(dst, '.'), *sd = mw_wcsrchr(src[k], '.');
    if (dd && sd)
      mw_wcscpy(dd, sd);
    if (ff_rename(src[k], dst) < 0)
      return -1;
    if (ext) {
      uint16_t a[DCF_PATH_CHARS], b[DCF_PATH_CHARS];
      small_of(src[k], ext, a);
      small_of(dst, ext, b);
      (void)ff_rename(a, b);
    }
  }
  return 0;
}


// Four slots per root type, in the order that the first and count tables of remove_all rely on.
// Moving an entry changes which root deletes that extension.
const char *const EXTS[12] = {".JPG", ".JPG", ".JPG", ".JPG", ".AAC", ".MP3",
                              ".WAV", ".PCM", ".MP4", ".AVI", ".TS",  ".MOV"};

// Prefers the short name. The long one is taken if it exists and the short name is empty or
// contains "~", the mark of a shortened alias.
const uint16_t *found_name(const FF_DTA *dta)
{
  auto *sn = reinterpret_cast<const uint16_t *>(dta->short_name);
  auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
  return (mw_wcschr(sn, '~') || sn[0] == 0) && ln[0] ? ln : sn;
}

// Copies (or moves) an object to the drive of dst: the destination lists it
// at once, the files follow through the asynchronous manager.
int copy_object(dcf_drive_t *d, int rt, dcf_root_t *r, const uint16_t *src, const uint16_t *dst, bool move)
{
  if (src == nullptr || dst == nullptr || G_dcf == nullptr)
    return -1;
  int32_t si = dcfu_fn_to_index(src, r->dir_digits, r->file_digits);
  dcf_ele_info_t info{};
  if (si <= 0 || check_dcf_ele_by_fn(r, src, &info) < 0 || !dcfu_file_exists(src))
    return -1;
  int32_t free_kb = mw_get_free_space(dst[0]);
  // Sizes are compared in KB, rounded up: 1025 bytes count as 2 KB.
  if (free_kb < 0 || (info.size + 1023) / 1024 > uint32_t(free_kb)) {
    printk("dmf_dcf_copy_file: %u KB do not fit in %d KB", unsigned((info.size + 1023) / 1024), int(free_kb));
    return -1;
  }
  int ds = dcfu_drive_slot_of_letter(dst[0]);
  dcf_drive_t *dd = ds >= 0 ? &G_dcf->drives[ds] : nullptr;
  // A destination drive without a root of this type takes the object into its DCF_DCIM_ROOT
  // instead.
  int drt = dd && dd->roots[rt] ? rt : DCF_DCIM_ROOT;
  dcf_root_t *dr = dd ? dd->roots[drt] : nullptr;
  if (dr == nullptr)
    return -1;
  // The destination root's digit counts apply here, as they may differ from those of the source
  // root.
  int32_t di = dcfu_fn_to_index(dst, dr->dir_digits, dr->file_digits);
  if (di < 1) {
    printk("invalid filename (%d)", __LINE__);
    return -1;
  }
  const uint16_t *dot = mw_wcsrchr(dst, '.');
  if (dot == nullptr)
    return -1;
  int listed = copy_dcf_ele(drt, d->slot, ds, si, di, dst);
  if (listed < 0)
    return -1;
  uint16_t pat[DCF_PATH_CHARS + 32], dir[DCF_PATH_CHARS + 16], from[DCF_PATH_CHARS + 80],
      to[DCF_PATH_CHARS + 80];
  if (move && listed == 1 && dcfu_make_search_pattern(dr, di, pat, dir) == 0) {
    uint32_t n = 0;
    // ff_cleandir gets the folder without its final separator. With dir now one character shorter,
    // the + 1 skips that separator in pat and reaches the file part. Both buffers are filled again
    // for the source afterwards.
    dir[mw_wcslen(dir) - 1] = 0;
    (void)ff_cleandir(dir, pat + mw_wcslen(dir) + 1, 0x21020, &n);
  }
  if (dcfu_make_search_pattern(r, si, pat, dir) < 0)
    return -1;
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  // Characters of dst before its dot. The copies below double it because a character takes two
  // bytes.
  uint32_t stem = uint32_t(dot - dst);
  for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
    const uint16_t *nm = found_name(dta);
    mw_wcscpy(from, dir);
    mw_wcscat(from, nm);
    // Each file is given its new name by its role: the main file gets dst itself, a reduced copy
    // the stem with suffix and dst's extension, a segment its old segment number, and other
    // companions the stem with their own extension.
    if (mw_wcsicmp2(from, src) == 0 && mw_wcslen(from) == mw_wcslen(src)) {
      mw_wcscpy(to, dst);
    } else if (dcfu_is_small_name(nm)) {
      memcpy(to, dst, stem * 2);
      int k = dcfu_small_suffix(to + stem);
      mw_wcscpy(to + stem + k, dot);
    } else if (dcfu_segment_of(r, nm) > 0) {
      int s = dcfu_segment_of(r, nm);
      if (!segment_path(dr, dst, s, to))
        continue;
      const uint16_t *e = mw_wcsrchr(nm, '.');
      mw_wcscpy(mw_wcsrchr(to, '.'), e);
    } else {
      const uint16_t *e = mw_wcsrchr(nm, '.');
      if (e == nullptr)
        continue;
      memcpy(to, dst, stem * 2);
      mw_wcscpy(to + stem, e);
      // A companion whose new name equals dst would land on the main file's target, so it is left
      // out.
      if (VXP_system_cmd(MW_SYS_WCSICMP, int32_t(uintptr_t(to)), int32_t(uintptr_t(dst))) == 0)
        continue;
    }
    (void)mw_async_op_request(move ? MW_ASYNC_MOVE : MW_ASYNC_COPY, uint32_t(uintptr_t(from)),
                              uint32_t(uintptr_t(to)));
  }
  dcfu_free(dta);
  if (move) {
    // The source is unlisted after its files have been searched and their moves requested.
    dcf_root_t *p = dcf_partner_root(d, rt, src);
    (void)unlist(r, si, src, info.size);
    (void)unlist(p, si, src, info.size);
  }
  return 0;
}

// Folders of the root that pass the folder-name check, one call each with
// the folder path (separator included).
template <typename F>
int each_folder(dcf_root_t *r, F fn)
{
  // Without folder digits the root has no numbered folders, and its own path serves as the single
  // folder.
  if (r->dir_digits == 0) {
    uint16_t dir[DCF_PATH_CHARS + 4];
    mw_wcscpy(dir, r->root_path);
    mw_wcscat(dir, r->separator);
    fn(dir);
    return 1;
  }
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  uint16_t pat[DCF_PATH_CHARS + 8], dir[DCF_PATH_CHARS + 32];
  mw_wcscpy(pat, r->root_path);
  mw_wcscat(pat, r->separator);
  dcfu_wstr(pat + mw_wcslen(pat), "*");
  int n = 0;
  // The folder list first: the callers search inside each folder.
  uint16_t(*names)[12] = static_cast<uint16_t(*)[12]>(dcfu_alloc(900 * 24, nullptr));
  if (names == nullptr) {
    dcfu_free(dta);
    return -1;
  }
  for (int f = ff_findfirst(pat, 0x12, dta); f >= 0 && n < 900; f = ff_findnext(dta)) {
    const uint16_t *nm = found_name(dta);
    // Each slot holds 12 characters of two bytes, which is the 24 in the allocation, so a name may
    // have at most 11 plus the terminator.
    if ((dta->attr & 0x10) && mw_wcslen(nm) < 12 && dcfu_check_dir_name(r, nm, nullptr) == 0)
      mw_wcscpy(names[n++], nm);
  }
  dcfu_free(dta);
  for (int i = 0; i < n; i++) {
    mw_wcscpy(dir, r->root_path);
    mw_wcscat(dir, r->separator);
    mw_wcscat(dir, names[i]);
    mw_wcscat(dir, r->separator);
    fn(dir);
  }
  dcfu_free(names);
  // The number of folders visited; 0 is possible and callers judge it differently. remove_all
  // treats it as failure, set_all_file_mode does not.
  return n;
}

// Changes the files on the medium first and the protected counts afterwards. If a folder scan or
// any file fails, the remaining files are still tried, but the counts are left alone and -1 is
// returned.
int set_all_file_mode(dcf_drive_t *d, int rt, dcf_root_t *r, int flag)
{
  if (rt > 3) {
    printk("dmf_dcf_set_all_file_mode: invalid root_type(%d)", rt);
    return -1;
  }
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  int rc = 0;
  uint16_t pat[DCF_PATH_CHARS + 32], path[DCF_PATH_CHARS + 80];
  int folders = each_folder(r, [&](const uint16_t *dir) {
    mw_wcscpy(pat, dir);
    dcfu_wstr(pat + mw_wcslen(pat), "*.*");
    for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
      const uint16_t *nm = found_name(dta);
      const uint16_t *dot = mw_wcsrchr(nm, '.');
      // Start of the file number. A name qualifies only if file_digits decimal digits stand
      // directly before its dot, or before the "_" of a reduced copy; other files keep their mode.
      int at = dot ? int(dot - nm) - r->file_digits : -1;
      if (dcfu_is_small_name(nm))
        at = int(mw_wcsrchr(nm, '_') - nm) - r->file_digits;
      bool dcf = at >= 0;
      for (int i = 0; dcf && i < r->file_digits; i++)
        dcf = nm[at + i] >= '0' && nm[at + i] <= '9';
      if (!dcf)
        continue;
      mw_wcscpy(path, dir);
      mw_wcscat(path, nm);
      if (ff_set_file_mode(path, flag ? 0x01 : 0x20) < 0) {
        printk("dmf_dcf_set_all_file_mode: ff_chmod fail (%d)", 0);
        rc = -1;
      }
    }
  });
  dcfu_free(dta);
  if (folders < 0 || rc < 0)
    return -1;
  // Root type 3 spans the files of the other three types, so their counts must change with it.
  dcf_root_t *roots[4] = {r, nullptr, nullptr, nullptr};
  if (rt == 3)
    for (int t = 0; t < 3; t++)
      roots[t + 1] = d->roots[t];
  for (dcf_root_t *x : roots) {
    if (x == nullptr)
      continue;
    dcf_lock_guard lock(x);
    x->protected_count = flag ? x->ele_count : 0;
    dcf_dir_info_t *all[] = {x->last_dir_buf, x->cur_buf, x->prev_buf, x->next_buf, x->spare_dir_buf};
    for (dcf_dir_info_t *b : all)
      if (b)
        b->protected_count = flag ? b->ele_count : 0;
    x->cur_ele_protected = uint16_t(flag ? 1 : 0);
  }
  return 0;
}

// Removes every file of the root's types from its folders at once; the
// lists are rebuilt by the next drive initialisation.
int remove_all(dcf_drive_t *d, int rt, dcf_root_t *r, uint32_t flags)
{
  // Ranges in EXTS by root type. Type 2 starts at 8 with 4 entries, .MP4 to .MOV; type 3 covers
  // all 12.
  static const int first[4] = {0, 4, 8, 0}, count[4] = {4, 4, 4, 12};
  int rc = 0;
  uint16_t pat[16];
  // Cleans one pattern from one folder, cutting the final separator first. A failure is remembered
  // in rc and the other patterns still run.
  auto clean = [&](const uint16_t *dir, const char *p) {
    uint16_t folder[DCF_PATH_CHARS + 4];
    mw_wcscpy(folder, dir);
    folder[mw_wcslen(folder) - 1] = 0;
    dcfu_wstr(pat, p);
    uint32_t n = 0;
    if (ff_cleandir(folder, pat, flags, &n) < 0)
      rc = -1;
  };
  int folders = each_folder(r, [&](const uint16_t *dir) {
    // A flat root on a drive without DCF_DCIM_ROOT is emptied completely. Otherwise files go by
    // extension, so that those of other types stay.
    if (r->dir_digits == 0 && d->roots[DCF_DCIM_ROOT] == nullptr) {
      clean(dir, "*.*");
      return;
    }
    char p[12];
    for (int i = first[rt]; i < first[rt] + count[rt]; i++) {
      snprintf(p, sizeof p, "*%s", EXTS[i]);
      clean(dir, p);
    }
    if (rt >= 2)
      clean(dir, "*.THM");
    if (r->dir_digits > 0 && (G_dcf->options & DCF_OPT_RM_EMPTY_DIR)) {
      uint16_t folder[DCF_PATH_CHARS + 4];
      mw_wcscpy(folder, dir);
      folder[mw_wcslen(folder) - 1] = 0;
      (void)mw_async_op_request(MW_ASYNC_RMDIR, uint32_t(uintptr_t(folder)), uint32_t(rt) | 0x10000u);
    }
  });
  if (folders <= 0 || rc < 0)
    return -1;
  if (G_dcf->options & DCF_OPT_KEEP_DIR)
    d->ds_flags |= DCF_DS_KEEP_LAST;
  return 0;
}


// Words below this are no addresses: a caller's record of another form
// (a media type where a path belongs) is refused instead of followed.
bool addr(int32_t w) { return uint32_t(w) >= 0x10000u; }

// The leftover temporary index file of an interrupted recording and the
// movie it belongs to. Recordings never finished (size 0) are deleted with
// their index file on the way.
int check_tmp_file(dcf_drive_t *d, const int32_t *a)
{
  // a[0] receives the index file's path. a[2] names the reference movie on entry and, when the
  // scan finds a pair, is overwritten with the movie found.
  dcf_root_t *r = dcf_root_of(d, 2);
  if (r == nullptr || !addr(a[0]) || !addr(a[2]))
    return -1;
  auto *out = ptr<uint16_t>(a[0]);
  auto *ref = ptr<uint16_t>(a[2]);
  dcf_dir_group_t *g = dcf_group_of(d, r);
  int32_t ri = dcfu_fn_to_index(ref, r->dir_digits, r->file_digits);
  // If the reference is the group's current movie, its index file name is derived directly and no
  // folder is scanned.
  if (r->dir_digits > 0 && g && ri > 0 && ri == g->cur_movie_index) {
    const uint16_t *dot = mw_wcsrchr(ref, '.');
    if (dot == nullptr) {
      printk("dmf_dcf_check_tmp_file: Invalid Ref_File");
      return -1;
    }
    mw_wcscpy(out, ref);
    dcfu_wstr(out + (dot - ref), ".IDX");
    if (dcfu_dir_exists(out) == -1)
      return 0;
    out[0] = 0;
    return -1;
  }
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  int rc = -1;
  uint16_t pat[DCF_PATH_CHARS + 32], tmp[DCF_PATH_CHARS + 80], file[DCF_PATH_CHARS + 80];
  int folders = each_folder(r, [&](const uint16_t *dir) {
    // each_folder can't be stopped early, so once a pair is found the remaining calls return at
    // once and leave the result in place.
    if (rc == 0 || mw_wcslen(dir) + 8 >= DCF_PATH_CHARS)
      return;
    mw_wcscpy(pat, dir);
    dcfu_wstr(pat + mw_wcslen(pat), "*.IDX");
    if (ff_findfirst(pat, 0x61, dta) < 0)
      return;
    mw_wcscpy(tmp, dir);
    mw_wcscat(tmp, found_name(dta));
    const uint16_t *dot = mw_wcsrchr(tmp, '.');
    if (dot == nullptr) {
      printk("%d: Found invalid tmp file", __LINE__);
      return;
    }
    mw_wcscpy(pat, tmp);
    // Replacing .IDX by .* finds the files that share the index file's stem.
    dcfu_wstr(pat + (dot - tmp), ".*");
    bool any = false, found = false;
    uint32_t size = 0;
    for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
      any = true;
      const uint16_t *nm = found_name(dta);
      const uint16_t *e = mw_wcsrchr(nm, '.');
      // Skips extensions starting with I, which covers the index file itself and an .IFO
      // companion.
      if (e == nullptr || e[1] == 'I' || e[1] == 'i')
        continue;
      mw_wcscpy(file, dir);
      mw_wcscat(file, nm);
      size = dta->size_lo;
      found = true;
      break;
    }
    if (!any) {
      printk("%d: Could not find tmp ref file", __LINE__);
      return;
    }
    // An index file with no movie beside it is removed, and the scan goes on with the next folder.
    if (!found) {
      (void)ff_remove(tmp);
      return;
    }
    if (size == 0) {
      (void)delete_object(d, 2, r, file);
      (void)ff_remove(tmp);
      return;
    }
    mw_wcscpy(out, tmp);
    mw_wcscpy(ref, file);
    rc = 0;
  });
  dcfu_free(dta);
  if (folders == 0)
    printk("(%s:%d)Could not find the Dir\n", "mw/dmf/dcf_v2/dcf_obj.cpp", __LINE__);
  return rc;
}

}  // namespace

int dcf_list_file(dcf_drive_t *d, int rt, const uint16_t *path)
{
  dcf_root_t *r = dcf_root_of(d, rt);
  if (r == nullptr || path == nullptr)
    return -1;
  dcf_root_t *p = dcf_partner_root(d, rt, path);
  // Type 3 lists an object together with the root of its own class, so a missing partner is an
  // error here. For other types it is just skipped.
  if (rt == 3 && p == nullptr)
    return -1;
  dcf_ele_info_t info{};
  if (check_dcf_ele_by_fn(r, path, &info) < 0)
    return -1;
  int32_t index = dcfu_fn_to_index(path, r->dir_digits, r->file_digits);
  if (dcfu_check_index_root(r, index) != 0)
    return -1;
  uint32_t flags = (info.protected_ ? 1 : 0) | (uint32_t(info.has_thm) << 1) | (uint32_t(info.has_ifo) << 2);
  dcf_root_t *both[2] = {r, p};
  for (dcf_root_t *x : both) {
    if (x == nullptr)
      continue;
    int mode = list_mode(x, dcfu_dir_of(index));
    // The folder isn't buffered, so there is no list to enter it in. The index is still returned
    // as success.
    if (mode < 0)
      break;
    // Under one lock the index leaves the pending ring and enters the list, so it can't be both
    // waiting and listed.
    dcf_lock_guard lock(x);
    (void)dcf_ring_remove(&x->pending_ring, index);
    if (add_dcf_ele(x, index, flags & 1, info.size, mode) < 0)
      return -1;
  }
  // The mark bit is stripped, so callers get the plain index.
  return index & ~int32_t(DCF_INDEX_MARK);
}

int dcf_obj_cmd(uint32_t cmd, const int32_t *a)
{
  dcf_drive_t *d = dcf_active_drive();
  // These commands don't carry a root type in a[0], so they are handled before it is looked up.
  switch (cmd) {
  case MW_DMF_DEL_ALL_FILES:
    return mw_async_op_request(a[2] == 0 ? MW_ASYNC_DEL_ALL_FILES : MW_ASYNC_DEL_ALL_OBJECTS, uint32_t(a[0]),
                               uint32_t(a[1]));
  case MW_DMF_GET_COR_FILE:
  case MW_DMF_CHECK_COR_FILE: return companion(cmd, a);
  case MW_DMF_CHECK_TMP_FILE: return check_tmp_file(d, a);
  default: break;
  }
  int rt = a[0];
  dcf_root_t *r = dcf_root_of(d, rt);
  if (r == nullptr)
    return -1;
  // Two of the commands below pass a number in a[1] instead of a path; they read a[1] themselves
  // and path is not followed.
  auto *path = ptr<const uint16_t>(a[1]);
  switch (cmd) {
  case MW_DMF_DEL_FILE: return path ? delete_object(d, rt, r, path) : -1;
  // Removes the object from the lists and leaves its main file on the medium. A nonzero a[2] asks
  // for the lock check first, and a locked object then gives 1, not the -1 of delete_object.
  case MW_DMF_DEL_OBJ: {
    int32_t index = path ? dcfu_fn_to_index(path, r->dir_digits, r->file_digits) : 0;
    if (index <= 0) {
      printk("dmf_dcf_del_obj: invalid filename (1)");
      return -1;
    }
    dcf_root_t *p = dcf_partner_root(d, rt, path);
    (void)dcf_ring_flush(r, p);
    if (a[2]) {
      int ro = dcfu_is_read_only(path);
      if (ro < 0) {
        printk("DCF object(%d) was not created", int(index));
        return -1;
      }
      if (ro == 1) {
        printk("DCF object(%d) is locked", int(index));
        return 1;
      }
    }
    dcf_ele_info_t info{};
    (void)check_dcf_ele_by_fn(r, path, &info);
    int rc = unlist(r, index, path, info.size);
    // The partner is touched only if the first root gave up the entry.
    if (rc == 0)
      rc = unlist(p, index, path, info.size);
    // A movie's thumbnail is removed directly, without going through the asynchronous manager.
    if (rt == 2 || dcfu_ext_class(path) == 2) {
      uint16_t thm[DCF_PATH_CHARS + 8];
      mw_wcscpy(thm, path);
      uint16_t *dot = mw_wcsrchr(thm, '.');
      if (dot) {
        dcfu_wstr(dot, ".THM");
        (void)ff_remove(thm);
      }
    }
    if (G_dcf->options & DCF_OPT_DATE_SORT)
      (void)delete_from_data_seg(d, path, index);
    return rc;
  }
  case MW_DMF_GET_SPLIT_FILE:
  case MW_DMF_GET_SEGMENT_NAME: return seg_name(r, path, ptr<uint16_t>(a[2]), a[4]);
  case MW_DMF_GET_SEGMENT_NUM: return seg_count(r, path);
  case MW_DMF_MERGE_FILE: return merge(d, rt, r, path, ptr<const uint16_t>(a[2]));
  case MW_DMF_COPY_FILE:
  case MW_DMF_MOV_FILE: return copy_object(d, rt, r, path, ptr<const uint16_t>(a[2]), cmd == MW_DMF_MOV_FILE);
  case MW_DMF_SET_ALL_FILE_MODE: return set_all_file_mode(d, rt, r, a[1]);
  case MW_DMF_DEL_ALL_OBJECT: return remove_all(d, rt, r, uint32_t(a[1]));
  case MW_DMF_CHECK_CHAPTER: {
    int v = seg_count(r, path);
    return v;
  }
  default: return -1;
  }
}
