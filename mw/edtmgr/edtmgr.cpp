// Editor manager: its table and up to five editor instances. Editing comes
// with the engines; until then every other command goes to the table's func.
#include "mw/edtmgr/edtmgr.h"

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_edt.h"

namespace {

edtmgr_inst_t editors[EDTMGR_INSTANCES];
int editor_count;
uint8_t inited;

int editor_init() { return mw_init_once(&inited, "editor"); }

const edtmgr_ops_t *table() { return static_cast<const edtmgr_ops_t *>(mw_ctx.editor); }

}  // namespace

const edtmgr_ops_t edtmgr_editor_ops = {editor_init, nullptr};

int mw_edit_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd == MW_EDITOR_REGISTER) {
    auto t = reinterpret_cast<const edtmgr_ops_t *>(p1);
    if (t == nullptr || (t->init && t->init() < 0))
      return -1;
    mw_ctx.editor = t;
    return 0;
  }
  if (table() == nullptr) {
    printk("No editor was registered.");
    return -1;
  }
  switch (cmd) {
  case MW_EDITOR_CREATE:
    if (editor_count >= EDTMGR_INSTANCES || p1 == 0)
      return -1;
    editors[editor_count] = {reinterpret_cast<const void *>(p1), p2, -1};
    return int32_t(reinterpret_cast<uintptr_t>(&editors[editor_count++]));
  case MW_EDITOR_SET_INDEX:
    for (int i = 0; i < editor_count; i++)
      if (reinterpret_cast<uintptr_t>(&editors[i]) == uint32_t(p1)) {
        editors[i].index_id = p2;
        return 0;
      }
    return -1;
  default: return table()->func ? table()->func(cmd, p1, p2) : -1;
  }
}
