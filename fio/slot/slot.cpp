// Slot table, lookups, forwarders of the generic slot operations and the
// per-slot activity timers.
#include "fio/slot/slot.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/scardmgr/scardmgr.h"

namespace {

// Keeps the table of drive slots and routes generic operations to the driver registered for a
// drive index. A lookup fetches the descriptor under the table mutex, and the forwarders call the
// driver after releasing it, so a long transfer does not block the table. Each slot also carries
// activity timers, which scardmgr_timer_tick advances and scardmgr_timer_reset sets back.
// scardmgr_slot_table_init has to run first, since it marks the slots empty and supplies the
// mutex.
struct slot_timer {
  scardmgr_timer_cb cb;
  // SCARDMGR_TIMER_ARMED lets the callback run; without it the counter still advances.
  uint32_t flags;
  uint32_t threshold;  // ticks
  uint32_t counter;
};

struct slot_entry {
  int32_t id;  // drive index, -1 when empty
  scardmgr_slot_t *desc;
  slot_timer timers[SCARDMGR_TIMERS];
};

slot_entry table[SCARDMGR_SLOTS];
ID table_mtx;
// The action that scardmgr_suspend passes to the driver; it is read and written without the table
// mutex.
uint32_t susp_act;

scardmgr_slot_t *lookup(int index)
{
  if (index < 0 || index >= SCARDMGR_SLOTS)
    return nullptr;
  mtx_guard l(table_mtx);
  // The mutex is released on return while the pointer lives on, so a driver must keep its
  // descriptor valid for as long as a caller may still use it.
  return table[index].id == index ? table[index].desc : nullptr;
}

// The result points into the driver's descriptor and is not a copy, so the same lifetime rule
// holds.
const scardmgr_slot_ops_t *ops_of(int index)
{
  scardmgr_slot_t *s = lookup(index);
  return s ? &s->ops : nullptr;
}

}  // namespace

// Calls operation op of the slot with the remaining arguments, or answers -1.
#define SLOT_FORWARD(index, op, ...)                \
  do {                                              \
    const scardmgr_slot_ops_t *o_ = ops_of(index);  \
    return o_ && o_->op ? o_->op(__VA_ARGS__) : -1; \
  } while (0)

extern "C" {

void scardmgr_slot_table_init(ID mutex)
{
  memset(table, 0, sizeof(table));
  // Zero is a valid index (drive A), so after the memset alone slot 0 would look registered; -1
  // matches no index.
  for (auto &e : table)
    e.id = -1;
  table_mtx = mutex;
  susp_act = 0;
}

int scardmgr_register_slot(int index, scardmgr_slot_t *slot)
{
  if (index < 0 || index >= SCARDMGR_SLOTS) {
    printk("ERR: scardmgr_register_slot: bad slot %d", index);
    return -1;
  }
  mtx_guard l(table_mtx);
  // Registering an index again replaces its descriptor, while the timers of the slot stay as they
  // are.
  table[index].id = index;
  table[index].desc = slot;
  return 0;
}

int scardmgr_unregister_slot(int index)
{
  if (index < 0 || index >= SCARDMGR_SLOTS)
    return -1;
  mtx_guard l(table_mtx);
  table[index].id = -1;
  table[index].desc = nullptr;
  return 0;
}

scardmgr_slot_t *scardmgr_get_slot(int index) { return lookup(index); }

// Between the two stores of a registration into an empty slot, a reader here gets null whichever
// store it sees first, the same answer as for an empty slot.
scardmgr_slot_t *scardmgr_peek_slot(int index)
{
  if (index < 0 || index >= SCARDMGR_SLOTS || table[index].id != index)
    return nullptr;
  return table[index].desc;
}

// fn runs with the mutex held, so inside it scardmgr_peek_slot is the lookup to use, as it does
// not lock.
void scardmgr_with_slot_table(void (*fn)(void *arg), void *arg)
{
  mtx_guard l(table_mtx);
  fn(arg);
}

int scardmgr_count_drives(void)
{
  mtx_guard l(table_mtx);
  int n = 0;
  for (auto &e : table)
    if (e.desc)
      n++;
  return n;
}

int scardmgr_list_drives(scardmgr_drive_info_t *records, int max)
{
  if (!records || max <= 0)
    return 0;
  mtx_guard l(table_mtx);
  int n = 0;
  // Records come out in index order and stop at max: with drives 0, 3 and 25 and max 2, the list
  // holds A and D.
  for (int i = 0; i < SCARDMGR_SLOTS && n < max; i++) {
    if (!table[i].desc)
      continue;
    records[n].id = table[i].id;
    records[n].letter = char('A' + table[i].id);
    memcpy(records[n].name, table[i].desc->name, SCARDMGR_NAME);
    // The copy takes the whole field, so the last byte is forced to a terminator in case the
    // driver's name fills it.
    records[n].name[SCARDMGR_NAME - 1] = '\0';
    n++;
  }
  return n;
}

int scardmgr_get_drive_info(int index, scardmgr_drive_info_t *record)
{
  if (!record || index < 0 || index >= SCARDMGR_SLOTS)
    return -1;
  mtx_guard l(table_mtx);
  // An empty slot leaves the caller's record untouched.
  if (!table[index].desc)
    return -1;
  record->id = table[index].id;
  record->letter = char('A' + table[index].id);
  memcpy(record->name, table[index].desc->name, SCARDMGR_NAME);
  record->name[SCARDMGR_NAME - 1] = '\0';
  return 0;
}

// ---- Forwarders ------------------------------------------------------------------------------
int scardmgr_reserved0(int index, uint32_t a, uint32_t b, uint32_t c)
{
  SLOT_FORWARD(index, reserved0, a, b, c);
}
int scardmgr_reserved1(int index, uint32_t a, uint32_t b, uint32_t c)
{
  SLOT_FORWARD(index, reserved1, a, b, c);
}
int scardmgr_read_sectors(int index, uint8_t *buf, uint32_t sector, uint32_t count)
{
  SLOT_FORWARD(index, read_sectors, buf, sector, count);
}
int scardmgr_write_sectors(int index, const uint8_t *buf, uint32_t sector, uint32_t count)
{
  SLOT_FORWARD(index, write_sectors, buf, sector, count);
}
int scardmgr_iostat_enable(int index, int on) { SLOT_FORWARD(index, iostat_enable, on); }
int scardmgr_get_iostat(int index, uint64_t *rd_bytes, uint64_t *wr_bytes, uint32_t *rd_ms, uint32_t *wr_ms,
                        uint32_t *rd_hist, uint32_t *wr_hist)
{
  SLOT_FORWARD(index, get_iostat, rd_bytes, wr_bytes, rd_ms, wr_ms, rd_hist, wr_hist);
}
int scardmgr_get_status(int index, scardmgr_status_t *st) { SLOT_FORWARD(index, get_status, st); }
int scardmgr_resume(int index) { SLOT_FORWARD(index, resume); }
int scardmgr_insert(int index) { SLOT_FORWARD(index, insert); }
int scardmgr_eject(int index) { SLOT_FORWARD(index, eject); }
int scardmgr_sync(int index) { SLOT_FORWARD(index, sync); }
int scardmgr_set_cf_mode(int index, uint32_t mode) { SLOT_FORWARD(index, set_cf_mode, mode); }
int scardmgr_set_pm(int index, uint32_t value) { SLOT_FORWARD(index, set_pm, value); }
int scardmgr_get_pm(int index) { SLOT_FORWARD(index, get_pm); }
int scardmgr_reserved21(int index, uint32_t a) { SLOT_FORWARD(index, reserved21, a); }
int scardmgr_lock_door(int index) { SLOT_FORWARD(index, lock_door); }
int scardmgr_unlock_door(int index) { SLOT_FORWARD(index, unlock_door); }
int scardmgr_format_unit(int index) { SLOT_FORWARD(index, format_unit); }
int scardmgr_reserved25(int index, uint32_t a) { SLOT_FORWARD(index, reserved25, a); }
int scardmgr_finalize(int index) { SLOT_FORWARD(index, finalize); }

int scardmgr_suspend(int index)
{
  // Not done with SLOT_FORWARD, because the driver's result is needed here: only a suspend that
  // returned 0 posts the event.
  const scardmgr_slot_ops_t *o = ops_of(index);
  if (!o || !o->suspend)
    return -1;
  int rc = o->suspend(susp_act);
  if (rc == 0)
    scardmgr_post_event(index, SCARDMGR_EV_SUSPEND);
  return rc;
}

void scardmgr_set_susp_act(uint32_t value) { susp_act = value; }
uint32_t scardmgr_get_susp_act(void) { return susp_act; }

int scardmgr_switch_slot(int, int) { return -1; }

// ---- Activity timers -----------------------------------------------------------------------
int scardmgr_timer_register(int index, uint32_t flags, uint32_t threshold, scardmgr_timer_cb cb)
{
  if (index < 0 || index >= SCARDMGR_SLOTS || !cb)
    return -1;
  mtx_guard l(table_mtx);
  for (auto &t : table[index].timers) {
    // Takes the first free entry and starts it at 0. The same callback may be registered twice and
    // then uses two entries; with all entries taken the answer is -1. The slot needs no descriptor
    // for this.
    if (!t.cb) {
      t = {cb, flags, threshold, 0};
      return 0;
    }
  }
  return -1;
}

int scardmgr_timer_unregister(int index, scardmgr_timer_cb cb)
{
  if (index < 0 || index >= SCARDMGR_SLOTS || !cb)
    return -1;
  mtx_guard l(table_mtx);
  for (auto &t : table[index].timers) {
    // Frees only the first match, so a callback registered twice has to be unregistered twice.
    if (t.cb == cb) {
      t = {};
      return 0;
    }
  }
  return -1;
}

int scardmgr_timer_tick(int index)
{
  if (index < 0 || index >= SCARDMGR_SLOTS)
    return -1;
  mtx_guard l(table_mtx);
  for (auto &t : table[index].timers) {
    if (!t.cb)
      continue;
    t.counter++;
    // With a threshold of 3 the third tick makes the first call, and the ticks after it call
    // again, because the counter is not cleared here. The callback runs under the table mutex and
    // must not call functions that lock it.
    if ((t.flags & SCARDMGR_TIMER_ARMED) && t.counter >= t.threshold)
      t.cb(1);
  }
  return 0;
}

int scardmgr_timer_reset(int index)
{
  if (index < 0 || index >= SCARDMGR_SLOTS)
    return -1;
  mtx_guard l(table_mtx);
  for (auto &t : table[index].timers) {
    if (!t.cb)
      continue;
    // This test has to come before the counter is cleared, or a timer that had reached its
    // threshold would no longer be recognised. Timers below the threshold just start again from 0.
    if ((t.flags & SCARDMGR_TIMER_ARMED) && t.counter >= t.threshold)
      t.cb(1);
    t.counter = 0;
  }
  return 0;
}

}  // extern "C"
