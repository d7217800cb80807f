// System callback table: modules that follow a clock change subscribe here;
// the clock controller invokes the table after the change. Registration
// happens at start-up, so the table takes no lock.
#include "comsvc/util/util.h"

#include <array>

namespace {
std::array<sys_callback_t, SYS_CALLBACK_SLOTS> callbacks;
}

int sys_callback_register(sys_callback_fn_t fn, void *arg, uint32_t mask)
{
  if (!fn)
    return -1;
  for (auto &slot : callbacks) {
    if (!slot.fn) {
      slot = {fn, arg, mask};
      return 0;
    }
  }
  return -1;
}

int sys_callback_unregister(sys_callback_fn_t fn, void *arg)
{
  for (auto &slot : callbacks) {
    if (slot.fn && slot.fn == fn && slot.arg == arg) {
      slot = {};
      return 0;
    }
  }
  return -1;
}

void sys_callback_invoke(uint32_t event, uint32_t param)
{
  for (const auto &slot : callbacks) {
    if (slot.fn && (slot.mask & event))
      slot.fn(slot.arg, event, param);
  }
}
