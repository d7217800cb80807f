// The host processor under the firmware's fault handling: the registers of a
// fault context (the signal context the kernel hands to exception and trap
// handlers), the floating-point trap state, the running task's stack bounds
// and the layout of a stack frame. The firmware maps these onto the chip's
// save area and backtrace; only this file knows the host processor.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Condition flags of a fault context.
#define CPU_HOST_FLAG_N 0x1u  // negative
#define CPU_HOST_FLAG_Z 0x2u  // zero
#define CPU_HOST_FLAG_C 0x4u  // carry
#define CPU_HOST_FLAG_V 0x8u  // overflow

// Registers of a fault context, in the order the fault dump prints them.
typedef struct cpu_host_regs {
  uint32_t gp[6];  // general registers, shown as r0-r5
  uint32_t fp;     // frame pointer, shown as r11
  uint32_t sp;     // stack pointer
  uint32_t pc;     // the faulting instruction
  uint32_t flags;  // CPU_HOST_FLAG_* bits
} cpu_host_regs_t;

// Fills regs from a fault context: 0, or -1 without a context (regs cleared).
int cpu_host_context_regs(const void *context, cpu_host_regs_t *regs);

// Floating-point exceptions pending in a trap context.
#define CPU_HOST_FPE_INVALID 0x01u
#define CPU_HOST_FPE_DIV_ZERO 0x02u
#define CPU_HOST_FPE_OVERFLOW 0x04u
#define CPU_HOST_FPE_UNDERFLOW 0x08u
#define CPU_HOST_FPE_INEXACT 0x10u
// The CPU_HOST_FPE_* bits of a trap context (0 when it has no such state).
uint32_t cpu_host_context_fpe(const void *context);

// Enables the divide-by-zero floating-point trap alone.
void cpu_host_fpe_trap_div0(void);

// Bounds [lo, hi) of the running task's stack: 0, or -1 when unknown.
int cpu_host_stack_bounds(uint32_t *lo, uint32_t *hi);

// One frame record of the frame chain at fp: the address it returns to,
// the caller's return address (0 when the caller has no frame), the stack
// pointer after the return and the caller's frame pointer.
typedef struct cpu_host_frame {
  uint32_t pc;
  uint32_t lr;
  uint32_t sp;
  uint32_t next_fp;
} cpu_host_frame_t;
// Reads the frame at fp, which must lie inside [lo, hi): 0, or -1.
int cpu_host_frame_at(uint32_t fp, uint32_t lo, uint32_t hi, cpu_host_frame_t *out);

#ifdef __cplusplus
}
#endif
