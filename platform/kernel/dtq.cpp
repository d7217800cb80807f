// Data queues. The receive queue is FIFO; TA_TPRI orders the senders.
// A queue of 0 entries hands each word straight from sender to receiver.
#include <stdlib.h>

#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

// Keeps numbered queues of one-word messages in a static table, each a ring buffer with a wait
// queue for senders and one for receivers. A send goes first to a waiting receiver, then into the
// ring, and otherwise fails, drops the oldest entry or parks the word in the sender's Tcb and
// blocks. A receive takes the oldest entry and refills the gap from the first waiting sender, so
// senders wait only while the ring is full and receivers only while there is nothing to take.
struct Dtq {
  bool exists;
  ATR atr;
  UINT cnt;  // capacity
  VP_INT *buf;
  void *own;  // area the kernel allocated
  UINT head;  // oldest entry
  UINT count;
  WaitQ swq;  // senders waiting for room
  WaitQ rwq;  // receivers waiting for data
};

Dtq dtqs[TMAX_DTQID];

void push(Dtq *q, VP_INT data)
{
  // With cnt 4, head 3 and count 2, entries sit at 3 and 0 and the new word goes to (3 + 2) % 4 =
  // 1. Needs count < cnt, and cnt above 0 for the modulo.
  q->buf[(q->head + q->count) % q->cnt] = data;
  q->count++;
}

VP_INT pop(Dtq *q)
{
  VP_INT d = q->buf[q->head];
  q->head = (q->head + 1) % q->cnt;
  q->count--;
  return d;
}

ER dtq_create(ID id, const T_CDTQ *pk)
{
  Dtq *q = obj_slot(dtqs, id);
  if (!q)
    return E_ID;
  if (!pk)
    return E_PAR;
  if (pk->dtqatr & ~TA_TPRI)
    return E_RSATR;
  // The cap keeps the byte size within 32 bits: 0x10000000 entries of 4 bytes are 0x40000000.
  if (pk->dtqcnt > 0x10000000u)
    return E_PAR;
  if (q->exists)
    return E_OBJ;
  void *own = nullptr;
  VP_INT *buf = static_cast<VP_INT *>(pk->dtq);
  if (!buf && pk->dtqcnt > 0) {
    own = malloc(TSZ_DTQ(pk->dtqcnt));
    if (!own)
      return E_NOMEM;
    buf = static_cast<VP_INT *>(own);
  }
  // The slot is first written here, after every check and the allocation, so a failed creation
  // leaves it as it was.
  q->exists = true;
  q->atr = pk->dtqatr;
  q->cnt = pk->dtqcnt;
  q->buf = buf;
  q->own = own;
  q->head = q->count = 0;
  waitq_init(&q->swq, q->atr & TA_TPRI);
  waitq_init(&q->rwq, false);
  return E_OK;
}

// A send that does not wait: to a waiting receiver, into the queue, or
// (forced) over the oldest entry. E_TMOUT when it would have to wait.
ER dtq_send_now(Dtq *q, VP_INT data, bool force)
{
  if (Tcb *r = waitq_first(&q->rwq)) {
    r->w.data = data;
    wait_release(r, E_OK);
    return E_OK;
  }
  if (q->count < q->cnt) {
    push(q, data);
    return E_OK;
  }
  if (!force)
    return E_TMOUT;
  // The pop must come first: pushing into a full ring would overwrite the head entry and raise
  // count above cnt. dtq_fsend turns away queues of 0 entries, which have nothing to drop.
  pop(q);
  push(q, data);
  return E_OK;
}

ER dtq_fsend(Dtq *q, VP_INT data) { return q->cnt == 0 ? E_ILUSE : dtq_send_now(q, data, true); }

}  // namespace

void dtq_reset()
{
  for (Dtq &q : dtqs) {
    // own is null for a buffer the creator supplied, so only kernel allocations are freed.
    free(q.own);
    q.own = nullptr;
    q.exists = false;
  }
}

}  // namespace kern

using namespace kern;

ER cre_dtq(ID dtqid, const T_CDTQ *pk_cdtq)
{
  return svc_call(svc_enter(SVC_TASK), [&] { return dtq_create(dtqid, pk_cdtq); });
}

ER_ID acre_dtq(const T_CDTQ *pk_cdtq) { return obj_acre(dtqs, dtq_create, pk_cdtq); }

ER del_dtq(ID dtqid)
{
  return svc_obj(svc_enter(SVC_TASK), dtqs, dtqid, [](Dtq *q) {
    q->exists = false;
    waitq_release_all(&q->swq, E_DLT);
    waitq_release_all(&q->rwq, E_DLT);
    free(q->own);
    q->own = nullptr;
    return E_OK;
  });
}

ER tsnd_dtq(ID dtqid, VP_INT data, TMO tmout)
{
  return svc_obj(svc_enter_wait(tmout), dtqs, dtqid, [&](Dtq *q) {
    ER e = dtq_send_now(q, data, false);
    if (e != E_TMOUT || tmout == TMO_POL)
      return e;
    // The word is parked before blocking because trcv_dtq reads it from the waiting sender's Tcb.
    g_current->w.data = data;
    return wait_block(&q->swq, TTW_SDTQ, dtqid, tmout);
  });
}

ER snd_dtq(ID dtqid, VP_INT data) { return tsnd_dtq(dtqid, data, TMO_FEVR); }

ER psnd_dtq(ID dtqid, VP_INT data) { return tsnd_dtq(dtqid, data, TMO_POL); }

ER ipsnd_dtq(ID dtqid, VP_INT data)
{
  return svc_obj(svc_enter(SVC_ANY), dtqs, dtqid, [&](Dtq *q) { return dtq_send_now(q, data, false); });
}

ER fsnd_dtq(ID dtqid, VP_INT data)
{
  return svc_obj(svc_enter(SVC_TASK), dtqs, dtqid, [&](Dtq *q) { return dtq_fsend(q, data); });
}

ER ifsnd_dtq(ID dtqid, VP_INT data)
{
  return svc_obj(svc_enter(SVC_ANY), dtqs, dtqid, [&](Dtq *q) { return dtq_fsend(q, data); });
}

ER trcv_dtq(ID dtqid, VP_INT *p_data, TMO tmout)
{
  return svc_obj(svc_enter_wait(tmout), dtqs, dtqid, [&](Dtq *q) {
    if (!p_data)
      return E_PAR;
    // Buffered words are older than those of waiting senders, so they go first to keep the order.
    if (q->count > 0) {
      *p_data = pop(q);
      // The first waiting sender's word moves into the freed entry.
      if (Tcb *s = waitq_first(&q->swq)) {
        push(q, s->w.data);
        wait_release(s, E_OK);
      }
      return E_OK;
    }
    if (Tcb *s = waitq_first(&q->swq)) {  // queue of 0 entries
      *p_data = s->w.data;
      wait_release(s, E_OK);
      return E_OK;
    }
    if (tmout == TMO_POL)
      return E_TMOUT;
    Tcb *t = g_current;
    ER e = wait_block(&q->rwq, TTW_RDTQ, dtqid, tmout);
    // Only a release with E_OK means a sender stored a word; after a time-out or deletion the
    // caller's variable stays untouched.
    if (e == E_OK)
      *p_data = t->w.data;
    return e;
  });
}

ER rcv_dtq(ID dtqid, VP_INT *p_data) { return trcv_dtq(dtqid, p_data, TMO_FEVR); }

ER prcv_dtq(ID dtqid, VP_INT *p_data) { return trcv_dtq(dtqid, p_data, TMO_POL); }

ER ref_dtq(ID dtqid, T_RDTQ *pk_rdtq)
{
  return svc_obj(svc_enter(SVC_ANY), dtqs, dtqid, [&](Dtq *q) {
    if (!pk_rdtq)
      return E_PAR;
    pk_rdtq->stskid = waitq_first_id(&q->swq);
    pk_rdtq->rtskid = waitq_first_id(&q->rwq);
    pk_rdtq->sdtqcnt = q->count;
    return E_OK;
  });
}
