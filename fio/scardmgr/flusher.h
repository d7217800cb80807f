// The flusher: "flusher_task" and its 1-second cyclic handler write a block
// driver's cached FSInfo sector back one second after it last changed.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FLUSHER_TASK_PRI 60
#define FLUSHER_TASK_STKSZ 0x1000
#define FLUSHER_QUEUE_LEN 10
#define FLUSHER_DRIVES 13
#define FLUSHER_PERIOD_MS 1000

// Write-back request, owned by the block driver that posts it.
typedef struct flusher_req {
  uint32_t drive;  // drive index
  void *buf;
  uint32_t sector;
  uint32_t count;
} flusher_req_t;
static_assert(sizeof(flusher_req_t) == 16, "flusher_req_t is four words");

int flusher_init(void);
ID flusher_task_id(void);
// cancel 0: a change is pending from now; non-zero: nothing pending.
void flusher_mark(int drive, int cancel);
// Forced send of a flusher_req_t (interrupt form when from_interrupt is
// non-zero).
void flusher_post(void *req, int from_interrupt);
// Waits until every write-back posted so far has been written (at most
// ms): 0, or -1 on the time-out. Not from the flusher task itself.
int flusher_wait_written(uint32_t ms);
// Slot operation 6 of the drive; -1 when the slot has no such operation.
int flusher_write(int drive, const uint8_t *buf, uint32_t sector, uint32_t count);

#ifdef __cplusplus
}
#endif
