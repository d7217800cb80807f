// DCF element lists: per root the counts, sizes and index range of its
// elements, the per-folder counts, the five cached folder buffers (newest
// folder, spare folder with free numbers, and the folders before, at and
// after the cursor), the element records read from the medium, the cursor
// moves, and the pending ring of files whose size is still growing.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/aops/aops.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw_util.h"

namespace {

// One bit for each file number from 1: with 4 digits that is 9999 bits, and (9999 + 7) / 8 gives
// 1250 bytes.
uint32_t bits_len(int file_digits) { return uint32_t((dcfu_pow10(file_digits) - 1 + 7) / 8); }

// A buffer holds folder dir when it was given that number; folder 0 (a root
// without a folder level) counts only once an element was added to it.
bool holds(const dcf_dir_info_t *b, int dir)
{
  // A cleared buffer has dir_num 0 too, so without the test of max_index it would pass for folder
  // 0.
  return b != nullptr && b->dir_num == dir && (dir > 0 || (dir == 0 && b->max_index > 0));
}

// Returns the address of the root's pointer; the buffer itself may still be null, so ensure checks
// both.
dcf_dir_info_t **role_buf(dcf_root_t *r, int role)
{
  switch (role) {
  case DCF_BUF_LAST: return &r->last_dir_buf;
  case DCF_BUF_CUR: return &r->cur_buf;
  case DCF_BUF_PREV: return &r->prev_buf;
  case DCF_BUF_NEXT: return &r->next_buf;
  case DCF_BUF_SPARE: return &r->spare_dir_buf;
  default: return nullptr;
  }
}

int used_up_to(const dcf_dir_info_t *b, int n)
{
  int c = 0;
  // File numbers start at 1, and n itself is counted.
  for (int i = 1; i <= n; i++)
    c += dcfu_bm_test(b, i);
  return c;
}

// Makes the buffer of the role hold folder dir: a copy of another buffer that
// holds it, else a load by the refresh task. 0 or -1.
int ensure(dcf_root_t *r, int role, int dir)
{
  dcf_dir_info_t **dst = role_buf(r, role);
  if (dst == nullptr || *dst == nullptr)
    return -1;
  if (holds(*dst, dir))
    return 0;
  dcf_dir_info_t *from[] = {r->last_dir_buf, r->cur_buf, r->prev_buf, r->next_buf, r->spare_dir_buf};
  // Copying from another buffer saves reading the folder from the medium.
  for (dcf_dir_info_t *b : from)
    if (b != *dst && holds(b, dir)) {
      dcfu_copy_dir_info(*dst, b);
      return 0;
    }
  if (dcf_refresh_dir_info(r, dir, role) < 0)
    return -1;
  // The load runs in another task, so its end is awaited; the test after it decides, since a
  // finished load need not have filled the buffer.
  dcf_wait_refresh();
  return holds(*dst, dir) ? 0 : -1;
}

// The next folder above (step 1) or below (step -1) dir whose count is not
// 0, wrapping; 0 when none.
int next_folder(const dcf_root_t *r, int dir, int step)
{
  // A root without a folder level has only folder 0, and here -1 means that it is empty, as 0 is a
  // real answer.
  if (r->dir_digits == 0)
    return r->dir_ele_counts[0] ? 0 : -1;
  // With 3 digits the folders are 100 to 999; the upper end is cut so that dir_ele_counts is never
  // read past its slots.
  int lo = dcfu_pow10(r->dir_digits - 1), hi = dcfu_pow10(r->dir_digits) - 1;
  if (hi >= DCF_DIR_SLOTS)
    hi = DCF_DIR_SLOTS - 1;
  int d = dir;
  // Goes round the whole range and back to dir. With elements in 100 and 105, a step up from 105
  // wraps after 999 and gives 100; with elements in 105 alone it gives 105 again.
  for (int i = 0; i <= hi - lo + 1; i++) {
    d += step;
    if (d > hi)
      d = lo;
    if (d < lo)
      d = hi;
    if (r->dir_ele_counts[d] != 0)
      return d;
  }
  return 0;
}

// Calls fn on each buffer that holds the folder, so that their counters change together.
void each_holder(dcf_root_t *r, int dir, void (*fn)(dcf_dir_info_t *, int64_t), int64_t v)
{
  dcf_dir_info_t *all[] = {r->last_dir_buf, r->cur_buf, r->prev_buf, r->next_buf, r->spare_dir_buf};
  for (int i = 0; i < 5; i++) {
    bool seen = false;
    // Several roles may point to one buffer. It is handled once, or a size would be added or taken
    // twice.
    for (int j = 0; j < i; j++)
      seen |= all[j] == all[i];
    if (!seen && holds(all[i], dir))
      fn(all[i], v);
  }
}

// A copy of one search hit, because the next ff_findnext overwrites the FF_DTA it came from.
struct hit_name {
  uint16_t name[72];
  uint32_t size;
  uint8_t attr;
};

bool take_name(const FF_DTA *dta, hit_name *h)
{
  auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
  auto *sn = reinterpret_cast<const uint16_t *>(dta->short_name);
  const uint16_t *n = ln[0] ? ln : sn;
  // Keeps the copy inside name[72]. This case leaves h untouched, while a name without a dot is
  // copied and still gives false; protect_dcf_ele depends on the difference.
  if (mw_wcslen(n) > 64)
    return false;
  mw_wcscpy(h->name, n);
  h->size = dta->size_lo;
  h->attr = dta->attr;
  return mw_wcschr(h->name, '.') != nullptr;
}

// The name must contain a dot, which take_name makes sure of.
int file_digits_before_dot(const dcf_root_t *r, const uint16_t *name)
{
  const uint16_t *dot = mw_wcsrchr(name, '.');
  // Start of the digits: in "DSC_0012.JPG" with 4 digits the dot is at 8, so characters 4 to 7,
  // "0012", are checked. A name too short for its digits gives a negative start and 0.
  int at = int(dot - name) - r->file_digits;
  if (at < 0)
    return 0;
  for (int i = 0; i < r->file_digits; i++)
    if (name[at + i] < '0' || name[at + i] > '9')
      return 0;
  return 1;
}

// The element of index in folder path dir (with its separator): its files
// found by the pattern; a main file with extension want_ext when given.
int read_element(dcf_root_t *r, int32_t index, const uint16_t *want_ext, dcf_ele_info_t *info, uint16_t *out)
{
  memset(info, 0, sizeof *info);
  auto *pat = static_cast<uint16_t *>(dcfu_alloc(400, nullptr));
  if (pat == nullptr) {
    printk("Cannot get Search Pattern buffer!!");
    return -1;
  }
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    dcfu_free(pat);
    return -1;
  }
  uint16_t dir[DCF_PATH_CHARS + 16];
  int rc = -1;
  if (dcfu_make_search_pattern(r, index, pat, dir) == 0) {
    // One walk over the hits sorts each name into a companion file, a segment or a main file, and
    // sums up as it goes. What the companions and segments mean for the element is settled after
    // the walk, when the class of the main file is known, because the hits come in no fixed order.
    hit_name h{}, main{};
    bool have_main = false;
    int main_cls = -1;
    uint32_t seg_size = 0;
    int seg_count = 0;
    int pl = int(mw_wcslen(r->file_prefix));
    dcf_drive_t *drv = dcf_active_drive();
    for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
      if (!take_name(dta, &h))
        continue;
      bool counts = false;
      // The branches exclude each other, so a name taken as a thumbnail, IFO, small file or
      // segment can no longer become the main file.
      if (dcfu_is_thm(h.name)) {
        info->has_thm = 1;
        counts = true;
      } else if (dcfu_is_ifo(h.name)) {
        info->has_ifo = 1;
        counts = true;
      } else if (dcfu_is_small_name(h.name)) {
        info->small = uint8_t(1 | (dcfu_small_ext_code(h.name) << 4));
        counts = true;
      } else if (dcfu_is_segment_name(r, h.name) && dcfu_segment_of(r, h.name) > 0) {
        const uint16_t *dot = mw_wcsrchr(h.name, '.');
        // A segment counts only when its dot comes directly after prefix and number and its
        // extension is of class 2.
        if (int(dot - h.name) == pl + r->file_digits && dcfu_ext_class(h.name) == 2) {
          seg_count++;
          seg_size += h.size;
          counts = true;
        }
      } else if (file_digits_before_dot(r, h.name)) {
        int cls = dcfu_ext_class(h.name);
        dcf_root_t *cr = drv && cls >= 0 && cls < 3 ? drv->roots[cls] : nullptr;
        // A class without a root on the active drive is not handled, and such a file is ignored.
        if (cls >= 0 && cr != nullptr) {
          counts = true;
          bool ok = !have_main || mw_wcsnicmp(h.name, r->file_prefix, uint32_t(pl)) == 0;
          if (want_ext) {
            const uint16_t *e = mw_wcsrchr(h.name, '.');
            // The lengths are compared too, so extensions of different length never match.
            ok = ok && mw_wcsicmp2(e, want_ext) == 0 && mw_wcslen(e) == mw_wcslen(want_ext);
          }
          int d = dcfu_dir_of(index);
          // If the class root has the folder in a buffer, the file must be listed there; a file on
          // the medium that the lists do not know is not taken. The first buffer with the folder
          // decides, and a folder in none of them is not checked.
          dcf_dir_info_t *bufs[] = {cr->cur_buf, cr->last_dir_buf, cr->next_buf, cr->prev_buf};
          for (dcf_dir_info_t *b : bufs)
            if (holds(b, d)) {
              ok = ok && dcfu_bm_test_index(b, index);
              break;
            }
          // The first hit that passes stays the main file.
          if (ok && !have_main) {
            main = h;
            main_cls = cls;
            have_main = true;
          }
        }
      }
      // One read-only file among those that count protects the whole element.
      if (counts && (h.attr & 0x01))
        info->protected_ = 1;
    }
    if (have_main) {
      // Only an element of class 2 has segments and companions: a main file of 100 bytes with
      // segments of 50 and 70 gives count 3 and size 220. For the other classes the companion
      // marks are taken back.
      if (main_cls == 2) {
        info->count = uint8_t(seg_count + 1);
        info->size = seg_size + main.size;
      } else {
        info->count = 1;
        info->size = main.size;
        info->has_thm = info->has_ifo = info->small = 0;
      }
      if (out) {
        mw_wcscpy(out, dir);
        mw_wcscat(out, main.name);
      }
      rc = 0;
    } else if (holds(r->last_dir_buf, dcfu_dir_of(index)) && dcfu_bm_test_index(r->last_dir_buf, index)) {
      // A file just created and not yet on the medium.
      info->count = 1;
      // The path is made up only when the caller passed an empty string, so out has to be
      // initialised; a name already in it stays.
      if (out && out[0] == 0)
        (void)dcfu_index_to_fn(r, index, nullptr, DCF_PATH_CHARS, out, nullptr);
      rc = 0;
    } else {
      // Marks set by companion files without a main file must not reach the caller along with the
      // -1.
      memset(info, 0, sizeof *info);
    }
  }
  dcfu_free(dta);
  dcfu_free(pat);
  return rc;
}

}  // namespace

// ---- Buffers ------------------------------------------------------------------------------------

dcf_dir_info_t *dcfu_create_dir_info(int file_digits)
{
  auto *b = static_cast<dcf_dir_info_t *>(dcfu_alloc(sizeof(dcf_dir_info_t), "dcfu_create_dir_info(1): "));
  if (b == nullptr)
    return nullptr;
  b->len = bits_len(file_digits);
  b->bits = static_cast<uint8_t *>(dcfu_alloc(b->len, "dcfu_create_dir_info(2): "));
  // Without its bitmap the record is useless, so the first allocation is given back.
  if (b->bits == nullptr) {
    dcfu_free(b);
    return nullptr;
  }
  return b;
}

// Empties the contents but keeps the bitmap and its length, so the buffer can be filled again
// without an allocation.
void dcfu_clear_dir_info(dcf_dir_info_t *b)
{
  if (b == nullptr)
    return;
  memset(b->bits, 0, b->len);
  b->dir_num = 0;
  b->max_index = 0;
  b->protected_count = 0;
  b->ele_count = 0;
  b->total_size = 0;
}

void dcfu_copy_dir_info(dcf_dir_info_t *dst, const dcf_dir_info_t *src)
{
  if (dst == nullptr || src == nullptr || dst == src)
    return;
  // The copy of the whole record would replace the bitmap pointer, and both buffers would then
  // share one bitmap and free or change it together. The pointer and length of dst are saved and
  // put back, and only as many bytes as both have are copied.
  uint8_t *bits = dst->bits;
  uint32_t len = dst->len;
  memcpy(bits, src->bits, len < src->len ? len : src->len);
  *dst = *src;
  dst->bits = bits;
  dst->len = len;
}

// May be called again: what already exists is kept as it is, contents included.
int dcfu_alloc_root_buffers(dcf_root_t *r)
{
  if (r->last_dir_buf == nullptr && (r->last_dir_buf = dcfu_create_dir_info(r->file_digits)) == nullptr)
    return -1;
  if (r->dir_ele_counts == nullptr &&
      (r->dir_ele_counts = static_cast<uint16_t *>(dcfu_alloc(DCF_DIR_SLOTS * 2, nullptr))) == nullptr)
    return -1;
  return 0;
}

int dcfu_alloc_nav_buffers(dcf_root_t *r)
{
  dcf_dir_info_t **all[] = {&r->prev_buf, &r->cur_buf, &r->next_buf, &r->spare_dir_buf};
  for (int i = 0; i < 4; i++) {
    // Only the big platform gets the spare buffer, so spare_dir_buf can be null and the code that
    // goes through the five buffers has to allow for it.
    if (i == 3 && !dcf_big_platform())
      break;
    // Buffers from an earlier call are emptied, not allocated a second time.
    if (*all[i] != nullptr)
      dcfu_clear_dir_info(*all[i]);
    else if ((*all[i] = dcfu_create_dir_info(r->file_digits)) == nullptr)
      return -1;
  }
  return 0;
}

void dcfu_reset_root_lists(dcf_root_t *r, int keep)
{
  r->cur_ele_count = 0;
  r->cur_ele_flags = 0;
  r->cur_ele_protected = 0;
  r->cur_ele_size = 0;
  r->max_listed_index = 0;
  // One above the highest index means that nothing is listed: any index added is lower and
  // replaces it, and get_first_dcf_ele tests for this value.
  r->min_listed_index = r->top_index + 1;
  r->ele_count = 0;
  r->protected_count = 0;
  r->total_size = 0;
  r->cur_index = 0;
  r->dir_count = 0;
  // Without keep the last index goes back to file number 0 of the lowest folder, folder 100 when
  // there are 3 digits.
  if (!keep)
    r->last_index = r->dir_digits ? dcfu_make_index(dcfu_pow10(r->dir_digits - 1), 0)
                                  : int32_t(DCF_INDEX_MARK);
  dcf_dir_info_t *all[] = {r->last_dir_buf, r->cur_buf, r->prev_buf, r->next_buf, r->spare_dir_buf};
  for (dcf_dir_info_t *b : all)
    dcfu_clear_dir_info(b);
  // The slots are 16 bits wide, hence the 2.
  if (r->dir_ele_counts)
    memset(r->dir_ele_counts, 0, DCF_DIR_SLOTS * 2);
  dcf_ring_init(&r->pending_ring);
}

// The newest folder's buffer is asked first; null means that the folder is in none of the five.
dcf_dir_info_t *dcfu_buf_holding(dcf_root_t *r, int dir)
{
  dcf_dir_info_t *all[] = {r->last_dir_buf, r->cur_buf, r->prev_buf, r->next_buf, r->spare_dir_buf};
  for (dcf_dir_info_t *b : all)
    if (holds(b, dir))
      return b;
  return nullptr;
}

// The number of elements in a folder shared by several roots: with 3 of one type and 4 of another
// in folder 100 the result is 7. The DCIM root, or a root without a drive or group, answers from
// its own count alone.
int dcf_folder_count(dcf_drive_t *drv, dcf_root_t *r, int dir)
{
  if (r == nullptr || dir < 0 || dir >= DCF_DIR_SLOTS)
    return 0;
  if (r->root_type == DCF_DCIM_ROOT || drv == nullptr)
    return r->dir_ele_counts[dir];
  dcf_dir_group_t *g = dcf_group_of(drv, r);
  if (g == nullptr)
    return r->dir_ele_counts[dir];
  int n = 0;
  for (uint8_t t : g->root_types)
    if (t < 4 && drv->roots[t])
      n += drv->roots[t]->dir_ele_counts[dir];
  return n;
}

// ---- Element records ------------------------------------------------------------------------

int get_ele_info(dcf_root_t *r, dcf_ele_info_t *info, int32_t index, uint16_t *out_path)
{
  // An index that does not fit the root is refused before the medium is searched.
  if (r == nullptr || info == nullptr || dcfu_check_index_root(r, index) != 0)
    return -1;
  return read_element(r, index, nullptr, info, out_path);
}

// Looks the element up by the path of one of its files. Index and folder come from the path, and
// its extension must be that of the main file, so another file with the same number does not pass.
int check_dcf_ele_by_fn(dcf_root_t *r, const uint16_t *path, dcf_ele_info_t *info)
{
  if (r == nullptr || path == nullptr || info == nullptr)
    return -1;
  const uint16_t *dot = mw_wcsrchr(path, '.');
  if (dot == nullptr) {
    printk("check_dcf_ele_by_fn: invalid filename (1)");
    return -1;
  }
  if (mw_wcsrchr(path, '\\') == nullptr && mw_wcsrchr(path, '/') == nullptr) {
    printk("check_dcf_ele_by_fn: invalid filename (3)");
    return -1;
  }
  int32_t index = dcfu_fn_to_index(path, r->dir_digits, r->file_digits);
  if (index <= 0) {
    printk("check_dcf_ele_by_fn: invalid filename (2)");
    return -1;
  }
  return read_element(r, index, dot, info, nullptr);
}

// Follows the convention of the other calls: 0 when the element exists, -1 when not.
int dcfu_ele_exists(dcf_root_t *r, int32_t index)
{
  dcf_ele_info_t info;
  return get_ele_info(r, &info, index, nullptr) == 0 && info.count > 0 ? 0 : -1;
}

// ---- Navigation ------------------------------------------------------------------------------

namespace {

// The folder a step from folder d goes to: the nearest folder with elements
// in the step's direction (wrapping); with none at all d itself under option
// 0x80, else folder 100.
int step_target(const dcf_root_t *r, int d, int step)
{
  int t = next_folder(r, d, step);
  if (t <= 0 && r->dir_digits > 0)
    t = (G_dcf->options & DCF_OPT_KEEP_DIR) ? d : DCF_DIR_FIRST;
  return t;
}

// The next (step 1) or previous (step -1) listed index. The buffer on the
// step's side ("ahead": next_buf going up, prev_buf going down) is the one
// taken first; the buffer behind receives the folder left.
int32_t step_index(dcf_root_t *r, int32_t index, int step)
{
  // A load still under way could change the buffers during the step, so it has to end first.
  dcf_wait_refresh();
  if (r->ele_count <= 0 || r->cur_buf == nullptr || r->prev_buf == nullptr || r->next_buf == nullptr)
    return -1;
  dcf_dir_info_t *ahead = step > 0 ? r->next_buf : r->prev_buf;
  dcf_dir_info_t *behind = step > 0 ? r->prev_buf : r->next_buf;
  int ahead_role = step > 0 ? DCF_BUF_NEXT : DCF_BUF_PREV;
  int d = dcfu_dir_of(index), f = dcfu_file_of(index);
  // Most steps end here: with files 5 and 9 in the folder, a step up from 5 gives 9 without
  // touching the buffers.
  if (holds(r->cur_buf, d)) {
    int n = step > 0 ? dcfu_bm_next_set(r->cur_buf, f) : dcfu_bm_prev_set(r->cur_buf, f);
    if (n > 0)
      return dcfu_make_index(d, n);
  }
  int t = step_target(r, d, step);
  // The folder prepared by the last step is the target: the current one moves behind and the one
  // ahead becomes current, with no access to the medium.
  if (holds(ahead, t) && ahead->ele_count > 0 && !holds(r->cur_buf, t)) {
    if (r->cur_buf->ele_count > 0)
      dcfu_copy_dir_info(behind, r->cur_buf);
    dcfu_copy_dir_info(r->cur_buf, ahead);
  } else if (!holds(r->cur_buf, t)) {
    // The folder left is kept behind; the target comes from a buffer that
    // holds it, else the refresh task loads it.
    dcfu_copy_dir_info(ahead, r->cur_buf);
    dcf_dir_info_t *from[] = {r->last_dir_buf, behind, r->spare_dir_buf};
    bool copied = false;
    // The folder left was put into the buffer ahead, not behind, since the one behind may hold the
    // very folder wanted here. It can serve as the source while it is still intact.
    for (dcf_dir_info_t *b : from)
      if (!copied && holds(b, t) && (b != behind || b->ele_count > 0)) {
        dcfu_copy_dir_info(r->cur_buf, b);
        copied = true;
      }
    if (!copied) {
      if (dcf_refresh_dir_info(r, t, DCF_BUF_CUR) < 0)
        return -1;
      dcf_wait_refresh();
    }
    // The target is copied by now, so the folder left can move to its proper place behind.
    if (ahead->ele_count > 0)
      dcfu_copy_dir_info(behind, ahead);
    dcf_wait_refresh();
  }
  if (!holds(r->cur_buf, t))
    return -1;
  // Going up enters a folder at its first file, going down at its last. With 100 holding files 1
  // and 2 and 102 holding 7, a step up from 2 gives 7 in 102, and one more wraps to 1 in 100.
  int n = step > 0 ? dcfu_bm_next_set(r->cur_buf, 0) : dcfu_bm_last_set(r->cur_buf);
  if (n <= 0)
    return -1;
  // The buffer ahead is made ready for the following step.
  int after = step_target(r, t, step);
  // The result is ignored: the index is already found, and a failed load only makes the next step
  // slower.
  if (after > 0 || r->dir_digits == 0)
    (void)ensure(r, ahead_role, after);
  return dcfu_make_index(t, n);
}

// Keeps the record of the cursor's element in the root. The flags are 1 for a thumbnail, 2 for an
// IFO file and 4 for a small file.
void cache_cursor(dcf_root_t *r, const dcf_ele_info_t &info)
{
  r->cur_ele_count = info.count;
  r->cur_ele_flags = uint16_t((info.has_thm ? 1 : 0) | (info.has_ifo ? 2 : 0) | (info.small ? 4 : 0));
  r->cur_ele_protected = uint16_t(info.protected_);
  r->cur_ele_size = info.size;
}

}  // namespace

// These two do not change cur_index, yet a step into another folder shifts the buffers, so cur_buf
// may afterwards hold a folder other than the cursor's.
int32_t get_next_dcf_ele_index(dcf_root_t *r, int32_t index) { return step_index(r, index, 1); }
int32_t get_prev_dcf_ele_index(dcf_root_t *r, int32_t index) { return step_index(r, index, -1); }

// Gives the lowest listed index without moving the cursor; info may be null.
int32_t get_first_dcf_ele(dcf_root_t *r, dcf_ele_info_t *info)
{
  if (r->ele_count <= 0 || r->min_listed_index == r->top_index + 1 || r->min_listed_index == r->top_index)
    return -1;
  if (info)
    (void)get_ele_info(r, info, r->min_listed_index, nullptr);
  return r->min_listed_index;
}

int32_t get_cur_dcf_ele(dcf_root_t *r, dcf_ele_info_t *info, uint16_t *out)
{
  if (r->ele_count <= 0 || r->cur_index <= 0 || r->cur_buf == nullptr)
    return -1;
  int d = dcfu_dir_of(r->cur_index);
  // The buffers may have moved away from the cursor, through an index step for example, so the
  // folder is brought back: from the newest folder's buffer, from a neighbour, or by a load.
  if (!holds(r->cur_buf, d)) {
    if (holds(r->last_dir_buf, d)) {
      if (r->cur_buf->ele_count > 0 && r->prev_buf)
        dcfu_copy_dir_info(r->prev_buf, r->cur_buf);
      dcfu_copy_dir_info(r->cur_buf, r->last_dir_buf);
    } else if (holds(r->next_buf, d) || holds(r->prev_buf, d)) {
      dcf_dir_info_t *b = holds(r->next_buf, d) ? r->next_buf : r->prev_buf;
      dcfu_copy_dir_info(r->cur_buf, b);
      // The neighbour is emptied after the copy, so that one folder is not held as current and as
      // neighbour at the same time.
      dcfu_clear_dir_info(b);
    } else {
      if (dcf_refresh_dir_info(r, d, DCF_BUF_CUR) < 0)
        return -1;
      dcf_wait_refresh();
      if (!holds(r->cur_buf, d))
        return -1;
    }
  }
  if (get_ele_info(r, info, r->cur_index, out) < 0)
    return -1;
  cache_cursor(r, *info);
  return r->cur_index;
}

int32_t get_next_dcf_ele(dcf_root_t *r, dcf_ele_info_t *info, uint16_t *out)
{
  if (r->ele_count <= 0 || r->cur_index <= 0)
    return -1;
  int32_t n = get_next_dcf_ele_index(r, r->cur_index);
  if (n < 0)
    return -1;
  // The cursor moves before the record is read, so a -1 from the read leaves it on the new index.
  // get_prev_dcf_ele does the same.
  r->cur_index = n;
  if (get_ele_info(r, info, n, out) < 0)
    return -1;
  cache_cursor(r, *info);
  return n;
}

int32_t get_prev_dcf_ele(dcf_root_t *r, dcf_ele_info_t *info, uint16_t *out)
{
  if (r->ele_count <= 0 || r->cur_index <= 0)
    return -1;
  int32_t n = get_prev_dcf_ele_index(r, r->cur_index);
  if (n < 0)
    return -1;
  r->cur_index = n;
  if (get_ele_info(r, info, n, out) < 0)
    return -1;
  cache_cursor(r, *info);
  return n;
}

namespace {

// Makes the buffer of the role hold the nearest folder with elements below
// (step -1) or above (step 1) folder d, wrapping. 0, or -1 with the message.
int neighbour(dcf_root_t *r, int role, int d, int step, const char *msg)
{
  int n = next_folder(r, d, step);
  if ((n <= 0 && r->dir_digits > 0) || ensure(r, role, n) < 0) {
    printk("%s", msg);
    return -1;
  }
  return 0;
}

}  // namespace

// Moves the cursor to a listed index and arranges the buffers around its folder. Each branch tests
// the index before it changes a buffer, so an index that is not listed leaves them as they were.
int32_t set_cur_dcf_ele(dcf_root_t *r, int32_t index)
{
  dcf_wait_refresh();
  if (r->ele_count <= 0 || dcfu_check_index_root(r, index) != 0 || r->cur_buf == nullptr ||
      r->prev_buf == nullptr || r->next_buf == nullptr)
    return -1;
  int d = dcfu_dir_of(index);
  // The newest folder is copied and not handed over, because last_dir_buf keeps serving the files
  // being added.
  if (holds(r->last_dir_buf, d)) {
    if (!dcfu_bm_test_index(r->last_dir_buf, index))
      return -1;
    // The neighbours come before the copy into cur_buf: the folder being left is often one of
    // them, and ensure can still copy it from there.
    if (neighbour(r, DCF_BUF_PREV, d, -1, "could not update prev buffer") < 0 ||
        neighbour(r, DCF_BUF_NEXT, d, 1, "could not update next buffer") < 0)
      return -1;
    dcfu_copy_dir_info(r->cur_buf, r->last_dir_buf);
  } else if (holds(r->cur_buf, d)) {
    if (!dcfu_bm_test_index(r->cur_buf, index))
      return -1;
  } else if (holds(r->next_buf, d)) {
    if (!dcfu_bm_test_index(r->next_buf, index))
      return -1;
    // One folder forward: the current one becomes the previous, the next becomes the current, and
    // only the buffer ahead has to be filled again. The branch for prev_buf mirrors this.
    if (r->cur_buf->ele_count > 0)
      dcfu_copy_dir_info(r->prev_buf, r->cur_buf);
    dcfu_copy_dir_info(r->cur_buf, r->next_buf);
    if (neighbour(r, DCF_BUF_NEXT, d, 1, "could not update next buffer") < 0)
      return -1;
  } else if (holds(r->prev_buf, d)) {
    if (!dcfu_bm_test_index(r->prev_buf, index))
      return -1;
    if (r->cur_buf->ele_count > 0)
      dcfu_copy_dir_info(r->next_buf, r->cur_buf);
    dcfu_copy_dir_info(r->cur_buf, r->prev_buf);
    if (neighbour(r, DCF_BUF_PREV, d, -1, "could not update perv buffer") < 0)
      return -1;
  } else {
    // In none of the buffers asked above, so the medium is searched first.
    if (dcfu_ele_exists(r, index) != 0)
      return -1;
    if (neighbour(r, DCF_BUF_PREV, d, -1, "could not update prev buffer") < 0 ||
        neighbour(r, DCF_BUF_NEXT, d, 1, "could not update next buffer") < 0)
      return -1;
    if (dcf_refresh_dir_info(r, d, DCF_BUF_CUR) < 0)
      return -1;
    dcf_wait_refresh();
    if (!holds(r->cur_buf, d) || !dcfu_bm_test_index(r->cur_buf, index))
      return -1;
  }
  // The stored record belongs to the old element. It is zeroed and filled again by the calls that
  // read the element at the cursor; setting the same index keeps it.
  if (index != r->cur_index) {
    r->cur_index = index;
    r->cur_ele_count = 0;
    r->cur_ele_flags = 0;
    r->cur_ele_protected = 0;
    r->cur_ele_size = 0;
  }
  return r->cur_index;
}

// The place of the element counted from 0 over the whole root: with 3 elements in folder 100, the
// second one of folder 101 is 2 + 3 - 1 = 4. The folder is brought into cur_buf for this.
int get_dcf_ele_pos(dcf_root_t *r, int32_t index)
{
  int d = dcfu_dir_of(index);
  if (ensure(r, DCF_BUF_CUR, d) < 0 || !dcfu_bm_test_index(r->cur_buf, index))
    return -1;
  int pos = used_up_to(r->cur_buf, dcfu_file_of(index));
  for (int i = 0; i < d && i < DCF_DIR_SLOTS; i++)
    pos += r->dir_ele_counts[i];
  return pos - 1;
}

int get_dcf_ele_size(dcf_root_t *r, int32_t index, uint32_t *out)
{
  dcf_ele_info_t info;
  if (out == nullptr || get_ele_info(r, &info, index, nullptr) < 0)
    return -1;
  *out = info.size;
  return 0;
}

// ---- Changes ----------------------------------------------------------------------------------

int add_dcf_ele(dcf_root_t *r, int32_t index, uint32_t flags, uint64_t size, int mode)
{
  // The mode chooses what changes. 0 and 2 touch only the totals of the root; 1, 4, 5, 6 and 10
  // only a buffer; 3, 9, 7, 8 and 11 change the same buffers, give them the folder number and add
  // to the totals.
  if (r == nullptr || dcfu_check_index_root(r, index) != 0)
    return -1;
  dcf_dir_info_t *buf = nullptr;
  bool set_num = false, totals = false;
  switch (mode) {
  case 0:
  case 2: totals = true; break;
  case 1: buf = r->last_dir_buf; break;
  case 3: buf = r->last_dir_buf, set_num = totals = true; break;
  case 4: buf = r->cur_buf; break;
  case 9: buf = r->cur_buf, set_num = totals = true; break;
  case 5: buf = r->prev_buf; break;
  case 7: buf = r->prev_buf, set_num = totals = true; break;
  case 6: buf = r->next_buf; break;
  case 8: buf = r->next_buf, set_num = totals = true; break;
  case 10: buf = r->spare_dir_buf; break;
  case 11: buf = r->spare_dir_buf, set_num = totals = true; break;
  default: return -1;
  }
  int d = dcfu_dir_of(index);
  // Bit 0 marks a protected file, bit 7 a segment of an element that has its own main file.
  bool prot = flags & 1, seg = flags & 0x80;
  int result = 0;
  bool dup = false;
  if (buf) {
    if (set_num)
      buf->dir_num = d;
    if (prot)
      buf->protected_count++;
    buf->total_size += size;
    // A segment adds its size but is no element of its own, so neither bitmap nor count changes.
    if (seg) {
      result = 1;
    } else if (dcfu_bm_set_index(buf, index) < 0) {
      // The number was already set: another file of the same element. Like a segment it gives 1,
      // but it is remembered separately for the totals.
      result = 1;
      dup = true;
    } else {
      buf->ele_count++;
      if (index > buf->max_index)
        buf->max_index = index;
    }
    // A file added to the newest folder must show up in the other buffers that hold this folder
    // too, or the cursor moves would pass it by.
    if (mode == 3) {
      dcf_dir_info_t *copies[] = {r->cur_buf, r->next_buf, r->prev_buf};
      for (dcf_dir_info_t *c : copies)
        if (c && c != buf && holds(c, d))
          dcfu_copy_dir_info(c, buf);
    }
  }
  if (!totals)
    return result;
  if (prot)
    r->protected_count++;
  if (seg) {
    r->total_size += size;
    return buf ? 1 : 0;
  }
  r->total_size += size;
  // The size is added but the element is not counted again: files of 10 and 20 bytes with one
  // index give a total of 30 and one element.
  if (dup)
    return 1;
  r->ele_count++;
  if (d < DCF_DIR_SLOTS)
    r->dir_ele_counts[d]++;
  if (index > r->max_listed_index)
    r->max_listed_index = index;
  // The cursor follows the highest index added, so after a scan it stands on the last element.
  if (index > r->cur_index)
    r->cur_index = index;
  if (r->min_listed_index < 0 || r->min_listed_index > index)
    r->min_listed_index = index;
  return 0;
}

int subtract_dcf_ele_size(dcf_root_t *r, int32_t index, uint64_t size)
{
  if (r == nullptr)
    return -1;
  // The sizes are unsigned, so no more is taken than is there: 150 from a total of 100 leaves 0
  // and does not wrap round.
  r->total_size -= size < r->total_size ? size : r->total_size;
  each_holder(
      r, dcfu_dir_of(index),
      [](dcf_dir_info_t *b, int64_t v) {
        b->total_size -= uint64_t(v) < b->total_size ? uint64_t(v) : b->total_size;
      },
      int64_t(size));
  return 0;
}

// Takes a file off the lists; the file itself is removed by the caller. size is subtracted for any
// file, while the element goes only when segment is 0.
int del_dcf_ele(dcf_root_t *r, int32_t index, const uint16_t *path, int segment, uint64_t size)
{
  if (r == nullptr || dcfu_check_index_root(r, index) != 0)
    return -1;
  int d = dcfu_dir_of(index);
  (void)subtract_dcf_ele_size(r, index, size);
  if (segment)
    return 0;
  dcf_dir_info_t *all[] = {r->last_dir_buf, r->cur_buf, r->next_buf, r->prev_buf, r->spare_dir_buf};
  dcf_dir_info_t *first = nullptr;
  bool listed = false;
  // first, the earliest buffer in this order that lists the index, is later searched for the
  // replacement.
  for (dcf_dir_info_t *b : all)
    if (holds(b, d) && dcfu_bm_test_index(b, index)) {
      listed = true;
      if (!first)
        first = b;
    }
  // An index in no buffer is still accepted when its folder counts elements, because the folder
  // may simply not be loaded.
  if (!listed && r->dir_ele_counts[d] == 0)
    return -1;
  r->ele_count--;
  if (r->dir_ele_counts[d] > 0)
    r->dir_ele_counts[d]--;
  if ((G_dcf->options & DCF_OPT_RM_EMPTY_DIR) && r->dir_ele_counts[d] == 0 && r->dir_digits > 0) {
    uint16_t dir[DCF_PATH_CHARS];
    // The folder is the part of path before the last separator. Without one, or when it would not
    // fit into dir, the folder stays and only a message is printed; the lists are updated all the
    // same.
    const uint16_t *sep = path ? mw_wcsrchr(path, r->separator[0]) : nullptr;
    if (sep == nullptr || sep - path >= DCF_PATH_CHARS) {
      printk("del_dcf_ele: Fail to Remove Empty Dir");
    } else {
      memcpy(dir, path, size_t(sep - path) * 2);
      dir[sep - path] = 0;
      (void)mw_async_op_request(MW_ASYNC_RMDIR, uint32_t(uintptr_t(dir)), uint32_t(r->root_type) | 0x10000u);
    }
  }
  // Testing the bit before clearing it also keeps ele_count right when two roles share a buffer:
  // the second time the bit is already gone.
  for (dcf_dir_info_t *b : all)
    if (holds(b, d) && dcfu_bm_test_index(b, index)) {
      (void)dcfu_bm_clear_index(b, index);
      b->ele_count--;
    }
  // rep takes the place of the deleted index: the next one in the same folder, else the one
  // get_prev_dcf_ele_index finds. The bit must be cleared by then, or the search could return the
  // index just deleted.
  int32_t rep = -1;
  if (first) {
    int n = dcfu_bm_next_set(first, dcfu_file_of(index));
    if (n > 0)
      rep = dcfu_make_index(d, n);
  }
  if (rep < 0 && r->ele_count > 0)
    rep = get_prev_dcf_ele_index(r, index);
  for (dcf_dir_info_t *b : all)
    if (b && b->max_index == index)
      b->max_index = rep;
  if (r->cur_index == index)
    r->cur_index = rep;
  // When the newest file goes, last_index falls back to rep if that is in the newest folder, else
  // to file number 0 of that folder. DCF_OPT_KEEP_DIR leaves it unchanged.
  if (!(G_dcf->options & DCF_OPT_KEEP_DIR) && first == r->last_dir_buf && index == r->last_index) {
    if (rep > 0 && holds(r->last_dir_buf, dcfu_dir_of(rep)))
      r->last_index = rep;
    else
      r->last_index = dcfu_make_index(r->last_dir_buf->dir_num, 0);
  }
  if (r->max_listed_index == index)
    r->max_listed_index = rep > 0 ? rep : 0;
  if (r->min_listed_index == index)
    r->min_listed_index = rep > 0 ? rep : r->top_index + 1;
  // The list is empty: the same values that dcfu_reset_root_lists sets.
  if (r->ele_count == 0) {
    r->max_listed_index = 0;
    r->min_listed_index = r->top_index + 1;
    r->cur_index = 0;
  }
  return 0;
}

// Changes the counters only, not the file. The old state is not checked, so it must be called just
// once for each real change.
int count_dcf_ele_protect(dcf_root_t *r, int32_t index, int on)
{
  if (r == nullptr)
    return -1;
  int v = on ? 1 : -1;
  r->protected_count += v;
  each_holder(
      r, dcfu_dir_of(index), [](dcf_dir_info_t *b, int64_t x) { b->protected_count += int32_t(x); }, v);
  return 0;
}

// Does more than ask: when one file of the element is read-only, all its files are made read-only,
// so the element is protected as a whole. *out is 1 in that case, else 0.
int protect_dcf_ele(dcf_root_t *r, int32_t index, int *out)
{
  if (r == nullptr || out == nullptr)
    return -1;
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  uint16_t pat[DCF_PATH_CHARS + 32], dir[DCF_PATH_CHARS + 16], path[DCF_PATH_CHARS + 80];
  *out = 0;
  int rc = -1;
  if (dcfu_make_search_pattern(r, index, pat, dir) == 0) {
    rc = 0;
    // The first pass only looks, since the read-only file may be the last one found; the second
    // pass sets the others.
    for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta))
      if (dta->attr & 0x01)
        *out = 1;
    if (*out) {
      for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
        hit_name h{};
        // take_name also gives false for a name without a dot but has copied it, and such a file
        // is still protected. Only a hit that left the zeroed name empty is skipped.
        if (!take_name(dta, &h) && h.name[0] == 0)
          continue;
        mw_wcscpy(path, dir);
        mw_wcscat(path, h.name);
        (void)ff_set_file_mode(path, 0x01);
      }
    }
  }
  dcfu_free(dta);
  return rc;
}

// Brings the lists of the destination drive up to date for a copied element; the data of the files
// is not copied here. Returns 0 for a new element and 1 when the index was listed before.
// root_type is used as an array index unchecked, so the caller must pass a valid one.
int copy_dcf_ele(int root_type, int src_slot, int dst_slot, int32_t src_index, int32_t dst_index,
                 const uint16_t *dst_path)
{
  if (G_dcf == nullptr || src_slot < 0 || dst_slot < 0 || src_slot >= DCF_DRIVES || dst_slot >= DCF_DRIVES)
    return -1;
  dcf_drive_t *sd = &G_dcf->drives[src_slot], *dd = &G_dcf->drives[dst_slot];
  dcf_root_t *sr = sd->roots[root_type], *dr = dd->roots[root_type];
  if (sr == nullptr || dr == nullptr)
    return -1;
  dcf_ele_info_t info;
  if (get_ele_info(sr, &info, src_index, nullptr) < 0) {
    printk("can not get src ele info");
    return -1;
  }
  int d = dcfu_dir_of(dst_index);
  dcf_dir_group_t *g = dcf_group_of(dd, dr);
  // The destination drive may never have been scanned: its root path is
  // made first.
  if (dcfu_mkdir_path(dr->root_path) < 0 ||
      (dr->dir_digits > 0 && !dcfu_dir_test(g, d) && dcfu_create_obj_dir(dd, dr, dst_index) < 0)) {
    printk("copy_dcf_ele:Could not create dst dir");
    return -1;
  }
  int result = 0;
  // Runs once for each root the element belongs to, with that root's lock held only during its own
  // update.
  auto list_on = [&](dcf_root_t *r) {
    dcf_lock_guard lock(r);
    dcf_dir_info_t *b = dcfu_buf_holding(r, d);
    if (b && dcfu_bm_test_index(b, dst_index)) {
      // Listed already: only the size difference stays.
      dcf_ele_info_t old;
      if (check_dcf_ele_by_fn(r, dst_path, &old) < 0)
        printk("copy_dcf_ele: could not get existing dst file");
      else
        r->total_size -= old.size < r->total_size ? old.size : r->total_size;
      r->total_size += info.size;
      result = 1;
      return;
    }
    r->ele_count++;
    r->dir_ele_counts[d]++;
    if (info.protected_)
      r->protected_count++;
    r->total_size += info.size;
    if (dst_index > r->max_listed_index)
      r->max_listed_index = dst_index;
    if (r->min_listed_index > dst_index)
      r->min_listed_index = dst_index;
    // If no buffer holds the folder, only the counts and totals of the root change.
    if (b) {
      (void)dcfu_bm_set_index(b, dst_index);
      b->ele_count++;
      b->total_size += info.size;
      // Other buffers with the same folder get the new state, so it does not matter which of them
      // is used next.
      dcf_dir_info_t *all[] = {r->last_dir_buf, r->cur_buf, r->prev_buf, r->next_buf, r->spare_dir_buf};
      for (dcf_dir_info_t *o : all)
        if (o && o != b && holds(o, d))
          dcfu_copy_dir_info(o, b);
    }
  };
  list_on(dr);
  dcf_root_t *third = nullptr;
  // An element is listed in the root of its class and in the DCIM root, so whichever was not given
  // is updated as well. For the DCIM root the extension tells the class; outside 0 to 2 there is
  // no second root.
  if (root_type == DCF_DCIM_ROOT) {
    int cls = dcfu_ext_class(dst_path);
    third = cls >= 0 && cls < 3 ? dd->roots[cls] : nullptr;
  } else {
    third = dd->roots[DCF_DCIM_ROOT];
  }
  if (third)
    list_on(third);
  return result;
}

int copy_dcf_ele_if_needed(int root_type, int src_slot, int dst_slot, int32_t src_index, int32_t dst_index,
                           const uint16_t *dst_path)
{
  if (dst_slot < 0)
    return -1;
  // Source and destination are the same element, so there is nothing to list.
  if (src_slot == dst_slot && src_index == dst_index)
    return 0;
  return copy_dcf_ele(root_type, src_slot, dst_slot, src_index, dst_index, dst_path);
}

// Returns 1, 0 or -1. As it goes through protect_dcf_ele, an element with some read-only files
// ends up with all of them read-only.
int dcfu_get_ele_protect(dcf_root_t *r, int32_t index)
{
  if (r == nullptr)
    return -1;
  int on = 0;
  dcf_lock_guard lock(r);
  if (protect_dcf_ele(r, index, &on) < 0)
    return -1;
  return on;
}

// The file number of the n-th used entry in cur_buf, counted from 1: with numbers 2, 5 and 9 in
// use, n = 2 gives 5 and n = 4 gives -1.
int get_dcf_ele_fnum_at_pos(dcf_root_t *r, int n)
{
  if (r == nullptr || r->cur_buf == nullptr || n < 1)
    return -1;
  int f = 0;
  for (int i = 0; i < n; i++) {
    f = dcfu_bm_next_set(r->cur_buf, f);
    if (f <= 0)
      return -1;
  }
  return f;
}

namespace {

// The folder path (with its separator) of folder dir on the medium: the one
// named by the number and the root's free name, else the first folder of
// that number whose name is a DCF folder name of the root.
int find_folder(const dcf_root_t *r, int dir, FF_DTA *dta, uint16_t *out)
{
  mw_wcscpy(out, r->root_path);
  mw_wcscat(out, r->separator);
  // A root without a folder level keeps its files directly in the root path.
  if (r->dir_digits == 0)
    return 0;
  uint16_t pat[DCF_PATH_CHARS + 32];
  mw_wcscpy(pat, out);
  (void)mw_wcscat_num(pat, dir, r->dir_digits);
  // The place behind the digits is remembered, so that the second search can replace the free name
  // by '*' and keep the number.
  uint32_t at = mw_wcslen(pat);
  mw_wcscat(pat, r->dir_free_name);
  const uint16_t *name = nullptr;
  if (ff_findfirst(pat, 0x10, dta) >= 0 && (dta->attr & 0x10)) {
    name = reinterpret_cast<const uint16_t *>(dta->long_name[0] ? dta->long_name : dta->short_name);
  } else {
    pat[at] = '*';
    pat[at + 1] = 0;
    for (int f = ff_findfirst(pat, 0x10, dta); f >= 0 && name == nullptr; f = ff_findnext(dta)) {
      auto *n = reinterpret_cast<const uint16_t *>(dta->long_name[0] ? dta->long_name : dta->short_name);
      int num = 0;
      if ((dta->attr & 0x10) && dcfu_check_dir_name(r, n, &num) == 0 && num == dir)
        name = n;
    }
  }
  // The 2 leaves room for the separator and the closing 0.
  if (name == nullptr || mw_wcslen(out) + mw_wcslen(name) + 2 >= DCF_PATH_CHARS)
    return -1;
  mw_wcscat(out, name);
  mw_wcscat(out, r->separator);
  return 0;
}

}  // namespace

int rename_dcf_ele_ext(dcf_root_t *r, int32_t index, const uint16_t *ext)
{
  if (r == nullptr || ext == nullptr || r->ele_count <= 0)
    return -1;
  // ext is expected with its dot, and the step past it below relies on that.
  if (dcfu_is_ext_name(ext) == 0)
    return -1;
  ext++;  // compared and written after the name's own dot
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  // The names are gathered first: renaming while the folder is walked would
  // move entries under the search.
  constexpr int MAX_FILES = 32;
  auto *names = static_cast<hit_name *>(dcfu_alloc(MAX_FILES * sizeof(hit_name), nullptr));
  if (names == nullptr) {
    dcfu_free(dta);
    return -1;
  }
  uint16_t dir[DCF_PATH_CHARS + 16], pat[DCF_PATH_CHARS + 48];
  int count = 0, rc = -1;
  if (find_folder(r, dcfu_dir_of(index), dta, dir) == 0) {
    mw_wcscpy(pat, dir);
    uint32_t at = mw_wcslen(pat);
    for (int i = 0; i < int(mw_wcslen(r->file_prefix)); i++)
      pat[at++] = '?';
    pat[at] = 0;
    (void)mw_wcscat_num(pat, dcfu_file_of(index), r->file_digits);
    dcfu_wstr(pat + mw_wcslen(pat), "*");
    for (int f = ff_findfirst(pat, 0x61, dta); f >= 0 && count < MAX_FILES; f = ff_findnext(dta))
      if (take_name(dta, &names[count]) && !dcfu_is_thm(names[count].name) && !dcfu_is_ifo(names[count].name))
        count++;
    rc = count > 0 ? 0 : -1;
  }
  dcfu_free(dta);
  uint16_t from[DCF_PATH_CHARS + 80], to[DCF_PATH_CHARS + 80];
  for (int i = 0; i < count; i++) {
    uint16_t *dot = mw_wcsrchr(names[i].name, '.');
    // The dot is there because take_name accepts no name without one.
    if (mw_wcsicmp2(dot + 1, ext) == 0)
      break;  // the rest of the element was renamed before
    mw_wcscpy(from, dir);
    mw_wcscat(from, names[i].name);
    // Cuts the name after its dot and adds the new extension. This changes the stored name, so the
    // old path must be built before it.
    dot[1] = 0;
    mw_wcscpy(to, dir);
    mw_wcscat(to, names[i].name);
    mw_wcscat(to, ext);
    // A failure is reported at the end, but the remaining files are still renamed.
    if (ff_rename(from, to) < 0) {
      printk("rename_dcf_ele_ext: could not rename a file");
      rc = -1;
    }
  }
  dcfu_free(names);
  return rc;
}

// ---- Pending ring and list -----------------------------------------------------------------

void dcf_ring_init(dcf_pending_ring_t *ring) { memset(ring, 0, sizeof *ring); }

int dcf_ring_push(dcf_pending_ring_t *ring, int32_t index)
{
  // One slot stays free, because head == tail means empty. With 4 slots the ring is full at 3
  // entries, when the next tail would meet head. Equal indexes are not looked for here;
  // dcf_ring_contains does that.
  if ((ring->tail + 1) % DCF_RING_SLOTS == ring->head)
    return -1;
  ring->slot[ring->tail] = index;
  ring->tail = (ring->tail + 1) % DCF_RING_SLOTS;
  return 0;
}

int dcf_ring_contains(const dcf_pending_ring_t *ring, int32_t index)
{
  for (uint32_t p = ring->head; p != ring->tail; p = (p + 1) % DCF_RING_SLOTS)
    if (ring->slot[p] == index)
      return 1;
  return 0;
}

// Removes the index from any position; later entries close the gap.
int dcf_ring_remove(dcf_pending_ring_t *ring, int32_t index)
{
  for (uint32_t p = ring->head; p != ring->tail; p = (p + 1) % DCF_RING_SLOTS) {
    if (ring->slot[p] != index)
      continue;
    // With A, B and C in slots 0 to 2, removing B moves C to slot 1, tail goes back to 2 and slot
    // 2 is zeroed. The order of the others stays.
    for (uint32_t q = p; (q + 1) % DCF_RING_SLOTS != ring->tail; q = (q + 1) % DCF_RING_SLOTS)
      ring->slot[q] = ring->slot[(q + 1) % DCF_RING_SLOTS];
    // DCF_RING_SLOTS is added first, as tail is unsigned and 0 - 1 would wrap to a huge number.
    ring->tail = (ring->tail + DCF_RING_SLOTS - 1) % DCF_RING_SLOTS;
    ring->slot[ring->tail] = 0;
    return 0;
  }
  return -1;
}

// Adds the sizes the files of the ring have now; an entry whose element
// cannot be read (deleted meanwhile) is dropped and the flush goes on.
int dcf_ring_flush(dcf_root_t *r, dcf_root_t *second)
{
  if (r == nullptr)
    return -1;
  dcf_pending_ring_t *ring = &r->pending_ring;
  int rc = 0;
  while (ring->head != ring->tail) {
    int32_t index = ring->slot[ring->head];
    dcf_ele_info_t info;
    // The element is read through second when that is a root other than the DCIM root, else
    // through r; the size then goes to both.
    dcf_root_t *reader = second && second->root_type != DCF_DCIM_ROOT ? second : r;
    if (get_ele_info(reader, &info, index, nullptr) == 0) {
      auto add = [&](dcf_root_t *t) {
        // Reading the medium is done by now, so the lock covers only the change of the sums.
        dcf_lock_guard lock(t);
        t->total_size += info.size;
        each_holder(
            t, dcfu_dir_of(index), [](dcf_dir_info_t *b, int64_t v) { b->total_size += uint64_t(v); },
            int64_t(info.size));
      };
      add(r);
      if (second)
        add(second);
    } else {
      rc = -1;
    }
    // The entry leaves the ring whether or not it could be read, which is what brings the loop to
    // its end.
    ring->slot[ring->head] = 0;
    ring->head = (ring->head + 1) % DCF_RING_SLOTS;
  }
  return rc;
}

// Collects sizes by index: 10 and then 5 for one index leave a single node with 15. New nodes go
// to the end, and the list owns them until check_pending_dcf_ele or release_pending_list frees
// them.
int add_pending_dcf_ele(dcf_pending_node_t **head, int32_t index, uint64_t size)
{
  dcf_pending_node_t *last = nullptr;
  for (dcf_pending_node_t *n = *head; n; n = n->next) {
    if (n->index == index) {
      n->size += size;
      return 0;
    }
    last = n;
  }
  auto *n = static_cast<dcf_pending_node_t *>(dcfu_alloc(sizeof(dcf_pending_node_t), nullptr));
  if (n == nullptr)
    return -1;
  n->index = index;
  n->size = size;
  n->prev = last;
  if (last)
    last->next = n;
  else
    *head = n;
  return 0;
}

// Takes the node out and returns its size, so a second call for the same index gives 0, like an
// index that was never there.
uint64_t check_pending_dcf_ele(dcf_pending_node_t **head, int32_t index)
{
  for (dcf_pending_node_t *n = *head; n; n = n->next) {
    if (n->index != index)
      continue;
    // Read before the node is freed; the neighbours, or the head, are joined around it first.
    uint64_t s = n->size;
    if (n->prev)
      n->prev->next = n->next;
    else
      *head = n->next;
    if (n->next)
      n->next->prev = n->prev;
    dcfu_free(n);
    return s;
  }
  return 0;
}

void release_pending_list(dcf_pending_node_t **head)
{
  dcf_pending_node_t *n = *head;
  while (n) {
    // The link must be read before the node that holds it is freed.
    dcf_pending_node_t *next = n->next;
    dcfu_free(n);
    n = next;
  }
  *head = nullptr;
}
