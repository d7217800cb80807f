// DCF object operations: listing a finished file, deleting an object (or
// the tail of a split movie), deleting the lists' entry of an object,
// deleting all files in the background, segment names and counts, and the
// names of companion files. Removals on the medium go to the asynchronous
// operation manager; the lists change at once.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw_util.h"

namespace {

template <typename T>
T *ptr(int32_t w)
{
  return reinterpret_cast<T *>(uintptr_t(uint32_t(w)));
}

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
  if (r == nullptr)
    return 0;
  dcf_lock_guard lock(r);
  (void)dcf_ring_remove(&r->pending_ring, index);
  return del_dcf_ele(r, index, path, 0, size);
}

int delete_object(dcf_drive_t *d, int rt, dcf_root_t *r, const uint16_t *path)
{
  dcf_root_t *p = dcf_partner_root(d, rt, path);
  int32_t index = dcfu_fn_to_index(path, r->dir_digits, r->file_digits);
  if (index <= 0)
    return -1;
  (void)dcf_ring_flush(r, p);
  dcf_root_t *movie = rt == 3 ? p : r;
  int seg = dcfu_segment_of(r, path);
  if (seg > 0 && dcfu_ext_class(path) == 2 && movie) {
    dcf_ele_info_t info{};
    (void)get_ele_info(movie, &info, index, nullptr);
    uint16_t name[DCF_PATH_CHARS + 32];
    int base = int(mw_wcsrchr(path, '.') - path) - r->file_digits - 2;
    for (int s = seg, done = 0; s <= 99 && done < info.count - seg; s++, done++) {
      mw_wcscpy(name, path);
      name[base] = uint16_t('0' + s / 10);
      name[base + 1] = uint16_t('0' + s % 10);
      ff_stat_t st{};
      if (ff_fstat(name, &st) != 0)
        break;
      (void)mw_async_op_request(MW_ASYNC_DELETE, uint32_t(uintptr_t(name)), 0);
      (void)subtract_dcf_ele_size(movie, index, st.size_lo);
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
  int before = dcf_folder_count(d, r, dcfu_dir_of(index));
  bool other_main = false;
  for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
    auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
    const uint16_t *nm = ln[0] ? ln : reinterpret_cast<const uint16_t *>(dta->short_name);
    mw_wcscpy(file, dir);
    mw_wcscat(file, nm);
    int fc = dcfu_ext_class(nm);
    if (fc != cls && dcfu_is_main_file(r, nm)) {
      other_main = true;
      mw_wcscpy(G_dcf->path_buf2, file);
      continue;
    }
    if (!unlisted) {
      unlisted = true;
      if (unlist(r, index, path, info.size) < 0 || unlist(p, index, path, info.size) < 0) {
        printk("%d: Fail to dcf_del_file_at_real_root", __LINE__);
        rc = -1;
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
  if (other_main)
    (void)dcf_list_file(d, rt, G_dcf->path_buf2);
  (void)before;
  return 0;
}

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
  if (index == r->cur_index && r->cur_ele_count)
    c = r->cur_ele_count;
  else {
    dcf_ele_info_t info{};
    if (check_dcf_ele_by_fn(r, path, &info) == 0)
      c = info.count;
  }
  if (n <= 0 || n >= c)
    return -1;
  const uint16_t *end = dcfu_is_small_name(path) ? mw_wcsrchr(path, '_') : mw_wcsrchr(path, '.');
  int at = int(end - path) - r->file_digits - 2;
  if (at < 0)
    return -1;
  mw_wcscpy(out, path);
  out[at] = uint16_t('0' + n / 10);
  out[at + 1] = uint16_t('0' + n % 10);
  return 0;
}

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
  uint16_t *e = out + (dot - path);
  int kind = a[0];
  if (kind == 2)
    dcfu_wstr(e, ".IFO");
  else if (kind == 6)
    dcfu_wstr(e, ".THM");
  else if (kind == 9 && find) {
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
  const uint16_t *end = dcfu_is_small_name(path) ? mw_wcsrchr(path, '_') : mw_wcsrchr(path, '.');
  int at = end ? int(end - path) - r->file_digits - 2 : -1;
  if (at < 0 || s < 0 || s > 99)
    return false;
  mw_wcscpy(out, path);
  out[at] = uint16_t('0' + s / 10);
  out[at + 1] = uint16_t('0' + s % 10);
  return true;
}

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
  if ((e1.small & 0x70) != (e2.small & 0x70) || (e1.small != 0) != (e2.small != 0))
    return -1;
  // The files of the second object in order: the main file, then each
  // segment that exists.
  using path_t = uint16_t[DCF_PATH_CHARS];
  auto *src = static_cast<path_t *>(dcfu_alloc(100 * sizeof(path_t), nullptr));
  if (src == nullptr)
    return -1;
  struct release {
    void *p;
    ~release() { dcfu_free(p); }
  } keep{src};
  int count = 0;
  mw_wcscpy(src[count++], second);
  for (int s = 1; s <= 99 && count < 100; s++)
    if (segment_path(r, second, s, src[count]) && dcfu_file_exists(src[count]))
      count++;
  int n = e1.count > 0 ? e1.count : 1;
  if (n + count - 1 > 99) {
    printk("dmf_dcf_merge_file: %d segments after %d pass the segment numbers", count, n);
    return -1;
  }
  dcf_root_t *p = dcf_partner_root(d, rt, second);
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
      x->total_size += e2.size;
      dcf_dir_info_t *b = dcfu_buf_holding(x, dcfu_dir_of(i1));
      if (b)
        b->total_size += e2.size;
      if (x->cur_index == i1 && x->cur_ele_count)
        x->cur_ele_count = uint8_t(x->cur_ele_count + count);
    }
  static const uint16_t MP4[] = {'.', 'M', 'P', '4', 0}, MOV[] = {'.', 'M', 'O', 'V', 0},
                        MTS[] = {'.', 'M', 'T', 'S', 0};
  const uint16_t *ext = e2.small ? (e2.small & 0x20 ? MOV : e2.small & 0x40 ? MTS : MP4) : nullptr;
  for (int k = 0; k < count; k++) {
    uint16_t dst[DCF_PATH_CHARS];
    if (!segment_path(r, first, n + k, dst))
      return -1;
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

}  // namespace

int dcf_list_file(dcf_drive_t *d, int rt, const uint16_t *path)
{
  dcf_root_t *r = dcf_root_of(d, rt);
  if (r == nullptr || path == nullptr)
    return -1;
  dcf_root_t *p = dcf_partner_root(d, rt, path);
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
    if (mode < 0)
      break;
    dcf_lock_guard lock(x);
    (void)dcf_ring_remove(&x->pending_ring, index);
    if (add_dcf_ele(x, index, flags & 1, info.size, mode) < 0)
      return -1;
  }
  return index & ~int32_t(DCF_INDEX_MARK);
}

int dcf_obj_cmd(uint32_t cmd, const int32_t *a)
{
  dcf_drive_t *d = dcf_active_drive();
  switch (cmd) {
  case MW_DMF_DEL_ALL_FILES:
    return mw_async_op_request(a[2] == 0 ? MW_ASYNC_DEL_ALL_FILES : MW_ASYNC_DEL_ALL_OBJECTS, uint32_t(a[0]),
                               uint32_t(a[1]));
  case MW_DMF_GET_COR_FILE:
  case MW_DMF_CHECK_COR_FILE: return companion(cmd, a);
  default: break;
  }
  int rt = a[0];
  dcf_root_t *r = dcf_root_of(d, rt);
  if (r == nullptr)
    return -1;
  auto *path = ptr<const uint16_t>(a[1]);
  switch (cmd) {
  case MW_DMF_DEL_FILE: return path ? delete_object(d, rt, r, path) : -1;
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
    if (rc == 0)
      rc = unlist(p, index, path, info.size);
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
  case 0xbc000080u: return seg_name(r, path, ptr<uint16_t>(a[2]), a[4]);
  case MW_DMF_GET_SEGMENT_NUM: return seg_count(r, path);
  case MW_DMF_MERGE_FILE: return merge(d, rt, r, path, ptr<const uint16_t>(a[2]));
  case MW_DMF_CHECK_CHAPTER: {
    int v = seg_count(r, path);
    return v;
  }
  default: return -1;
  }
}
