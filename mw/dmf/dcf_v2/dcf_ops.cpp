// The DCF command set: one dispatcher for the media-file commands of the
// DCF implementation, answering them from the active drive's roots, their
// lists and the medium. After every command bit 0 of dcf_state tells
// whether it failed.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/dmf/dcf_v2/dcf.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw_util.h"

namespace {

// Command parameters arrive as 32-bit words that may hold an address. The step through uint32_t
// keeps a word with its top bit set from being sign-extended where uintptr_t is wider: 0x80001000
// stays 0x80001000 instead of gaining leading ones.
template <typename T>
T *ptr(int32_t w)
{
  return reinterpret_cast<T *>(uintptr_t(uint32_t(w)));
}

// Returns null both when there is no active drive and when the drive lacks this root type, but
// prints the message for the second case alone. Callers turn null into -1.
dcf_root_t *root_or_fail(dcf_drive_t *d, int rt)
{
  dcf_root_t *r = dcf_root_of(d, rt);
  if (d && r == nullptr)
    printk("This DCF root_type(%d) is not supported in \t\t\tthe active drive", rt);
  return r;
}

bool in(uint32_t c, mw_cmd_t first, mw_cmd_t last) { return c >= first && c <= last; }

// The commands that wait for the refresh task to finish a pass first.
bool waits(uint32_t c)
{
  // The ranges rest on the numeric order of the codes in mw_cmd_dmf.h, both ends included. A code
  // inserted inside one of these spans starts waiting without any change here, and moving a code
  // can take it out.
  return in(c, MW_DMF_SET_CUR_FILE, MW_DMF_GET_FIRST_FILE) || c == MW_DMF_IS_FIRST_FILE ||
         c == MW_DMF_IS_LAST_FILE || c == MW_DMF_GET_FILE_POS ||
         in(c, MW_DMF_GET_TOTAL_FILES, MW_DMF_GET_TOTAL_FMODE) ||
         in(c, MW_DMF_SET_CUR_DATE_SEG, MW_DMF_DS_GET_FIRST_FILE) ||
         in(c, MW_DMF_DS_IS_FIRST_FILE, MW_DMF_DS_GET_FILE_POS) || c == MW_DMF_DEL_ALL_DATE_SEG ||
         c == MW_DMF_DEL_DATE_SEG || in(c, MW_DMF_GET_FIRST_DIR, MW_DMF_GET_TOTAL_DIRS) ||
         c == MW_DMF_SET_CUR_ID;
}

// The codes of the command table; any other code of the range answers -1.
bool known(uint32_t c)
{
  // Checked in dispatch before the wait and before the parameter is read as a record, so a code
  // outside these spans costs nothing and touches no memory of the caller. The commands that
  // dispatch answers ahead of this check need no entry here.
  return in(c, MW_DMF_SET_CUR_FILE, MW_DMF_MERGE_FILE) || in(c, MW_DMF_GET_COR_FILE, MW_DMF_DEL_ALL_OBJECT) ||
         c == MW_DMF_FIND_FILE_BY_INDEX || c == MW_DMF_INDEX_OF_PATH || c == MW_DMF_SET_ALL_FILE_MODE ||
         in(c, MW_DMF_SET_CUR_DATE_SEG, MW_DMF_DEL_DIR) || in(c, MW_DMF_DS_GET_CUR_ID, MW_DMF_DEL_DATE_SEG) ||
         c == MW_DMF_GET_NAMING || in(c, MW_DMF_GET_FIRST_DIR, MW_DMF_GET_TOTAL_DIRS) ||
         c == MW_DMF_GET_SEGMENT_NAME || c == MW_DMF_CHECK_CHAPTER;
}

// The answer is the count from the element info, not the index that the cursor call returned. On
// failure the path is emptied, so a caller that ignores the -1 doesn't go on with the path of an
// earlier call.
int cursor_answer(dcf_root_t *r, int32_t got, const dcf_ele_info_t &info, uint16_t *out)
{
  if (got < 0) {
    if (out)
      out[0] = 0;
    return -1;
  }
  (void)r;
  return info.count;
}

// Carries a cursor move on the all-media root over to the typed root that the file's extension
// selects, so both stand on the same object. Moves made on a typed root are not carried back by
// this function. With no output path there is no extension to go by, and nothing is mirrored.
void mirror_cursor(dcf_drive_t *d, dcf_root_t *r, const uint16_t *out)
{
  if (r->root_type != DCF_DCIM_ROOT || out == nullptr)
    return;
  int cls = dcfu_ext_class(out);
  dcf_root_t *t = cls >= 0 && cls < 3 ? d->roots[cls] : nullptr;
  if (t == nullptr)
    return;
  dcf_lock_guard lock(t);
  (void)set_cur_dcf_ele(t, r->cur_index);
  // The cached attributes are copied along with the index because GET_FILE_MODE and GET_FILE_SIZE
  // answer from them for the file under the cursor. An index without its own attributes would give
  // the values of another file.
  t->cur_index = r->cur_index;
  t->cur_ele_count = r->cur_ele_count;
  t->cur_ele_flags = r->cur_ele_flags;
  t->cur_ele_protected = r->cur_ele_protected;
  t->cur_ele_size = r->cur_ele_size;
}

// The guard sits in an inner block so that r is unlocked before mirror_cursor locks the typed
// root; the two root locks are not held together here.
int cursor_cmd(uint32_t cmd, dcf_drive_t *d, dcf_root_t *r, uint16_t *out)
{
  dcf_ele_info_t info{};
  int32_t got = -1;
  {
    dcf_lock_guard lock(r);
    switch (cmd) {
    case MW_DMF_GET_CUR_FILE: got = get_cur_dcf_ele(r, &info, out); break;
    case MW_DMF_GET_NEXT_FILE: got = get_next_dcf_ele(r, &info, out); break;
    case MW_DMF_GET_PREV_FILE: got = get_prev_dcf_ele(r, &info, out); break;
    default: {
      int32_t idx = cmd == MW_DMF_GET_FIRST_FILE ? r->min_listed_index : r->max_listed_index;
      // First and last file come from the listed bounds. The info is read before the cursor is
      // set, so a failed lookup leaves the cursor where it was, and an empty root leaves got at
      // -1.
      if (r->ele_count <= 0 || get_ele_info(r, &info, idx, out) < 0 || set_cur_dcf_ele(r, idx) < 0)
        break;
      r->cur_ele_count = info.count;
      r->cur_ele_size = info.size;
      r->cur_ele_protected = uint16_t(info.protected_);
      // Bit 0 stands for has_thm, bit 1 for has_ifo and bit 2 for small. An element with has_thm
      // and small set gives 1 | 4 = 5.
      r->cur_ele_flags = uint16_t((info.has_thm ? 1 : 0) | (info.has_ifo ? 2 : 0) | (info.small ? 4 : 0));
      got = idx;
    }
    }
  }
  int rc = cursor_answer(r, got, info, out);
  if (rc >= 0)
    mirror_cursor(d, r, out);
  return rc;
}

// Moves the cursor of the root that is the counterpart of rt: for a typed root (below 3) the
// all-media root, for the all-media root the typed root chosen by the extension after the last
// dot. A drive without that counterpart is no error and answers 0, while a path without a dot or
// without a usable number answers -1.
int set_partner_cursor(dcf_drive_t *d, int rt, const uint16_t *path)
{
  if (rt > 3) {
    printk("invalid root_type in dcf_set_cur_file_at_real_root");
    return -1;
  }
  dcf_root_t *t = nullptr;
  if (rt < 3) {
    t = d->roots[DCF_DCIM_ROOT];
    if (t == nullptr)
      return 0;
  } else {
    const uint16_t *dot = mw_wcsrchr(path, '.');
    if (dot == nullptr)
      return -1;
    int type = dcfu_type_to_root(dcfu_file_type(dot, 0));
    if (type < 0)
      return 0;
    t = d->roots[type];
    if (t == nullptr)
      return 0;
  }
  // The partner's own digit counts are used to read the path, since the index has to be valid in
  // the root whose cursor is being set.
  int32_t idx = dcfu_fn_to_index(path, t->dir_digits, t->file_digits);
  if (idx <= 0) {
    printk("invalid filename (%d)", __LINE__);
    return -1;
  }
  dcf_lock_guard lock(t);
  return set_cur_dcf_ele(t, idx) < 0 ? -1 : 0;
}

int set_last_index(dcf_drive_t *d, dcf_root_t *given, int32_t index)
{
  dcf_root_t *r = dcf_numbering_root(d, given);
  // A running request may rewrite last_index when it fills the last folder's buffer, so the new
  // value has to be stored after that request has ended.
  dcf_wait_refresh();
  dcf_lock_guard lock(r);
  // The mark is stored as it is. It has to be caught before the range check and the comparisons
  // below, which treat the value as a folder and file number.
  if (index == int32_t(DCF_INDEX_MARK)) {
    r->last_index = index;
    return 0;
  }
  if (dcfu_check_index_root(r, index) != 0)
    return -1;
  // m is the highest number in use, taken from the remembered last index or from the files listed,
  // whichever is greater. Going below m is refused unless the listing has reached top_index; in
  // num_mode 3 these comparisons are skipped.
  int32_t m = r->last_index > r->max_listed_index ? r->last_index : r->max_listed_index;
  bool full = r->max_listed_index >= r->top_index;
  if (G_dcf->num_mode != 3) {
    if (G_dcf->options & DCF_OPT_LAST_FILE_ONLY) {
      // With this option the file number alone counts and the folder of m is kept. If m is folder
      // 101, file 20, an index of folder 100, file 25 is stored as folder 101, file 25, while file
      // 10 is refused unless the numbering is full.
      if (dcfu_file_of(index) < dcfu_file_of(m) && !full)
        return -1;
      r->last_index = dcfu_make_index(dcfu_dir_of(m), dcfu_file_of(index));
      return 0;
    }
    if (index == m) {
      r->last_index = index;
      return 0;
    }
    if (index < m && !full)
      return -1;
  }
  int dir = dcfu_dir_of(index);
  if (r->last_dir_buf->dir_num != dir) {
    if (dcfu_obj_dir_exists(r, index) == 1) {
      if (dcf_refresh_dir_info(r, dir, DCF_BUF_LAST) < 0)
        return -1;
    } else {
      // A folder that does not exist on the medium has nothing to list, so its buffer is emptied
      // and labelled with the new number instead of being filled by a scan.
      dcfu_clear_dir_info(r->last_dir_buf);
      r->last_dir_buf->dir_num = dir;
    }
  }
  r->last_index = index;
  dcf_wait_refresh();
  return 0;
}

// dir_cursor holds an offset from DCF_DIR_FIRST, while the folder helpers take real folder
// numbers, hence the addition before each lookup and the subtraction when storing. A first, next,
// previous, last or current query that finds no folder returns -1 and leaves the cursor in place;
// otherwise the answer is the number of elements in the folder.
int folder_nav(uint32_t cmd, dcf_drive_t *d, dcf_root_t *r, uint16_t *out)
{
  dcf_dir_group_t *g = dcf_group_of(d, r);
  if (g == nullptr)
    return -1;
  if (cmd == MW_DMF_GET_TOTAL_DIRS)
    return dcfu_dir_count(g);
  if (out)
    out[0] = 0;
  int dir = -1;
  switch (cmd) {
  case MW_DMF_GET_FIRST_DIR: dir = dcfu_dir_first_used(g); break;
  case MW_DMF_GET_NEXT_DIR: dir = dcfu_dir_next_used(g, g->dir_cursor + DCF_DIR_FIRST); break;
  case MW_DMF_GET_PREV_DIR: dir = dcfu_dir_prev_used(g, g->dir_cursor + DCF_DIR_FIRST); break;
  case MW_DMF_GET_LAST_DIR: dir = dcfu_dir_last_used(g); break;
  case MW_DMF_GET_CUR_DIR:
    // The bit is tested again because the folder under the cursor may have been taken out of the
    // group since the cursor was set, as DEL_DIR does.
    dir = dcfu_dir_test(g, g->dir_cursor + DCF_DIR_FIRST) ? g->dir_cursor + DCF_DIR_FIRST : -1;
    break;
  case MW_DMF_SET_CUR_DIR: {
    const uint16_t *p = reinterpret_cast<const uint16_t *>(out);
    if (p == nullptr)
      return -1;
    const uint16_t *s = mw_wcsrchr(p, r->separator[0]);
    int n = 0;
    if (dcfu_check_dir_name(r, s ? s + 1 : p, &n) != 0 || !dcfu_dir_test(g, n))
      return -1;
    g->dir_cursor = n - DCF_DIR_FIRST;
    return 0;
  }
  default: return -1;
  }
  if (dir < DCF_DIR_FIRST)
    return -1;
  g->dir_cursor = dir - DCF_DIR_FIRST;
  if (out)
    (void)dcfu_dir_path(r, dir, out);
  return r->dir_ele_counts[dir];
}

// Reads or replaces the numbering settings. The caller's record is 14 bytes long although the
// struct takes 16, so the copies must use 14: a full sizeof would run past the record. The byte
// pointer and memcpy also spare the caller any alignment.
int settings(uint32_t cmd, int32_t param)
{
  auto *s = ptr<uint8_t>(param);
  if (s == nullptr)
    return -1;
  dcf_ctx_t *g = G_dcf;
  dcf_setting_t v;
  static_assert(sizeof(dcf_setting_t) == 16, "the settings record");
  if (cmd == MW_DMF_GET_CONFIG) {
    v = {g->options,     g->max_file_num, g->max_dir_count, g->max_dir_num,
         g->min_dir_num, g->num_mode,     g->file_pfix_mode};
    memcpy(s, &v, 14);
    return 0;
  }
  memcpy(&v, s, 14);
  // The limits are checked before the first lock and the first store, so a refused record leaves
  // the old settings wholly in force.
  if (v.max_file_num > 9999) {
    printk("invalid max_file_num");
    return -1;
  }
  if (v.max_dir_num >= 1000) {
    printk("invalid max_dir_num");
    return -1;
  }
  if (v.min_dir_num < 100) {
    printk("invalid min_dir_num");
    return -1;
  }
  if (v.file_pfix_mode > 4) {
    printk("invalid file_pfix_mode");
    return -1;
  }
  // Holding the lock of every root in use keeps a command that works under a root lock from seeing
  // half of the new settings. The locks are released in the reverse order.
  for (int i = 0; i < DCF_POOL; i++)
    if (g->root_pool[i].in_use)
      dcfu_lock(g->root_pool[i].mutex);
  g->options = v.options;
  if (g->options & DCF_OPT_RM_EMPTY_DIR)
    g->options &= ~DCF_OPT_2000;
  g->max_file_num = v.max_file_num;
  g->max_dir_count = v.max_dir_count;
  g->max_dir_num = v.max_dir_num;
  g->min_dir_num = v.min_dir_num;
  g->num_mode = v.num_mode;
  g->file_pfix_mode = v.file_pfix_mode;
  for (int i = DCF_POOL - 1; i >= 0; i--)
    if (g->root_pool[i].in_use)
      dcfu_unlock(g->root_pool[i].mutex);
  // The drive is set up again because its lists were built under the old limits. This must follow
  // the unlocking: the initialisation waits for the refresh task, and that task needs the root
  // locks.
  dcf_drive_t *d = dcf_active_drive();
  return d ? dcf_init_drive(d->drive_name, 1) : 0;
}

int date_cmd(uint32_t cmd, dcf_drive_t *d, const int32_t *a)
{
  if (!dcf_big_platform()) {
    printk("Date Sorting only apply to 1GB Platform");
    return -1;
  }
  if (!(G_dcf->options & DCF_OPT_DATE_SORT)) {
    if (cmd >= MW_DMF_SET_CUR_DATE_SEG && cmd <= MW_DMF_GET_DATE_SEG_AMOUNT)
      printk("!!!!!! Date sorting is not enabled!");
    return -1;
  }
  if (d == nullptr || a == nullptr)
    return -1;
  // Splits a date code into bits 0-4 for the day, 5-8 for the month and 9-15 for the years since
  // 1980. For 14447: 14447 >> 9 = 28 gives 2008, (14447 >> 5) & 15 gives 3, and the low five bits
  // give 15, so 15 March 2008. The outputs are written only if all three addresses are present.
  auto decode = [&](int32_t code, int32_t rc) {
    if (rc >= 0 && a[1] && a[2] && a[3]) {
      *ptr<int32_t>(a[1]) = ((code >> 9) & 0x7f) + 1980;
      *ptr<int32_t>(a[2]) = (code >> 5) & 0xf;
      *ptr<int32_t>(a[3]) = code & 0x1f;
    }
    return rc;
  };
  int32_t code = 0;
  switch (cmd) {
  case MW_DMF_SET_CUR_DATE_SEG: return set_date_seg(d, dcf_date_code(a[1], a[2], a[3]));
  case MW_DMF_GET_CUR_DATE_SEG:
    code = d->cur_seg >= 0 ? d->date_table[d->cur_seg] : -1;
    return decode(code, code > 0 ? 0 : -1);
  case MW_DMF_GET_NEXT_DATE_SEG: return decode(code, get_next_date_seg(d, &code));
  case MW_DMF_GET_PREV_DATE_SEG: return decode(code, get_prev_date_seg(d, &code));
  case MW_DMF_GET_FIRST_DATE_SEG: return decode(code, get_first_date_seg(d, &code));
  case MW_DMF_GET_LAST_DATE_SEG: return decode(code, get_last_date_seg(d, &code));
  case MW_DMF_GET_DATE_SEG_POS: return find_date_seg(d, dcf_date_code(a[1], a[2], a[3]));
  case MW_DMF_GET_DATE_SEG_AMOUNT:
    if (a[1] == 0)
      return -1;
    *ptr<int32_t>(a[1]) = get_date_seg_count(d);
    return 0;
  default: break;
  }
  dcf_root_t *r = d->roots[DCF_DCIM_ROOT];
  // The per-file date commands work on the all-media root alone, so the record must name root type
  // 3 and the drive must have that root.
  if (r == nullptr || a[0] != 3)
    return -1;
  auto *path = ptr<uint16_t>(a[1]);
  int32_t idx = -1;
  switch (cmd) {
  case MW_DMF_DS_SET_CUR_FILE: {
    int32_t i = path ? dcfu_fn_to_index(path, r->dir_digits, r->file_digits) : 0;
    if (i <= 0) {
      printk("dmf_dcf_set_cur_file: invalid filename (1)");
      return -1;
    }
    return locate_file_date_seg(d, path, i);
  }
  case MW_DMF_DS_GET_CUR_FILE: idx = get_curr_file_date_seg(d); break;
  case MW_DMF_DS_GET_NEXT_FILE: idx = get_next_file_in_seg(d); break;
  case MW_DMF_DS_GET_PREV_FILE: idx = get_prev_file_in_seg(d); break;
  case MW_DMF_DS_GET_FIRST_FILE: idx = get_first_file_in_seg(d); break;
  case MW_DMF_DS_GET_LAST_FILE: {
    dcf_lock_guard lock(r);
    idx = get_last_file_in_seg(d);
    break;
  }
  case MW_DMF_DS_IS_FIRST_FILE:
  case MW_DMF_DS_IS_LAST_FILE:
  case MW_DMF_DS_GET_FILE_POS: {
    int32_t i = path ? dcfu_fn_to_index(path, r->dir_digits, r->file_digits) : 0;
    if (i <= 0) {
      printk("invalid filename (%d)", __LINE__);
      return -1;
    }
    if (cmd == MW_DMF_DS_GET_FILE_POS)
      return get_file_pos_date_seg(d, i);
    if (r->ele_count == 0)
      return 0;
    int v = cmd == MW_DMF_DS_IS_FIRST_FILE ? is_first_file_in_seg(d, i) : is_last_file_in_seg(d, i);
    return v > 0 ? 1 : 0;
  }
  default: return -1;
  }
  dcf_ele_info_t info{};
  // Turns the index found above into a path and the element count. Any failure empties the path,
  // as the cursor commands do for the other roots.
  if (idx < 0 || path == nullptr || get_ele_info(r, &info, idx, path) < 0) {
    if (path)
      path[0] = 0;
    return -1;
  }
  return info.count;
}

// Deleting a date's files in the background, recreating the cache, and
// deleting the files of the current date.
int date_work(uint32_t cmd, dcf_drive_t *d, int32_t param)
{
  if (!dcf_big_platform()) {
    printk("Date Sorting only apply to 1GB Platform");
    return -1;
  }
  if (!(G_dcf->options & DCF_OPT_DATE_SORT) || d == nullptr)
    return -1;
  if (cmd == MW_DMF_DEL_ALL_DATE_SEG)
    return dcf_init_drive(d->drive_name, 1);
  const int32_t *a = ptr<const int32_t>(param);
  if (a == nullptr)
    return -1;
  if (cmd == MW_DMF_DS_DEL_DIR) {
    // Packs the date in the layout that date_cmd unpacks. For 25 December 2010 this is 30 << 9 |
    // 12 << 5 | 25 = 15360 + 384 + 25 = 15769.
    uint32_t date = (uint32_t(a[1] - 1980) & 0x7f) << 9 | (uint32_t(a[2]) & 0xf) << 5 |
                    (uint32_t(a[3]) & 0x1f);
    // The background deletion comes back as 0xbc00005d with a root type: the
    // drive path names the drive (the active one, whose cache is loaded),
    // and the drive's all-media root, else its first typed root, is passed.
    const uint16_t *drive = uint32_t(a[0]) >= 0x10000u ? ptr<const uint16_t>(a[0]) : nullptr;
    if (drive == nullptr || dcfu_drive_slot_of_letter(drive[0]) != d->slot) {
      printk("dmf_dcf_del_date_seg: not the active drive");
      return -1;
    }
    static const int order[] = {DCF_DCIM_ROOT, 0, 1, 2};
    int rt = -1;
    for (int t : order)
      if (rt < 0 && d->roots[t] != nullptr)
        rt = t;
    if (rt < 0)
      return -1;
    return mw_async_op_request(MW_ASYNC_DEL_DATE_SEG, uint32_t(rt), date);
  }
  // A first word outside 0 to 3 falls back to the all-media root. The second word is a packed date
  // code, and zero or less selects the current date segment; with no current segment the command
  // fails.
  dcf_root_t *r = d->roots[a[0] >= 0 && a[0] < 4 ? a[0] : 3];
  int32_t code = a[1] > 0 ? a[1] : d->cur_seg >= 0 ? d->date_table[d->cur_seg] : -1;
  if (r == nullptr || code <= 0)
    return -1;
  return delete_files_in_one_date_seg_fdate(d, r, code);
}

int dispatch(uint32_t cmd, int32_t param)
{
  dcf_ctx_t *g = G_dcf;
  if (cmd == MW_DMF_GET_STATE)
    return int(g->dcf_state);
  if (cmd == MW_DMF_SET_ROOT || cmd == MW_DMF_REFRESH)
    return dcf_init_drive(ptr<const uint16_t>(param), cmd == MW_DMF_REFRESH ? 1 : 0);
  if (cmd == MW_DMF_SET_CONFIG || cmd == MW_DMF_GET_CONFIG)
    return settings(cmd, param);
  if (cmd == MW_DMF_SET_DATE_SORT_MODE) {
    const int32_t *a = ptr<const int32_t>(param);
    return a ? dcf_set_date_sort(a[0], uint16_t(a[1])) : -1;
  }
  if (cmd == MW_DMF_MOD_FILENAME) {
    printk("dmf_dcf_mod_filename: this command is no longer support, use move command instead.");
    return -1;
  }
  if (!known(cmd))
    return -1;
  // The wait comes before the active drive is looked up and before any list is read, so these
  // commands answer from a finished pass unless the wait runs into its time limit.
  if (waits(cmd))
    dcf_wait_refresh();
  const int32_t *a = ptr<const int32_t>(param);
  dcf_drive_t *d = dcf_active_drive();
  if (cmd >= MW_DMF_SET_CUR_DATE_SEG && cmd <= MW_DMF_DS_GET_FILE_POS)
    return date_cmd(cmd, d, a);
  if (cmd >= MW_DMF_DS_DEL_DIR && cmd <= MW_DMF_DEL_DATE_SEG)
    return date_work(cmd, d, param);
  // These commands must be handled ahead of the null test below. Several take the root type itself
  // as the parameter, and root type 0 would otherwise be taken for a missing record.
  switch (cmd) {
  case MW_DMF_CREATE_FILE: return dmf_dcf_create_file(a);
  case MW_DMF_GET_TOTAL_FILES: {
    dcf_root_t *r = root_or_fail(d, param);
    if (r == nullptr)
      return -1;
    dcf_lock_guard lock(r);
    int32_t n = 0;
    // The total is summed afresh from the folder counts and stored back, which brings ele_count
    // into line for the code that tests it for an empty root.
    for (int i = 0; i < DCF_DIR_SLOTS; i++)
      n += r->dir_ele_counts[i];
    r->ele_count = n;
    return n;
  }
  case MW_DMF_GET_CUR_ID: {
    dcf_root_t *r = root_or_fail(d, param);
    return r ? dcf_numbering_root(d, r)->last_index : -1;
  }
  case MW_DMF_DS_GET_CUR_ID: {
    dcf_root_t *r = param >= 0 && param < 3 ? root_or_fail(d, param) : nullptr;
    if (r == nullptr) {
      printk("dmf_dcf_upadte_fsize: Invalid root_type(%d)", int(param));
      return -1;
    }
    return dcf_ring_flush(r, d->roots[DCF_DCIM_ROOT]) < 0 ? -1 : 0;
  }
  default: break;
  }
  if (a == nullptr)
    return -1;
  if (cmd == MW_DMF_CHECK_TMP_FILE || cmd == MW_DMF_GET_COR_FILE || cmd == MW_DMF_CHECK_COR_FILE ||
      cmd == MW_DMF_DEL_ALL_FILES)
    return dcf_obj_cmd(cmd, a);
  if (cmd == MW_DMF_GET_TMP_FILE) {
    if (uint32_t(a[0]) < 0x10000u || uint32_t(a[2]) < 0x10000u)
      return -1;  // no addresses: a record of another form
    auto *out = ptr<uint16_t>(a[0]);
    auto *path = ptr<const uint16_t>(a[2]);
    const uint16_t *dot = path ? mw_wcsrchr(path, '.') : nullptr;
    // a[1] is the room in characters. The result needs the characters before the dot, four for the
    // new extension and one for the terminator: with the dot at offset 20, 24 is refused and 25 is
    // enough.
    if (out == nullptr || dot == nullptr || a[1] <= int32_t(dot - path) + 4)
      return -1;
    memset(out, 0, size_t(a[1]) * 2);
    memcpy(out, path, size_t(dot - path) * 2);
    dcfu_wstr(out + (dot - path), ".IDX");
    return 0;
  }
  if (cmd == MW_DMF_FIND_FILE_BY_INDEX) {
    return dcfu_find_file_by_index(a[0], ptr<uint16_t>(a[1]), a[2]);
  }
  int rt = a[0];
  dcf_root_t *r = root_or_fail(d, rt);
  if (r == nullptr && cmd != MW_DMF_DEL_ALL_FILES && cmd != MW_DMF_GET_COR_FILE &&
      cmd != MW_DMF_CHECK_COR_FILE && cmd != MW_DMF_CHECK_TMP_FILE)
    return -1;
  // For most commands below, the second word is the address of a path, but for some it is a number
  // or an output address. Forming the pointer here is harmless as long as those cases don't read
  // through it as text.
  auto *path = ptr<uint16_t>(a[1]);
  auto index_of = [&](const uint16_t *p) {
    return p ? dcfu_fn_to_index(p, r->dir_digits, r->file_digits) : 0;
  };
  switch (cmd) {
  case MW_DMF_SET_CUR_FILE: {
    int32_t i = index_of(path);
    if (i <= 0) {
      printk("dmf_dcf_set_cur_file: invalid filename (1)");
      return -1;
    }
    {
      // The block ends the lock on r before set_partner_cursor locks the other root. The partner's
      // result is dropped, so the command succeeds once the root that was asked for has moved.
      dcf_lock_guard lock(r);
      if (set_cur_dcf_ele(r, i) < 0)
        return -1;
    }
    (void)set_partner_cursor(d, rt, path);
    return 0;
  }
  case MW_DMF_GET_CUR_FILE:
  case MW_DMF_GET_NEXT_FILE:
  case MW_DMF_GET_PREV_FILE:
  case MW_DMF_GET_FIRST_FILE:
  case MW_DMF_GET_LAST_FILE: return cursor_cmd(cmd, d, r, path);
  case MW_DMF_IS_FIRST_FILE:
  case MW_DMF_IS_LAST_FILE: {
    dcf_lock_guard lock(r);
    // A lowest index one above top_index belongs to no file, so the answer is no without looking
    // at the path.
    if (cmd == MW_DMF_IS_FIRST_FILE && r->min_listed_index == r->top_index + 1)
      return 0;
    int32_t i = index_of(path);
    return i == (cmd == MW_DMF_IS_FIRST_FILE ? r->min_listed_index : r->max_listed_index) ? 1 : 0;
  }
  case MW_DMF_SET_FILE_MODE: return set_partner_cursor(d, rt, path);
  case MW_DMF_GET_FILE_MODE:
  case MW_DMF_GET_FILE_SIZE: {
    auto *out = ptr<int32_t>(a[2]);
    int32_t i = index_of(path);
    if (out == nullptr || i <= 0)
      return -1;
    // The cursor's cached attributes save a lookup, provided a size has been cached. For the size
    // the path must also name the main file, because one index can cover several files of an
    // object.
    if (i == r->cur_index && r->cur_ele_size != 0 &&
        (cmd == MW_DMF_GET_FILE_MODE || dcfu_is_main_file(r, path))) {
      *out = cmd == MW_DMF_GET_FILE_MODE ? r->cur_ele_protected : int32_t(r->cur_ele_size);
      return 0;
    }
    dcf_ele_info_t info;
    if (check_dcf_ele_by_fn(r, path, &info) < 0)
      return -1;
    *out = cmd == MW_DMF_GET_FILE_MODE ? info.protected_ : int32_t(info.size);
    return 0;
  }
  case MW_DMF_GET_FILE_POS: {
    int32_t i = index_of(path);
    if (i <= 0) {
      printk("invalid filename (%d)", __LINE__);
      return -1;
    }
    dcf_lock_guard lock(r);
    return get_dcf_ele_pos(r, i);
  }
  case MW_DMF_GET_TOTAL_FSIZE: {
    auto *out = ptr<uint64_t>(a[1]);
    if (out == nullptr)
      return -1;
    (void)dcf_ring_flush(r, nullptr);
    *out = r->total_size;
    return 0;
  }
  case MW_DMF_GET_TOTAL_FMODE: {
    auto *out = ptr<int32_t>(a[1]);
    if (out == nullptr)
      return -1;
    *out = r->protected_count != 0 ? 1 : 0;
    return 0;
  }
  case MW_DMF_SET_CUR_ID: return set_last_index(d, r, a[1]);
  case MW_DMF_ADD_OBJ: return dcf_list_file(d, rt, path);
  case MW_DMF_INDEX_OF_PATH: return index_of(path);
  case MW_DMF_GET_NAMING: {
    auto *fd = ptr<int32_t>(a[1]), *dd = ptr<int32_t>(a[2]), *pl = ptr<int32_t>(a[3]);
    if (!fd || !dd || !pl)
      return -1;
    *fd = r->file_digits;
    *dd = r->dir_digits;
    *pl = int32_t(mw_wcslen(r->file_prefix));
    return 0;
  }
  case MW_DMF_GET_FIRST_DIR:
  case MW_DMF_GET_NEXT_DIR:
  case MW_DMF_GET_PREV_DIR:
  case MW_DMF_GET_LAST_DIR:
  case MW_DMF_GET_CUR_DIR:
  case MW_DMF_SET_CUR_DIR:
  case MW_DMF_GET_TOTAL_DIRS: return folder_nav(cmd, d, r, path);
  case MW_DMF_DEL_DIR: {
    if (path == nullptr)
      return -1;
    // The folder path comes without a trailing separator, so one is added in a local copy and the
    // caller's string stays unchanged. The command updates the group's folder bits and the name
    // table; the medium itself is not touched here.
    uint16_t p[DCF_PATH_CHARS + 4];
    mw_wcscpy(p, path);
    mw_wcscat(p, r->separator);
    int n = dcfu_get_dir_num(r, p);
    dcfu_dir_clear(dcf_group_of(d, r), n);
    const uint16_t *nm = dcfu_dir_name_of(n);
    if (nm)
      const_cast<uint16_t *>(nm)[0] = 0;
    return 0;
  }
  default: return dcf_obj_cmd(cmd, a);
  }
}

}  // namespace

int dcf_func(mw_cmd_t cmd, int32_t param)
{
  if (G_dcf == nullptr)
    return -1;
  if (cmd < MW_DMF_SET_CUR_FILE || cmd > MW_DMF_GET_STATE)
    return -1;
  int rc = dispatch(cmd, param);
  // The state is returned as it was before the call and the failure bit is cleared afterwards, so
  // a failure is reported by one query and not again by the next. The early returns above leave
  // the bit alone.
  if (cmd == MW_DMF_GET_STATE) {
    G_dcf->dcf_state &= ~DCF_ST_FAILED;
    return rc;
  }
  if (rc < 0)
    G_dcf->dcf_state |= DCF_ST_FAILED;
  else
    G_dcf->dcf_state &= ~DCF_ST_FAILED;
  return rc;
}
