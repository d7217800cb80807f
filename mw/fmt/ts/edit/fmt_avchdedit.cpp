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

namespace {

uint8_t inited;

int avchdedit_init() { return mw_init_once(&inited, "avchdedit"); }
int avchdedit_nop(void *) { return 0; }
int avchdedit_set(void *, uint32_t, uint32_t) { return 0; }
int avchdedit_get(void *, uint32_t, uint32_t *) { return 0; }

// The second part's name from the media files: a new clip of the clip's
// picture format.
int name_second_part(const ctx_format_t *c, uint16_t *name)
{
  static const uint16_t TS[] = {'T', 'S', 0};
  uint32_t code = avchdedit_format_code(c->height, c->scan_type);
  if (dmf_create_file(2, mw_cmd_arg(TS), name, 64, int32_t(code << 16)) < 0 || name[0] == 0) {
    printk("edtmgr_avchd_divide(): dmf_create_file failed");
    return -1;
  }
  return 0;
}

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
  if (name_second_part(&c, entry) != 0)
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

constexpr uint32_t PENDING_CHARS = 2 * AVCHDEDIT_NAME_LEN, PENDING_NAME = 24;

void pending_name(uint16_t drive, uint16_t *out)
{
  static const char NAME[] = ":\\AVDIVIDE.PND";
  out[0] = drive;
  uint32_t i = 1;
  for (const char *c = NAME; *c; c++)
    out[i++] = uint16_t(*c);
  out[i] = 0;
}

// Tells the playlist and the media files of a divide whose parts are on the
// card: the second part joins the recordings' playlist (unless it already
// has), moves behind the first, and the first gets its new OUT time.
int divide_database(const uint16_t *clip, const uint16_t *second)
{
  static ctx_format_t b;
  memset(&b, 0, sizeof b);
  mw_wcsncpy(b.file_name, second, AVCHDEDIT_NAME_LEN - 1);
  (void)mw_stream_get_ops(mw_impl_ids.stream_file, &b.stream_ops);
  uint16_t cpi[AVCHDEDIT_NAME_LEN], cpi_a[AVCHDEDIT_NAME_LEN];
  avchd_clip_info_t info_b{}, info_a{};
  b.stream2_ops = b.stream_ops;
  b.stream2 = mw_stream_ctx_get();
  bool ok = b.stream2 != nullptr && avchd_cpi_name_of(second, cpi, AVCHDEDIT_NAME_LEN) == 0 &&
            avchd_cpi_parse(&b, &info_b, cpi) == 0;
  static ctx_format_t a;
  memset(&a, 0, sizeof a);
  a.stream2_ops = b.stream_ops;
  a.stream2 = b.stream2;
  ok = ok && avchd_cpi_name_of(clip, cpi_a, AVCHDEDIT_NAME_LEN) == 0 &&
       avchd_cpi_parse(&a, &info_a, cpi_a) == 0;
  if (b.stream2)
    (void)mw_stream_ctx_release(b.stream2);
  b.stream2 = nullptr;
  if (!ok) {
    printk("edtmgr_avchd_divide(): the parts' clip information cannot be read");
    return -1;
  }
  uint16_t plist[64] = {};
  if (avchd_plist_path_of_clip(second, plist, 64) != 0) {
    if (mw_plist_cmd(MW_PLIST_REC_PLIST_PATH, mw_cmd_arg(plist), 64) < 0 || plist[0] == 0 ||
        plist_close_all(plist, 1, 1, &b, 0) < 0) {
      printk("edtmgr_avchd_divide(): the second part did not join the playlist");
      return -1;
    }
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
  uint16_t name[PENDING_NAME], rec[PENDING_CHARS];
  pending_name(drive, name);
  static const uint16_t R[] = {'r', 0};
  ff_file_t *f = ff_fopen(name, R);
  if (f == nullptr)
    return;
  memset(rec, 0, sizeof rec);
  uint32_t n = ff_fread(rec, 2, PENDING_CHARS, f);
  (void)ff_fclose(f);
  rec[AVCHDEDIT_NAME_LEN - 1] = rec[PENDING_CHARS - 1] = 0;
  const uint16_t *clip = rec, *second = rec + AVCHDEDIT_NAME_LEN;
  ff_stat_t st{};
  if (n == PENDING_CHARS && ff_fstat(second, &st) == 0 && ff_fstat(clip, &st) == 0) {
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
  static uint16_t second[AVCHDEDIT_NAME_LEN];
  memset(second, 0, sizeof second);
  avchd_cpi_part_t first{};
  static ctx_format_t b;
  int rc = avchd_divide_clip(found, uint32_t(local), second, name_second_part, &first, &b);
  if (rc <= 0)
    return rc;
  // The second part joins the real playlist as a scene of its own; the
  // media files then move it behind the first with the recording's later
  // clips behind it, and trim the first.
  int db = divide_database(found, second);
  avchdedit_pending_remove(found[0]);
  return db;
}

int avchdedit_pending_write(const uint16_t *clip, const uint16_t *second)
{
  uint16_t name[PENDING_NAME], rec[PENDING_CHARS];
  memset(rec, 0, sizeof rec);
  mw_wcsncpy(rec, clip, AVCHDEDIT_NAME_LEN - 1);
  mw_wcsncpy(rec + AVCHDEDIT_NAME_LEN, second, AVCHDEDIT_NAME_LEN - 1);
  pending_name(clip[0], name);
  static const uint16_t W[] = {'w', 0};
  ff_file_t *f = ff_fopen(name, W);
  if (f == nullptr)
    return -1;
  bool ok = ff_fwrite(rec, 2, PENDING_CHARS, f) == PENDING_CHARS;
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
