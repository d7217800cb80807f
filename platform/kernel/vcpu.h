// The virtual CPU and virtual time.
//
// Exactly one firmware task (or handler) runs at a time. Virtual time is kept
// in nanoseconds; it moves only when the CPU is idle (it then jumps to the
// next timed event) and by a fixed cost per register access. Device models
// schedule their completions as timed events. Everything here is called with
// or takes the one CPU lock, so models never race with firmware code.
//
// Dispatch points: a register access (vcpu_access) and every service call
// of a task, which costs VCPU_ACCESS_COST_NS as well (a loop of polling
// calls sees time pass). There due events fire and, unless the CPU is
// locked, pending interrupts are delivered; then the highest ready task
// runs, unless dispatching is disabled.
//
// Idle: when no task is ready, the CPU delivers interrupts, runs the input
// queue and otherwise jumps to the next timed event (paced to the wall
// clock with vcpu_set_realtime). When nothing at all is scheduled (or only
// the kernel's builtin tick, with no time-out or cyclic or alarm handler
// that a tick could fire), the CPU waits for input when the boot expects
// some (kernel_config_t.kernel_expect_input; time stands meanwhile unless
// paced to the wall clock) and otherwise prints "vcpu:
// all tasks wait and nothing is scheduled" and ends the boot with
// KERNEL_DEADLOCK_CODE.
//
// Host threads outside the board use only vcpu_post_input, kernel_stop and
// vcpu_set_realtime while a kernel runs; the other calls are refused (with
// a message) from them then, and serve set-up and model tests between boots.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t vtime_t;  // virtual nanoseconds since power-on

#define VTIME_US 1000ull
#define VTIME_MS 1000000ull
#define VTIME_S 1000000000ull

// Virtual time charged to one register access (an APB access at 108 MHz).
#define VCPU_ACCESS_COST_NS 100ull

vtime_t vcpu_now(void);

// A timed event of a device model. Its callback runs on the virtual timeline
// in "hardware" context: it may change model state, raise or lower interrupt
// lines and schedule events, and never calls kernel services or blocks.
typedef struct vcpu_event {
  void (*fn)(void *arg);
  void *arg;
  vtime_t at;
  uint64_t seq;  // order of events due at the same time
  struct vcpu_event *next;
  int pending;
} vcpu_event_t;

void vcpu_event_init(vcpu_event_t *ev, void (*fn)(void *arg), void *arg);
void vcpu_event_at(vcpu_event_t *ev, vtime_t at);        // (re)schedule, absolute
void vcpu_event_after(vcpu_event_t *ev, vtime_t delay);  // (re)schedule, relative
void vcpu_event_cancel(vcpu_event_t *ev);

// One register access: charges VCPU_ACCESS_COST_NS, runs the events that fall
// due and is a dispatch point (pending interrupts are delivered when the CPU
// is not locked and the caller is a task). Called by the bus accessors.
void vcpu_access(void);

// Outside a boot (a program without a kernel that keeps time itself, such
// as the boot images' host layer): virtual time to at, each event firing at
// its own time on the way. Time never goes back.
void vcpu_run_until(vtime_t at);
// Interrupt request input of the CPU, driven by the interrupt controller
// model: asserted while any enabled line is pending. The kernel asks the
// source registered with kernel_set_irq_source() which number it is.
void vcpu_set_irq(int asserted);

// Input from outside the virtual board (terminal, monitor, host signals)
// enters through one thread-safe queue drained at dispatch points and by the
// idle loop. fn runs in hardware context, like an event callback. The queue
// holds 4096 entries; a poster from outside waits for room, one on the
// virtual CPU (or with no kernel running) has its input dropped, reported.
void vcpu_post_input(void (*fn)(void *arg), void *arg);

// Pace the virtual clock to the wall clock (for interactive use).
void vcpu_set_realtime(int on);

#ifdef __cplusplus
}
#endif
