// Processor exceptions and the division-by-zero traps: every fatal path
// prints its title, dumps the saved registers ("Oops"), flushes the print
// ring and halts with interrupts masked. main_task installs the handlers
// of exceptions 0-5 with def_exc and calls fpe_init for the traps.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers of an interrupted context: r0-r12, sp, lr, pc, psr.
typedef struct exc_regs {
  uint32_t r[13];
  uint32_t sp;
  uint32_t lr;
  uint32_t pc;
  uint32_t psr;
} exc_regs_t;
static_assert(sizeof(exc_regs_t) == 17 * 4, "a save area is 17 words");

// Exception numbers of def_exc, in ARM vector order.
#define EXC_RESET 0
#define EXC_UNDEF 1
#define EXC_SWI 2
#define EXC_PREFETCH 3
#define EXC_ABORT 4
#define EXC_RESERVED 5
#define EXC_HANDLED_COUNT 6  // main_task installs handlers 0-5

// Save areas: one per exception kind (indexed by exception number) and one
// for each division trap.
extern exc_regs_t exc_save_area[EXC_HANDLED_COUNT];
extern exc_regs_t exc_save_div0;
extern exc_regs_t exc_save_fp_div0;

// Floating-point trap causes.
#define EXC_FPE_INVALID 0x4000000u
#define EXC_FPE_DIV_ZERO 0x8000000u
#define EXC_FPE_OVERFLOW 0x10000000u
#define EXC_FPE_UNDERFLOW 0x20000000u
#define EXC_FPE_INEXACT 0x40000000u
// The cause of a floating-point trap context (0 when unknown).
uint32_t exc_fpe_cause(const void *context);

// Handlers installed with def_exc (T_DEXC.exchdr).
void exc_reset_handler(EXCNO excno, void *context);  // prints and returns
void exc_undef_handler(EXCNO excno, void *context);
void exc_swi_handler(EXCNO excno, void *context);
void exc_prefetch_handler(EXCNO excno, void *context);
void exc_abort_handler(EXCNO excno, void *context);
void exc_reserved_handler(EXCNO excno, void *context);
// The handler of exception number n (0-5).
FP exc_handler_of(EXCNO n);

// Fatal ends of the two division traps (entered from their save routines,
// which have filled exc_save_div0 / exc_save_fp_div0).
void exc_div0_trapped(void);
void exc_fp_div0_trapped(void);

// The SIGFPE handler: prints the cause (EXC_FPE_*, other values "Unknown"),
// flushes and halts.
void exc_sigfpe_handler(uint32_t cause);

// Enables only the divide-by-zero floating-point trap and installs the trap
// entries of integer and floating-point faults.
void fpe_init(void);

#ifdef __cplusplus
}
#endif
