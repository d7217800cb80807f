// The card manager: its record, the task "scardmgr_task" that hands event
// words to the hot-plug callbacks, and the per-slot error log.
#include "fio/scardmgr/scardmgr.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/scardmgr/debou.h"
#include "fio/scardmgr/flusher.h"
#include "fio/scardmgr/stk.h"

namespace {

// Passes hot-plug events from the drivers to registered callbacks and keeps a ring of recent
// errors for each slot. An event is packed into one word and queued; the manager task unpacks it
// and runs the callbacks itself, so the poster does not wait for them. The queue, the locks and
// the callback table sit in one static record, which start-up must fill before the task runs.
// Errors bypass the queue: they go straight into the slot's ring and are read back newest first.
struct scm_record {
  alignas(8) uint8_t stack[SCARDMGR_TASK_STKSZ];
  int running;
  scardmgr_hotplug_cb hotplug[SCARDMGR_HOTPLUG_MAX];
  ID task;
  ID queue;
  ID slot_mtx;
  ID cb_mtx;
};

scm_record scm;

void scm_task(VP_INT)
{
  while (scm.running) {
    VP_INT word = 0;
    // A failed receive waits before the next try, so a lasting error does not become a busy loop.
    if (rcv_dtq(scm.queue, &word) != E_OK) {
      (void)dly_tsk(10);
      continue;
    }
    int slot = scardmgr_event_slot(uint32_t(word)), event = scardmgr_event_code(uint32_t(word));
    // Held for the whole round: the table cannot change under the loop, and another task that
    // registers or unregisters waits until the callbacks have returned. A slow callback also holds
    // back the events queued behind it.
    mtx_guard l(scm.cb_mtx);
    for (auto cb : scm.hotplug)
      if (cb)
        cb(slot, event);
  }
}

ID new_mutex()
{
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID id = acre_mtx(&cm);
  return id > 0 ? id : 0;
}

struct log_write {
  scardmgr_slot_t *slot;
  uint64_t now;
  int code;
  const char *text;
};

void write_entry(void *arg)
{
  auto *w = static_cast<log_write *>(arg);
  scardmgr_slot_t *s = w->slot;
  scardmgr_errlog_t e;
  // Cleared first, so the strncpy below, which leaves the last byte alone, cannot produce an
  // unterminated text.
  memset(&e, 0, sizeof(e));
  scardmgr_errlog_set_time(&e, w->now);
  e.code = w->code;
  if (w->text)
    strncpy(e.text, w->text, sizeof(e.text) - 1);
  // The reader copies the ring under the CPU lock: the entry and the index
  // change under it too, so that no reader sees half an entry.
  cpu_lock_guard g;
  uint32_t i = s->errlog_index % SCARDMGR_ERRLOG;
  s->errlog[i] = e;
  s->errlog_index = (i + 1) % SCARDMGR_ERRLOG;
}

// Gives back what a failed start-up created.
void scm_release()
{
  if (scm.queue > 0)
    del_dtq(scm.queue);
  if (scm.slot_mtx > 0)
    del_mtx(scm.slot_mtx);
  if (scm.cb_mtx > 0)
    del_mtx(scm.cb_mtx);
  memset(&scm, 0, sizeof(scm));
  scardmgr_slot_table_init(0);
}

}  // namespace

extern "C" {

int scardmgr_init(void)
{
  printk("Initialize SCM");
  // This also wipes the task's stack, which lies inside the record, so it must not run while the
  // task exists.
  memset(&scm, 0, sizeof(scm));
  T_CDTQ cq = {TA_TFIFO, SCARDMGR_QUEUE_LEN, nullptr};
  ER_ID q = acre_dtq(&cq);
  scm.queue = q > 0 ? q : 0;
  scm.slot_mtx = new_mutex();
  scm.cb_mtx = new_mutex();
  if (!scm.queue || !scm.slot_mtx || !scm.cb_mtx) {
    printk("ERR: scardmgr_init: cannot create the queue or the locks");
    scm_release();
    return -1;
  }
  scardmgr_slot_table_init(scm.slot_mtx);
  ID self = 0;
  (void)get_tid(&self);
  // Set before the task is created: TA_ACT starts it at once, and a zero here would end its loop.
  scm.running = 1;
  T_CTSK ct = {TA_HLNG | TA_ACT,  VP_INT(self),        reinterpret_cast<FP>(scm_task),
               SCARDMGR_TASK_PRI, SCARDMGR_TASK_STKSZ, scm.stack};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    printk("ERR: scardmgr_init: cannot create scardmgr_task (%d)", t);
    scm_release();
    return -1;
  }
  scm.task = t;
  task_set_name(t, "scardmgr_task");
  int rc = 0;
  if (flusher_init() != 0)
    rc = -1;
  if (stk_init() != 0)
    rc = -1;
  if (debou_init() != 0)
    rc = -1;
  return rc;
}

ID scardmgr_task_id(void) { return scm.task; }

void scardmgr_register_hotplug(scardmgr_hotplug_cb cb)
{
  if (!cb)
    return;
  mtx_guard l(scm.cb_mtx);
  for (auto &e : scm.hotplug) {
    // A callback registered twice takes two entries and is called twice; unregistering clears
    // both.
    if (!e) {
      e = cb;
      return;
    }
  }
}

void scardmgr_unregister_hotplug(scardmgr_hotplug_cb cb)
{
  if (!cb)
    return;
  mtx_guard l(scm.cb_mtx);
  for (auto &e : scm.hotplug)
    if (e == cb)
      e = nullptr;
}

void scardmgr_post_event(int slot, int event)
{
  if (scm.queue <= 0)
    return;
  VP_INT word = VP_INT(scardmgr_event_word(slot, event));
  ER er = sns_ctx() ? ifsnd_dtq(scm.queue, word) : fsnd_dtq(scm.queue, word);
  if (er != E_OK)
    printk("ERR: scardmgr_post_event: fsnd_dtq %d", er);
}

void scardmgr_log_error(int slot, int code, const char *text)
{
  scardmgr_slot_t *s = scardmgr_peek_slot(slot);
  if (!s || !s->ops.get_status)
    return;
  SYSTIM t{};
  (void)get_tim(&t);
  log_write w = {s, (uint64_t(uint16_t(t.utime)) << 32) | t.ltime, code, text};
  scardmgr_with_slot_table(write_entry, &w);
}

int scardmgr_get_error_log(int slot, scardmgr_errlog_t *entries, int count)
{
  if (count < 0)
    return count;
  if (count == 0)
    return 0;
  scardmgr_slot_t *s = scardmgr_get_slot(slot);
  if (!s || !s->ops.get_status || !entries)
    return -1;
  int n = count < SCARDMGR_ERRLOG ? count : SCARDMGR_ERRLOG;
  cpu_lock_guard g;
  // The index names the entry to be written next, so the newest lies one below it. From 2 the copy
  // takes 1, 0, then SCARDMGR_ERRLOG - 1. Entries not yet written are copied as they stand.
  uint32_t i = s->errlog_index % SCARDMGR_ERRLOG;
  for (int k = 0; k < n; k++) {
    i = i == 0 ? SCARDMGR_ERRLOG - 1 : i - 1;
    entries[k] = s->errlog[i];
  }
  return 0;
}

int scardmgr_get_cur_slot(void) { return -1; }

int scardmgr_event_hook(int, int) { return 0; }

}  // extern "C"
