// Processor exceptions: host signals raised by firmware code become the
// exceptions of the chip. SIGSEGV and SIGBUS are a data abort (def_exc 4),
// SIGILL an undefined instruction (def_exc 1), an integer SIGFPE the
// division-by-zero trap and a floating-point SIGFPE the floating-point trap.
// The handlers get the signal's ucontext as the saved context and are
// expected to halt; when one returns, the kernel halts. They run in the
// context of the faulting code as far as sns_ctx and sns_loc tell, without
// dispatching or interrupt delivery, and cannot wait.
//
// The signal handlers are installed for the time of a boot, run on an
// alternate stack of each firmware thread, and pass signals of every other
// thread on to what was installed before.
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int NSIGNALS = sizeof SIGNALS / sizeof SIGNALS[0];

FP exc_handlers[TMAX_EXCNO + 1];
void (*trap_handlers[2])(int trap, void *context);
struct sigaction saved[NSIGNALS];
bool installed;

thread_local void *alt_stack;
thread_local stack_t alt_saved;

int signal_index(int sig)
{
  for (int i = 0; i < NSIGNALS; i++)
    if (SIGNALS[i] == sig)
      return i;
  return -1;
}

// A signal that is not the firmware's: the action installed before ours.
void pass_on(int sig, siginfo_t *si, void *uc)
{
  int i = signal_index(sig);
  const struct sigaction &old = saved[i];
  if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction) {
    old.sa_sigaction(sig, si, uc);
    return;
  }
  if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
    old.sa_handler(sig);
    return;
  }
  // Default action: re-raised on return for a fault, at once otherwise.
  signal(sig, SIG_DFL);
  if (si->si_code <= 0)
    raise(sig);
}

const char *signal_name(int sig)
{
  switch (sig) {
  case SIGSEGV: return "SIGSEGV";
  case SIGBUS: return "SIGBUS";
  case SIGILL: return "SIGILL";
  default: return "SIGFPE";
  }
}

void on_signal(int sig, siginfo_t *si, void *uc)
{
  if (!t_self || !g_booted.load()) {
    pass_on(sig, si, uc);
    return;
  }
  // A fault inside an exception or trap handler (the signal is not held
  // off meanwhile) halts at once instead of ending the process.
  if (g_in_exc) {
    kprint("kernel: %s at %p inside the exception handler\n", signal_name(sig), si->si_addr);
    kernel_halt();
  }
  // The handler sees the context the fault happened in (sns_ctx, sns_loc)
  // but neither dispatches nor takes interrupts.
  g_in_exc = true;
  if (sig == SIGFPE) {
    int trap = (si->si_code == FPE_INTDIV || si->si_code == FPE_INTOVF) ? KERNEL_TRAP_DIV0 : KERNEL_TRAP_FPE;
    if (trap_handlers[trap])
      trap_handlers[trap](trap, uc);
    else
      kprint("kernel: %s trap at %p and no trap handler\n",
             trap == KERNEL_TRAP_DIV0 ? "division by zero" : "floating-point", si->si_addr);
  } else {
    EXCNO excno = sig == SIGILL ? 1 : 4;
    if (exc_handlers[excno])
      reinterpret_cast<void (*)(EXCNO, void *)>(exc_handlers[excno])(excno, uc);
    else
      kprint("kernel: %s at %p (exception %u) and no exception handler\n", signal_name(sig), si->si_addr,
             excno);
  }
  kernel_halt();  // leaves the thread
}

}  // namespace

void exc_install()
{
  if (installed)
    return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < NSIGNALS; i++)
    sigaction(SIGNALS[i], &sa, &saved[i]);
  installed = true;
}

void exc_uninstall()
{
  if (!installed)
    return;
  for (int i = 0; i < NSIGNALS; i++)
    sigaction(SIGNALS[i], &saved[i], nullptr);
  installed = false;
}

void exc_thread_init()
{
  alt_stack = malloc(KERN_ALT_STACK);
  if (!alt_stack)
    return;
  stack_t ss;
  ss.ss_sp = alt_stack;
  ss.ss_size = KERN_ALT_STACK;
  ss.ss_flags = 0;
  sigaltstack(&ss, &alt_saved);
}

void exc_thread_fini()
{
  if (!alt_stack)
    return;
  if (alt_saved.ss_sp && !(alt_saved.ss_flags & SS_DISABLE)) {
    sigaltstack(&alt_saved, nullptr);
  } else {
    stack_t off;
    memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  free(alt_stack);
  alt_stack = nullptr;
}

void exc_reset()
{
  for (FP &h : exc_handlers)
    h = nullptr;
}

}  // namespace kern

using namespace kern;

ER def_exc(EXCNO excno, const T_DEXC *pk_dexc)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    if (excno > TMAX_EXCNO)
      return E_PAR;
    if (!pk_dexc) {
      exc_handlers[excno] = nullptr;
      return E_OK;
    }
    if (pk_dexc->excatr & ~TA_ASM)
      return E_RSATR;
    if (!pk_dexc->exchdr)
      return E_PAR;
    exc_handlers[excno] = pk_dexc->exchdr;
    return E_OK;
  });
}

void kernel_set_trap_handler(int trap, void (*handler)(int trap, void *context))
{
  if (trap == KERNEL_TRAP_DIV0 || trap == KERNEL_TRAP_FPE)
    trap_handlers[trap] = handler;
}
