// Monitor manager: a registry of at most eleven monitors; every command
// addresses one monitor by its id.
#include "mw/mw_monitor.h"

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_mon.h"

namespace {

const mw_monitor_ops_t *monitor(int32_t id)
{
  if (id < 0 || id >= mw_ctx.monitor_count)
    return nullptr;
  return mw_ctx.monitor[id];
}

}  // namespace

int mw_monitor_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd == MW_MON_REGISTER) {
    auto t = mw_cmd_ptr<const mw_monitor_ops_t>(p1);
    if (t == nullptr)
      return -1;
    return mw_registry_add(&mw_ctx.monitor_count, reinterpret_cast<const void **>(mw_ctx.monitor),
                           MW_MONITOR_MAX, t, t->init, mw_cmd_ptr<int32_t>(p2),
                           "Too many MW monitor implementation were registered.");
  }
  const mw_monitor_ops_t *m = monitor(p1);
  if (m == nullptr)
    return -1;
  auto pair = mw_cmd_ptr<uint32_t>(p2);
  switch (cmd) {
  case MW_MON_SET: return m->set && pair ? m->set(pair[0], pair[1]) : -1;
  case MW_MON_GET: return m->get && pair ? m->get(pair[0], mw_cmd_ptr<uint32_t>(pair[1])) : -1;
  case MW_MON_ENABLE: return m->enable ? m->enable() : -1;
  case MW_MON_DISABLE: return m->disable ? m->disable() : -1;
  default: return m->cmd ? m->cmd(cmd, p2) : -1;
  }
}
