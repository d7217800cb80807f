// What the fault handling needs to know of the processor it runs on: the
// layout of a fault context, the bounds of the running task's stack, the
// floating-point trap controls and the layout of a stack frame. On the host
// the processor is the host's; everything else in this module is the
// firmware's own.
#pragma once

#include <stdint.h>

#include "comsvc/exc/exc.h"

// Fills regs from a fault context (see exc_regs_from_context).
void exc_host_regs(exc_regs_t *regs, const void *context);
// The floating-point cause of a trap context: one of the cause codes of
// exc_sigfpe_handler (0 when unknown).
uint32_t exc_host_fpe_cause(const void *context);
// Enables the divide-by-zero floating-point trap alone.
void exc_host_fpe_enable_div0(void);
// Bounds [lo, hi) of the running task's stack: 0, or -1 when unknown.
int exc_host_stack_bounds(uint32_t *lo, uint32_t *hi);

// One frame record of the frame chain at fp: the address it returns to,
// the caller's return address (0 when the caller has no frame), the stack
// pointer after the return and the caller's frame pointer.
typedef struct exc_frame {
  uint32_t pc;
  uint32_t lr;
  uint32_t sp;
  uint32_t next_fp;
} exc_frame_t;
// Reads the frame at fp, which must lie inside [lo, hi): 0, or -1.
int exc_host_frame(uint32_t fp, uint32_t lo, uint32_t hi, exc_frame_t *out);
