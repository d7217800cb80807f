// System initialisation (run by main_task): print daemon, cache information,
// statistics, the two system pools, the context assertions, the
// application event services and the message queues.
#include "comsvc/exc/prof.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "comsvc/bootopt/boot_opts.h"
#include "init/startup.h"
#include "platform/kernel/kernel_host.h"
#include "peripheral/hmi.h"

namespace {

void create_pool(ID id, const mem_region_t &r)
{
  T_CMPL c = {};
  c.mplatr = TA_TFIFO;
  c.mplsz = r.size;
  c.mpl = reinterpret_cast<VP>(uintptr_t(r.start));
  ER er = cre_mpl(id, &c);
  if (er != E_OK)
    printk("sys_init: cre_mpl(%d) failed (%d)", int(id), int(er));
}

void ctx_assert_report(const char *file, int line)
{
  printk("PRKSYS CONTEXT ASSERTION!(%s:%d)", file, line);
  printk_flush();
}

}  // namespace

void sys_init(void)
{
  (void)printk_init();
  cache_init();
  prof_init();

  const mem_map_t *map = mem_map_get();
  create_pool(HEAP_MPL_ID, map->cached_heap);
  create_pool(NON_HEAP_MPL_ID, map->non_cached_heap);

  // With "prksys_assert=on" a service called from the wrong context halts
  // the system with its caller's place; otherwise it answers E_CTX.
  if (boot_option_has("prksys_assert", "on"))
    kernel_set_ctx_assert(ctx_assert_report);
  (void)hmi_init();
  mqueue_init();
}
