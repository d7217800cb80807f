// The decode feed task: woken every 16 ms by a cyclic handler, it runs the
// player's H.264 feed step once per wake-up. Only one feed task runs at a
// time.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

typedef struct cavld_task_ctx cavld_task_ctx_t;

typedef struct cavld_task_ctx {
  int16_t sem;    // wake-ups (initial count 0, maximum 1000)
  int16_t cyc;    // 16 ms cyclic handler, created stopped
  uint16_t pool;  // memory pool the stack came from
  void *stack;
  uint32_t stack_size;  // 0x800
  int16_t queue;        // 128-entry message queue
  int16_t mutex;        // guards the PTS log counters
  int16_t task;         // priority 80, created dormant
  int (*start)(cavld_task_ctx_t *ctx);
  int (*stop)(cavld_task_ctx_t *ctx);
} cavld_task_ctx_t;

#define CAVLD_TASK_STACK 0x800u
#define CAVLD_TASK_PRI 80
#define CAVLD_TASK_PERIOD_MS 16
#define CAVLD_TASK_SEM_MAX 1000
#define CAVLD_TASK_QUEUE 128

// 0, or -1 (printed) with everything it made released again.
int cavld_task_init(cavld_task_ctx_t *ctx, ID pool);
// 0, or 1 when a feed task already runs.
int cavld_task_start(cavld_task_ctx_t *ctx);
// 0, or 1 when it does not run. Waits until the task is back at its
// semaphore, so a feed step is never cut off.
int cavld_task_stop(cavld_task_ctx_t *ctx);
// Releases what init made; the task must have been stopped.
int cavld_task_delete(cavld_task_ctx_t *ctx, ID pool);
void cavld_task_body(VP_INT ctx);

// The player's H.264 feed step (the player's codec glue, plyr_cavld.h).
void plyr_dsp_h264_feed(void);
