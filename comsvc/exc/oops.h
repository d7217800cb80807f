// The fault dump ("Oops"), the frame-chain backtrace and the halt that
// every fatal path ends in.
#pragma once

#include <stdint.h>

#include "comsvc/exc/exc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status word (psr) bits.
#define EXC_PSR_N 0x80000000u
#define EXC_PSR_Z 0x40000000u
#define EXC_PSR_C 0x20000000u
#define EXC_PSR_V 0x10000000u
#define EXC_PSR_I 0x80u  // IRQs masked
#define EXC_PSR_F 0x40u  // FIQs masked
#define EXC_PSR_T 0x20u  // Thumb state
#define EXC_PSR_MODE 0x1fu
#define EXC_MODE_IRQ 0x12u
#define EXC_MODE_SVC 0x13u

// Frames a backtrace prints at most (a corrupt chain ends there).
#define BACKTRACE_MAX_FRAMES 32

// Prints the register dump of a save area.
void oops_dump(const exc_regs_t *regs);
// Name of a processor mode (low 5 bits of a psr), e.g. "SVC_32".
const char *exc_mode_name(uint32_t psr);

// Prints the frame chain from frame pointer fp; the Thumb bit of psr makes
// it refuse. The walk stops at a zero frame pointer, at one that leaves the
// task's stack or does not move up it, and after BACKTRACE_MAX_FRAMES.
// Returns the frames printed.
int backtrace(uint32_t fp, uint32_t psr);
// The frame chain of the caller.
int backtrace_here(void);

// Fills a save area from the context that the kernel passes to exception
// and trap handlers (NULL: zero registers, supervisor mode, IRQs on).
void exc_regs_from_context(exc_regs_t *regs, const void *context);

// Stops the system: IRQs masked, the virtual CPU halted; never returns.
[[noreturn]] void exc_halt(void);

#ifdef __cplusplus
}
#endif
