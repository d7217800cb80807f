// Short delay, the DLL reset of the clock controller and the empty hook of
// the floating-point set-up.
#include "comsvc/lowlevel/lowlevel.h"
#include "platform/bus/io.h"
#include "chip/rct.h"

namespace {

constexpr int DLL_SETTLE_LOOPS = 4096;

}  // namespace

void cpu_delay_short(void)
{
  for (int i = 0; i < 18; ++i)
    __asm__ volatile("nop");
}

void rct_reset_dll(void)
{
  writel(RCT_BASE + RCT_DLL0, 0);
  writel(RCT_BASE + RCT_DLL1, 0);
  writel(RCT_BASE + RCT_DLL2, 0);
  writel(RCT_BASE + RCT_DLL3, 0);
  for (int i = 0; i < DLL_SETTLE_LOOPS; ++i)
    __asm__ volatile("" ::: "memory");
}

void fpe_pre_hook(void) {}
