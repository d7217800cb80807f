// MQUEUE: rings of three-word messages in the "HEAP" pool, one event flag
// per queue for the "space" and "message" wake-ups.
//
// Queue records and rings are guarded by the CPU lock; waiting happens
// outside it on the queue's flag. Kernel services (flag and pool calls) are
// not allowed under the CPU lock, so each operation changes the record under
// the lock and calls the kernel after releasing it.
#include "comsvc/mqueue/mqueue.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t MSG_SIZE = sizeof(mqueue_msg_t);

mqueue_t mq_table[MQUEUE_MAX];
// Bumped whenever a slot is freed, so that a task woken from a queue's flag
// can tell whether the queue it waited in still exists.
uint32_t mq_gen[MQUEUE_MAX];

// The record of a queue in use, or null. CPU lock held.
mqueue_t *mq_lookup(int id)
{
  if (id < 1 || id > MQUEUE_MAX)
    return nullptr;
  mqueue_t *q = &mq_table[id - 1];
  return q->id == id ? q : nullptr;
}

void mq_put(mqueue_t *q, uint32_t w0, uint32_t w1, uint32_t w2)
{
  if (q->wr == q->end)
    q->wr = q->start;
  const mqueue_msg_t m = {w0, w1, w2};
  memcpy(q->wr, &m, MSG_SIZE);
  q->wr += MSG_SIZE;
  q->count++;
}

// Replaces the newest message of a full queue.
void mq_replace_newest(mqueue_t *q, uint32_t w0, uint32_t w1, uint32_t w2)
{
  const mqueue_msg_t m = {w0, w1, w2};
  memcpy(q->wr - MSG_SIZE, &m, MSG_SIZE);
}

void mq_get(mqueue_t *q, mqueue_msg_t *m)
{
  memcpy(m, q->rd, MSG_SIZE);
  q->rd += MSG_SIZE;
  if (q->rd == q->end)
    q->rd = q->start;
  q->count--;
}

// Wake-ups due after a change: a message for waiting receivers while one is
// queued, space for waiting senders while there is room. Passing the wake-up
// on this way keeps a waiter from sleeping on a queue that could serve it
// when one flag setting released someone else first. CPU lock held.
FLGPTN mq_wakeups(const mqueue_t *q)
{
  FLGPTN bits = 0;
  if (q->nrcv_wait > 0 && q->count > 0)
    bits |= MQUEUE_FLG_MSG;
  if (q->nsnd_wait > 0 && q->count < q->capacity)
    bits |= MQUEUE_FLG_SPACE;
  return bits;
}

// Sets the wake-up bits one at a time: the flag clears its whole pattern
// when it releases a waiter.
void mq_wake(ID flgid, FLGPTN bits)
{
  static constexpr FLGPTN order[] = {MQUEUE_FLG_MSG, MQUEUE_FLG_SPACE};
  for (FLGPTN b : order) {
    if (bits & b)
      (void)(sns_ctx() ? iset_flg(flgid, b) : set_flg(flgid, b));
  }
}

enum class send_mode { wait, poll, force, isr_drop };

// Outcome of one look at a queue under the CPU lock.
enum class step { done, full, no_queue, gone, wait, wait_failed };

// A caller that waited in a queue leaves its waiting count again; the queue
// may have been deleted (and its slot reused) meanwhile. CPU lock held.
step mq_rejoin(mqueue_t *q, int id, uint32_t gen, ER wait_er, uint32_t mqueue_t::*nwait)
{
  if (q == nullptr || mq_gen[id - 1] != gen)
    return step::gone;
  (q->*nwait)--;
  return wait_er == E_OK ? step::done : step::wait_failed;
}

struct mq_call {
  int id;
  bool waited = false;
  ER wait_er = E_OK;
  uint32_t gen = 0;
  ID flgid = 0;
  FLGPTN bits = 0;
};

step mq_send_locked(mq_call &c, send_mode mode, uint32_t w0, uint32_t w1, uint32_t w2)
{
  mqueue_t *q = mq_lookup(c.id);
  if (c.waited) {
    step s = mq_rejoin(q, c.id, c.gen, c.wait_er, &mqueue_t::nsnd_wait);
    if (s != step::done)
      return s;
  }
  if (q == nullptr)
    return step::no_queue;
  c.flgid = q->flgid;
  if (q->count >= q->capacity) {
    switch (mode) {
    case send_mode::wait:
      q->nsnd_wait++;
      c.gen = mq_gen[c.id - 1];
      return step::wait;
    case send_mode::force:
      mq_replace_newest(q, w0, w1, w2);
      c.bits = mq_wakeups(q);
      return step::done;
    case send_mode::poll:
    case send_mode::isr_drop: return step::full;
    }
  }
  mq_put(q, w0, w1, w2);
  c.bits = mq_wakeups(q);
  return step::done;
}

int mq_send(const char *name, send_mode mode, int id, uint32_t w0, uint32_t w1, uint32_t w2)
{
  mq_call c{id};
  for (;;) {
    step s;
    {
      cpu_lock_guard lock;
      s = mq_send_locked(c, mode, w0, w1, w2);
    }
    switch (s) {
    case step::done: mq_wake(c.flgid, c.bits); return 0;
    case step::full:
      if (mode == send_mode::isr_drop)
        printk("MQUEUE: isnd_mqueue(%d) waits for space", id);
      return MQUEUE_E_FULL;
    case step::wait: {
      FLGPTN ptn;
      c.wait_er = wai_flg(c.flgid, MQUEUE_FLG_SPACE, TWF_ANDW, &ptn);
      c.waited = true;
      break;
    }
    case step::no_queue:
    case step::gone:
    case step::wait_failed:
      printk("MQUEUE: %s(%d) fails", name, id);
      return s == step::no_queue ? MQUEUE_E_ID : s == step::gone ? MQUEUE_E_DLT : c.wait_er;
    }
  }
}

step mq_recv_locked(mq_call &c, bool wait, mqueue_msg_t *m)
{
  mqueue_t *q = mq_lookup(c.id);
  if (c.waited) {
    step s = mq_rejoin(q, c.id, c.gen, c.wait_er, &mqueue_t::nrcv_wait);
    if (s != step::done)
      return s;
  }
  if (q == nullptr)
    return step::no_queue;
  c.flgid = q->flgid;
  if (q->count == 0) {
    if (!wait)
      return step::full;
    q->nrcv_wait++;
    c.gen = mq_gen[c.id - 1];
    return step::wait;
  }
  mq_get(q, m);
  c.bits = mq_wakeups(q);
  return step::done;
}

int mq_recv(bool wait, int id, uint32_t *w0, uint32_t *w1, uint32_t *w2)
{
  mq_call c{id};
  mqueue_msg_t m;
  for (;;) {
    step s;
    {
      cpu_lock_guard lock;
      s = mq_recv_locked(c, wait, &m);
    }
    switch (s) {
    case step::done:
      mq_wake(c.flgid, c.bits);
      if (w0 != nullptr)
        *w0 = m.code;
      if (w1 != nullptr)
        *w1 = m.param;
      if (w2 != nullptr)
        *w2 = m.target;
      return 0;
    case step::full: return MQUEUE_E_FULL;
    case step::wait: {
      FLGPTN ptn;
      c.wait_er = wai_flg(c.flgid, MQUEUE_FLG_MSG, TWF_ANDW, &ptn);
      c.waited = true;
      break;
    }
    case step::no_queue:
    case step::gone:
    case step::wait_failed:
      printk("MQUEUE: rcv_mqueue(%d) fails", id);
      return s == step::no_queue ? MQUEUE_E_ID : s == step::gone ? MQUEUE_E_DLT : c.wait_er;
    }
  }
}

}  // namespace

void mqueue_init(void)
{
  cpu_lock_guard lock;
  memset(mq_table, 0, sizeof mq_table);
}

int cre_mqueue(int capacity)
{
  if (capacity < 1 || static_cast<uint32_t>(capacity) > UINT32_MAX / MSG_SIZE) {
    printk("MQUEUE: cre_mqueue(%d) fails", capacity);
    return 0;
  }

  // Reserve the first free slot; it matches no id until it is complete.
  int slot = -1;
  {
    cpu_lock_guard lock;
    for (int i = 0; i < MQUEUE_MAX && slot < 0; i++) {
      if (mq_table[i].id == 0) {
        slot = i;
        memset(&mq_table[i], 0, sizeof mq_table[i]);
        mq_table[i].id = -1;
      }
    }
  }
  if (slot < 0) {
    printk("MQUEUE: cre_mqueue(%d) fails", capacity);
    return 0;
  }

  const T_CFLG cflg = {TA_TPRI | TA_WMUL | TA_CLR, 0};
  ER_ID flgid = acre_flg(&cflg);
  VP ring = nullptr;
  uint32_t size = static_cast<uint32_t>(capacity) * MSG_SIZE;
  ER er = flgid > 0 ? pget_mpl(HEAP_MPL_ID, size, &ring) : flgid;
  if (flgid <= 0 || er != E_OK) {
    if (flgid > 0)
      (void)del_flg(flgid);
    {
      cpu_lock_guard lock;
      mq_table[slot].id = 0;
    }
    printk("MQUEUE: cre_mqueue(%d) fails", capacity);
    return 0;
  }

  cpu_lock_guard lock;
  mqueue_t *q = &mq_table[slot];
  q->flgid = static_cast<uint16_t>(flgid);
  q->capacity = static_cast<uint32_t>(capacity);
  q->count = 0;
  q->start = static_cast<uint8_t *>(ring);
  q->end = q->start + size;
  q->rd = q->start;
  q->wr = q->end;
  q->nsnd_wait = 0;
  q->nrcv_wait = 0;
  q->id = static_cast<int16_t>(slot + 1);
  return slot + 1;
}

int del_mqueue(int id)
{
  ID flgid;
  VP ring;
  {
    cpu_lock_guard lock;
    mqueue_t *q = mq_lookup(id);
    if (q == nullptr) {
      flgid = 0;
      ring = nullptr;
    } else {
      flgid = q->flgid;
      ring = q->start;
      memset(q, 0, sizeof *q);
      mq_gen[id - 1]++;
    }
  }
  if (flgid == 0) {
    printk("MQUEUE: del_mqueue(%d) fails", id);
    return MQUEUE_E_ID;
  }
  // Deleting the flag releases every waiter with an error.
  (void)del_flg(flgid);
  (void)rel_mpl(HEAP_MPL_ID, ring);
  return 0;
}

int snd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2)
{
  return mq_send("snd_mqueue", send_mode::wait, id, w0, w1, w2);
}

int psnd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2)
{
  return mq_send("psnd_mqueue", send_mode::poll, id, w0, w1, w2);
}

int fsnd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2)
{
  return mq_send("fsnd_mqueue", send_mode::force, id, w0, w1, w2);
}

int isnd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2)
{
  return mq_send("isnd_mqueue", send_mode::isr_drop, id, w0, w1, w2);
}

int ipsnd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2)
{
  return mq_send("ipsnd_mqueue", send_mode::poll, id, w0, w1, w2);
}

int ifsnd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2)
{
  return mq_send("ifsnd_mqueue", send_mode::force, id, w0, w1, w2);
}

int rcv_mqueue(int id, uint32_t *w0, uint32_t *w1, uint32_t *w2) { return mq_recv(true, id, w0, w1, w2); }

int prcv_mqueue(int id, uint32_t *w0, uint32_t *w1, uint32_t *w2) { return mq_recv(false, id, w0, w1, w2); }
