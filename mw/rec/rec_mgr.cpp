// Recorder manager: its table, the recorder kinds and one instance per kind.
// Transits and the state machines come with the engines; until then every
// other command goes to the manager table's func.
#include "mw/rec/rec.h"
#include "mw/cmd/mw_cmd_rec.h"

namespace {

int32_t instances;

const mw_rec_mgr_ops_t *mgr() { return static_cast<const mw_rec_mgr_ops_t *>(mw_ctx.rec_mgr); }

}  // namespace

int mw_rec_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  switch (cmd) {
  case MW_REC_REGISTER_MGR: {
    auto t = mw_cmd_ptr<const mw_rec_mgr_ops_t>(p1);
    if (t == nullptr || (t->init && t->init() < 0))
      return -1;
    mw_ctx.rec_mgr = t;
    return 0;
  }
  case MW_REC_REGISTER: {
    auto t = mw_cmd_ptr<const mw_rec_ops_t>(p1);
    auto id = mw_cmd_ptr<int32_t>(p2);
    if (mw_ctx.rec_mgr == nullptr || t == nullptr || id == nullptr)
      return -1;
    return mw_registry_add(&mw_ctx.rec_count, mw_ctx.rec_kind, MW_REC_KIND_MAX, t, t->init, id,
                           "Too many recorder were registered.");
  }
  case MW_REC_CREATE: {
    auto inst = mw_cmd_ptr<int32_t>(p2);
    if (p1 < 0 || p1 >= mw_ctx.rec_count || inst == nullptr)
      return -1;
    *inst = instances++;
    return 0;
  }
  default: return mgr() && mgr()->func ? mgr()->func(cmd, p1, p2) : -1;
  }
}
