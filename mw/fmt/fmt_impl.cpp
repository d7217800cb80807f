// The start of a format implementation.
#include "mw/fmt/fmt_impl.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

int fmt_impl_start(bool started, const char *name, const char *alloc_msg, uint32_t bytes, int16_t *mutex,
                   void **block)
{
  if (started) {
    printk("VEXA %s was inited before", name);
    return -1;
  }
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("VEXA %s can't create mutex", name);
    return -1;
  }
  void *b = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &b, nullptr, bytes) != 0 || b == nullptr) {
    printk("%s", alloc_msg);
    (void)del_mtx(m);
    return -1;
  }
  memset(b, 0, bytes);
  *mutex = int16_t(m);
  *block = b;
  return 0;
}
