// System initialisation (run by main_task): print daemon, cache information,
// statistics, the two system pools, the context assertions, the
// application event services and the message queues.
#include "comsvc/exc/prof.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "init/startup.h"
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

}  // namespace

void sys_init(void)
{
  (void)printk_init();
  cache_init();
  prof_init();

  const mem_map_t *map = mem_map_get();
  create_pool(HEAP_MPL_ID, map->cached_heap);
  create_pool(NON_HEAP_MPL_ID, map->non_cached_heap);

  // With "prksys_assert=on" the kernel's service wrappers halt on a call
  // from the wrong context; the kernel offers no switch for that yet, so
  // its services keep answering such calls with E_CTX.
  (void)hmi_init();
  mqueue_init();
}
