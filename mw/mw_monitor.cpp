// Monitor manager: a registry of at most eleven monitors; every command
// addresses one monitor by its id.
#include "mw/mw_monitor.h"

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_mon.h"

namespace {

// Turns a monitor id into its operation table and forwards commands to it. The separate calls and
// mw_monitor_cmd share this lookup, so a bad id, MW_MONITOR_NONE included, gives -1 in each of
// them. An empty slot in a table gives the same answer.
const mw_monitor_ops_t *monitor(int32_t id)
{
  if (id < 0 || id >= mw_ctx.monitor_count)
    return nullptr;
  return mw_ctx.monitor[id];
}

}  // namespace

int mw_monitor_register(const mw_monitor_ops_t *ops, int32_t *id)
{
  // The check has to come first, because ops->init is read to build the registry call.
  if (ops == nullptr)
    return -1;
  return mw_registry_add(&mw_ctx.monitor_count, reinterpret_cast<const void **>(mw_ctx.monitor),
                         MW_MONITOR_MAX, ops, ops->init, id,
                         "Too many MW monitor implementation were registered.");
}

int mw_monitor_set(int32_t id, uint32_t param, uint32_t value)
{
  const mw_monitor_ops_t *m = monitor(id);
  return m && m->set ? m->set(param, value) : -1;
}

int mw_monitor_get(int32_t id, uint32_t param, uint32_t *value)
{
  const mw_monitor_ops_t *m = monitor(id);
  return m && m->get ? m->get(param, value) : -1;
}

int mw_monitor_enable(int32_t id)
{
  const mw_monitor_ops_t *m = monitor(id);
  return m && m->enable ? m->enable() : -1;
}

int mw_monitor_disable(int32_t id)
{
  const mw_monitor_ops_t *m = monitor(id);
  return m && m->disable ? m->disable() : -1;
}

int mw_monitor_func(int32_t id, mw_cmd_t cmd, int32_t arg)
{
  const mw_monitor_ops_t *m = monitor(id);
  return m && m->cmd ? m->cmd(cmd, arg) : -1;
}

int mw_monitor_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  // Handled ahead of the switch because p1 is a table address here, not a monitor id.
  if (cmd == MW_MON_REGISTER)
    return mw_monitor_register(mw_cmd_ptr<const mw_monitor_ops_t>(p1), mw_cmd_ptr<int32_t>(p2));
  // Set reads a parameter and a value from the pair; get reads a parameter and the address that
  // receives the result.
  auto pair = mw_cmd_ptr<uint32_t>(p2);
  switch (cmd) {
  case MW_MON_SET: return pair ? mw_monitor_set(p1, pair[0], pair[1]) : -1;
  case MW_MON_GET: return pair ? mw_monitor_get(p1, pair[0], mw_cmd_ptr<uint32_t>(pair[1])) : -1;
  case MW_MON_ENABLE: return mw_monitor_enable(p1);
  case MW_MON_DISABLE: return mw_monitor_disable(p1);
  // The monitor receives the whole command and p2 unchanged; p1 is used up as the id.
  default: return mw_monitor_func(p1, cmd, p2);
  }
}
