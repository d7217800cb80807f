// Mailboxes. Messages are linked through their T_MSG header while queued.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

// Passes messages between tasks by pointer, without copying their contents. mbx_send gives a
// message to the first waiting task, or links it into the mailbox's list when none waits; trcv_mbx
// takes the front message or blocks. A task blocks only on an empty list, and a message sent while
// it waits bypasses that list.
struct Mbx {
  bool exists;
  ATR atr;
  PRI maxmpri;
  T_MSG *head;
  WaitQ wq;
};

Mbx mbxs[TMAX_MBXID];

PRI msg_pri(T_MSG *m) { return reinterpret_cast<T_MSG_PRI *>(m)->msgpri; }

ER mbx_create(ID id, const T_CMBX *pk)
{
  Mbx *b = obj_slot(mbxs, id);
  if (!b)
    return E_ID;
  if (!pk)
    return E_PAR;
  if (pk->mbxatr & ~(TA_TPRI | TA_MPRI))
    return E_RSATR;
  if ((pk->mbxatr & TA_MPRI) && (pk->maxmpri < TMIN_MPRI || pk->maxmpri > TMAX_MPRI))
    return E_PAR;
  if (b->exists)
    return E_OBJ;
  b->exists = true;
  b->atr = pk->mbxatr;
  b->maxmpri = pk->maxmpri;
  b->head = nullptr;
  waitq_init(&b->wq, b->atr & TA_TPRI);
  return E_OK;
}

ER mbx_send(Mbx *b, ID id, T_MSG *msg)
{
  if (!msg)
    return E_PAR;
  bool prio = b->atr & TA_MPRI;
  // Checked before the hand-over, so a priority out of range is refused even when a task is
  // waiting.
  if (prio && (msg_pri(msg) < TMIN_MPRI || msg_pri(msg) > b->maxmpri))
    return E_PAR;
  if (Tcb *t = waitq_first(&b->wq)) {
    t->w.msg = msg;
    wait_release(t, E_OK);
    return E_OK;
  }
  // A message queued twice would link the list into a loop.
  T_MSG **p = &b->head;
  for (T_MSG *m = b->head; m; m = m->pk_next) {
    if (m == msg) {
      kprint("snd_mbx: message %p is already in mailbox %d\n", (void *)msg, id);
      return E_OBJ;
    }
  }
  if (prio) {
    // Passing equal priorities keeps them in sending order: a message of priority 3 sent to a
    // queue of 1, 3, 5 lands between the old 3 and the 5.
    while (*p && msg_pri(*p) <= msg_pri(msg))
      p = &(*p)->pk_next;
  } else {
    while (*p)
      p = &(*p)->pk_next;
  }
  msg->pk_next = *p;
  *p = msg;
  return E_OK;
}

}  // namespace

void mbx_reset()
{
  // The list and wait queue may stay stale here because mbx_create sets both up again.
  for (Mbx &b : mbxs)
    b.exists = false;
}

}  // namespace kern

using namespace kern;

ER cre_mbx(ID mbxid, const T_CMBX *pk_cmbx)
{
  return svc_call(svc_enter(SVC_TASK), [&] { return mbx_create(mbxid, pk_cmbx); });
}

ER_ID acre_mbx(const T_CMBX *pk_cmbx) { return obj_acre(mbxs, mbx_create, pk_cmbx); }

ER del_mbx(ID mbxid)
{
  return svc_obj(svc_enter(SVC_TASK), mbxs, mbxid, [&](Mbx *b) {
    // Waiters wake with E_DLT. Messages still queued are not freed, as their memory was never
    // allocated here.
    b->exists = false;
    waitq_release_all(&b->wq, E_DLT);
    return E_OK;
  });
}

ER snd_mbx(ID mbxid, T_MSG *pk_msg)
{
  return svc_obj(svc_enter(SVC_TASK), mbxs, mbxid, [&](Mbx *b) { return mbx_send(b, mbxid, pk_msg); });
}

ER isnd_mbx(ID mbxid, T_MSG *pk_msg)
{
  return svc_obj(svc_enter(SVC_ANY), mbxs, mbxid, [&](Mbx *b) { return mbx_send(b, mbxid, pk_msg); });
}

ER trcv_mbx(ID mbxid, T_MSG **ppk_msg, TMO tmout)
{
  return svc_obj(svc_enter_wait(tmout), mbxs, mbxid, [&](Mbx *b) {
    if (!ppk_msg)
      return E_PAR;
    if (T_MSG *m = b->head) {
      b->head = m->pk_next;
      *ppk_msg = m;
      return E_OK;
    }
    if (tmout == TMO_POL)
      return E_TMOUT;
    Tcb *t = g_current;
    // On E_OK the message is already in this task's w.msg, put there by mbx_send; any other result
    // leaves *ppk_msg untouched.
    ER e = wait_block(&b->wq, TTW_MBX, mbxid, tmout);
    if (e == E_OK)
      *ppk_msg = t->w.msg;
    return e;
  });
}

ER rcv_mbx(ID mbxid, T_MSG **ppk_msg) { return trcv_mbx(mbxid, ppk_msg, TMO_FEVR); }

ER prcv_mbx(ID mbxid, T_MSG **ppk_msg) { return trcv_mbx(mbxid, ppk_msg, TMO_POL); }

ER ref_mbx(ID mbxid, T_RMBX *pk_rmbx)
{
  return svc_obj(svc_enter(SVC_ANY), mbxs, mbxid, [&](Mbx *b) {
    if (!pk_rmbx)
      return E_PAR;
    pk_rmbx->wtskid = waitq_first_id(&b->wq);
    pk_rmbx->pk_msg = b->head;
    return E_OK;
  });
}
