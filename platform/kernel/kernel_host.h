// How the host starts, configures and stops the kernel stand-in. Only the
// board (camsim, tests) and the kernel port call these; firmware code uses
// the uITRON services of itron.h.
#pragma once

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

// Static task record of the kernel configuration.
typedef struct kernel_static_task {
  uint16_t id;
  uint8_t atr;  // TA_ACT: started at once
  uint8_t pri;
  FP entry;  // void entry(VP_INT exinf)
  VP stk;
  uint32_t stksz;
} kernel_static_task_t;

typedef void (*kernel_init_fn)(void);

typedef struct kernel_config {
  const kernel_init_fn *init_table;  // null-terminated, run before any task
  const kernel_static_task_t *tasks;
  int ntasks;
  int builtin_tick;         // non-zero: the kernel ticks itself every 1 ms (tests,
                            // boards whose firmware has no timer interrupt yet)
  int kernel_expect_input;  // non-zero: input may come from outside the board
                            // (vcpu_post_input), so a CPU with nothing
                            // scheduled waits for it; zero (tests): that is
                            // a deadlock and the boot ends with
                            // KERNEL_DEADLOCK_CODE
} kernel_config_t;

// Boots the kernel: runs the init table (in kernel-start context: the
// services that do not wait work there, and sns_ctx() is TRUE), creates the
// static tasks and dispatches until kernel_stop() or a halt. Blocks the
// calling host thread; returns the stop code. At the end every task thread
// has ended and everything is reset for the next boot (each test boots its
// own kernel): the objects, the pending timed events, the IRQ input, the
// input queue, and what the kernel_set_* calls registered (make them before
// each boot). Virtual time starts at 0 with each boot (events scheduled
// before it keep their delay) and vcpu_now() still gives the time reached
// after it returns. The realtime setting stays.
int kernel_boot(const kernel_config_t *cfg);

// Stop codes of the kernel itself (besides KERNEL_HALT_CODE).
#define KERNEL_DEADLOCK_CODE \
  (-1)  // every task waits, nothing is scheduled
        // and no input is expected
#define KERNEL_PANIC_CODE \
  (-2)  // a static task could not be created, or
        // kernel_boot was called while running

// Ends the current boot from any context (task, handler, model event, or a
// host thread outside the board): every task thread is ended, kernel_boot()
// returns code. On the virtual CPU it does not return; from outside it asks
// and returns, and the boot ends at the next dispatch point or idle round.
void kernel_stop(int code);

// Halt: the virtual CPU stops with interrupts masked (fatal firmware paths).
// The kernel stops with code KERNEL_HALT_CODE.
#define KERNEL_HALT_CODE 3
void kernel_halt(void);

// Interrupt source of the board: the highest-priority pending and enabled
// interrupt number (0..TMAX_INTNO), or -1. Asked while the IRQ input is
// asserted. Without a source, no interrupt is ever delivered.
//
// Delivery (at dispatch points and in the idle loop, never while the CPU is
// locked): the builtin ticks first, then the source's numbers one by one,
// each handler in task-independent context between the int_enter and
// int_exit hooks. A number without a handler is reported and disabled
// through the port; so is a number delivered KERNEL_INT_RUNAWAY times at
// one dispatch point (a handler that never clears its source, or handlers
// that keep raising each other's). Such a number stays out of delivery
// until ena_int of it.
#define KERNEL_INT_RUNAWAY 10000
// The interrupt number the builtin tick reports to the hooks (the board's
// tick timer line).
#define KERNEL_TICK_INTNO 12u
void kernel_set_irq_source(int (*pending)(void));

// Kernel port routines behind ena_int/dis_int (the firmware's interrupt
// layer registers them). Without a port the kernel keeps the state itself.
typedef struct kernel_int_port {
  void (*enable)(INTNO intno);
  void (*disable)(INTNO intno);
} kernel_int_port_t;
void kernel_set_int_port(const kernel_int_port_t *port);

// Context assertions: with a report function set, a service called from the
// wrong context calls it with the caller's file and line (recorded by the
// call-site macros of itron.h) and the kernel halts; without one (the
// default) the service returns E_CTX. Cleared at the end of each boot.
void kernel_set_ctx_assert(void (*report)(const char *file, int line));

// Hooks for run-time statistics: every task switch (ids, 0 = idle) and every
// interrupt entry and exit.
typedef struct kernel_hooks {
  void (*task_switch)(ID from, ID to);
  void (*int_enter)(INTNO intno);
  void (*int_exit)(INTNO intno);
} kernel_hooks_t;
void kernel_set_hooks(const kernel_hooks_t *hooks);

// Processor exceptions (host signals) are raised into the handlers of
// def_exc. excno follows the ARM vectors: 0 reset, 1 undefined instruction,
// 2 software interrupt, 3 prefetch abort, 4 data abort, 5 reserved, 6 IRQ,
// 7 FIQ. Division by zero and floating-point traps reach the handlers the
// firmware installs with kernel_set_trap_handler().
//
// SIGSEGV and SIGBUS in firmware code are exception 4, SIGILL exception 1,
// an integer SIGFPE the KERNEL_TRAP_DIV0 trap, a floating-point one
// KERNEL_TRAP_FPE. The handler gets the signal's ucontext_t as context and
// runs in the faulting code's context as far as sns_ctx/sns_loc tell, but
// without dispatching or interrupt delivery (waiting calls give E_CTX). It
// is expected to halt; when it returns, or when there is no handler (the
// fault is printed), the kernel halts. The signal handlers exist only
// during a boot; signals of other host threads go to what was installed
// before (under ASan, the test program turns ASan's own handling of these
// signals off).
#define KERNEL_TRAP_DIV0 0
#define KERNEL_TRAP_FPE 1
void kernel_set_trap_handler(int trap, void (*handler)(int trap, void *context));

// Free holes of a variable pool, for pool dumps: calls fn for each free
// block in address order. Returns E_OK, or E_ID/E_NOEXS.
ER kernel_mpl_holes(ID mplid, void (*fn)(void *arg, VP start, SIZE size), void *arg);
// Start and size of a variable pool as created (E_NOEXS when none).
ER kernel_mpl_area(ID mplid, VP *start, SIZE *size);

// Non-zero when a task waits on the event flag without a time-out (the
// board's flow control of host input asks it in hardware context); 0 also
// for an id without a flag.
int kernel_flg_untimed_waiter(ID flgid);

// The calling host thread is a firmware task or handler of the running
// kernel (used by the bus to know whether an access is a dispatch point).
int kernel_in_firmware(void);

// A task's stack: the size it was created with, and of the host thread that
// runs it, the bytes written since the thread's start (measured on the fill
// pattern the stack gets at every start), the stack pointer when the task
// last gave up the CPU (the caller's own: now; 0 before its first run) and
// the stack's lowest address.
typedef struct kernel_task_stack {
  SIZE size;
  SIZE used;
  uint32_t sp;
  uint32_t addr;
} kernel_task_stack_t;
ER kernel_ref_tsk_stack(ID tskid, kernel_task_stack_t *out);

// Host stack of every task thread, whatever stack the firmware gives: the
// firmware's stack areas are not used.
#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_TASK_STACK (1024u * 1024u)
#else
#define KERNEL_TASK_STACK (256u * 1024u)
#endif

#ifdef __cplusplus
}
#endif
