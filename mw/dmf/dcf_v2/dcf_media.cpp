// DCF media files: the context shared by both registrations, the drives and
// their roots, the folder groups, and the naming of new files (folder
// choice, next number, segments and reduced copies, the overwrite mode).
//
// Waits: file creation and the last-index command may need a folder buffer
// filled by the refresh task while they hold the numbering root's lock,
// which the task also takes around its list changes. Every wait for the
// task goes through dcfu_wait_idle: it lets go of the root locks the calling
// task holds, polls every 50 ms (20 ms while aborting a refresh) for a
// bounded time, and takes the locks again in the same order. A request to
// the task is written into the single refresh_param slot under its own
// lock (param_lock), after the task has finished the previous request, so
// two posters never share the slot.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/scardmgr/scardmgr.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/dmf/dcf_v2/dcf.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"

namespace {

// Addresses of the id variables handed to dcf_init. The first address becomes DMF_ID_DCF and the
// second DMF_ID_DCF2; a repeated call with a known address gets its old place back.
int32_t *id_words[2];

uint16_t up(uint16_t c) { return c >= 'a' && c <= 'z' ? uint16_t(c - 0x20) : c; }

// dcf_active_drive treats a card whose partition type is not in this list as having no drive.
bool fat_part(int t)
{
  return t == 1 || t == 4 || t == 5 || t == 6 || t == 0x0b || t == 0x0c || t == 0x0e || t == 0x0f;
}

// Allocates only while p is still null, so the second registration's dcf_init keeps the blocks,
// and the contents, that the first one set up.
template <typename T>
bool alloc(T *&p, uint32_t bytes)
{
  if (p == nullptr)
    p = static_cast<T *>(dcfu_alloc(bytes, nullptr));
  return p != nullptr;
}

// n counts the units of dst with its terminator. Clearing first and copying at most n - 1 units
// keeps the text terminated; a null src leaves an empty string.
void copy_w(uint16_t *dst, const uint16_t *src, uint32_t n)
{
  memset(dst, 0, n * 2);
  if (src)
    (void)mw_wcsncpy(dst, src, n - 1);
}

// Fills the configuration record of a root from the application's root
// description; -1 when a required string is missing or a digit count is out
// of range.
int read_description(int32_t impl, const uint32_t *desc, uint16_t letter, int root_type, dcf_config_t *c)
{
  if (desc == nullptr)
    return -1;
  auto str = [](uint32_t w) { return reinterpret_cast<const uint16_t *>(uintptr_t(w)); };
  const uint16_t *root = nullptr, *cust = nullptr, *free_name = nullptr, *prefix = nullptr;
  memset(c, 0, sizeof *c);
  c->naming_mode = impl;
  c->root_type = root_type;
  // The two registrations lay out their description words differently. DMF_ID_DCF has fixed 3 and
  // 4 digits and a customer folder name, "DCIM" by default; DMF_ID_DCF2 brings its own digit
  // counts and leaves customer_dcim empty, which init_root reads as "no folder below the root
  // path".
  if (impl == DMF_ID_DCF) {
    root = str(desc[0]);
    cust = str(desc[1]);
    free_name = str(desc[2]);
    prefix = str(desc[3]);
    if (free_name == nullptr || prefix == nullptr)
      return -1;
    c->dir_digits = 3;
    c->file_digits = 4;
    if (cust)
      copy_w(c->customer_dcim, cust, 9);
    else
      dcfu_wstr(c->customer_dcim, "DCIM");
  } else if (impl == DMF_ID_DCF2) {
    root = str(desc[0]);
    free_name = str(desc[1]);
    prefix = str(desc[2]);
    if (root == nullptr || prefix == nullptr)
      return -1;
    c->dir_digits = int32_t(desc[4]);
    c->file_digits = int32_t(desc[5]);
    if (c->dir_digits < 0 || c->dir_digits > 3 || c->file_digits < 1 || c->file_digits > 5)
      return -1;
  } else {
    return -1;
  }
  c->root_path[0] = letter;
  c->root_path[1] = ':';
  c->root_path[2] = '\\';
  if (root && root[0]) {
    if (mw_wcslen(root) > 60)
      return -1;
    mw_wcscat(c->root_path, root);
    // init_root takes the separator from the last character and refuses a path without one, so it
    // is added here when the application left it out: letter C with root "MISC" gives "C:\MISC\".
    uint32_t n = mw_wcslen(c->root_path);
    if (c->root_path[n - 1] != '\\' && c->root_path[n - 1] != '/')
      c->root_path[n] = '\\', c->root_path[n + 1] = 0;
  }
  copy_w(c->dir_prefix, free_name, 9);
  copy_w(c->file_prefix, prefix, 17);
  return 0;
}

// Turns a checked configuration into a usable root. in_use is set last, so an early -1 does not
// mark the root as usable.
int init_root(dcf_root_t *r, const dcf_config_t *c)
{
  dcf_lock_guard lock(r);
  mw_wcscpy(r->root_path, c->root_path);
  r->dir_digits = uint8_t(c->dir_digits);
  r->file_digits = uint8_t(c->file_digits);
  r->root_type = uint8_t(c->root_type);
  r->naming_mode = uint8_t(c->naming_mode);
  // File number 0 means "nothing taken yet": with 3 folder digits this is folder 100, file 0, and
  // counting begins at file 1. Without folder digits the bare mark stands in.
  r->last_index = r->dir_digits ? dcfu_make_index(dcfu_pow10(r->dir_digits - 1), 0) : int32_t(DCF_INDEX_MARK);
  // With 3 and 4 digits the top is folder 999, file 9999. min_listed_index starts one above it, so
  // the first real index compares lower.
  r->top_index = dcfu_make_index(dcfu_pow10(r->dir_digits) - 1, dcfu_pow10(r->file_digits) - 1);
  r->min_listed_index = r->top_index + 1;
  if (dcfu_alloc_root_buffers(r) < 0)
    return -1;
  uint32_t n = mw_wcslen(r->root_path);
  uint16_t sep = r->root_path[n - 1];
  if (sep != '/' && sep != '\\') {
    printk("The root should end with '/' or '\\\\' ");
    return -1;
  }
  // The stored path ends without a separator in both cases: "C:\" plus "DCIM" gives "C:\DCIM",
  // while "C:\MISC\" loses its last character. The separator is kept apart for the code that joins
  // folder names.
  if (c->customer_dcim[0])
    mw_wcscat(r->root_path, c->customer_dcim);
  else
    r->root_path[n - 1] = 0;
  r->separator[0] = sep;
  r->separator[1] = 0;
  mw_wcscpy(r->dir_free_name, c->dir_prefix);
  mw_wcscpy(r->file_prefix, c->file_prefix);
  r->in_use = true;
  return 0;
}

// Runs once per registration on one shared context. Blocks and drive entries survive a second
// call, but the numbering limits, options and root count go back to their defaults.
int dcf_init(int32_t *id)
{
  int which = -1;
  // Takes the place already holding this address or the first empty one. A third distinct address
  // finds neither and fails.
  for (int i = 0; i < 2; i++) {
    if (id_words[i] == nullptr)
      id_words[i] = id;
    if (id_words[i] == id) {
      which = i;
      break;
    }
  }
  if (which < 0)
    return -1;
  *id = which == 0 ? DMF_ID_DCF : DMF_ID_DCF2;
  if (!alloc(G_dcf, sizeof(dcf_ctx_t)))
    return -1;
  dcf_ctx_t *g = G_dcf;
  // Must be read before the allocations below, which make root_present non-null.
  bool fresh = g->root_present == nullptr;
  if (!alloc(g->root_present, DCF_POOL * 4) || !alloc(g->drives, DCF_DRIVES * sizeof(dcf_drive_t)) ||
      !alloc(g->root_pool, DCF_POOL * sizeof(dcf_root_t)) || !alloc(g->path_buf, 400) ||
      !alloc(g->path_buf2, 400) || !alloc(g->dir_name_table, DCF_NAME_TABLE_BYTES) ||
      !alloc(g->refresh_stack, 0x2500) || !alloc(g->refresh_param, 128))
    return -1;
  if (fresh) {
    // 0 is a valid root type and drive slot, so unused entries need -1 to be told apart.
    for (int i = 0; i < DCF_POOL; i++)
      g->root_present[i] = -1;
    for (int i = 0; i < DCF_DRIVES; i++)
      g->drives[i].slot = -1;
    g->active_drive = -1;
  }
  g->root_count = 0;
  g->max_file_num = 999;
  g->max_dir_count = 900;
  g->max_dir_num = 999;
  g->min_dir_num = 100;
  g->num_mode = 0;
  g->file_pfix_mode = 0;
  // The default has LAST_PLUS_ONE and ANY_FREE_NAME off: next_number then looks for clear bits,
  // and choose_folder skips existing folders that carry another free name.
  g->options = DCF_OPT_DEFAULT;
  dcfu_wstr(g->small_suffix, "SMALL");
  if (g->refresh_task <= 0 && dcf_refresh_task_start() < 0)
    return -1;
  g->dcf_state |= DCF_ST_NO_ROOT;
  return 0;
}

// Registers one typed root for vrtype 0 to 2, or all four roots from the same description for
// vrtype 3. Returns the pool position of the last root set up, so for vrtype 3 that of the DCIM
// root. Needs dcf_init first.
int dcf_create(const void *p)
{
  auto req = static_cast<const dmf_instance_t *>(p);
  dcf_ctx_t *g = G_dcf;
  if (req == nullptr || g == nullptr)
    return -1;
  uint16_t letter = up(req->drive);
  int slot = -1;
  // Slots are claimed from the front, so a letter that already has one is met before the first
  // empty slot.
  for (int i = 0; i < DCF_DRIVES && slot < 0; i++)
    if (g->drive_letter[i] == letter || g->drive_letter[i] == 0) {
      g->drive_letter[i] = letter;
      slot = i;
    }
  g->active_drive = slot;
  if (slot < 0)
    return -1;
  if (req->vrtype < 0 || req->vrtype > 3) {
    printk("dmf_dcf_create:Wrong DCF root_type(%d)\n", int(req->vrtype));
    return -1;
  }
  if (req->dmf_id != DMF_ID_DCF && req->dmf_id != DMF_ID_DCF2)
    return -1;
  auto desc = reinterpret_cast<const uint32_t *>(uintptr_t(req->cfg));
  dcf_drive_t *d = &g->drives[slot];
  int first = req->vrtype == 3 ? 0 : req->vrtype, last = req->vrtype;
  int result = -1;
  for (int t = first; t <= last; t++) {
    dcf_config_t c;
    if (read_description(req->dmf_id, desc, letter, t, &c) < 0 || dcfu_check_config(&c) < 0)
      return -1;
    d->slot = slot;
    d->naming_mode = req->dmf_id;
    d->drive_name[0] = letter;
    d->drive_name[1] = ':';
    d->drive_name[2] = 0;
    // One record serves the whole drive and each pass overwrites it; after vrtype 3 it describes
    // root type 3.
    if (d->config == nullptr && (d->config = static_cast<dcf_config_t *>(
                                     dcfu_alloc(sizeof(dcf_config_t), "dmf_dcf_create: "))) == nullptr)
      return -1;
    *d->config = c;
    int pos = dcfu_drive_slot_base(slot) + t;
    if (pos >= DCF_POOL)
      return -1;
    dcf_root_t *r = &g->root_pool[pos];
    r->last_index = int32_t(DCF_INDEX_MARK);
    // init_root locks the root through this mutex, so it has to exist before that call.
    // Registering the same root again keeps it.
    if (r->mutex <= 0)
      r->mutex = dcfu_create_mutex();
    if (init_root(r, &c) < 0)
      return -1;
    d->roots[t] = r;
    g->root_count++;
    result = pos;
  }
  if (req->vrtype < 3)
    g->root_present[dcfu_drive_slot_base(slot) + req->vrtype] = req->vrtype;
  else
    g->root_present[dcfu_drive_slot_base(slot) + 3] = 3;
  g->dcf_state &= ~DCF_ST_NO_ROOT;
  return result;
}

int dcf_zero(int32_t, int32_t) { return 0; }

}  // namespace

int dcf_func(mw_cmd_t cmd, int32_t param);
const mw_dmf_ops_t dmf_dcf_ops = {dcf_init, dcf_create, dcf_zero, dcf_zero, dcf_zero, dcf_func};

// ---- Drives, roots, groups -----------------------------------------------------------------

dcf_drive_t *dcf_active_drive(void)
{
  if (G_dcf == nullptr)
    return nullptr;
  // The card is looked up on each call instead of being remembered, so a removed or exchanged card
  // is noticed at the next command.
  int slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (slot < 0)
    return nullptr;
  scardmgr_status_t st{};
  if (scardmgr_get_status(slot, &st) < 0 || !st.present || !fat_part(st.part_type))
    return nullptr;
  // Card slots map to letters from A upward: slot 2 is drive C.
  int ds = dcfu_drive_slot_of_letter(uint16_t('A' + slot));
  if (ds < 0 || G_dcf->drives[ds].slot < 0)
    return nullptr;
  G_dcf->active_drive = ds;
  return &G_dcf->drives[ds];
}

dcf_root_t *dcf_root_of(dcf_drive_t *d, int root_type)
{
  if (d == nullptr || root_type < 0 || root_type > 3)
    return nullptr;
  return d->roots[root_type];
}

// When a DCIM root exists it hands out the numbers for all file types, so they share one sequence;
// otherwise each typed root numbers its own files. d must not be null.
dcf_root_t *dcf_numbering_root(dcf_drive_t *d, dcf_root_t *r)
{
  return d->roots[DCF_DCIM_ROOT] ? d->roots[3] : r;
}

// The other root that lists the same file: the DCIM root for a typed one, and for the DCIM root
// the typed one that the extension in path points to. path is read only in the second case.
dcf_root_t *dcf_partner_root(dcf_drive_t *d, int root_type, const uint16_t *path)
{
  if (d == nullptr)
    return nullptr;
  if (root_type < 3)
    return d->roots[DCF_DCIM_ROOT];
  int cls = dcfu_ext_class(path);
  return cls >= 0 && cls < 3 ? d->roots[cls] : nullptr;
}

// Null means the root has no group at hand; the numbering code below then treats it as standing
// alone.
dcf_dir_group_t *dcf_group_of(dcf_drive_t *d, const dcf_root_t *r)
{
  if (d == nullptr || r == nullptr || d->dir_groups == nullptr || r->group >= DCF_GROUPS)
    return nullptr;
  return &d->dir_groups[r->group];
}

// ---- Choosing the folder and the number of a new file ------------------------------------------

namespace {

// Makes dir the last_dir_buf folder of r and, for a typed root, of every
// root of its group. created: the folder is new and empty.
int switch_last_dir(dcf_drive_t *d, dcf_root_t *r, int dir, bool created)
{
  dcf_dir_group_t *g = dcf_group_of(d, r);
  dcf_root_t *roots[4] = {r, nullptr, nullptr, nullptr};
  int n = 1;
  if (g && r->root_type != DCF_DCIM_ROOT)
    for (uint8_t t : g->root_types)
      if (t < 3 && d->roots[t] && d->roots[t] != r && n < 4)
        roots[n++] = d->roots[t];
  for (int i = 0; i < n; i++) {
    dcf_root_t *x = roots[i];
    // The buffer already describes this folder; refilling it would only cost time.
    if (x->last_dir_buf->dir_num == dir)
      continue;
    // A folder made just now has no files, so an empty list is correct without a scan.
    if (created) {
      dcfu_clear_dir_info(x->last_dir_buf);
      x->last_dir_buf->dir_num = dir;
      continue;
    }
    if (x->spare_dir_buf && x->spare_dir_buf->dir_num == dir) {
      dcfu_copy_dir_info(x->last_dir_buf, x->spare_dir_buf);
      (void)dcf_prepare_spare_dir(d, x, dir);
      continue;
    }
    // The contents are copied, not the pointers exchanged, so the browsing buffers go on
    // describing their own folders.
    dcf_dir_info_t *from[] = {x->next_buf, x->prev_buf, x->cur_buf};
    bool done = false;
    for (dcf_dir_info_t *b : from)
      if (!done && b && b->dir_num == dir) {
        dcfu_copy_dir_info(x->last_dir_buf, b);
        done = true;
      }
    if (done)
      continue;
    // Last resort: the refresh task reads the folder from the card. Waiting lets go of the root
    // locks, so the folder number is checked again afterwards.
    if (dcf_refresh_dir_info(x, dir, DCF_BUF_LAST) < 0 || dcfu_wait_idle(50, DCF_WAIT_LIMIT_MS) < 0)
      return -1;
    if (x->last_dir_buf->dir_num != dir)
      return -1;
  }
  return 0;
}

// A folder without a stored name counts as matching, so unknown folders are not skipped.
bool name_matches(const dcf_root_t *r, int dir)
{
  const uint16_t *n = dcfu_dir_name_of(dir);
  return n == nullptr || n[0] == 0 || mw_wcsicmp2(n, r->dir_free_name) == 0;
}

void remove_if_empty(const dcf_root_t *r, int dir)
{
  uint16_t path[DCF_PATH_CHARS + 16];
  if (dcfu_dir_path(r, dir, path) == 0)
    (void)mw_async_op_request(MW_ASYNC_RMDIR, uint32_t(uintptr_t(path)), uint32_t(r->root_type) | 0x10000u);
}

// The folder after n that takes new files; the index of its highest used
// number. -2 when folders ran out, -1 on a failure.
int32_t choose_folder(dcf_drive_t *d, dcf_root_t *r, int n)
{
  dcf_ctx_t *g = G_dcf;
  // From folder 105 the search starts at 106; from anything below the minimum it starts at the
  // minimum.
  int dir = n < g->min_dir_num ? g->min_dir_num : n + 1;
  bool wrapped = false;
  // One pass over folders 100 to 999 takes 900 steps, so the bound leaves room for a second pass
  // after the wrap.
  for (int guard = 0; guard < 2000; guard++) {
    if (dir > g->max_dir_num) {
      // Wrapping happens once per search. Passing the last folder again means that no folder
      // qualified, which sets DCF_ST_NO_DIR.
      if ((g->options & DCF_OPT_DIR_WRAP) && !wrapped) {
        wrapped = true;
        dir = g->min_dir_num;
      } else {
        g->dcf_state |= DCF_ST_NO_DIR;
        return -2;
      }
    }
    if (dcf_folder_count(d, r, dir) >= g->max_file_num) {
      dir++;
      continue;
    }
    int32_t idx = dcfu_make_index(dir, 0);
    // 0 means the folder was created now and 1 that it was there already. -2 and -3 end the
    // search, while other negative values only rule out this folder.
    int e = dcfu_create_obj_dir(d, r, idx);
    if (e == -2 || e == -3) {
      printk("dmf_dcf_create_file:Could not create new dir");
      return -1;
    }
    if (e < 0) {
      dir++;
      continue;
    }
    if (e == 1 && !(g->options & DCF_OPT_ANY_FREE_NAME) && !name_matches(r, dir)) {
      if (g->options & DCF_OPT_RM_EMPTY_DIR)
        remove_if_empty(r, dir);
      dir++;
      continue;
    }
    if (switch_last_dir(d, r, dir, e == 0) < 0)
      return -1;
    return get_last_file_index(r->last_dir_buf);
  }
  return -1;
}

// One root at its top index is enough, because a new file sets last_index for the whole group.
bool group_full(dcf_drive_t *d, dcf_root_t *r)
{
  dcf_dir_group_t *g = dcf_group_of(d, r);
  if (g == nullptr)
    return r->max_listed_index >= r->top_index;
  for (uint8_t t : g->root_types)
    if (t < 4 && d->roots[t] && d->roots[t]->max_listed_index >= d->roots[t]->top_index)
      return true;
  return false;
}

// Typed roots of a group share folders, so without a DCIM root a number is free only if none of
// the others uses it. The test relies on switch_last_dir having put all their last_dir_buf on the
// same folder.
bool free_in_group(dcf_drive_t *d, dcf_root_t *r, int32_t cand)
{
  if (d->roots[DCF_DCIM_ROOT])
    return true;
  dcf_dir_group_t *g = dcf_group_of(d, r);
  if (g == nullptr)
    return true;
  for (uint8_t t : g->root_types)
    if (t < 3 && d->roots[t] && d->roots[t] != r && dcfu_bm_test_index(d->roots[t]->last_dir_buf, cand))
      return false;
  return true;
}

// First settles the folder, then the number in it. Returns the index, -3 when the numbers ran out,
// -2 when the folders did, or -1 on another failure. The caller holds r's lock.
int32_t next_number(dcf_drive_t *d, dcf_root_t *r)
{
  dcf_ctx_t *g = G_dcf;
  if (g->num_mode == 0 && group_full(d, r)) {
    g->dcf_state |= DCF_ST_NO_FILE;
    return -3;
  }
  int32_t cur = r->last_index;
  int dir = dcfu_dir_of(cur);
  int e = dir >= g->min_dir_num ? dcfu_create_obj_dir(d, r, cur) : -1;
  // Without folder digits all files lie in folder 0, so there is no other folder to move to.
  if (r->dir_digits == 0) {
    if (switch_last_dir(d, r, 0, false) < 0 && r->last_dir_buf->dir_num != 0)
      return -1;
  } else if (dir < g->min_dir_num || e < 0 || dcf_folder_count(d, r, dir) >= g->max_file_num ||
             (!(g->options & DCF_OPT_ANY_FREE_NAME) && !name_matches(r, dir))) {
    // The folder being left is offered for removal only when its name differs, not when it is
    // merely full.
    if (e >= 0 && dir >= g->min_dir_num && !name_matches(r, dir) && (g->options & DCF_OPT_RM_EMPTY_DIR))
      remove_if_empty(r, dir);
    cur = choose_folder(d, r, dir);
    if (cur < 0)
      return cur;
  } else if (switch_last_dir(d, r, dir, e == 0) < 0) {
    return -1;
  }
  int top_file = dcfu_pow10(r->file_digits) - 1;
  for (int guard = 0; guard < 20000; guard++) {
    int32_t cand = -1;
    // Two policies: with this option the number after the last one is taken without consulting the
    // bitmap, otherwise the search goes on to a clear bit. With 5 file digits the first policy
    // still stops at 9999.
    if (g->options & DCF_OPT_LAST_PLUS_ONE) {
      if (dcfu_file_of(cur) + 1 <= top_file && dcfu_file_of(cur) + 1 <= 9999)
        cand = cur + 1;
    } else {
      int n = dcfu_bm_next_clear(r->last_dir_buf, dcfu_file_of(cur));
      if (n > 0 && n <= top_file)
        cand = dcfu_make_index(r->last_dir_buf->dir_num, n);
    }
    if (cand < 0) {
      // Mode 2 stays in the folder and goes back for a gap from its start instead of opening
      // another folder.
      if (g->num_mode == 2) {
        int n = dcfu_bm_next_clear(r->last_dir_buf, 0);
        return n > 0 && n <= top_file ? dcfu_make_index(r->last_dir_buf->dir_num, n) : -1;
      }
      if (cur >= r->top_index && g->num_mode == 0) {
        g->dcf_state |= DCF_ST_NO_FILE;
        return -3;
      }
      if (r->dir_digits == 0)
        return -1;
      cur = choose_folder(d, r, dcfu_dir_of(cur));
      if (cur < 0)
        return cur;
      // Counting starts over in the new folder: the file part drops to 0, so candidates begin at
      // the folder's start. The or-term adds nothing.
      cur = dcfu_make_index(dcfu_dir_of(cur), 0) | (cur & 0);
      continue;
    }
    // Another type of the group holds this number, so the search continues from it.
    if (!free_in_group(d, r, cand)) {
      cur = cand;
      continue;
    }
    return cand;
  }
  return -1;
}

// Overwrite numbering: last_index + 1, wrapping to file 1 of the folder;
// the files already holding the number are removed, except read-only ones
// and those of another root type, for which the next number is taken.
int32_t overwrite_number(dcf_drive_t *d, dcf_root_t *r, int rt)
{
  dcf_ctx_t *g = G_dcf;
  int dir = dcfu_dir_of(r->last_index);
  // File number 0 is exempt because init_root starts a root that way. Any other index that fails
  // the check is replaced by the newest folder of the group, or the lowest one allowed.
  if (dcfu_check_index_root(r, r->last_index) != 0 && dcfu_file_of(r->last_index) != 0) {
    dcf_dir_group_t *grp = dcf_group_of(d, r);
    int hi = dcfu_dir_last_used(grp);
    dir = hi > 0 ? hi : g->min_dir_num;
  }
  if (dir < g->min_dir_num)
    dir = g->min_dir_num;
  int e = dcfu_create_obj_dir(d, r, dcfu_make_index(dir, 0));
  if (e < 0) {
    printk("dmf_dcf_create_file:Could not create new dir");
    return -1;
  }
  if (switch_last_dir(d, r, dir, e == 0) < 0)
    return -1;
  int file = dcfu_file_of(r->last_index);
  int wraps = 0;
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr)
    return -1;
  int32_t result = -1;
  // With a limit of 999 and last file 500, the tries run through 501 to 999 and then from 1
  // upward, so each number of the folder gets its turn. A second wrap ends the search.
  for (int tries = 0; tries < int(g->max_file_num) + 2; tries++) {
    file++;
    if (file > g->max_file_num) {
      if (++wraps > 1)
        break;
      file = 1;
    }
    int32_t idx = dcfu_make_index(dir, file);
    uint16_t pat[DCF_PATH_CHARS + 32], folder[DCF_PATH_CHARS + 16], path[DCF_PATH_CHARS + 80];
    if (dcfu_make_search_pattern(r, idx, pat, folder) < 0)
      break;
    bool keep = false;
    // This pass only looks. Nothing is deleted until all files with the number have been checked,
    // so a set with one read-only member stays whole.
    for (int f = ff_findfirst(pat, 0x61, dta); f >= 0 && !keep; f = ff_findnext(dta)) {
      auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
      const uint16_t *nm = ln[0] ? ln : reinterpret_cast<const uint16_t *>(dta->short_name);
      int cls = dcfu_ext_class(nm);
      if ((dta->attr & 0x01) || (cls >= 0 && cls != rt))
        keep = true;
    }
    if (keep)
      continue;
    for (int f = ff_findfirst(pat, 0x61, dta); f >= 0; f = ff_findnext(dta)) {
      auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
      const uint16_t *nm = ln[0] ? ln : reinterpret_cast<const uint16_t *>(dta->short_name);
      mw_wcscpy(path, folder);
      mw_wcscat(path, nm);
      uint32_t size = dta->size_lo;
      (void)ff_remove(path);
      // Both the typed root and the DCIM root may list the file, so both drop it. Only the main
      // file changes the lists; companion files are just removed from the card.
      dcf_root_t *rs[2] = {d->roots[rt], d->roots[DCF_DCIM_ROOT]};
      for (dcf_root_t *x : rs)
        if (x && dcfu_is_main_file(x, nm)) {
          dcf_lock_guard lock(x);
          (void)del_dcf_ele(x, idx, nullptr, 0, size);
        }
    }
    // Also reached when no file had the number, so a free number is taken at once.
    result = idx;
    break;
  }
  dcfu_free(dta);
  return result;
}

// Name of a segment or reduced copy of the group's newest movie.
int segment_name(dcf_drive_t *d, dcf_root_t *r, int kind, const uint16_t *ext, uint16_t *out, int size)
{
  dcf_dir_group_t *g = dcf_group_of(d, r);
  if (r->root_type != 2 || g == nullptr || g->cur_movie_index <= 0)
    return -1;
  int32_t idx = g->cur_movie_index;
  // s is the number of segments the movie has so far: from memory for the current element,
  // otherwise from the files on the card. An unknown count is treated as one.
  int s = 0;
  dcf_ele_info_t info{};
  if (idx == r->cur_index && r->cur_ele_count > 0)
    s = r->cur_ele_count;
  else if (get_ele_info(r, &info, idx, nullptr) == 0)
    s = info.count;
  if (s <= 0)
    s = 1;
  uint16_t base[DCF_PATH_CHARS + 32];
  if (dcfu_index_to_fn(r, idx, nullptr, DCF_PATH_CHARS, base, nullptr) < 0)
    return -1;
  uint32_t n = mw_wcslen(base);
  uint16_t suffix[16];
  // Kind 1 names the next segment, kind 3 the reduced copy of the latest one, and kind 2 only adds
  // the suffix to the plain name. The two characters before the file number become the segment:
  // with s = 1 and 4 file digits, kind 1 turns "xx0012" into "010012" and raises the count to 2,
  // so a following kind 3 writes 01 again.
  if (kind == 1 || kind == 3) {
    int seg = kind == 1 ? s : s - 1;
    if (seg > 99 || seg < 0)
      return -1;
    if (n < uint32_t(r->file_digits + 2))
      return -1;
    base[n - r->file_digits - 2] = uint16_t('0' + seg / 10);
    base[n - r->file_digits - 1] = uint16_t('0' + seg % 10);
    if (kind == 1 && idx == r->cur_index)
      r->cur_ele_count++;
  }
  if (kind == 2 || kind == 3) {
    (void)dcfu_small_suffix(suffix);
    mw_wcscat(base, suffix);
  }
  // size includes the terminator, so a name of exactly size characters is refused.
  if (int(mw_wcslen(base) + mw_wcslen(ext)) >= size)
    return -1;
  mw_wcscpy(out, base);
  mw_wcscat(out, ext);
  return 0;
}

}  // namespace

// Arguments: root type, extension without its dot, output buffer, its size in characters, and the
// kind in the low 16 bits of a[4]. Kind 0 reserves a new number, enters it in the lists and builds
// the name, all before any file exists; kinds 1 to 3 name companions of the newest movie and take
// no number.
int dmf_dcf_create_file(const int32_t *a)
{
  dcf_ctx_t *g = G_dcf;
  if (g == nullptr || a == nullptr)
    return -1;
  // Cleared first, so that afterwards the two bits tell why this call, not an earlier one, ran
  // out.
  g->dcf_state &= ~(DCF_ST_NO_DIR | DCF_ST_NO_FILE);
  int rt = a[0];
  auto ext_in = reinterpret_cast<const uint16_t *>(uintptr_t(uint32_t(a[1])));
  auto out = reinterpret_cast<uint16_t *>(uintptr_t(uint32_t(a[2])));
  int size = a[3];
  int kind = a[4] & 0xffff;
  if (out == nullptr)
    return -1;
  out[0] = 0;
  dcf_drive_t *d = dcf_active_drive();
  if (rt < 0 || rt >= 3 || d == nullptr || d->roots[rt] == nullptr || ext_in == nullptr ||
      mw_wcslen(ext_in) > 6)
    return -1;
  // Dot, at most 6 characters and the terminator fill these 8 units exactly, which is why longer
  // extensions are refused above.
  uint16_t ext[8] = {'.', 0};
  mw_wcscat(ext, ext_in);
  dcf_root_t *typed = d->roots[rt], *num = dcf_numbering_root(d, typed);
  if (kind != 0) {
    if (kind > 3) {
      printk("Error create file type");
      return -1;
    }
    return segment_name(d, typed, kind, ext, out, size > 0 ? size : DCF_PATH_CHARS);
  }
  (void)dcf_ring_flush(typed, num != typed ? num : nullptr);
  int32_t idx;
  {
    // Choosing and entering the number belong in one lock scope, so that another creation does not
    // pick the same one.
    dcf_lock_guard lock(num);
    if (g->num_mode == 3)
      idx = overwrite_number(d, num, rt);
    else
      idx = next_number(d, num);
    if (idx < 0)
      return -1;
    // The size is not known yet, so the element is entered with 0 bytes.
    if (add_dcf_ele(num, idx, 0, 0, 3) < 0)
      return -1;
    num->last_index = idx;
    num->cur_index = idx;
    num->cur_ele_count = 1;
    num->cur_ele_flags = num->cur_ele_protected = 0;
    num->cur_ele_size = 0;
  }
  if (typed != num) {
    dcf_lock_guard lock(typed);
    // The typed root must follow to the folder that the numbering root chose. If that folder
    // cannot be loaded, an empty list labelled with its number takes the new element.
    if (switch_last_dir(d, typed, dcfu_dir_of(idx), false) < 0 &&
        typed->last_dir_buf->dir_num != dcfu_dir_of(idx)) {
      dcfu_clear_dir_info(typed->last_dir_buf);
      typed->last_dir_buf->dir_num = dcfu_dir_of(idx);
    }
    (void)add_dcf_ele(typed, idx, 0, 0, 3);
    typed->last_index = typed->cur_index = idx;
    typed->cur_ele_count = 1;
    typed->cur_ele_flags = typed->cur_ele_protected = 0;
    typed->cur_ele_size = 0;
  }
  (void)dcf_ring_push(&typed->pending_ring, idx);
  dcf_dir_group_t *grp = dcf_group_of(d, num);
  if (grp) {
    // All roots of the group move on together, so the next file of any type continues after this
    // number.
    for (uint8_t t : grp->root_types)
      if (t < 4 && d->roots[t])
        d->roots[t]->last_index = idx;
    // segment_name reads this index later to name the movie's segments and reduced copies.
    if (rt == 2)
      grp->cur_movie_index = idx;
  }
  int result = 0;
  if (g->options & DCF_OPT_DATE_SORT) {
    rtc_time_t t{};
    (void)__rtc_get_time(&t);
    // The clock counts months from 0 and the date code from 1. A failure here does not take the
    // number back: the name is still written and the negative code is returned with it.
    int rc = insert_to_date_seg(d, idx, t.year, t.month + 1, t.day);
    if (rc < 0) {
      printk("Fail to insert_to_date_seg");
      result = rc;
    }
  }
  // The name comes from the typed root, whose prefix applies, even when the DCIM root supplied the
  // number. A size of 0 or less stands for 200 characters.
  if (dcfu_index_to_fn(typed, idx, ext, size > 0 ? size : DCF_PATH_CHARS, out, nullptr) < 0)
    return -1;
  return result;
}
