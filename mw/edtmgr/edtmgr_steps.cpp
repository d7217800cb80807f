// Steps the movie editors share (see the header).
#include "mw/edtmgr/edtmgr_steps.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/edtmgr/edtmgr_internal.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_dmf.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"

namespace {
// Edit, recovery and discard requests enter through edtmgr_process, which finds the instance,
// finishes a journalled edit, notes the stream and index type in the two variables below and calls
// the format's operation. The format's code comes back here for the checks and guards it needs;
// the speed-check guard and the index room check read those two variables, so they must be set
// before an edit starts. Recovery and discard take the index type as an argument instead and work
// on the index found under the movie's name.
constexpr int32_t NEED_KB = 0x3000;  // free space an edit needs
int32_t stream_id = -1;
uint32_t index_type = MW_INDEX_ID_NONE;
}  // namespace

void edtmgr_use_stream(int32_t id) { stream_id = id; }

void edtmgr_use_index(uint32_t type) { index_type = type; }

// A full 2 KB is added before rounding down, so an exact multiple still moves up: 2047 gives 2048,
// 2048 gives 4096, and 0 gives 2048.
uint32_t edtmgr_index_section(uint32_t n) { return (n + 2048) & ~2047u; }

int edtmgr_index_room(const char *msg, const uint16_t *out, uint32_t needed)
{
  const mw_index_ops_t *iops = index_type == MW_INDEX_ID_NONE ? nullptr : edtmgr_index_ops(index_type);
  if (iops == nullptr)
    return 0;
  ctx_index_t *ih = mw_index_alloc_context();
  if (ih == nullptr)
    return -1;
  int32_t granted = iops->open(ih, out, int32_t(needed));
  // The close depends on inst and not on the granted size, so an instance is closed even when the
  // open answered with too little or an error.
  if (ih->inst)
    (void)iops->close(ih);
  (void)mw_index_release_context(ih);
  // The sign is tested before the cast: an error of -1 would turn into 4294967295 and pass for a
  // huge grant.
  if (granted >= 0 && uint32_t(granted) >= needed)
    return 0;
  printk("%s idxfile_open fail %u %u", msg, unsigned(granted < 0 ? 0 : granted), unsigned(needed));
  return -7;
}

edtmgr_speed_check_off::edtmgr_speed_check_off()
{
  if (stream_id < 0)
    return;
  const uint32_t get[3] = {0, MW_STREAM_SPEED_CHECK, uint32_t(mw_cmd_arg(&value))};
  // A failed query counts as switched off, so neither the constructor nor the destructor touches
  // the setting.
  if (mw_stream_cmd_get_param(stream_id, get) != 0)
    value = 0;
  if (value) {
    const uint32_t set[3] = {0, MW_STREAM_SPEED_CHECK, 0};
    (void)mw_stream_cmd_set_param(stream_id, set);
  }
}

edtmgr_speed_check_off::~edtmgr_speed_check_off()
{
  // A nonzero value means the constructor found the check on. The stream is looked up again here,
  // so edtmgr_use_stream must not be called while a guard lives.
  if (value) {
    const uint32_t set[3] = {0, MW_STREAM_SPEED_CHECK, 1};
    (void)mw_stream_cmd_set_param(stream_id, set);
  }
}

const mw_index_ops_t *edtmgr_index_ops(uint32_t type)
{
  const mw_index_ops_t *ops = nullptr;
  if (mw_index_get_table(int32_t(type), &ops) != 0)
    return nullptr;
  return ops;
}

bool edtmgr_space_ok(const char *who)
{
  int32_t free_kb = edtmgr_get_free_space();
  // The comparison is signed, so a negative answer is refused like a full card; 12288 KB passes
  // and 12287 does not.
  if (free_kb < NEED_KB) {
    printk("%s(): Not enough space. Required: %d free: %d KB", who, int(NEED_KB), int(free_kb));
    return false;
  }
  return true;
}

int edtmgr_list_ok(edtmgr_inst_t *in, const char *who, const char *what)
{
  if (in->count == 0) {
    printk("%s(): Edit list empty", who);
    return -1;
  }
  if (in->count > 1)
    printk("%s(): Warning! Edit list entry = %d, only 1st entry will be %s!", who, int(in->count), what);
  return 0;
}

int edtmgr_merge_list(edtmgr_inst_t *in, const char *who,
                      int (*merge_two)(const uint16_t *, const uint16_t *))
{
  if (!edtmgr_space_ok(who))
    return -2;
  if (in->count < 2) {
    printk("%s(): Edit list index = %d", who, int(in->count) - 1);
    return -1;
  }
  int rc = -1;
  // Entry 0 is the first file of every call: three entries give 0 with 1, then 0 with 2, so the
  // list order is the order of joining.
  for (uint32_t i = 1; i < in->count; i++) {
    char a[192], b[192];
    rc = merge_two(in->list[0], in->list[i]);
    printk("%s(): %s << %s", who, mw_wcs_to_str(a, in->list[0]), mw_wcs_to_str(b, in->list[i]));
  }
  return rc;
}

int edtmgr_recover_saved(const char *who, const uint16_t *path, uint32_t index_type,
                         const edtmgr_saved_mux_t *m)
{
  // Static, so there is one copy for all callers and two recoveries must not run at the same time.
  static ctx_format_t ctx;
  char n[192];
  const mw_index_ops_t *iops = edtmgr_index_ops(index_type);
  const mw_stream_ops_t *so = nullptr;
  (void)mw_stream_get_ops(mw_impl_ids.stream_file, &so);
  if (iops == nullptr || so == nullptr || path == nullptr || path[0] == 0) {
    printk("%s(): nothing to recover", who);
    return -1;
  }
  ctx_index_t *ih = mw_index_alloc_context();
  if (ih == nullptr)
    return -1;
  int rc = -1;
  // The smallest size: an index left by the recording is opened as it is.
  if (iops->open(ih, path, 1) < 0 || ih->inst == nullptr) {
    printk("%s(): cannot open the index of %s", who, mw_wcs_to_str(n, path));
  } else if (iops->read(ih, m->ctx_item, m->ctx_slot, m->slot) < 0) {
    printk("%s(): cannot read the index", who);
  } else {
    // Both reads go through the same slot buffer, so the context has to be copied out before the
    // instance is read over it.
    memcpy(&ctx, m->slot, sizeof ctx);
    if (iops->read(ih, m->inst_item, m->inst_slot, m->slot) < 0) {
      printk("%s(): cannot read the index", who);
    } else {
      memcpy(m->inst, m->slot, m->inst_size);
      // The name comes from saved data and may lack its end; the forced terminator bounds it
      // before it is used as a path.
      ctx.file_name[127] = 0;
      ff_stat_t st{};
      if (ff_fstat(ctx.file_name, &st) != 0) {
        printk("File %s doesn't exist! Skipping..", mw_wcs_to_str(n, ctx.file_name));
      } else {
        // The pointers in the saved context belong to the run that wrote it. They are replaced
        // with this run's streams and index, and the buffers are set to null, before the format
        // sees the context.
        ctx.stream_ops = so;
        ctx.stream = mw_stream_ctx_get();
        ctx.index_ops = iops;
        ctx.index_handle = ih;
        ctx.index_buf = nullptr;
        ctx.copy_raw = ctx.copy_buf = nullptr;
        ctx.copy_size = 0;
        rc = ctx.stream ? m->recover(m->inst, &ctx) : -1;
        if (ctx.stream)
          (void)mw_stream_ctx_release(ctx.stream);
      }
    }
  }
  // Failures after the context was allocated also arrive here, with rc still -1, so the index is
  // closed and its context released on those paths too.
  if (ih->inst)
    (void)iops->close(ih);
  (void)mw_index_release_context(ih);
  return rc;
}

int edtmgr_discard(const char *who, const uint16_t *path, uint32_t index_type)
{
  char n[192];
  // A failed remove is only printed; the index is still dealt with and alone decides the result.
  if (ff_remove(path) != 0)
    printk("%s(): cannot remove %s", who, mw_wcs_to_str(n, path));
  const mw_index_ops_t *iops = edtmgr_index_ops(index_type);
  ctx_index_t *ih = iops ? mw_index_alloc_context() : nullptr;
  if (ih == nullptr)
    return -1;
  // The index left under the movie's name, opened as it is: its close
  // removes it.
  (void)iops->open(ih, path, 1);
  if (ih->inst)
    (void)iops->close(ih);
  (void)mw_index_release_context(ih);
  return 0;
}

int edtmgr_finish_recovery(const char *task, const uint16_t *path)
{
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (slot == -1) {
    printk("%s(): MW_GET_ACTIVE_SLOT failed", task);
    return -1;
  }
  // A failed step ends the work, so the database is not touched unless the free-space sync went
  // through.
  if (VXP_system_cmd(MW_SYS_FSI_SYNC, slot, 0) == -1) {
    printk("%s(): MW_FSI_SYNC failed", task);
    return -1;
  }
  if (dmf_add_obj(2, mw_cmd_arg(path)) == -1) {
    printk("%s(): dmf_add_obj failed", task);
    return -1;
  }
  return 0;
}

int edtmgr_process(const edtmgr_editor_t *e, uint32_t op, uint32_t inst, uint32_t arg)
{
  edtmgr_inst_t *in = edtmgr_instance(int32_t(inst));
  if (in == nullptr) {
    printk("%s: no editor instance %d", e->who, int(inst));
    return -1;
  }
  // The slot selects the journal by letter: 0 gives A, 1 gives B. With a negative slot there is no
  // journal to look at and the request goes on.
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  // An edit a power cut stopped is finished before anything else is done:
  // its ranges are still on the card under their temporary names, which no
  // new edit may take.
  if (slot >= 0 && edtjrnl_resume(uint16_t('A' + slot)) != 0) {
    printk("%s: the last edit could not be finished", e->who);
    return -1;
  }
  // Set anew for each request, so no stream of an earlier edit stays in use; words[0] is read only
  // when the list has an entry.
  edtmgr_use_stream(in->count ? int32_t(in->words[0]) : mw_impl_ids.stream_file);
  edtmgr_use_index(in->index_type);
  switch (op) {
  case EDTMGR_OP_DIVIDE:
    // Divide and discard read list[0] right here and so need this check; the other operations get
    // the whole instance and must check the list themselves.
    if (in->count == 0) {
      printk("%s: Edit list empty", e->divide_who);
      return -1;
    }
    // Only the low byte of the argument is the mode: 0x102 arrives as 2.
    return e->divide(in, in->list[0], in->mark_a, arg & 0xffu);
  case EDTMGR_OP_CROP: return e->crop(in);
  case EDTMGR_OP_PARTIAL_DELETE: return e->partial_delete(in);
  case EDTMGR_OP_MERGE: return e->merge(in);
  case EDTMGR_OP_RECOVER: return e->recover(in, arg);
  case EDTMGR_OP_DISCARD: {
    if (in->count == 0)
      return -1;
    int rc = edtmgr_discard(e->discard_who, in->list[0], in->index_type);
    // The database work follows only a discard that answered 0; otherwise the discard's own error
    // is returned.
    return rc == 0 ? edtmgr_finish_recovery(e->task, in->list[0]) : rc;
  }
  case EDTMGR_OP_MAKER_DATA: return e->maker_data(in, mw_cmd_ptr<const char>(arg));
  case EDTMGR_OP_THUMBNAIL: return e->thumbnail(in, mw_cmd_ptr<const edtmgr_thumb_src_t>(arg));
  default: printk("%s: unknown function", e->who); return 0;
  }
}
