// The last step of fw_morph: interrupts, caches and MMU off, the image moved
// to its load address in 32-byte blocks, and the jump. Only the target can
// run another image.
#include "shell/util/fw_morph.h"

#include "comsvc/print/printk.h"

#if defined(__arm__)
#include "comsvc/lowlevel/lowlevel.h"

namespace {

constexpr uintptr_t INTC_DISABLE_ALL = 0x60003014u;

}  // namespace

extern "C" int fw_morph_start(const uint8_t *image, uint32_t load_addr, const uint8_t *end)
{
  *reinterpret_cast<volatile uint32_t *>(INTC_DISABLE_ALL) = 0xffffffffu;
  cpu_disable_irq_fiq();
  cache_invalidate_all();
  // Caches and MMU off (control register bits I, C and M).
  uint32_t ctl;
  __asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(ctl));
  ctl &= ~((1u << 12) | (1u << 2) | 1u);
  __asm__ volatile("mcr p15, 0, %0, c1, c0, 0" ::"r"(ctl));
  copy_blocks_until(image, reinterpret_cast<void *>(uintptr_t(load_addr)), end);
  reinterpret_cast<void (*)(void)>(uintptr_t(load_addr))();
  return -1;
}

#else

extern "C" int fw_morph_start(const uint8_t *, uint32_t, const uint8_t *)
{
  printk("morph failed: this board cannot start another image!");
  return -1;
}

#endif
