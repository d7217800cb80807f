// Short delay, the DLL writer of the clock controller and the empty hook of
// the floating-point set-up.
#include "comsvc/lowlevel/lowlevel.h"
#include "platform/bus/io.h"
#include "chip/rct.h"

namespace {

constexpr int DLL_SETTLE_LOOPS = 4096;

// The writer's literal words (on the chip, beside its code).
uint32_t dll_words[4];

}  // namespace

void cpu_delay_short(void)
{
  for (int i = 0; i < 18; ++i)
    __asm__ volatile("nop");
}

void rct_store_dll_words(uint32_t dll0, uint32_t dll1, uint32_t dll2, uint32_t dll3)
{
  dll_words[0] = dll0;
  dll_words[1] = dll1;
  dll_words[2] = dll2;
  dll_words[3] = dll3;
}

void rct_reset_dll(void)
{
  writel(RCT_BASE + RCT_DLL0, dll_words[0]);
  writel(RCT_BASE + RCT_DLL1, dll_words[1]);
  writel(RCT_BASE + RCT_DLL2, dll_words[2]);
  writel(RCT_BASE + RCT_DLL3, dll_words[3]);
  for (int i = 0; i < DLL_SETTLE_LOOPS; ++i)
    __asm__ volatile("" ::: "memory");
}

void fpe_pre_hook(void) {}
