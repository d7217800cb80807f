// A fault context in the terms of the chip: the processor's registers in
// the save area's places (the general registers as r0-r5, the frame pointer
// as fp (r11), the stack pointer, the faulting instruction as pc, the return
// address of the faulting function as lr, the condition flags as N, Z, C
// and V) and the mode and IRQ mask of the interrupted context.
#include <string.h>

#include "comsvc/exc/exc.h"
#include "comsvc/exc/oops.h"
#include "platform/kernel/cpu_host.h"

void exc_regs_from_context(exc_regs_t *regs, const void *context)
{
  memset(regs, 0, sizeof(*regs));
  regs->psr = sns_ctx() ? EXC_MODE_IRQ | EXC_PSR_I : EXC_MODE_SVC;
  if (sns_loc())
    regs->psr |= EXC_PSR_I;
  cpu_host_regs_t cpu;
  if (cpu_host_context_regs(context, &cpu) != 0)
    return;
  for (int i = 0; i < 6; i++)
    regs->r[i] = cpu.gp[i];
  regs->r[11] = cpu.fp;
  regs->sp = cpu.sp;
  regs->pc = cpu.pc;
  uint32_t lo, hi;
  cpu_host_frame_t f;
  if (cpu_host_stack_bounds(&lo, &hi) == 0 && cpu_host_frame_at(cpu.fp, lo, hi, &f) == 0)
    regs->lr = f.pc;
  if (cpu.flags & CPU_HOST_FLAG_N)
    regs->psr |= EXC_PSR_N;
  if (cpu.flags & CPU_HOST_FLAG_Z)
    regs->psr |= EXC_PSR_Z;
  if (cpu.flags & CPU_HOST_FLAG_C)
    regs->psr |= EXC_PSR_C;
  if (cpu.flags & CPU_HOST_FLAG_V)
    regs->psr |= EXC_PSR_V;
}

uint32_t exc_fpe_cause(const void *context)
{
  // One cause per trap; a division by zero first, as it is the one trapped.
  static constexpr struct {
    uint32_t cpu;
    uint32_t cause;
  } causes[] = {
      {CPU_HOST_FPE_DIV_ZERO, EXC_FPE_DIV_ZERO}, {CPU_HOST_FPE_INVALID, EXC_FPE_INVALID},
      {CPU_HOST_FPE_OVERFLOW, EXC_FPE_OVERFLOW}, {CPU_HOST_FPE_UNDERFLOW, EXC_FPE_UNDERFLOW},
      {CPU_HOST_FPE_INEXACT, EXC_FPE_INEXACT},
  };
  uint32_t pending = cpu_host_context_fpe(context);
  for (const auto &c : causes)
    if (pending & c.cpu)
      return c.cause;
  return 0;
}
