// Editor manager: its table, the five editor instances with their edit
// lists, marks and mark-information slots, and the commands that act on
// an instance directly; operations go to the editor task (edtmgr_task.cpp).
#include "mw/edtmgr/edtmgr.h"

#include <string.h>

#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/edtmgr/edtmgr_internal.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/mw_index.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"

// Routes editor commands to a registered table and implements that table for a fixed set of
// instances. mw_edit_cmd is the way in: a table has to be registered first, then creation, release
// and the other commands are passed on to it. vexa_editor_func handles marks, the edit list and
// the merge check directly in the caller's context and posts the remaining commands to the editor
// task's queue. An instance is named by its index in a static array and keeps its list row and
// optional mark record until release. The merge check compares the cached media information of the
// listed files.
edtmgr_ctrl_t edtmgr_ctrl;

namespace {

edtmgr_inst_t instances[EDTMGR_INSTANCES];
edtmgr_mark_info_t marks[EDTMGR_MARK_SLOTS];
edtmgr_path_t lists[EDTMGR_INSTANCES][EDTMGR_LIST_LEN];

const edtmgr_ops_t *table() { return static_cast<const edtmgr_ops_t *>(mw_ctx.editor); }

// The answer is the lowest free index, and instance i owns row i of lists, so two instances cannot
// share entries. When the mark records are all taken the instance is still created, with mark
// null, and a later MW_EDITOR_MARK_INFO on it answers -1.
int editor_create(const void *fmt_ops, int32_t with_mark)
{
  int i = 0;
  while (i < EDTMGR_INSTANCES && instances[i].in_use)
    i++;
  if (i == EDTMGR_INSTANCES) {
    printk("VEXA editor has too many instances");
    return -1;
  }
  edtmgr_inst_t &e = instances[i];
  memset(&e, 0, sizeof e);
  e.in_use = 1;
  e.index = uint8_t(i);
  e.fmt_ops = static_cast<const fmt_ops_t *>(fmt_ops);
  e.list = lists[i];
  e.list_block = lists[i];
  memset(lists[i], 0, sizeof lists[i]);
  e.index_type = MW_INDEX_ID_NONE;
  if (with_mark) {
    for (int k = 0; k < EDTMGR_MARK_SLOTS; k++) {
      if (!marks[k].in_use) {
        memset(&marks[k], 0, sizeof marks[k]);
        marks[k].in_use = 1;
        e.mark = &marks[k];
        e.mark_slot = uint8_t(k);
        break;
      }
    }
  }
  return i;
}

int editor_release(int32_t inst)
{
  edtmgr_inst_t *e = edtmgr_instance(inst);
  if (e == nullptr)
    return -1;
  // Without this the record would stay taken and later instances could not get it.
  if (e->mark)
    e->mark->in_use = 0;
  e->mark = nullptr;
  e->in_use = 0;
  e->count = 0;
  return 0;
}

int editor_zero(int32_t, int32_t) { return 0; }
int editor_none() { return 0; }

// Adds a file to the edit list; the answer of the extension class.
int add_file(edtmgr_inst_t *e, const edtmgr_add_t *a)
{
  char name[129];
  if (a == nullptr || a->path == nullptr)
    return -1;
  // An entry holds 63 wide characters and the terminator.
  if (mw_wcslen(a->path) >= EDTMGR_PATH_LEN) {
    printk("edtmgr_add_edit_list: path of %u characters is longer than %d, ignored",
           unsigned(mw_wcslen(a->path)), EDTMGR_PATH_LEN - 1);
    return -1;
  }
  ff_stat_t st{};
  if (ff_fstat(a->path, &st) != 0) {
    printk("edtmgr_add_edit_list: File %s doesn't exist! Skipping..", mw_wcs_to_str(name, a->path));
    return -1;
  }
  if (e->count >= EDTMGR_LIST_LEN) {
    printk("edtmgr_add_edit_list: EDIT LIST FULL, ADD COMMAND IGNORED");
    (void)mw_call_event_cb(MW_EDITOR_EVT_LIST_FULL);
    return -1;
  }
  // The format's own check decides: 0 and 1 accept the file. An editor without a func entry yields
  // -1 and so counts as unsupported.
  int ok = e->fmt_ops && e->fmt_ops->func
               ? e->fmt_ops->func(MW_FMT_CHECK_FILE_NAME, uint32_t(mw_cmd_arg(a->path)))
               : -1;
  if (ok != 0 && ok != 1) {
    // A refused file also discards the one listed before it, so the caller has to start the list
    // again.
    e->count = 0;
    printk("edtmgr_add_edit_list: Cannot support this format on this editor");
    (void)mw_call_event_cb(MW_EDITOR_EVT_UNSUPPORTED);
    return -1;
  }
  mw_wcscpy(e->list[e->count], a->path);
  e->words[0] = a->words[0];
  e->words[1] = a->words[1];
  int rc = 0;
  // The class follows the first file. edtmgr_set_format answers 0 for an unknown extension too, so
  // such a file is still counted.
  if (e->count == 0)
    rc = edtmgr_set_format(a->path, e->fmt_class);
  e->count++;
  return rc;
}

// Each later file is compared with the first, and the first failure is answered. -5 stands for too
// few files as well as for differing video.
int check_merge(edtmgr_inst_t *e)
{
  if (e->count < 2) {
    printk("edtmgr_check_merging_files():: Edit list index = %d", int(e->count) - 1);
    return -5;
  }
  for (uint32_t i = 1; i < e->count; i++) {
    int rc = edtmgr_check_merging_files(e->list[0], e->list[i], e->words);
    if (rc < 0)
      return rc;
  }
  return 0;
}

}  // namespace

edtmgr_inst_t *edtmgr_instance(int32_t inst)
{
  if (inst < 0 || inst >= EDTMGR_INSTANCES || !instances[inst].in_use)
    return nullptr;
  return &instances[inst];
}

int vexa_editor_func(int32_t inst, mw_cmd_t cmd, int32_t arg)
{
  edtmgr_inst_t *e = edtmgr_instance(inst);
  if (e == nullptr) {
    printk("vexa_editor_func: the context is not in use");
    return -1;
  }
  switch (cmd) {
  // Milliseconds to 90 kHz ticks: 1000 gives 90000. Above 47721858 the product wraps in 32 bits.
  case MW_EDITOR_MARK_A: e->mark_a = uint32_t(arg) * 90u; return 0;
  case MW_EDITOR_MARK_B: e->mark_b = uint32_t(arg) * 90u; return 0;
  case MW_EDITOR_ADD_FILE: return add_file(e, mw_cmd_ptr<const edtmgr_add_t>(uint32_t(arg)));
  case MW_EDITOR_CLEAN_LIST:
    printk("vexa_editor_func: EDIT LIST CLEANED");
    // Just the count drops; the old paths stay in the row until later adds overwrite them.
    e->count = 0;
    return 0;
  case MW_EDITOR_MAKER_DATA:
    return e->fmt_ops && e->fmt_ops->process
               ? e->fmt_ops->process(nullptr, EDTMGR_OP_MAKER_DATA, uint32_t(inst), uint32_t(arg))
               : -1;
  case MW_EDITOR_MARK_INFO: {
    auto m = mw_cmd_ptr<const edtmgr_mark_arg_t>(uint32_t(arg));
    if (e->mark == nullptr) {
      printk("vexa_editor_func: the context of mark info is NULL");
      return -1;
    }
    if (m == nullptr)
      return -1;
    // b0 is not copied: the record's first byte is in_use, which marks the slot as taken.
    e->mark->b1 = m->b1;
    e->mark->h2 = m->h2;
    memcpy(e->mark->w, m->w, sizeof m->w);
    return 0;
  }
  case MW_EDITOR_CHECK_MERGE: return check_merge(e);
  case MW_EDITOR_SET_INDEX: e->index_type = uint8_t(arg); return 0;
  default: break;
  }
  if (edtmgr_ctrl.queue <= 0)
    return -1;
  if (snd_mqueue(edtmgr_ctrl.queue, cmd, uint32_t(inst), uint32_t(arg)) < 0)
    return -1;
  // Without the bit the caller returns as soon as the message is queued. In both cases 0 says
  // nothing about the outcome of the edit.
  if (cmd & EDTMGR_WAIT)
    (void)edtmgr_wait_evt(EDTMGR_EVT_DONE);
  return 0;
}

// Filled by position, so the entries must follow edtmgr_ops slot by slot; swapping two of the same
// signature would still compile.
const edtmgr_ops_t edtmgr_editor_ops = {edtmgr_task_init, editor_create,    editor_release, editor_zero,
                                        editor_zero,      vexa_editor_func, editor_none};

int mw_edit_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  const edtmgr_ops_t *t = table();
  if (cmd == MW_EDITOR_REGISTER) {
    auto n = reinterpret_cast<const edtmgr_ops_t *>(p1);
    // init runs before the table is stored, so a failed start (-1) leaves the previous table in
    // force.
    if (n == nullptr || (n->init && n->init() == -1))
      return -1;
    mw_ctx.editor = n;
    return 0;
  }
  if (t == nullptr) {
    bool dot = cmd == MW_EDITOR_CREATE || cmd == MW_EDITOR_RELEASE || cmd == MW_EDITOR_EXTRA;
    printk(dot ? "No editor was registered." : "No editor was registered");
    return -1;
  }
  switch (cmd) {
  // p1 is the format editor's table here, but the instance for release and for the commands that
  // go to func.
  case MW_EDITOR_CREATE: return t->create ? t->create(reinterpret_cast<const void *>(p1), p2) : -1;
  case MW_EDITOR_RELEASE: return t->release ? t->release(p1) : -1;
  case MW_EDITOR_SET: return t->set ? t->set(p1, p2) : -1;
  case MW_EDITOR_GET: return t->get ? t->get(p1, p2) : -1;
  case MW_EDITOR_EXTRA: return t->extra ? t->extra() : -1;
  default: return t->func ? t->func(p1, cmd, p2) : -1;
  }
}

int edtmgr_set_format(const uint16_t *path, uint16_t *out_class)
{
  static const char *const CLASSES[] = {"MP4", "MOV", "m2ts", "MTS", "AVI"};
  const uint16_t *dot = path;
  while (*dot && *dot != '.')
    dot++;
  if (*dot == '.') {
    for (const char *c : CLASSES) {
      size_t n = strlen(c), k = 0;
      // The terminator of a short extension matches no letter, so the loop stops there and does
      // not read past the path. Case counts: mov is not MOV.
      while (k < n && dot[1 + k] == uint16_t(c[k]))
        k++;
      if (k == n) {
        printk("edtmgr_set_format(): %s", c);
        // n is at most 4 (m2ts), so with the terminator out_class needs 5 elements, the size of
        // fmt_class.
        for (k = 0; k <= n; k++)
          out_class[k] = uint16_t(c[k]);
        return 0;
      }
    }
  }
  char name[129];
  printk("edtmgr_set_format(): Unknown format: %s", mw_wcs_to_str(name, path));
  return 0;
}

namespace {

// The parsed media information of a file, from the format registry's cache.
const ctx_format_t *media_of(const uint16_t *path, const uint32_t *words)
{
  auto c = static_cast<ctx_format_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, path));
  if (c == nullptr) {
    printk("edtmgr_check_merging_files(): Can not find usable format.");
    return nullptr;
  }
  // An entry that already holds parsed data needs no demuxer; otherwise the table obtained for the
  // parse is given back right after it.
  if (!c->parsed) {
    const fmt_ops_t *t = nullptr;
    if (mw_fmt_find_demuxer(path, &t) != 1 || t == nullptr) {
      printk("edtmgr_check_merging_files(): Can not find usable format.");
      return nullptr;
    }
    (void)mw_fmt_parse_media_file(t, c, int32_t(words[0]), int32_t(words[1]));
    (void)mw_format_dispatch(MW_FMT_RELEASE_TABLE, mw_cmd_arg(&t), 0);
  }
  return c;
}

// The video parameters two merged files must share.
struct video_params {
  uint32_t type, width, height, time_scale, frame_tick, scan_type, gop_m, gop_n;
};
// Eight 32-bit fields leave no padding, so memcmp sees values alone. A field added to the block
// also needs its place in video_of, which fills it by position.
static_assert(sizeof(video_params) == 32, "the video parameter block is 32 bytes");

video_params video_of(const ctx_format_t *c)
{
  return {c->video_type, c->width, c->height, c->time_scale, c->frame_tick, c->scan_type, c->gop_m, c->gop_n};
}

}  // namespace

int edtmgr_check_merging_files(const uint16_t *first, const uint16_t *second, const uint32_t *words)
{
  static const uint32_t NONE[2] = {0, 0};
  if (words == nullptr)
    words = NONE;
  const ctx_format_t *a = media_of(first, words);
  if (a == nullptr)
    return -1;
  // Taken before the second look-up, which may reuse the cache entry.
  video_params va = video_of(a);
  const uint32_t audio[3] = {a->audio_type, a->audio_rate, a->audio_channels};
  const ctx_format_t *b = media_of(second, words);
  if (b == nullptr)
    return -1;
  video_params vb = video_of(b);
  if (memcmp(&va, &vb, sizeof va) != 0) {
    printk("edtmgr_check_merge__files(): Context of 2 candidates are not the same!!");
    return -5;
  }
  // Audio is reached once the video agrees, so files that differ in both answer -5, not -6.
  if (audio[0] != b->audio_type || audio[1] != b->audio_rate || audio[2] != b->audio_channels) {
    printk("edtmgr_iso_merge_two_files(): Audio context of 2 candidates are not the same!!");
    return -6;
  }
  return 0;
}

int edtmgr_touch_dmf_entry(const uint16_t *path)
{
  static const uint16_t W[] = {'w', 0};
  ff_stat_t st{};
  // Opening with w would truncate an existing file, so that one is left alone. A file that cannot
  // be created is answered with 0 as well.
  if (ff_fstat(path, &st) == 0)
    return 0;
  char name[129];
  printk("edtmgr_touch_dmf_entry(): touch %s", mw_wcs_to_str(name, path));
  ff_file_t *f = ff_fopen(path, W);
  if (f)
    (void)ff_fclose(f);
  return 0;
}

int32_t edtmgr_get_free_space(void)
{
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  // No active drive looks like a full one to the caller. Otherwise the slot becomes a letter, 2
  // asking for drive C.
  if (slot == -1)
    return 0;
  return VXP_system_cmd(MW_SYS_GET_FREE_SPACE, 'A' + slot, 0);
}
