// IRQ and FIQ masking. The virtual CPU delivers interrupts only while the
// kernel's CPU lock is free, so masking at the processor is taking that lock
// in the form of the calling context.
#include "comsvc/lowlevel/lowlevel.h"
#include "platform/kernel/itron.h"

namespace {

bool fiq_masked;  // the lock was taken by cpu_disable_irq_fiq

void lock_cpu() { (void)(sns_ctx() ? iloc_cpu() : loc_cpu()); }

void unlock_cpu() { (void)(sns_ctx() ? iunl_cpu() : unl_cpu()); }

uint32_t mode_bits() { return sns_ctx() ? CPU_PSR_MODE_IRQ : CPU_PSR_MODE_SVC; }

}  // namespace

void cpu_disable_irq_fiq(void)
{
  lock_cpu();
  fiq_masked = true;
}

void cpu_enable_irq_fiq(void)
{
  fiq_masked = false;
  unlock_cpu();
}

uint32_t cpu_irq_save(void)
{
  uint32_t psr = mode_bits();
  if (sns_loc()) {
    psr |= CPU_PSR_I;
    if (fiq_masked)
      psr |= CPU_PSR_F;
    return psr;
  }
  lock_cpu();
  return psr;
}

void cpu_irq_restore(uint32_t old)
{
  if (!(old & CPU_PSR_I) && sns_loc()) {
    fiq_masked = false;
    unlock_cpu();
  }
}
