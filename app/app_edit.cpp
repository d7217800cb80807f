// Edit lists through the middleware's editor manager. The orientation of a
// listed still goes to the still editor as the job record it reads (the
// picture, the file stream and the value): the manager's own orientation
// command hands a format editor the instance number instead.
#include "app/app_edit.h"

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw.h"

namespace {

// The still editor's orientation write on the listed file.
int write_orientation(int32_t inst, const uint16_t *name, uint32_t orientation)
{
  edtmgr_inst_t *e = edtmgr_instance(inst);
  if (e == nullptr || e->count == 0 || e->fmt_ops == nullptr || e->fmt_ops->process == nullptr)
    return -1;
  exifedit_job_t job = {name, mw_impl_ids.stream_file, nullptr, orientation, -1};
  const fmt_ops_t *f = e->fmt_ops;
  if (f->open)
    (void)f->open(nullptr);
  int rc = f->process(nullptr, EXIFEDIT_SET_ORIENTATION, uint32_t(uintptr_t(&job)), 0);
  if (f->close)
    (void)f->close(nullptr);
  return rc;
}

}  // namespace

int32_t app_edit_instance(int type)
{
  const mw_impl_ids_t &ids = mw_impl_ids;
  switch (type) {
  case 0: return ids.editor_iso;
  case 1: return ids.edit_fmt[1];  // the AVCHD editor's instance
  case 2: return ids.editor_ts;
  case 3: return ids.editor_avi;
  case APP_EDIT_STILL: return ids.editor_exif;
  default: return -1;
  }
}

int app_edit_clean_list(int type)
{
  if (type < 0 || type >= APP_EDIT_TYPES) {
    printk("ERROR: do not support this editting !!!");
    return -1;
  }
  int32_t inst = app_edit_instance(type);
  if (inst < 0) {
    printk("app_edit_clean_list: no editor of type %d", type);
    return -1;
  }
  return mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
}

int app_edit_set_orientation(const uint16_t *name, uint32_t orientation)
{
  int32_t inst = app_edit_instance(APP_EDIT_STILL);
  edtmgr_add_t add = {name, {0, 0}};
  int rc = mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
  if (rc < 0) {
    printk("Cannot add ediit list");
    return rc;
  }
  rc = write_orientation(inst, name, orientation);
  if (rc < 0) {
    printk("Cannot set orientation");
    (void)app_edit_clean_list(APP_EDIT_STILL);
    return rc;
  }
  rc = app_edit_clean_list(APP_EDIT_STILL);
  if (rc < 0)
    printk("Cannot clean list");
  return rc;
}
