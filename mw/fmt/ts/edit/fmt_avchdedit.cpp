// The AVCHD editor as the editor manager sees it: its operation table, the
// process frame (an edit a power cut stopped is finished first), the divide
// with the playlist and media-file updates, and the removal of a clip.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/edtmgr/edtmgr_internal.h"
#include "mw/dmf/avchd/avchd_media.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/edit/fmt_avchdedit.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_dmf.h"
#include "mw/mw_index.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/plist/plist_close.h"
#include "mw/vxp/vxp.h"
#include "platform/kernel/itron.h"

namespace {

uint8_t inited;
constexpr uint32_t TOUCH_WAIT_MS = 3000;  // for the media files to remove a deleted clip's files

int avchdedit_init() { return mw_init_once(&inited, "avchdedit"); }
int avchdedit_nop(void *) { return 0; }
int avchdedit_set(void *, uint32_t, uint32_t) { return 0; }
int avchdedit_get(void *, uint32_t, uint32_t *) { return 0; }

const uint16_t TS[] = {'T', 'S', 0};

// A new clip name of the media files for the clip's picture format: a new
// scene (next 0) or the next clip of the scene just made (next 1).
int new_clip_name(const ctx_format_t *c, int next, uint16_t *name)
{
  uint32_t code = avchdedit_format_code(c->height, c->scan_type);
  memset(name, 0, AVCHDEDIT_LATER_NAME * sizeof(uint16_t));
  if (dmf_create_file(2, mw_cmd_arg(TS), name, 64, int32_t(code << 16 | uint32_t(next))) < 0 ||
      name[0] == 0) {
    printk("edtmgr_avchd_divide(): dmf_create_file failed");
    return -1;
  }
  return 0;
}

// The recording's clips behind the divided one: each takes the next clip
// name of the second part's scene once the clip before it joined the
// playlist, its clip information beside it.
avchdedit_later_t later;

// The second part's name from the media files.
int name_second_part(const ctx_format_t *c, uint16_t *name) { return new_clip_name(c, 0, name); }

// The finish of a removal: the drive's free-space information and the
// media files.
int finish(const uint16_t *path)
{
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (slot == -1) {
    printk("vexa_editor_avchd_task(): MW_GET_ACTIVE_SLOT failed");
    return -1;
  }
  if (VXP_system_cmd(MW_SYS_FSI_SYNC, slot, 0) == -1) {
    printk("vexa_editor_avchd_task(): MW_FSI_SYNC failed");
    return -1;
  }
  int rc = dmf_add_obj(2, mw_cmd_arg(path));
  if (rc == -1)
    printk("vexa_editor_avchd_task(): dmf_add_obj failed");
  return rc;
}

// Removes a clip and the index its recording kept.
int remove_clip(const uint16_t *path, uint32_t index_type)
{
  char n[AVCHDEDIT_NAME_LEN * 3];
  if (path == nullptr)
    return -1;
  if (ff_remove(path) != 0) {
    printk("avchd remove: cannot remove %s", mw_wcs_to_str(n, path));
    return -1;
  }
  const mw_index_ops_t *iops = nullptr;
  if (mw_index_get_table(int32_t(index_type), &iops) == 0 && iops) {
    ctx_index_t *ih = mw_index_alloc_context();
    if (ih) {
      // Opened as it was left: its close removes it.
      (void)iops->open(ih, path, -2);
      if (ih->inst)
        (void)iops->close(ih);
      (void)mw_index_release_context(ih);
    }
  }
  return finish(path);
}

// Recovery of an unfinished recording (or its removal when the request
// drops it); the recovered clip joins the recordings' playlist.
int recover(edtmgr_inst_t *in, const VXP_movie_recover_t *r)
{
  const uint16_t *path = r ? r->path : (in->count ? in->list[0] : nullptr);
  uint32_t type = r && r->index >= 0 ? uint32_t(r->index) : in->index_type;
  if (path == nullptr)
    return -1;
  if (r && r->drop)
    return remove_clip(path, type);
  static ctx_format_t c;
  if (avchd_recover(path, type, &c) != 0)
    return -1;
  // The media files' entry of the clip (and the playlist it joins): the
  // next free name is the clip's own, as nothing took it since.
  static uint16_t entry[64];
  memset(entry, 0, sizeof entry);
  char n[AVCHDEDIT_NAME_LEN * 3];
  if (new_clip_name(&c, 0, entry) != 0)
    printk("fmt_avchd_recover creat fail");
  else
    printk("PRIMARY_STREAM filename:%s", mw_wcs_to_str(n, entry));
  uint16_t plist[64] = {};
  if (mw_plist_cmd(MW_PLIST_REC_PLIST_PATH, mw_cmd_arg(plist), 64) < 0 || plist[0] == 0 ||
      plist_close_all(plist, 1, 1, &c, 0) < 0)
    printk("avchd_recover(): the recovered clip did not join the playlist");
  return finish(path);
}

// ---- The divide's database steps ---------------------------------------------------------

// The record: the clip's path and the second part's name (a name's
// characters each), the count of later clips, then each one's old and new
// name.
constexpr uint32_t PENDING_HEAD = 2 * AVCHDEDIT_NAME_LEN + 2, PENDING_NAME = 24;
constexpr uint32_t LN = AVCHDEDIT_LATER_NAME;
constexpr uint32_t PENDING_CHARS = PENDING_HEAD + 2 * AVCHDEDIT_LATER_MAX * LN;
uint16_t pending_rec[PENDING_CHARS];

void pending_name(uint16_t drive, uint16_t *out)
{
  static const char NAME[] = ":\\AVDIVIDE.PND";
  out[0] = drive;
  uint32_t i = 1;
  for (const char *c = NAME; *c; c++)
    out[i++] = uint16_t(*c);
  out[i] = 0;
}

// The format of a clip from its clip information (for the playlist), in
// *c: 0, or -1.
int clip_format(const uint16_t *clip, ctx_format_t *c, avchd_clip_info_t *info)
{
  memset(c, 0, sizeof *c);
  memset(info, 0, sizeof *info);
  mw_wcsncpy(c->file_name, clip, AVCHDEDIT_NAME_LEN - 1);
  (void)mw_stream_get_ops(mw_impl_ids.stream_file, &c->stream_ops);
  c->stream2_ops = c->stream_ops;
  c->stream2 = mw_stream_ctx_get();
  uint16_t cpi[AVCHDEDIT_NAME_LEN];
  bool ok = c->stream2 != nullptr && avchd_cpi_name_of(clip, cpi, AVCHDEDIT_NAME_LEN) == 0 &&
            avchd_cpi_parse(c, info, cpi) == 0;
  if (c->stream2)
    (void)mw_stream_ctx_release(c->stream2);
  c->stream2 = nullptr;
  return ok ? 0 : -1;
}

// A name whose file is missing gets an empty one, so that the media files
// find the entry they delete: whether it was made.
bool touch(const uint16_t *name)
{
  ff_stat_t st{};
  if (ff_fstat(name, &st) == 0)
    return false;
  (void)edtmgr_touch_dmf_entry(name);
  return true;
}

// The media files forget the old clips of the recording behind the
// divided one (their names were taken by the renames): each old name is
// touched, the entries from the first one on are deleted (the media files
// remove the touched files then), and what is left of them goes.
void forget_later(const avchdedit_later_t &l)
{
  if (l.n == 0)
    return;
  static uint16_t made[2 * AVCHDEDIT_LATER_MAX][LN];
  uint32_t m = 0;
  for (uint32_t i = 0; i < l.n; i++) {
    uint16_t cpi[LN];
    if (touch(l.from[i]))
      mw_wcscpy(made[m++], l.from[i]);
    if (avchd_cpi_name_of(l.from[i], cpi, LN) == 0 && touch(cpi))
      mw_wcscpy(made[m++], cpi);
  }
  char n[AVCHDEDIT_NAME_LEN * 3];
  printk("VXP_dmf_del_file %s", mw_wcs_to_str(n, l.from[0]));
  bool deleted = VXP_dmf_del_file(2, mw_cmd_arg(l.from[0])) >= 0;
  // The media files remove a deleted clip's files behind the call; the
  // touched files that they leave (or all, when they refused) go here.
  for (uint32_t t = 0; deleted && t < TOUCH_WAIT_MS / 20; t++) {
    ff_stat_t st{};
    uint32_t left = 0;
    for (uint32_t i = 0; i < m; i++)
      left += ff_fstat(made[i], &st) == 0 ? 1 : 0;
    if (left == 0)
      break;
    (void)dly_tsk(20);
  }
  for (uint32_t i = 0; i < m; i++) {
    ff_stat_t st{};
    if (ff_fstat(made[i], &st) == 0 && st.size_lo == 0 && st.size_hi == 0)
      (void)ff_remove(made[i]);
  }
}

// Whether the clip is in the recordings' playlist: 0 with its position,
// else -1.
int plist_pos(const uint16_t *clip, int32_t *pos)
{
  uint16_t plist[64] = {};
  if (avchd_plist_path_of_clip(clip, plist, 64) != 0)
    return -1;
  int32_t number = avchd_path_number(plist);
  *pos = number < 0 ? -1 : VXP_dmf_get_file_pos(2 | number << 16, mw_cmd_arg(clip));
  return *pos < 0 ? -1 : 0;
}

// A clip joins the recordings' playlist behind its last item: with a mark
// as a scene head (cc 1), or as the continuation of the scene before (cc 6).
int join(const uint16_t *clip, int32_t mark, int32_t cc)
{
  static ctx_format_t c;
  avchd_clip_info_t info{};
  uint16_t plist[64] = {};
  char n[AVCHDEDIT_NAME_LEN * 3];
  if (clip_format(clip, &c, &info) != 0 || mw_plist_cmd(MW_PLIST_REC_PLIST_PATH, mw_cmd_arg(plist), 64) < 0 ||
      plist[0] == 0 || plist_close_all(plist, mark, cc, &c, 0) < 0) {
    printk("edtmgr_avchd_divide(): %s did not join the playlist", mw_wcs_to_str(n, clip));
    return -1;
  }
  return 0;
}

// Later clip i takes the next clip name of the new scene: its file and
// clip information are renamed in one journal (the record names the new
// name first, so that a power cut finds it), and it joins the playlist.
// 0, or -1 with the clip under its old name.
int rename_later(const uint16_t *clip, const uint16_t *second, uint32_t i)
{
  static ctx_format_t c;
  avchd_clip_info_t info{};
  if (clip_format(later.from[i], &c, &info) != 0 || new_clip_name(&c, 1, later.to[i]) != 0 ||
      avchdedit_pending_write(clip, second) != 0)
    return -1;
  char a[AVCHDEDIT_NAME_LEN * 3], b[AVCHDEDIT_NAME_LEN * 3];
  printk("edtmgr_avchd_divide(): Rename %s to %s", mw_wcs_to_str(a, later.from[i]),
         mw_wcs_to_str(b, later.to[i]));
  static edtjrnl_plan_t plan;
  edtjrnl_init(&plan);
  uint16_t from_cpi[AVCHDEDIT_LATER_NAME], to_cpi[AVCHDEDIT_LATER_NAME];
  ff_stat_t st{};
  int bad = edtjrnl_add(&plan, EDTJRNL_RENAME, later.from[i], later.to[i], 0);
  if (avchd_cpi_name_of(later.from[i], from_cpi, AVCHDEDIT_LATER_NAME) != 0 ||
      avchd_cpi_name_of(later.to[i], to_cpi, AVCHDEDIT_LATER_NAME) != 0)
    bad = 1;
  else if (ff_fstat(from_cpi, &st) == 0)
    bad |= edtjrnl_add(&plan, EDTJRNL_RENAME, from_cpi, to_cpi, 0);
  if (bad || edtjrnl_run(&plan) != 0) {
    printk("edtmgr_avchd_divide(): the later clips cannot be renamed");
    return -1;
  }
  return 0;
}

// Tells the playlist and the media files of a divide whose parts are on the
// card: the second part joins the recordings' playlist (unless it already
// has) with the recording's later clips renamed behind it, one by one, the
// old clips are forgotten, the new scene moves behind the first part
// (unless it follows it already), and the first part gets its new OUT time.
int divide_database(const uint16_t *clip, const uint16_t *second)
{
  static ctx_format_t a;
  avchd_clip_info_t info_a{};
  if (clip_format(clip, &a, &info_a) != 0) {
    printk("edtmgr_avchd_divide(): the parts' clip information cannot be read");
    return -1;
  }
  int32_t pos = 0, at = 0;
  if (plist_pos(second, &pos) != 0 && join(second, 1, 1) != 0)
    return -1;
  bool old_left = false;
  for (uint32_t i = 0; i < later.n; i++) {
    ff_stat_t st{};
    // Renamed before a power cut when its new name holds the file.
    bool renamed = later.to[i][0] && ff_fstat(later.to[i], &st) == 0 && ff_fstat(later.from[i], &st) != 0;
    if (!renamed && rename_later(clip, second, i) != 0)
      return -1;
    if (plist_pos(later.to[i], &pos) != 0 && join(later.to[i], 0, 6) != 0)
      return -1;
    old_left |= plist_pos(later.from[i], &pos) == 0;
  }
  if (old_left)
    forget_later(later);
  if (plist_pos(clip, &at) != 0 || plist_pos(second, &pos) != 0 || pos != at + 1) {
    if (dmf_divide_file(2, mw_cmd_arg(clip), mw_cmd_arg(second)) < 0) {
      printk("edtmgr_avchd_divide(): the media files refused the divide");
      return -1;
    }
  }
  if (dmf_modify_file(2, mw_cmd_arg(clip), int32_t(info_a.intime * 2), int32_t(info_a.outtime * 2)) < 0) {
    printk("edtmgr_avchd_divide(): the media files refused the divide");
    return -1;
  }
  return 0;
}

// A divide a power cut stopped after its record was written: once the plan
// is finished, its parts are told to the playlist and media files (when
// the plan never ran, the second part does not exist and the record goes).
void finish_pending(uint16_t drive)
{
  uint16_t name[PENDING_NAME];
  pending_name(drive, name);
  static const uint16_t R[] = {'r', 0};
  ff_file_t *f = ff_fopen(name, R);
  if (f == nullptr)
    return;
  uint16_t *rec = pending_rec;
  memset(rec, 0, sizeof pending_rec);
  uint32_t n = ff_fread(rec, 2, PENDING_CHARS, f);
  (void)ff_fclose(f);
  rec[AVCHDEDIT_NAME_LEN - 1] = rec[2 * AVCHDEDIT_NAME_LEN - 1] = 0;
  static uint16_t clip[AVCHDEDIT_NAME_LEN], second[AVCHDEDIT_NAME_LEN];
  mw_wcscpy(clip, rec);
  mw_wcscpy(second, rec + AVCHDEDIT_NAME_LEN);
  avchdedit_later_t &l = later;
  memset(&l, 0, sizeof l);
  uint32_t count = n >= PENDING_HEAD ? uint32_t(rec[2 * AVCHDEDIT_NAME_LEN]) : 0xffffu;
  bool whole = count <= AVCHDEDIT_LATER_MAX && n >= PENDING_HEAD + 2 * count * LN;
  for (uint32_t i = 0; whole && i < count; i++) {
    const uint16_t *e = rec + PENDING_HEAD + 2 * i * LN;
    mw_wcsncpy(l.from[i], e, LN - 1);
    mw_wcsncpy(l.to[i], e + LN, LN - 1);
  }
  l.n = whole ? count : 0;
  ff_stat_t st{};
  if (whole && ff_fstat(second, &st) == 0 && ff_fstat(clip, &st) == 0) {
    printk("edtmgr_avchd_divide(): a divide the power cut stopped is told to the playlist");
    (void)divide_database(clip, second);
  }
  (void)ff_remove(name);
}

int avchdedit_process(void *, uint32_t op, uint32_t inst, uint32_t arg)
{
  edtmgr_inst_t *in = edtmgr_instance(int32_t(inst));
  if (in == nullptr) {
    printk("fmt_avchdedit_process: no editor instance %d", int(inst));
    return -1;
  }
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (slot >= 0 && edtjrnl_resume(uint16_t('A' + slot)) != 0) {
    printk("fmt_avchdedit_process: the last edit could not be finished");
    return -1;
  }
  if (slot >= 0)
    finish_pending(uint16_t('A' + slot));
  switch (op) {
  case EDTMGR_OP_DIVIDE: return edtmgr_avchd_divide(in);
  case EDTMGR_OP_CROP:
  case EDTMGR_OP_PARTIAL_DELETE:
  case EDTMGR_OP_MERGE:
  case EDTMGR_OP_MAKER_DATA: return 0;
  case EDTMGR_OP_RECOVER: return recover(in, mw_cmd_ptr<VXP_movie_recover_t>(arg));
  case EDTMGR_OP_DISCARD: return remove_clip(in->count ? in->list[0] : nullptr, in->index_type);
  default: printk("fmt_isoedit_process: unknown function"); return 0;
  }
}

// Answers 1, not 0, for an M2TS or MTS name: the lookup of an editor by a
// file's name finds the mark editor for AVCHD clips.
int avchdedit_func(uint32_t cmd, uint32_t arg)
{
  static const uint16_t M2TS[] = {'M', '2', 'T', 'S', 0}, MTS[] = {'M', 'T', 'S', 0};
  if (cmd == MW_FMT_CHECK_FILE_NAME) {
    const uint16_t *e = fmt_get_extension(mw_cmd_ptr<const uint16_t>(arg));
    return e && (mw_wcsicmp(e, M2TS) == 0 || mw_wcsicmp(e, MTS) == 0) ? 1 : -1;
  }
  if (cmd == MW_FMT_GET_CAPABILITY)
    return 4;
  printk("fmt_avchd_file_edit_func() no such command 0x%x", unsigned(cmd));
  return -1;
}

}  // namespace

uint32_t avchdedit_format_code(uint32_t height, uint32_t scan_type)
{
  bool interlaced = scan_type == 2, progressive = scan_type == 1;
  switch (height) {
  case 720: return 5;
  case 480: return interlaced ? 1 : progressive ? 3 : 0xffff;
  case 576: return 2;
  case 1080:
  case 1088: return interlaced ? 4 : progressive ? 6 : 0xffff;
  default: printk("video format unknow"); return 0xffff;
  }
}

int edtmgr_avchd_divide(edtmgr_inst_t *in)
{
  int32_t free_kb = edtmgr_get_free_space();
  if (free_kb < int32_t(AVCHDEDIT_MIN_FREE_KB)) {
    printk("edtmgr_avchd_divide(): Not enough space. Required: %d free: %d KB", int(AVCHDEDIT_MIN_FREE_KB),
           int(free_kb));
    return -2;
  }
  if (in->count == 0) {
    printk("edtmgr_avchd_divide(): Edit list empty");
    return -1;
  }
  if (in->count > 1)
    printk("edtmgr_avchd_divide(): Warning! Edit list entry = %d, only 1st entry will be divided!",
           int(in->count));
  const uint16_t *clip = in->list[0];
  if (mw_wcslen(clip) >= AVCHDEDIT_NAME_LEN)
    return -1;
  // The clips of the recording on its time line, as the player counts it:
  // each one starts a whole clip's pictures after the one before.
  int n = dmf_get_segment_num(2, mw_cmd_arg(clip));
  if (n < 1)
    n = 1;
  printk("edtmgr_avchd_divide(): segments = %d", n);
  static uint16_t seg[AVCHDEDIT_NAME_LEN], found[AVCHDEDIT_NAME_LEN];
  const uint64_t mark = in->mark_a;
  uint64_t base = 0, found_base = 0;
  avchd_clip_gops_t g{}, head{}, at{};
  int hit = -1;
  bool too_many = false;
  memset(&later, 0, sizeof later);
  for (int k = 0; k < n; k++) {
    memset(seg, 0, sizeof seg);
    if (k == 0) {
      mw_wcscpy(seg, clip);
    } else if (dmf_get_split_file(2, mw_cmd_arg(clip), seg, 64, k) < 0 || seg[0] == 0) {
      printk("edtmgr_avchd_divide(): no name for segment %d", k);
      return -1;
    }
    if (avchd_clip_gops(seg, &g) != 0)
      return -1;
    if (k == 0)
      head = g;
    if (hit >= 0) {
      if (later.n < AVCHDEDIT_LATER_MAX && mw_wcslen(seg) < LN)
        mw_wcscpy(later.from[later.n++], seg);
      else
        too_many = true;
    }
    const uint64_t end = base + uint64_t(g.frames) * g.vd;
    if (hit < 0 && mark >= base && mark < end) {
      hit = k;
      found_base = base;
      at = g;
      mw_wcscpy(found, seg);
    }
    if (k + 1 < n)
      base = end;
  }
  // g and base are the last clip's.
  if (n == 1 && head.frames < head.g1) {
    printk("edtmgr_avchd_divide(): frame too short ");
    return -3;
  }
  if (mark < uint64_t(head.g1) * head.vd) {
    printk("edtmgr_avchd_divide(): Mark_A < 1st IDR %d %d", int(mark), int(head.g1 * head.vd));
    return -3;
  }
  const uint64_t last = base + uint64_t(g.last_idr) * g.vd;
  if (mark > last) {
    printk("edtmgr_avchd_divide(): Mark_A > last IDR %d %d", int(mark), int(last));
    return -3;
  }
  if (hit < 0)
    return 0;
  printk("edtmgr_avchd_divide(): found seg=%d %d mark_a=%d %d", hit, int(found_base), int(mark),
         int(found_base + uint64_t(at.frames) * at.vd));
  // A mark within the clip's first IDR period or behind its last IDR
  // picture divides nothing.
  const uint64_t local = mark - found_base;
  if (local < uint64_t(at.g1) * at.vd || local > uint64_t(at.last_idr) * at.vd)
    return 0;
  if (too_many) {
    printk("edtmgr_avchd_divide(): the recording has more clips than one divide can rename");
    return -1;
  }
  static uint16_t second[AVCHDEDIT_NAME_LEN];
  memset(second, 0, sizeof second);
  avchd_cpi_part_t first{};
  static ctx_format_t b;
  int rc = avchd_divide_clip(found, uint32_t(local), second, name_second_part, &first, &b);
  if (rc <= 0)
    return rc;
  // The second part joins the real playlist as a scene of its own with
  // the recording's later clips, renamed, behind it; the media files then
  // move that scene behind the first part and trim the first.
  int db = divide_database(found, second);
  avchdedit_pending_remove(found[0]);
  return db;
}

int avchdedit_pending_write(const uint16_t *clip, const uint16_t *second)
{
  uint16_t name[PENDING_NAME];
  uint16_t *rec = pending_rec;
  memset(rec, 0, sizeof pending_rec);
  mw_wcsncpy(rec, clip, AVCHDEDIT_NAME_LEN - 1);
  mw_wcsncpy(rec + AVCHDEDIT_NAME_LEN, second, AVCHDEDIT_NAME_LEN - 1);
  rec[2 * AVCHDEDIT_NAME_LEN] = uint16_t(later.n);
  for (uint32_t i = 0; i < later.n; i++) {
    uint16_t *e = rec + PENDING_HEAD + 2 * i * LN;
    mw_wcsncpy(e, later.from[i], LN - 1);
    mw_wcsncpy(e + LN, later.to[i], LN - 1);
  }
  const uint32_t chars = PENDING_HEAD + 2 * later.n * LN;
  pending_name(clip[0], name);
  static const uint16_t W[] = {'w', 0};
  ff_file_t *f = ff_fopen(name, W);
  if (f == nullptr)
    return -1;
  bool ok = ff_fwrite(rec, 2, chars, f) == chars;
  if (ff_fclose(f) != 0 || !ok) {
    (void)ff_remove(name);
    return -1;
  }
  return 0;
}

void avchdedit_pending_remove(uint16_t drive_letter)
{
  uint16_t name[PENDING_NAME];
  pending_name(drive_letter, name);
  (void)ff_remove(name);
}

const fmt_ops_t fmt_avchdedit_ops = {avchdedit_init, avchdedit_set,     avchdedit_get, avchdedit_nop,
                                     avchdedit_nop,  avchdedit_process, avchdedit_func};
