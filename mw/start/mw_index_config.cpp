// Start-up configuration of the index implementation: which index the
// recorder keeps while it records, and which the editors repair with.
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/idxraw/idx_raw.h"
#include "mw/idxtemp/idx_temp.h"
#include "mw/mw_index.h"

namespace {

// The registry id of the table: the one it already has, else a new one.
// The implementations initialise once, so a second registration of the same
// table would fail and leave no id.
int index_id(const mw_index_ops_t *ops, uint8_t *id)
{
  for (int32_t i = 0; i < mw_ctx.index_count; i++)
    if (mw_ctx.index[i] == ops) {
      *id = uint8_t(i);
      return 0;
    }
  int rc = mw_index_register_ops(ops, id);
  if (rc < 0)
    return rc;
  return *id == MW_INDEX_ID_NONE ? -1 : 0;
}

}  // namespace

int VXP_config_index(int32_t type)
{
  const mw_index_ops_t *ops;
  switch (type) {
  case MW_INDEX_TYPE_TEMP: ops = &idx_temp_ops; break;
  case MW_INDEX_TYPE_RAW:
  case MW_INDEX_TYPE_RAW_ALT: ops = &idx_raw_ops; break;
  default: printk("index type not supported"); return 0;
  }
  uint8_t id = MW_INDEX_ID_NONE;
  int rc = index_id(ops, &id);
  if (rc < 0)
    return rc;
  const mw_impl_ids_t &ids = mw_impl_ids;
  const uint32_t rec[2] = {id, uint32_t(type)};
  (void)mw_rec_cmd_set_index(ids.rec_inst[0], rec);
  const int32_t editors[4] = {ids.editor_iso, ids.edit_fmt[1], ids.editor_ts, ids.editor_avi};
  for (int32_t e : editors)
    (void)mw_edit_cmd(MW_EDITOR_SET_INDEX, e, id);
  return 0;
}
