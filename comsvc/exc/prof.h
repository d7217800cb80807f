// Run-time statistics: run time charged to tasks and interrupt lines from
// the kernel's task-switch and interrupt hooks. Task time is counted in
// milliseconds of kernel time, interrupt time in units of 1024 ns of
// timer 2 (free-running at the APB clock). Readers take a snapshot first.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PROF_TASK_SLOTS 96  // slot = task id - 1
#define PROF_IRQ_SLOTS 128  // interrupt numbers 0-127

typedef struct prof_irq_slot {
  uint32_t entry;  // timer 2 count at the interrupt's entry
  uint32_t time_hi;
  uint32_t time_lo;
  uint32_t count;
} prof_irq_slot_t;

typedef struct prof_task_slot {
  uint32_t time_hi;
  uint32_t time_lo;
} prof_task_slot_t;

typedef struct prof_stats {
  int32_t cur;    // slot of the running task, -1 for none (idle)
  uint32_t last;  // kernel time of the last charge, 0 while an interrupt runs
  prof_task_slot_t task[PROF_TASK_SLOTS];
  prof_irq_slot_t irq[PROF_IRQ_SLOTS];
  uint32_t ns_per_count;  // 1000 / (APB clock in MHz)
  float load_scale;       // interrupt time units to a fraction of one second
} prof_stats_t;

// Zeroes the statistics, starts timer 2 free-running and installs the
// kernel hooks (system initialisation).
void prof_init(void);

// The kernel hooks: slots, not task ids; -1 is no task.
void prof_task_switch(int new_slot, int old_slot);
void prof_irq_enter(INTNO line);
void prof_irq_exit(INTNO line);

// Copies the live statistics into the snapshot / zeroes the live task and
// interrupt slots.
void prof_snapshot(void);
void prof_reset(void);

// Milliseconds charged to a task slot: the high word, the low one in *low
// (0 for a bad slot).
uint32_t prof_get_task_ticks(int slot, uint32_t *low);
uint32_t prof_get_task_ticks_snap(int slot, uint32_t *low);
// Load of an interrupt line in per-mille of one second of measurement: 0,
// or -1 for a bad line.
int prof_get_irq_load(int line, uint32_t *permille);
int prof_get_irq_load_snap(int line, uint32_t *permille);
uint32_t prof_get_irq_count(int line);
uint32_t prof_get_irq_count_snap(int line);

#ifdef __cplusplus
}
#endif
