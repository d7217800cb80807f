// The DLL setting: the clock layer's DLL writer runs from instruction-cache
// lines locked beforehand, with its four words in its own literals, so that
// nothing reads the external memory while the memory controller is retuned.
#include "peripheral/dll.h"

#include "comsvc/lowlevel/cp15.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/irq/cpu_lock.h"

namespace {

void caches_and_mmu_off()
{
  cache_clean_inval_all();
  icache_disable();
  dcache_disable();
  mmu_disable();
}

void mmu_and_caches_on()
{
  mmu_enable();
  icache_enable();
  dcache_enable();
}

}  // namespace

int rct_set_dll(uint32_t dll0, uint32_t dll1, uint32_t dll2, uint32_t dll3)
{
  cpu_lock_guard lock;
  caches_and_mmu_off();
  rct_store_dll_words(dll0, dll1, dll2, dll3);
  mmu_and_caches_on();
  uint32_t locked = cp15_read_icache_lockdown();
  (void)lock_i_cache_region(reinterpret_cast<void *>(&rct_reset_dll), RCT_DLL_WRITER_BYTES);
  rct_reset_dll();
  unlock_i_cache(locked);  // the writer's way back, the others as they were
  caches_and_mmu_off();
  mmu_and_caches_on();
  return 0;
}
