// Recovery and deletion of a movie whose recording did not finish: the
// editor of the movie's container rebuilds it from the index the recorder
// kept, in a work buffer from the HEAP pool.
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/cmd/mw_event.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"
#include "mw/vxp/vxp.h"
#include "peripheral/hmi.h"

namespace {

// Media types of the movie containers (the format manager's codes).
constexpr int32_t TYPE_MOV = 2, TYPE_MP4 = 3, TYPE_AVI = 25, TYPE_TS = 4096, TYPE_M2TS = 4098;

// The editor instance of a movie's container; -1 for none.
int32_t editor_of(int32_t type)
{
  const mw_impl_ids_t &ids = mw_impl_ids;
  switch (type) {
  case TYPE_MOV:
  case TYPE_MP4: return ids.editor_iso;
  case TYPE_AVI: return ids.editor_avi;
  case TYPE_TS: return ids.editor_ts;
  case TYPE_M2TS: return ids.edit_fmt[1];
  default: return -1;
  }
}

// Asks the recorder for its index, the index to let its raw instance go and
// the formats for the container, then has the container's editor rebuild
// (or drop) the movie in a HEAP block. -1 with text when no block is free.
int rebuild(const uint16_t *path, uint32_t drop, const char *no_heap)
{
  if (path == nullptr)
    return -1;
  mw_mpl_req_t req = {nullptr, nullptr, VXP_RECOVER_BUF};
  if (mw_sys_cmd_mpl_get(MW_POOL_HEAP, &req) < 0 || req.aligned == nullptr) {
    printk("%s", no_heap);
    return -1;
  }
  VXP_movie_recover_t rec = {path, req.aligned, VXP_RECOVER_BUF, 0, 0, drop};
  rec.index = mw_rec_cmd(MW_REC_GET_INDEX, mw_impl_ids.rec_inst[0], 0);
  (void)mw_index_dispatch(MW_INDEX_RAW_REFRESH, rec.index, 0);
  rec.media_type = mw_fmt_get_media_type_by_ext(path);
  int32_t editor = editor_of(rec.media_type);
  // Waited for: the work buffer and the record must outlive the rebuild.
  int rc = editor >= 0 ? mw_edit_cmd(MW_EDITOR_RECOVER | MW_EDITOR_WAIT, editor, mw_cmd_arg(&rec)) : -1;
  (void)mw_sys_cmd_mpl_rel(MW_POOL_HEAP, req.raw);
  return rc;
}

}  // namespace

int movie_recover(const uint16_t *path)
{
  return rebuild(path, 0, "movie_recover(): Cannot get HEAP for r_movie");
}

int app_video_unsaved_movie_delete(int32_t vrtype, const uint16_t *path)
{
  int rc = rebuild(path, 1, "app_video_unsaved_movie_delete(): Cannot get HEAP");
  if (rc >= 0) {
    rc = VXP_dmf_del_file(vrtype, mw_cmd_arg(path));
    (void)mw_index_dispatch(MW_INDEX_RESET, 0, 0);
  }
  (void)hmi_post_event(rc < 0 ? MW_EVENT_ASYNC_FAIL : MW_EVENT_ASYNC_DONE);
  return rc;
}
