// Frame-chain backtrace. The walk reads only frames inside the running
// task's stack, each further up than the last, and at most
// BACKTRACE_MAX_FRAMES of them, so a corrupt chain ends it instead of
// faulting or looping.
#include "comsvc/exc/oops.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/cpu_host.h"

int backtrace(uint32_t fp, uint32_t psr)
{
  if (psr & EXC_PSR_T) {
    printk("backtrace (THUMB/ACPS): not supported!");
    return 0;
  }
  printk("backtrace (ARM/ACPS):");
  uint32_t lo = 0, hi = 0;
  bool bounded = cpu_host_stack_bounds(&lo, &hi) == 0;
  int n = 0;
  while (fp != 0 && bounded && n < BACKTRACE_MAX_FRAMES) {
    cpu_host_frame_t f;
    if (cpu_host_frame_at(fp, lo, hi, &f) != 0)
      break;
    printk("[pc : 0x%8x] <lr : 0x%8x> <sp : 0x%8x> <fp : 0x%8x>", static_cast<unsigned>(f.pc),
           static_cast<unsigned>(f.lr), static_cast<unsigned>(f.sp), static_cast<unsigned>(fp));
    n++;
    if (f.next_fp <= fp)  // the chain must move up the stack
      break;
    fp = f.next_fp;
  }
  printk("backtraced %d stack frames", n);
  return n;
}

int backtrace_here(void) { return backtrace(uint32_t(uintptr_t(__builtin_frame_address(0))), EXC_MODE_SVC); }
