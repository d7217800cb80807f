// The flusher: block drivers note when their cached FSInfo sector changes;
// a 1-second cyclic handler asks each driver whose change is more than a
// second old to flush, and the driver's write-back request is written by
// "flusher_task" through the slot's locked write.
#include "fio/scardmgr/flusher.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/slot/slot.h"

namespace {

typedef void (*flush_cb)(int drive, int from_timer);

struct flusher_record {
  char marker[8];  // "DEADBEEF", directly below the stack
  alignas(8) uint8_t stack[FLUSHER_TASK_STKSZ];
  ID queue;
  struct {
    uint32_t changed;  // ms of the last change, 0 = nothing pending
    flush_cb cb;
  } drive[FLUSHER_DRIVES];
  ID cyc;
  ID task;
  volatile uint32_t posted, written;  // write-backs sent to the queue and done
};

flusher_record fl;

// Slot operation 10 from the timer: the slot table is only read here, as
// the handler must not wait for its mutex.
void slot_flush(int drive, int from_timer)
{
  scardmgr_slot_t *s = scardmgr_peek_slot(drive);
  if (s && s->ops.fsi_flush)
    (void)s->ops.fsi_flush(from_timer);
}

uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

void flusher_cyclic(VP_INT)
{
  uint32_t now = now_ms();
  for (int i = 0; i < FLUSHER_DRIVES; i++) {
    uint32_t t = fl.drive[i].changed;
    if (t == 0 || now - t <= FLUSHER_PERIOD_MS)
      continue;
    fl.drive[i].changed = 0;
    if (fl.drive[i].cb)
      fl.drive[i].cb(i, 1);
  }
}

void flusher_task(VP_INT)
{
  for (;;) {
    VP_INT p = 0;
    ER er = rcv_dtq(fl.queue, &p);
    if (er != E_OK) {
      printk("rcv_dtq returned %d", er);
      (void)dly_tsk(10);
      continue;
    }
    auto *r = reinterpret_cast<flusher_req_t *>(p);
    if (r && flusher_write(int(r->drive), static_cast<const uint8_t *>(r->buf), r->sector, r->count) != 0)
      printk("ERR: flusher_task: write-back of drive %u failed", unsigned(r->drive));
    fl.written = fl.written + 1;
  }
}

}  // namespace

extern "C" {

int flusher_init(void)
{
  memset(&fl, 0, sizeof(fl));
  memcpy(fl.marker, "DEADBEEF", 8);
  T_CDTQ cq = {TA_TPRI, FLUSHER_QUEUE_LEN, nullptr};
  ER_ID q = acre_dtq(&cq);
  if (q <= 0) {
    printk("ERR: flusher_init: cannot create the queue (%d)", q);
    return -1;
  }
  fl.queue = q;
  fl.drive[SCARDMGR_SLOT_NAND].cb = slot_flush;
  fl.drive[SCARDMGR_SLOT_SD].cb = slot_flush;
  fl.drive[SCARDMGR_SLOT_SDIO].cb = slot_flush;
  T_CCYC cc = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(flusher_cyclic), FLUSHER_PERIOD_MS, 0};
  ER_ID c = acre_cyc(&cc);
  if (c <= 0) {
    printk("ERR: flusher_init: cannot create the cyclic handler (%d)", c);
    return -1;
  }
  fl.cyc = c;
  T_CTSK ct = {TA_HLNG | TA_ACT,   0,       reinterpret_cast<FP>(flusher_task), FLUSHER_TASK_PRI,
               FLUSHER_TASK_STKSZ, fl.stack};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    printk("ERR: flusher_init: cannot create flusher_task (%d)", t);
    return -1;
  }
  fl.task = t;
  task_set_name(t, "flusher_task");
  return 0;
}

ID flusher_task_id(void) { return fl.task; }

void flusher_mark(int drive, int cancel)
{
  if (drive < 0 || drive >= FLUSHER_DRIVES)
    return;
  uint32_t now = now_ms();
  cpu_lock_guard g;
  // 0 means nothing pending, so a change at time 0 counts from 1 ms.
  fl.drive[drive].changed = cancel ? 0 : (now ? now : 1);
}

void flusher_post(void *req, int from_interrupt)
{
  if (fl.queue <= 0 || !req)
    return;
  ER er = from_interrupt ? ifsnd_dtq(fl.queue, VP_INT(req)) : fsnd_dtq(fl.queue, VP_INT(req));
  if (er != E_OK)
    printk("ERR: flusher_post: fsnd_dtq %d", er);
  else if (from_interrupt)
    fl.posted = fl.posted + 1;
  else {
    cpu_lock_guard g;
    fl.posted = fl.posted + 1;
  }
}

int flusher_wait_written(uint32_t ms)
{
  uint32_t want = fl.posted;
  for (uint32_t waited = 0; int32_t(fl.written - want) < 0; waited++) {
    if (waited >= ms) {
      printk("ERR: flusher_wait_written: the write-backs are still queued after %u ms", unsigned(ms));
      return -1;
    }
    (void)dly_tsk(1);
  }
  return 0;
}

int flusher_write(int drive, const uint8_t *buf, uint32_t sector, uint32_t count)
{
  scardmgr_slot_t *s = scardmgr_get_slot(drive);
  if (!s || !s->ops.locked_write)
    return -1;
  return s->ops.locked_write(buf, sector, count);
}

}  // extern "C"
