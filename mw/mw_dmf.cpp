// Media-file manager: registration. Instances and the commands that address
// them come with the media-file manager; until then no instance exists and
// every other command fails.
#include "mw/mw_dmf.h"

#include "comsvc/print/printk.h"

int mw_dmf_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd != 0xbc000001u)
    return -1;
  auto t = reinterpret_cast<const mw_dmf_ops_t *>(p1);
  auto id = reinterpret_cast<int32_t *>(p2);
  if (t == nullptr || id == nullptr)
    return -1;
  int rc = t->init ? t->init(id) : -1;
  if (rc < 0 || *id < 0 || *id >= MW_DMF_MAX)
    return -1;
  mw_ctx.dmf[*id] = t;
  return 0;
}
