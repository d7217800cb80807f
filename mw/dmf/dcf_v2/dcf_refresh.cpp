// DCF refresh: the drive initialisation (groups, folder table, the newest
// folder listed at once), the task "DCF_Refresh_tsk" that lists the older
// folders in the background and fills single folder buffers on request,
// the folder scan, the spare folder and the date-sort switch.
#include <string.h>

#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "fio/scardmgr/scardmgr.h"
#include "mw/aops/aops.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int TASK_PRI = 81;
constexpr int QUEUE_LEN = 128;

// The places that honour the abort bit also clear it, so refresh_all would have no trace of the
// stop without this flag. It resets the flag at the end of its run.
bool abort_seen;  // a scan of the running request stopped at refresh_abort

// Travels as raw bytes through refresh_param, from dcf_refresh_dir_info to dcf_refresh_handle. It
// carries the pointer and not a copy of the root, so the root must stay in existence until the
// task has served the request.
struct dir_request {
  dcf_root_t *root;
  int32_t dir;
  int32_t type;
};

uint16_t up(uint16_t c) { return c >= 'a' && c <= 'z' ? uint16_t(c - 0x20) : c; }

bool group_has(const dcf_dir_group_t *g, int t)
{
  for (uint8_t x : g->root_types)
    if (x == t)
      return true;
  return false;
}

// Picks the root whose path stands for the whole group. A type marked in root_present wins over
// one that merely has a root. The test t < 4 skips the unused entries, which hold 0xff, and -1
// means that the group has no root.
int present_root_type(const dcf_drive_t *d, const dcf_dir_group_t *g)
{
  for (uint8_t t : g->root_types)
    if (t < 4 && G_dcf->root_present[dcfu_drive_slot_base(d->slot) + t] >= 0)
      return t;
  for (uint8_t t : g->root_types)
    if (t < 4 && d->roots[t])
      return t;
  return -1;
}

// Posts one request: the slot is written under param_lock once the task has
// finished the previous one. 0 or -1.
int post_request(uint32_t code, const void *param, uint32_t len)
{
  dcf_ctx_t *g = G_dcf;
  dcfu_lock(g->param_lock);
  // There is a single parameter slot, so writing it while the task is still working on the
  // previous request would change that request under it. param_lock keeps a second sender out
  // between the wait and the send. len must not exceed the 128 bytes of the slot.
  int rc = dcfu_wait_idle(50, DCF_WAIT_LIMIT_MS);
  if (rc == 0) {
    // Set before the message is sent, so that a caller who waits right after posting finds the
    // system busy even if the task has not run yet. A failed send takes it back, or waiters would
    // sit out the full time limit.
    g->refreshing = 1;
    memset(g->refresh_param, 0, 128);
    memcpy(g->refresh_param, param, len);
    if (snd_mqueue(g->refresh_queue, code, 0, 0) < 0) {
      printk("MQUEUE: snd_mqueue(%d) fails", int(g->refresh_queue));
      g->refreshing = 0;
      rc = -1;
    }
  }
  dcfu_unlock(g->param_lock);
  return rc;
}

// The pending rings as they were when the drive initialisation began (it
// empties them): a file created before then may still be being written.
dcf_pending_ring_t rings_before[DCF_POOL];

// Tells whether an empty file may be a recording in progress. The current rings and the saved ones
// are both searched, because dcf_init_drive empties the current rings while the background scan
// that calls this is still to come.
bool zero_size_in_use(dcf_drive_t *d, dcf_dir_group_t *g, int32_t index)
{
  for (uint8_t t : g->root_types) {
    if (t >= 4 || d->roots[t] == nullptr)
      continue;
    int pos = dcfu_drive_slot_base(d->slot) + t;
    if (dcf_ring_contains(&d->roots[t]->pending_ring, index) || dcf_ring_contains(&rings_before[pos], index))
      return true;
  }
  return g->cur_movie_index == index;
}

// Sets the read-only attribute on the files that share the object's stem. With a stem of 8, the
// name ABCD0001.MOV gives the pattern ABCD0001*, which takes in companions with other extensions.
// Files that already have the attribute are passed over.
void make_object_read_only(const uint16_t *folder, const uint16_t *name, int stem)
{
  uint16_t pat[DCF_PATH_CHARS + 32], path[DCF_PATH_CHARS + 80];
  mw_wcscpy(pat, folder);
  uint32_t n = mw_wcslen(pat);
  for (int i = 0; i < stem; i++)
    pat[n++] = name[i];
  pat[n++] = '*';
  pat[n] = 0;
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr)
    return;
  for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
    if (dta->attr & 0x01)
      continue;
    auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
    mw_wcscpy(path, folder);
    mw_wcscat(path, ln[0] ? ln : reinterpret_cast<const uint16_t *>(dta->short_name));
    if (ff_set_file_mode(path, 0x01) < 0)
      printk("could not change file mode(0x%x):%d", unsigned(dcfu_file_of(0)), 0);
  }
  dcfu_free(dta);
}

}  // namespace

// The outcome of the wait is dropped, so a caller goes on after DCF_WAIT_LIMIT_MS even if the task
// is still busy.
void dcf_wait_refresh(void) { (void)dcfu_wait_idle(50, DCF_WAIT_LIMIT_MS); }

// ---- Folder scan ----------------------------------------------------------------------------

int dcf_scan_dir(dcf_drive_t *d, dcf_dir_group_t *g, dcf_root_t *r, int dir, const uint16_t *free_name,
                 int mode, bool abortable, int *listed)
{
  // Lists one folder: it filters the directory entries by name, joins segments to their main file
  // and adds each object to the all-media root and to the root of its class, where they exist.
  // mode is handed on to add_dcf_ele. The result is the number of objects or -1; listed receives
  // the count reached even when the scan breaks off.
  dcf_ctx_t *ctx = G_dcf;
  if (listed)
    *listed = 0;
  uint16_t folder[DCF_PATH_CHARS + 16], pat[DCF_PATH_CHARS + 32], path[DCF_PATH_CHARS + 80];
  mw_wcscpy(folder, r->root_path);
  mw_wcscat(folder, r->separator);
  // With no folder digits the files lie directly under the root path, and dir serves only as the
  // folder part of the index.
  if (r->dir_digits > 0) {
    (void)mw_wcscat_num(folder, dir, r->dir_digits);
    mw_wcscat(folder, free_name ? free_name : r->dir_free_name);
    mw_wcscat(folder, r->separator);
  }
  // Leaves room for the three characters of the pattern and a terminator. Together with the limit
  // of 64 characters per name below, it also keeps folder plus name inside the path buffer.
  if (mw_wcslen(folder) + 4 >= DCF_PATH_CHARS)
    return -1;
  mw_wcscpy(pat, folder);
  dcfu_wstr(pat + mw_wcslen(pat), "*.*");
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  dcf_dir_info_t *seen = dcfu_create_dir_info(r->file_digits);  // numbers listed by this scan
  if (seen == nullptr) {
    dcfu_free(dta);
    return -1;
  }
  int pl = int(mw_wcslen(r->file_prefix));
  // The number of characters before the dot that a name must have. In naming mode 0 it is fixed at
  // 8; otherwise a prefix of 5 characters and 4 digits give 9.
  int stem = r->naming_mode == 0 ? 8 : pl + r->file_digits;
  dcf_pending_node_t *pending = nullptr;
  int count = 0, entries = 0, rc = 0;
  for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
    entries++;
    // Tested once per entry, so a large folder can be left early. The bit is consumed here and the
    // stop is remembered in abort_seen.
    if (abortable && (ctx->refresh_abort & 1)) {
      ctx->refresh_abort = uint8_t(ctx->refresh_abort & ~1u);
      abort_seen = true;
      rc = -1;
      break;
    }
    auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
    auto *sn = reinterpret_cast<const uint16_t *>(dta->short_name);
    // A stem of 8 plus dot and extension makes 12 characters and fits the short name. From a stem
    // of 9 on, the name no longer fits that form, so the long name is used if the entry has one.
    const uint16_t *name = stem + 4 > 12 ? (ln[0] ? ln : sn) : sn;
    uint32_t len = mw_wcslen(name);
    if (len > 64 || int(len) <= stem || name[stem] != '.')
      continue;
    // A short name such as LONGNA~1.JPG has a tilde two places before the dot. It is the alias of
    // a longer name, and its last digit must not be read as part of a file number.
    if (stem + 4 <= 12 && stem >= 2 && name[stem - 2] == '~')
      continue;
    int type = dcfu_file_type(name + stem, 0);
    if (type == 0)
      continue;
    int file = 0;
    // The last file_digits characters of the stem must be digits. With a stem of 8 and 4 digits,
    // ABCD0123 gives file 123. Number 0 is refused: last_index uses file 0 to say that a folder
    // has no file yet.
    bool digits = stem >= r->file_digits;
    for (int i = stem - r->file_digits; digits && i < stem; i++) {
      if (name[i] < '0' || name[i] > '9')
        digits = false;
      else
        file = file * 10 + (name[i] - '0');
    }
    if (!digits || file == 0)
      continue;
    int32_t index = dcfu_make_index(dir, file);
    uint32_t size = dta->size_lo;
    int cls = dcfu_ext_class(name);
    int seg = cls == 2 ? dcfu_segment_of(r, name) : -1;
    mw_wcscpy(path, folder);
    mw_wcscat(path, name);
    if (size == 0 && dta->size_hi == 0) {
      // A recording just begun has no bytes yet: it stays. Other empty
      // files are no recordings and go.
      if (!zero_size_in_use(d, g, index))
        (void)ff_remove(path);
      continue;
    }
    // A file is listed if its class belongs to this group. Without an all-media root in the group,
    // the drive must also have the typed root, as there would be no list to put the file in.
    if (cls < 0 || !group_has(g, uint8_t(cls)) || (!group_has(g, DCF_DCIM_ROOT) && !d->roots[cls]))
      continue;
    // Counts objects, not directory entries: files that were skipped and segments joined to a
    // listed main file don't use up the folder's limit.
    if (count >= ctx->max_file_num)
      break;
    uint32_t flags = 0;
    if (dta->attr & 0x01) {
      flags |= 1;
      // Carries the read-only attribute of one file over to the other files of the object, by
      // option for the other classes and without it for class 2.
      if ((ctx->options & DCF_OPT_RO_OBJECT) || cls == 2)
        make_object_read_only(folder, name, stem);
    }
    dcf_root_t *targets[2] = {d->roots[DCF_DCIM_ROOT], d->roots[cls]};
    if (seg > 0) {
      // A segment after its main file adds its size there; one before it
      // waits in the pending list for the main file.
      if (dcfu_bm_test(seen, file)) {
        // Flag 0x80 tells add_dcf_ele that this is a further piece of an object already listed.
        // Such a piece is not counted as a new object below.
        flags |= 0x80;
      } else {
        (void)add_pending_dcf_ele(&pending, index, size);
        continue;
      }
    } else {
      // Adds the sizes of segments met earlier. Two segments of 100 and 200 bytes seen before a
      // main file of 50 bytes make an object of 350.
      size += uint32_t(check_pending_dcf_ele(&pending, index));
      // Segments don't reach this branch, so an object enters the date list once, through its main
      // file. If ff_fstat fails, the file is missing from the date list but is still added to the
      // roots.
      if (ctx->options & DCF_OPT_DATE_SORT) {
        ff_stat_t st{};
        if (ff_fstat(path, &st) == 0)
          (void)add_rtmp_date_seg(d, int32_t(st.lib.fstact[4]), index);
      }
    }
    bool fail = false;
    for (dcf_root_t *t : targets) {
      if (t == nullptr)
        continue;
      // The roots are locked one after the other for a single addition, not for the whole scan, so
      // commands can get in between two files. A failure on the first root does not stop the
      // attempt on the second.
      dcf_lock_guard lock(t);
      if (add_dcf_ele(t, index, flags, size, mode) < 0)
        fail = true;
    }
    if (fail) {
      rc = -1;
      break;
    }
    // The number is marked after the roots have accepted the object, so that later segments find
    // their main file. Segments whose main file never turned up are dropped when the pending list
    // is released.
    if (!(flags & 0x80)) {
      count++;
      (void)dcfu_bm_set(seen, file);
    }
  }
  release_pending_list(&pending);
  dcfu_free(seen->bits);
  dcfu_free(seen);
  dcfu_free(dta);
  // entries counts what the search returned, including files that were not listed, so a folder
  // holding foreign files is not requested for removal. An aborted scan has counted at least one
  // entry and doesn't get here either.
  if (entries == 0 && (ctx->options & DCF_OPT_RM_EMPTY_DIR) && r->dir_digits > 0) {
    folder[mw_wcslen(folder) - 1] = 0;
    (void)mw_async_op_request(MW_ASYNC_RMDIR, uint32_t(uintptr_t(folder)), uint32_t(r->root_type) | 0x10000u);
  }
  if (listed)
    *listed = count;
  return rc < 0 ? rc : count;
}

// ---- Drive initialisation ------------------------------------------------------------------------

namespace {

// Fills the presence marks and the name table with the folders under the root and returns how many
// different numbers it recorded. With movie_default set, folders other than the default ones are
// left out.
int read_folders(dcf_root_t *r, bool movie_default)
{
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  memset(G_dcf->dir_name_table, 0, DCF_NAME_TABLE_BYTES);
  uint16_t pat[DCF_PATH_CHARS + 8];
  mw_wcscpy(pat, r->root_path);
  mw_wcscat(pat, r->separator);
  dcfu_wstr(pat + mw_wcslen(pat), "*");
  int found = 0;
  for (int f = ff_findfirst(pat, 0x12, dta); f >= 0; f = ff_findnext(dta)) {
    if (!(dta->attr & 0x10))
      continue;
    auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
    const uint16_t *name = ln[0] ? ln : reinterpret_cast<const uint16_t *>(dta->short_name);
    int n = 0;
    if (movie_default ? dcfu_is_default_dir(r, name) != 0 : dcfu_check_dir_name(r, name, &n) != 0)
      continue;
    (void)dcfu_check_dir_name(r, name, &n);
    // The name after the digits is what has to be kept: with three digits, 101ABCDE leaves ABCDE,
    // and the scan builds the path again from the number and this part.
    const uint16_t *fn = name + r->dir_digits;
    if (!dcfu_dir_present(n)) {
      if (found >= 900)
        continue;
      found++;
      dcfu_mark_dir_present(n);
      dcfu_set_dir_name(n, fn);
    } else if (mw_wcscmp(fn, r->dir_free_name) == 0) {
      dcfu_set_dir_name(n, fn);
    }
  }
  dcfu_free(dta);
  return found;
}

// Does the part of the listing that the caller waits for: it resets the group's roots, reads the
// folder names and scans from the highest folder down to the first one that holds files. The
// folders below are left to refresh_root, and scan_pos marks where it has to stop.
int refresh_1st(dcf_drive_t *d, dcf_dir_group_t *g)
{
  dcf_ctx_t *ctx = G_dcf;
  for (uint8_t t : g->root_types)
    if (t < 4 && d->roots[t]) {
      dcfu_reset_root_lists(d->roots[t], (d->ds_flags & DCF_DS_KEEP_LAST) ? 1 : 0);
      if (dcfu_alloc_nav_buffers(d->roots[t]) < 0)
        return -1;
    }
  int rt = present_root_type(d, g);
  if (rt < 0) {
    printk("(dcf_refresh_1st)Error: invalid root type");
    return -1;
  }
  dcf_root_t *r = d->roots[rt];
  // The scan locks its target roots again while this guard is held, so the mutex must let its
  // owner lock it a second time.
  dcf_lock_guard lock(r);
  if (dcfu_mkdir_path(r->root_path) < 0)
    return -1;
  if (r->dir_digits == 0) {
    // scan_pos 0 tells refresh_all that no background work is left for this group, since the
    // single flat folder is listed completely here.
    g->scan_pos = 0;
    return dcf_scan_dir(d, g, r, 0, nullptr, 3, false, nullptr) < 0 ? -1 : 0;
  }
  bool movie_default = rt == 2 && (ctx->options & DCF_OPT_MOVIE_DEFAULT_DIR);
  if (read_folders(r, movie_default) < 0)
    return -1;
  for (int dir = 999; dir >= DCF_DIR_FIRST; dir--) {
    if (!dcfu_dir_present(dir))
      continue;
    dcfu_dir_set(g, dir);
    int listed = 0;
    (void)dcf_scan_dir(d, g, r, dir, dcfu_dir_name_of(dir), 3, false, &listed);
    // Under these options the highest folder is taken as the newest even if it is empty. Otherwise
    // empty folders are passed over, though their bit in the group is set all the same.
    bool stop_empty = (ctx->options & DCF_OPT_STOP_AT_NEWEST) &&
                      (ctx->options & (DCF_OPT_2000 | DCF_OPT_KEEP_DIR));
    if (listed > 0 || stop_empty) {
      r->dir_count++;
      if (listed > 0 && r->max_listed_index > r->last_index)
        r->last_index = r->max_listed_index;
      // For an empty newest folder, last_index becomes file 0 of that folder, which says that the
      // folder is in use for numbering but has no file yet.
      if (listed == 0)
        r->last_index = dcfu_make_index(dir, 0);
      g->scan_pos = dir - DCF_DIR_FIRST;
      r->last_dir_buf->dir_num = dir;
      return 0;
    }
  }
  // No folder qualified, so numbering starts from the configured lowest folder, unless the keep
  // flag asks for the old last index to survive.
  g->scan_pos = 0;
  r->last_dir_buf->dir_num = ctx->min_dir_num;
  if (!(d->ds_flags & DCF_DS_KEEP_LAST))
    r->last_index = dcfu_make_index(ctx->min_dir_num, 0);
  return 0;
}

// Sorts the drive's roots into groups that share their folders. An all-media root puts the roots
// into group 0 with type 3 first. Without it, typed roots with the same path and free name join:
// if types 0 and 1 match and 2 differs, the groups are {0, 1} and {2}.
void build_groups(dcf_drive_t *d)
{
  for (int i = 0; i < DCF_GROUPS; i++) {
    // 0xff marks a free entry. The other loops rely on this: t < 4 skips such entries, and 0xff in
    // the first place means that the group is unused.
    memset(d->dir_groups[i].root_types, 0xff, 4);
    memset(d->dir_groups[i].dir_bits, 0, DCF_DIR_BITS_BYTES);
    d->dir_groups[i].scan_pos = 0;
    d->dir_groups[i].dir_cursor = 0;
  }
  if (d->roots[DCF_DCIM_ROOT]) {
    const uint8_t order[4] = {3, 0, 1, 2};
    int n = 0;
    for (uint8_t t : order)
      if (d->roots[t]) {
        d->dir_groups[0].root_types[n++] = t;
        d->roots[t]->group = 0;
      }
    return;
  }
  int groups = 0;
  for (int t = 0; t < 3; t++) {
    dcf_root_t *r = d->roots[t];
    if (r == nullptr)
      continue;
    int gi = -1;
    for (int e = 0; e < t && gi < 0; e++) {
      dcf_root_t *o = d->roots[e];
      if (o && mw_wcsicmp2(o->root_path, r->root_path) == 0 &&
          mw_wcsicmp2(o->dir_free_name, r->dir_free_name) == 0 &&
          mw_wcslen(o->root_path) == mw_wcslen(r->root_path))
        gi = o->group;
    }
    if (gi < 0)
      gi = groups++;
    r->group = uint8_t(gi);
    for (uint8_t &x : d->dir_groups[gi].root_types)
      if (x == 0xff) {
        x = uint8_t(t);
        break;
      }
  }
}

}  // namespace

// Makes a drive the active one and lists it in two stages: the newest folder of each group in the
// caller's context, the older ones by the task. With wait 0 it returns once the work is posted,
// and events announce start and end. Otherwise it returns when the task is done, without events.
int dcf_init_drive(const uint16_t *drive_name, int wait)
{
  dcf_ctx_t *ctx = G_dcf;
  if (ctx == nullptr || drive_name == nullptr)
    return -1;
  if (ctx->refreshing) {
    // A pass still running is asked to stop, because the lists and groups it works on are about to
    // be reset.
    ctx->refresh_abort = uint8_t(ctx->refresh_abort | 1u);
    (void)dcfu_wait_idle(20, DCF_WAIT_LIMIT_MS);
  }
  int before = ctx->active_drive;
  int slot = dcfu_drive_slot_of_letter(drive_name[0]);
  if (slot < 0 || ctx->drives[slot].slot < 0) {
    printk("error drive");
    return -1;
  }
  ctx->active_drive = slot;
  dcf_drive_t *d = &ctx->drives[slot];
  // A failure gives the active drive back to the one before. Other changes made up to that point,
  // such as reset lists, are not undone.
  auto fail = [&] {
    ctx->active_drive = before;
    return -1;
  };
  if (d->dir_groups == nullptr && (d->dir_groups = static_cast<dcf_dir_group_t *>(dcfu_alloc(
                                       DCF_GROUPS * sizeof(dcf_dir_group_t), nullptr))) == nullptr) {
    printk("Fail to init root group");
    return fail();
  }
  // Trouble with the date cache switches the option off and lets the drive come up without it.
  // dcf_set_date_sort therefore tests the option again after calling this function.
  if ((ctx->options & DCF_OPT_DATE_SORT) && init_date_sort_file(d, ctx->date_cache_drive) < 0) {
    printk("Disabling Date sort mode due to initialize fail!!");
    ctx->options &= ~DCF_OPT_DATE_SORT;
  }
  // Must be done before the rings are emptied further down, as the background scan looks here for
  // files that were being written.
  for (int t = 0; t < 4; t++)
    if (d->roots[t])
      rings_before[dcfu_drive_slot_base(slot) + t] = d->roots[t]->pending_ring;
  build_groups(d);
  bool any = false;
  for (int gi = 0; gi < DCF_GROUPS; gi++) {
    dcf_dir_group_t *g = &d->dir_groups[gi];
    if (g->root_types[0] == 0xff)
      continue;
    any = true;
    if (refresh_1st(d, g) < 0)
      return fail();
    // The roots of a group have to continue from the same number. If one root ended in folder 103
    // and another in 105, the first gets an emptied buffer labelled 105, and both take the higher
    // last index. The cursor buffer then starts as a copy of the last folder's.
    int max_dir = 0;
    int32_t max_last = 0;
    for (uint8_t t : g->root_types)
      if (t < 4 && d->roots[t]) {
        dcf_root_t *r = d->roots[t];
        if (r->last_dir_buf->dir_num > max_dir)
          max_dir = r->last_dir_buf->dir_num;
        if (r->last_index > max_last)
          max_last = r->last_index;
      }
    for (uint8_t t : g->root_types)
      if (t < 4 && d->roots[t]) {
        dcf_root_t *r = d->roots[t];
        if (r->last_dir_buf->dir_num != max_dir) {
          dcfu_clear_dir_info(r->last_dir_buf);
          r->last_dir_buf->dir_num = max_dir;
        }
        r->last_index = max_last;
        dcfu_copy_dir_info(r->cur_buf, r->last_dir_buf);
        dcf_ring_init(&r->pending_ring);
      }
  }
  if (!any)
    return fail();
  // The flag holds for one successful listing; after an earlier failure it is still set for the
  // next attempt.
  d->ds_flags &= ~DCF_DS_KEEP_LAST;
  // Two characters without a terminator are enough, because post_request clears the slot before
  // copying and refresh_all reads the name from there.
  uint16_t name[2] = {up(drive_name[0]), ':'};
  if (wait == 0) {
    (void)dcfu_snd_message(0xff, DCF_EV_REFRESH_START);
    if (post_request(DCF_REFRESH_ALL, name, sizeof name) < 0)
      return fail();
    return 0;
  }
  if (post_request(DCF_REFRESH_ALL_WAIT, name, sizeof name) < 0)
    return fail();
  return dcfu_wait_idle(50, DCF_WAIT_LIMIT_MS) < 0 ? fail() : 0;
}

// ---- Background work -----------------------------------------------------------------------

namespace {

// Lists the older folders of a group in ascending order, up to but not including the position
// where refresh_1st stopped. It gives up between folders when an abort is requested.
int refresh_root(dcf_drive_t *d, dcf_dir_group_t *g)
{
  dcf_ctx_t *ctx = G_dcf;
  int rt = present_root_type(d, g);
  if (rt < 0) {
    printk("(dcf_refresh_root_function)Error: invalid root type");
    return -1;
  }
  dcf_root_t *r = d->roots[rt];
  if (r == nullptr) {
    printk("(dcf_refresh_root_function): invalid dcfr, act_drive=%d, root_type=%d", int(ctx->active_drive),
           rt);
    return -1;
  }
  if (r->dir_digits == 0)
    return -1;
  bool big = dcf_big_platform();
  for (int pos = 0; pos < g->scan_pos; pos++) {
    if (ctx->refresh_abort & 1) {
      ctx->refresh_abort = uint8_t(ctx->refresh_abort & ~1u);
      abort_seen = true;
      return -1;
    }
    int dir = pos + DCF_DIR_FIRST;
    if (!dcfu_dir_present(dir) || dir == r->last_dir_buf->dir_num)
      continue;
    {
      dcf_lock_guard lock(r);
      dcfu_dir_set(g, dir);
    }
    // Looks for the next folder present above this one, so that the choice of mode can tell
    // whether this is the neighbour of the newest folder.
    int next_present = 0;
    for (int p = pos + 1; p <= g->scan_pos && !next_present; p++)
      if (dcfu_dir_present(p + DCF_DIR_FIRST))
        next_present = p + DCF_DIR_FIRST;
    // The mode decides which buffer keeps the folder's numbers besides the lists: 8 goes with
    // next_buf, 7 with prev_buf and 11 with spare_dir_buf. With folders 100, 101, 103 and 105, 105
    // newest and next_buf free, folder 100 is scanned in mode 8 and, once next_buf is taken, 103
    // in mode 7.
    int mode = 2;
    if (r->next_buf && r->next_buf->dir_num <= 0)
      mode = 8;
    else if (next_present == r->last_dir_buf->dir_num)
      mode = 7;
    else if (big && r->spare_dir_buf && r->spare_dir_buf->dir_num <= 0)
      mode = 11;
    int listed = 0;
    if (dcf_scan_dir(d, g, r, dir, dcfu_dir_name_of(dir), mode, true, &listed) < 0 &&
        (ctx->refresh_abort & 1))
      return -1;
    // An empty folder is not added to dir_count and is not considered for the spare buffer.
    if (listed <= 0)
      continue;
    {
      dcf_lock_guard lock(r);
      r->dir_count++;
    }
    if (!big)
      continue;
    for (uint8_t t : g->root_types) {
      dcf_root_t *x = t < 4 ? d->roots[t] : nullptr;
      if (x == nullptr || x->spare_dir_buf == nullptr)
        continue;
      // The spare buffer is meant for a folder that still has room, hence the comparison with
      // max_file_num. A full folder scanned straight into it in mode 11 is cleared out again, so
      // that a later folder can take the place.
      if (mode == 8 && listed < ctx->max_file_num)
        dcfu_copy_dir_info(x->spare_dir_buf, x->next_buf);
      else if (mode == 11 && listed < ctx->max_file_num)
        x->spare_dir_buf->dir_num = dir;
      else if (mode == 11)
        dcfu_clear_dir_info(x->spare_dir_buf);
      else if (mode == 7 && listed < ctx->max_file_num && r->spare_dir_buf->dir_num <= 0)
        dcfu_copy_dir_info(x->spare_dir_buf, x->prev_buf);
    }
  }
  // After the pass, 0 is turned into -1, the value dcf_prepare_spare_dir also uses when no folder
  // with room exists.
  if (big)
    for (uint8_t t : g->root_types)
      if (t < 4 && d->roots[t] && d->roots[t]->spare_dir_buf && d->roots[t]->spare_dir_buf->dir_num == 0)
        d->roots[t]->spare_dir_buf->dir_num = -1;
  return 0;
}

// Refills one kind of folder buffer: type 1 is the last folder's, 4 the current, 5 the previous, 6
// the next and 10 the spare one. The folder must be known to the group, except in a flat root.
int refresh_dir_impl(dcf_root_t *r, int dir, int type)
{
  dcf_drive_t *d = dcf_active_drive();
  dcf_dir_group_t *g = dcf_group_of(d, r);
  if (d == nullptr || g == nullptr || (r->dir_digits > 0 && (dir < DCF_DIR_FIRST || !dcfu_dir_test(g, dir))))
    return -1;
  if (type != 1 && type != 4 && type != 5 && type != 6 && type != 10) {
    printk("dcf_refresh_dir_info_impl:Wrong type");
    return -1;
  }
  dcf_root_t *roots[4] = {};
  int n = 0;
  // The last and the spare folder matter to the numbering that the group shares, so the buffers of
  // its roots are refilled together. The other buffers follow a cursor and concern this root and
  // the all-media root.
  if (type == 1 || type == 10) {
    for (uint8_t t : g->root_types)
      if (t < 4 && d->roots[t])
        roots[n++] = d->roots[t];
  } else {
    roots[n++] = r;
    if (d->roots[DCF_DCIM_ROOT] && r != d->roots[DCF_DCIM_ROOT])
      roots[n++] = d->roots[DCF_DCIM_ROOT];
  }
  for (int i = 0; i < n; i++) {
    dcf_lock_guard lock(roots[i]);
    dcf_dir_info_t *b = type == 1   ? roots[i]->last_dir_buf
                        : type == 4 ? roots[i]->cur_buf
                        : type == 5 ? roots[i]->prev_buf
                        : type == 6 ? roots[i]->next_buf
                                    : roots[i]->spare_dir_buf;
    if (b) {
      // The buffers are emptied and labelled before the scan, so that numbers from the folder held
      // before don't mix with the new ones.
      dcfu_clear_dir_info(b);
      b->dir_num = dir;
    }
  }
  int listed = 0;
  int rc = dcf_scan_dir(d, g, r, dir, dcfu_dir_name_of(dir), type, true, &listed);
  if (rc < 0)
    return -1;
  int32_t max_last = 0;
  for (int i = 0; i < n; i++) {
    dcf_lock_guard lock(roots[i]);
    dcf_dir_info_t *b = dcfu_buf_holding(roots[i], dir);
    // The folder count is taken again from the refilled buffer, since files may have come or gone
    // since the last scan.
    if (dir < DCF_DIR_SLOTS && b)
      roots[i]->dir_ele_counts[dir] = uint16_t(b->ele_count);
    if (roots[i]->last_index > max_last)
      max_last = roots[i]->last_index;
  }
  if (type == 1)
    for (int i = 0; i < n; i++)
      roots[i]->last_index = max_last;
  return 0;
}

// Runs the background stage for the drive named in the parameter slot. An error in one group that
// is not an abort doesn't keep the next group from being scanned.
void refresh_all(bool event)
{
  dcf_ctx_t *ctx = G_dcf;
  bool aborted = false;
  auto *name = reinterpret_cast<const uint16_t *>(ctx->refresh_param);
  if (mw_wcslen(name) > 2) {
    printk("dcf_refresh_all_root: invalid drive");
  } else {
    int slot = dcfu_drive_slot_of_letter(name[0]);
    dcf_drive_t *d = slot >= 0 ? &ctx->drives[slot] : nullptr;
    if (d && d->dir_groups) {
      for (int gi = 0; gi < DCF_GROUPS && !aborted; gi++) {
        dcf_dir_group_t *g = &d->dir_groups[gi];
        if (g->root_types[0] != 0xff && g->scan_pos != 0 && refresh_root(d, g) < 0)
          aborted = (ctx->refresh_abort & 1) || abort_seen;
      }
    }
    // Comes after the groups because the folder scans collect the date entries that are sorted
    // here. After an abort the collection is incomplete, so the sort is left out.
    if (!aborted && (ctx->options & DCF_OPT_DATE_SORT)) {
      if (d == nullptr)
        printk("dcf_refresh_all_root::Cannot get_active_ctx");
      else if (sort_date_seg_files(d) == 0)
        printk("initialize Date sorting...Done");
    }
  }
  // An aborted refresh ends without its event: the initialisation that
  // stopped it posts its own.
  aborted = aborted || (ctx->refresh_abort & 1) || abort_seen;
  // The abort state is cleared before refreshing drops to 0. Once that happens, a waiter may go on
  // and post new work, and a later clearing could wipe out an abort meant for it. The event
  // follows last, so its receiver finds the task idle.
  abort_seen = false;
  ctx->refresh_abort = 0;
  ctx->refreshing = 0;
  if (event && !aborted)
    (void)dcfu_snd_message(0xff, DCF_EV_REFRESH_DONE);
}

void refresh_task(VP_INT)
{
  (void)ff_set_code_mode(FF_CODE_UTF16);
  for (;;) {
    uint32_t code = 0, p = 0, t = 0;
    // The delay keeps a failing receive from turning this loop into one that occupies the
    // processor.
    if (rcv_mqueue(G_dcf->refresh_queue, &code, &p, &t) < 0) {
      (void)dly_tsk(50);
      continue;
    }
    dcf_refresh_handle(code);
  }
}

}  // namespace

void dcf_refresh_handle(uint32_t code)
{
  {
    switch (code) {
    case DCF_REFRESH_ALL:
    case DCF_REFRESH_ALL_WAIT:
      G_dcf->refreshing = 1;
      refresh_all(code == DCF_REFRESH_ALL);
      break;
    case DCF_REFRESH_DIR: {
      G_dcf->refreshing = 1;
      dir_request req;
      // The request is copied out of the slot with memcpy because the slot is a plain byte area,
      // and so the work doesn't depend on its contents afterwards.
      memcpy(&req, G_dcf->refresh_param, sizeof req);
      (void)refresh_dir_impl(req.root, req.dir, req.type);
      G_dcf->refresh_abort = 0;
      G_dcf->refreshing = 0;
      break;
    }
    default: printk("dcf_refresh_root_thread: invalid command (0x%x)", unsigned(code)); break;
    }
  }
}

// The queue and the lock must exist before the task is created: TA_ACT makes it ready at once, and
// its first step in the loop is to read refresh_queue.
int dcf_refresh_task_start(void)
{
  dcf_ctx_t *g = G_dcf;
  int q = cre_mqueue(QUEUE_LEN);
  if (q <= 0) {
    printk("DCF_Refresh_tsk: no message queue");
    return -1;
  }
  g->refresh_queue = int16_t(q);
  g->param_lock = dcfu_create_mutex();
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(refresh_task), TASK_PRI, 0x2500, g->refresh_stack};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    printk("DCF_Refresh_tsk: cannot create the task (%d)", int(t));
    return -1;
  }
  g->refresh_task = int16_t(t);
  task_set_name(t, "DCF_Refresh_tsk");
  return 0;
}

// Returns when the request has been posted, not when the buffer is filled. A caller that needs the
// contents has to wait for the task and check the buffer, since the scan's own result is not
// passed back.
int dcf_refresh_dir_info(dcf_root_t *r, int dir, int type)
{
  if (r == nullptr || (r->dir_digits > 0 && dir < DCF_DIR_FIRST) || G_dcf == nullptr)
    return -1;
  dir_request req = {r, dir, type};
  return post_request(DCF_REFRESH_DIR, &req, sizeof req);
}

// Finds a folder other than dir that still has room and gets it into the spare buffer, at once if
// it is already loaded and otherwise through the task. Without such a folder, the group's spare
// buffers are marked -1.
int dcf_prepare_spare_dir(dcf_drive_t *d, dcf_root_t *r, int dir)
{
  if (!dcf_big_platform() || d == nullptr || r == nullptr)
    return -1;
  dcf_dir_group_t *g = dcf_group_of(d, r);
  if (g == nullptr)
    return -1;
  int found = -1;
  int at = dir;
  // The first round searches above dir, the second from the lowest folder. With 100 and 107 full,
  // 103 with room and dir 105, round one rejects 107, and round two rejects 100 and finds 103.
  for (int i = 0; i < 2 && found < 0; i++) {
    for (int n = dcfu_dir_next_used(g, at); n > 0; n = dcfu_dir_next_used(g, n))
      if (dcf_folder_count(d, r, n) < G_dcf->max_file_num && n != dir) {
        found = n;
        break;
      }
    at = DCF_DIR_FIRST - 1;
  }
  auto mark_none = [&] {
    for (uint8_t t : g->root_types)
      if (t < 4 && d->roots[t] && d->roots[t]->spare_dir_buf)
        d->roots[t]->spare_dir_buf->dir_num = -1;
  };
  if (found < 0) {
    mark_none();
    return -1;
  }
  dcf_dir_info_t *from[] = {r->next_buf, r->prev_buf, r->cur_buf};
  for (dcf_dir_info_t *b : from)
    if (b && b->dir_num == found) {
      dcfu_copy_dir_info(r->spare_dir_buf, b);
      return 0;
    }
  return dcf_refresh_dir_info(r, found, DCF_BUF_SPARE);
}

// Switching off clears the option and leaves the lists alone. Switching on builds the drive anew,
// because the date entries are gathered during the folder scan.
int dcf_set_date_sort(int on, uint16_t letter)
{
  dcf_ctx_t *ctx = G_dcf;
  if (!dcf_big_platform()) {
    printk("Date Sorting only apply to 1GB Platform");
    return -1;
  }
  if (ctx == nullptr)
    return -1;
  auto all_roots = [&](bool lock) {
    for (int i = 0; i < DCF_POOL; i++)
      if (ctx->root_pool[i].in_use) {
        if (lock)
          dcfu_lock(ctx->root_pool[i].mutex);
        else
          dcfu_unlock(ctx->root_pool[i].mutex);
      }
  };
  if (!on) {
    all_roots(true);
    ctx->options &= ~DCF_OPT_DATE_SORT;
    all_roots(false);
    return 0;
  }
  if (letter == 0)
    letter = 'A';
  // Either case is accepted, so C and c both give slot 2; anything that is no letter gives slot 0.
  int slot = (letter >= 'A' && letter <= 'Z')   ? letter - 'A'
             : (letter >= 'a' && letter <= 'z') ? letter - 'a'
                                                : 0;
  // The cache's medium is checked before date sort is switched on: a
  // switch that cannot set the cache up leaves date sort off.
  scardmgr_status_t st{};
  if (scardmgr_get_status(slot, &st) < 0 || !st.present || st.write_protected) {
    printk("Date sort: no writable medium for the cache in slot(%d)", slot);
    return -1;
  }
  bool was_on = ctx->options & DCF_OPT_DATE_SORT;
  all_roots(true);
  ctx->options |= DCF_OPT_DATE_SORT;
  // The cache drive is set when date sort goes from off to on. A repeated switch-on with another
  // letter keeps the drive already in use.
  if (!was_on)
    ctx->date_cache_drive = up(letter);
  all_roots(false);
  dcf_drive_t *d = dcf_active_drive();
  // Without an active drive the option stays on, and the next dcf_init_drive sets the cache up.
  if (d == nullptr)
    return 0;
  printk("Initialize Date sorting,it might take some time. Please wait...");
  int rc = dcf_init_drive(d->drive_name, 1);
  // Both tests are needed: dcf_init_drive can succeed and still have cleared the option because
  // the cache failed.
  if (rc < 0 || !(ctx->options & DCF_OPT_DATE_SORT)) {
    printk("Date sort: the cache could not be set up");
    ctx->options &= ~DCF_OPT_DATE_SORT;
    return -1;
  }
  return 0;
}
