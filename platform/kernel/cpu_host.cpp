// The host processor (32-bit x86) behind the fault handling: a fault
// context is the signal context of the faulting task.
#include "platform/kernel/cpu_host.h"

#include <fenv.h>
#include <pthread.h>
#include <string.h>
#include <ucontext.h>

namespace {

// Bit positions in the EFLAGS register.
constexpr uint32_t X86_CF = 1u << 0;
constexpr uint32_t X86_ZF = 1u << 6;
constexpr uint32_t X86_SF = 1u << 7;
constexpr uint32_t X86_OF = 1u << 11;

// x87 status word exception bits.
constexpr uint32_t X87_IE = 1u << 0;
// Bit 1, the denormal-operand flag, is passed over because CPU_HOST_FPE_* has no counterpart for
// it.
constexpr uint32_t X87_ZE = 1u << 2;
constexpr uint32_t X87_OE = 1u << 3;
constexpr uint32_t X87_UE = 1u << 4;
constexpr uint32_t X87_PE = 1u << 5;

// Subtracting from hi avoids the wrap that a + len could suffer near the top of the address space.
// With hi = 0x2000 and len = 8, 0x1ff8 passes and 0x1ffc does not.
bool inside(uint32_t a, uint32_t len, uint32_t lo, uint32_t hi) { return a >= lo && a < hi && hi - a >= len; }

}  // namespace

int cpu_host_context_regs(const void *context, cpu_host_regs_t *regs)
{
  // Cleared first, so the caller gets zeros on failure and the flag bits below can simply be ORed
  // in.
  memset(regs, 0, sizeof(*regs));
  if (!context)
    return -1;
  const auto *uc = static_cast<const ucontext_t *>(context);
  const greg_t *g = uc->uc_mcontext.gregs;
  regs->gp[0] = uint32_t(g[REG_EAX]);
  regs->gp[1] = uint32_t(g[REG_ECX]);
  regs->gp[2] = uint32_t(g[REG_EDX]);
  regs->gp[3] = uint32_t(g[REG_EBX]);
  regs->gp[4] = uint32_t(g[REG_ESI]);
  regs->gp[5] = uint32_t(g[REG_EDI]);
  regs->fp = uint32_t(g[REG_EBP]);
  regs->sp = uint32_t(g[REG_ESP]);
  regs->pc = uint32_t(g[REG_EIP]);
  uint32_t fl = uint32_t(g[REG_EFL]);
  if (fl & X86_SF)
    regs->flags |= CPU_HOST_FLAG_N;
  if (fl & X86_ZF)
    regs->flags |= CPU_HOST_FLAG_Z;
  if (fl & X86_CF)
    regs->flags |= CPU_HOST_FLAG_C;
  if (fl & X86_OF)
    regs->flags |= CPU_HOST_FLAG_V;
  return 0;
}

uint32_t cpu_host_context_fpe(const void *context)
{
  if (!context)
    return 0;
  const auto *uc = static_cast<const ucontext_t *>(context);
  if (!uc->uc_mcontext.fpregs)
    return 0;
  // Several bits can be set at once: status 0x24 (ZE and PE) gives DIV_ZERO and INEXACT, 0x12.
  uint32_t sw = uint32_t(uc->uc_mcontext.fpregs->status);
  uint32_t fpe = 0;
  if (sw & X87_IE)
    fpe |= CPU_HOST_FPE_INVALID;
  if (sw & X87_ZE)
    fpe |= CPU_HOST_FPE_DIV_ZERO;
  if (sw & X87_OE)
    fpe |= CPU_HOST_FPE_OVERFLOW;
  if (sw & X87_UE)
    fpe |= CPU_HOST_FPE_UNDERFLOW;
  if (sw & X87_PE)
    fpe |= CPU_HOST_FPE_INEXACT;
  return fpe;
}

void cpu_host_fpe_trap_div0(void)
{
  fedisableexcept(FE_ALL_EXCEPT);
  // Flags left by earlier arithmetic must go before the trap is unmasked, or a stale
  // divide-by-zero could trap on a later, harmless instruction.
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_DIVBYZERO);
}

int cpu_host_stack_bounds(uint32_t *lo, uint32_t *hi)
{
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0)
    return -1;
  void *addr = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  // Destroyed before rc is checked, so the failure path releases the attributes too.
  pthread_attr_destroy(&attr);
  if (rc != 0 || !addr || !size)
    return -1;
  *lo = uint32_t(uintptr_t(addr));
  *hi = uint32_t(uintptr_t(addr) + size);
  return 0;
}

// The x86 frame: [fp] is the caller's frame pointer, [fp + 4] the return
// address.
int cpu_host_frame_at(uint32_t fp, uint32_t lo, uint32_t hi, cpu_host_frame_t *out)
{
  // Both words of the frame, 8 bytes from fp, must lie on the stack before they are read.
  if ((fp & 3) || !inside(fp, 8, lo, hi))
    return -1;
  const uint32_t *p = reinterpret_cast<const uint32_t *>(uintptr_t(fp));
  out->next_fp = p[0];
  out->pc = p[1];
  out->sp = fp + 8;
  out->lr = 0;
  uint32_t n = out->next_fp;
  // Stacks grow down, so a caller's frame must lie higher. A link that fails this gives lr 0, yet
  // next_fp is returned as read; the next call has to check it.
  if (n > fp && !(n & 3) && inside(n, 8, lo, hi))
    out->lr = reinterpret_cast<const uint32_t *>(uintptr_t(n))[1];
  return 0;
}
