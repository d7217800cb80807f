// The host processor (32-bit x86) behind the fault handling.
//
// A fault context is the signal context of the faulting task. Its
// registers fill the save area in the order the dump prints them: the
// general registers as r0-r5, the frame pointer as fp (r11), the stack
// pointer, the faulting instruction as pc, the return address of the
// faulting function as lr, the condition flags as N, Z, C and V, and the
// mode and IRQ mask of the interrupted context.
#include "comsvc/exc/exc_host.h"

#include <fenv.h>
#include <pthread.h>
#include <string.h>
#include <ucontext.h>

#include "comsvc/exc/oops.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t X86_CF = 1u << 0;
constexpr uint32_t X86_ZF = 1u << 6;
constexpr uint32_t X86_SF = 1u << 7;
constexpr uint32_t X86_OF = 1u << 11;

// x87 status word exception bits.
constexpr uint32_t X87_IE = 1u << 0;
constexpr uint32_t X87_ZE = 1u << 2;
constexpr uint32_t X87_OE = 1u << 3;
constexpr uint32_t X87_UE = 1u << 4;
constexpr uint32_t X87_PE = 1u << 5;

bool inside(uint32_t a, uint32_t len, uint32_t lo, uint32_t hi)
{
  return a >= lo && a < hi && hi - a >= len;
}

}  // namespace

void exc_host_regs(exc_regs_t *regs, const void *context)
{
  memset(regs, 0, sizeof(*regs));
  regs->psr = sns_ctx() ? EXC_MODE_IRQ | EXC_PSR_I : EXC_MODE_SVC;
  if (sns_loc())
    regs->psr |= EXC_PSR_I;
  if (!context)
    return;
  const auto *uc = static_cast<const ucontext_t *>(context);
  const greg_t *g = uc->uc_mcontext.gregs;
  regs->r[0] = uint32_t(g[REG_EAX]);
  regs->r[1] = uint32_t(g[REG_ECX]);
  regs->r[2] = uint32_t(g[REG_EDX]);
  regs->r[3] = uint32_t(g[REG_EBX]);
  regs->r[4] = uint32_t(g[REG_ESI]);
  regs->r[5] = uint32_t(g[REG_EDI]);
  regs->r[11] = uint32_t(g[REG_EBP]);
  regs->sp = uint32_t(g[REG_ESP]);
  regs->pc = uint32_t(g[REG_EIP]);
  uint32_t lo, hi;
  exc_frame_t f;
  if (exc_host_stack_bounds(&lo, &hi) == 0 && exc_host_frame(regs->r[11], lo, hi, &f) == 0)
    regs->lr = f.pc;
  uint32_t fl = uint32_t(g[REG_EFL]);
  if (fl & X86_SF)
    regs->psr |= EXC_PSR_N;
  if (fl & X86_ZF)
    regs->psr |= EXC_PSR_Z;
  if (fl & X86_CF)
    regs->psr |= EXC_PSR_C;
  if (fl & X86_OF)
    regs->psr |= EXC_PSR_V;
}

uint32_t exc_host_fpe_cause(const void *context)
{
  if (!context)
    return 0;
  const auto *uc = static_cast<const ucontext_t *>(context);
  if (!uc->uc_mcontext.fpregs)
    return 0;
  uint32_t sw = uint32_t(uc->uc_mcontext.fpregs->status);
  if (sw & X87_ZE)
    return EXC_FPE_DIV_ZERO;
  if (sw & X87_IE)
    return EXC_FPE_INVALID;
  if (sw & X87_OE)
    return EXC_FPE_OVERFLOW;
  if (sw & X87_UE)
    return EXC_FPE_UNDERFLOW;
  if (sw & X87_PE)
    return EXC_FPE_INEXACT;
  return 0;
}

void exc_host_fpe_enable_div0(void)
{
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_DIVBYZERO);
}

int exc_host_stack_bounds(uint32_t *lo, uint32_t *hi)
{
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0)
    return -1;
  void *addr = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || !addr || !size)
    return -1;
  *lo = uint32_t(uintptr_t(addr));
  *hi = uint32_t(uintptr_t(addr) + size);
  return 0;
}

// The x86 frame: [fp] is the caller's frame pointer, [fp + 4] the return
// address.
int exc_host_frame(uint32_t fp, uint32_t lo, uint32_t hi, exc_frame_t *out)
{
  if ((fp & 3) || !inside(fp, 8, lo, hi))
    return -1;
  const uint32_t *p = reinterpret_cast<const uint32_t *>(uintptr_t(fp));
  out->next_fp = p[0];
  out->pc = p[1];
  out->sp = fp + 8;
  out->lr = 0;
  uint32_t n = out->next_fp;
  if (n > fp && !(n & 3) && inside(n, 8, lo, hi))
    out->lr = reinterpret_cast<const uint32_t *>(uintptr_t(n))[1];
  return 0;
}
