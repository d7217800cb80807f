// The pool of format handles. The engines allocate from their own tasks, so
// the in-use marks change under the CPU lock.
#include "mw/fmt/fmt_handle.h"

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"

namespace {

fmt_handle_t handles[FMT_HANDLE_COUNT];
uint8_t in_use[FMT_HANDLE_COUNT];

}  // namespace

fmt_handle_t *fmt_alloc_format_context(void)
{
  {
    cpu_lock_guard lock;
    for (int i = 0; i < FMT_HANDLE_COUNT; ++i) {
      if (!in_use[i]) {
        in_use[i] = 1;
        return &handles[i];
      }
    }
  }
  printk("OUT OF FORMAT_CONTEXT");
  return nullptr;
}

int fmt_release_format_context(fmt_handle_t *h)
{
  for (int i = 0; i < FMT_HANDLE_COUNT; ++i) {
    if (h == &handles[i]) {
      cpu_lock_guard lock;
      in_use[i] = 0;
      return 0;
    }
  }
  printk("format context release fail");
  return -1;
}
