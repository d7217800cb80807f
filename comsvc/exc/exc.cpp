// Fatal exception and trap handlers: title, register dump, flush, halt.
#include "comsvc/exc/exc.h"

#include "comsvc/exc/oops.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/cpu_host.h"
#include "platform/kernel/kernel_host.h"

// Reports a processor fault and stops. Exceptions 1-5 copy the interrupted registers into their
// own slot of exc_save_area, print a title and the dump, flush and halt, while the reset handler
// only prints and returns. The two division traps arrive through trap_entry, installed by
// fpe_init, and end in functions that expect their save area to be filled already. Other
// floating-point causes print a message and halt without a register dump.
exc_regs_t exc_save_area[EXC_HANDLED_COUNT];
exc_regs_t exc_save_div0;
exc_regs_t exc_save_fp_div0;

namespace {

// The flush has to come before exc_halt, which does not return: text still in the print ring would
// otherwise stay there.
[[noreturn]] void fatal(const char *title, const exc_regs_t *regs)
{
  printk("%s", title);
  oops_dump(regs);
  printk_flush();
  exc_halt();
}

[[noreturn]] void fatal_exception(EXCNO n, const char *title, void *context)
{
  // The exception number is used as an index unchecked, so callers must pass a value below
  // EXC_HANDLED_COUNT.
  exc_regs_t *area = &exc_save_area[n];
  exc_regs_from_context(area, context);
  fatal(title, area);
}

// Trap entries of the host's integer and floating-point faults.
void trap_entry(int trap, void *context)
{
  if (trap == KERNEL_TRAP_DIV0) {
    trap_save_regs(context);
    return;
  }
  uint32_t cause = exc_fpe_cause(context);
  if (cause == EXC_FPE_DIV_ZERO)
    trap_save_regs_fp(context);
  else
    exc_sigfpe_handler(cause);
}

}  // namespace

void exc_reset_handler(EXCNO, void *) { printk("--- ARM RESET EXCEPTION ---"); }

void exc_undef_handler(EXCNO, void *context)
{
  fatal_exception(EXC_UNDEF, "--- ARM UNDEFINED INSTRUCTION EXCEPTION ---", context);
}

void exc_swi_handler(EXCNO, void *context) { fatal_exception(EXC_SWI, "--- ARM SWI EXCEPTION ---", context); }

void exc_prefetch_handler(EXCNO, void *context)
{
  fatal_exception(EXC_PREFETCH, "--- ARM PREFETCH EXCEPTION ---", context);
}

void exc_abort_handler(EXCNO, void *context)
{
  fatal_exception(EXC_ABORT, "--- ARM ABORT EXCEPTION ---", context);
}

void exc_reserved_handler(EXCNO, void *context)
{
  fatal_exception(EXC_RESERVED, "--- ARM RESERVED EXCEPTION ---", context);
}

FP exc_handler_of(EXCNO n)
{
  using handler_t = void (*)(EXCNO, void *);
  // Position in the table is the exception number, so the order must follow EXC_RESET to
  // EXC_RESERVED.
  static constexpr handler_t handlers[EXC_HANDLED_COUNT] = {
      exc_reset_handler,    exc_undef_handler, exc_swi_handler,
      exc_prefetch_handler, exc_abort_handler, exc_reserved_handler,
  };
  if (n >= EXC_HANDLED_COUNT)
    return nullptr;
  return reinterpret_cast<FP>(handlers[n]);
}

void exc_div0_trapped(void) { fatal("--- DIV0 Trapped! ---", &exc_save_div0); }

void exc_fp_div0_trapped(void) { fatal("--- FP DIV0 Trapped! ---", &exc_save_fp_div0); }

void exc_sigfpe_handler(uint32_t cause)
{
  const char *what;
  // Matches the whole word, not single bits: two causes together, such as 0x4000000 | 0x8000000 =
  // 0xc000000, print "Unknown".
  switch (cause) {
  case EXC_FPE_INVALID: what = "Invalid Operation"; break;
  case EXC_FPE_DIV_ZERO: what = "Divide by Zero"; break;
  case EXC_FPE_OVERFLOW: what = "Overflow"; break;
  case EXC_FPE_UNDERFLOW: what = "Underflow"; break;
  case EXC_FPE_INEXACT: what = "Inexact Result"; break;
  default: what = "Unknown"; break;
  }
  printk("--- SIGFPE (%s) Trapped! ---", what);
  printk_flush();
  exc_halt();
}

void fpe_init(void)
{
  fpe_pre_hook();
  cpu_host_fpe_trap_div0();
  kernel_set_trap_handler(KERNEL_TRAP_DIV0, trap_entry);
  kernel_set_trap_handler(KERNEL_TRAP_FPE, trap_entry);
}
