// Mutexes with priority inheritance (TA_INHERIT) and priority ceiling
// (TA_CEILING). A task's current priority is the highest of its base
// priority, the first waiter of each TA_INHERIT mutex it holds and the
// ceiling of each TA_CEILING mutex it holds; a change is passed on along
// the chain of owners that wait for further mutexes.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

Mutex mtxs[TMAX_MTXID];

// The priority a mutex lends its owner (TMAX_TPRI + 1: none).
PRI lent_pri(const Mutex *m)
{
  if (m->atr == TA_CEILING)
    return m->ceil;
  if (m->atr == TA_INHERIT) {
    if (Tcb *w = first_of<Tcb>(m->wq.list))
      return w->pri;
  }
  return TMAX_TPRI + 1;
}

void take(Mutex *m, Tcb *t)
{
  m->owner = t;
  t->held.push_back(&m->hlink);
}

// Hands the mutex to its first waiter, or frees it. The old owner's
// priority is left to the caller.
void give_up(Mutex *m)
{
  List::remove(&m->hlink);
  m->owner = nullptr;
  if (Tcb *w = waitq_first(&m->wq)) {
    wait_release(w, E_OK);
    take(m, w);
    task_update_pri(w, 0);
  }
}

ER mtx_create(ID id, const T_CMTX *pk)
{
  Mutex *m = obj_slot(mtxs, id);
  if (!m)
    return E_ID;
  if (!pk)
    return E_PAR;
  if (pk->mtxatr & ~3u)
    return E_RSATR;
  if (pk->mtxatr == TA_CEILING && (pk->ceilpri < TMIN_TPRI || pk->ceilpri > TMAX_TPRI))
    return E_PAR;
  if (m->exists)
    return E_OBJ;
  m->exists = true;
  m->atr = pk->mtxatr;
  m->ceil = pk->ceilpri;
  m->owner = nullptr;
  m->hlink.obj = m;
  m->hlink.prev = m->hlink.next = nullptr;
  waitq_init(&m->wq, m->atr != TA_TFIFO);
  return E_OK;
}

}  // namespace

PRI mtx_calc_pri(const Tcb *t)
{
  PRI p = t->bpri;
  for (Link *n = t->held.head.next; n != &t->held.head; n = n->next) {
    PRI q = lent_pri(static_cast<Mutex *>(n->obj));
    if (q < p)
      p = q;
  }
  return p;
}

bool mtx_ceiling_violated(const Tcb *t, PRI bpri)
{
  for (Link *n = t->held.head.next; n != &t->held.head; n = n->next) {
    const Mutex *m = static_cast<Mutex *>(n->obj);
    if (m->atr == TA_CEILING && bpri < m->ceil)
      return true;
  }
  bool waiting = t->state == TS_WAIT || t->state == TS_WAS;
  if (waiting && t->twait == TTW_MTX && t->w.mtx->atr == TA_CEILING && bpri < t->w.mtx->ceil)
    return true;
  return false;
}

void mtx_waiters_changed(Mutex *m, int depth)
{
  if (m->owner && m->atr == TA_INHERIT)
    task_update_pri(m->owner, depth + 1);
}

void mtx_release_all(Tcb *t)
{
  while (Link *n = t->held.first())
    give_up(static_cast<Mutex *>(n->obj));
}

void mtx_reset()
{
  for (Mutex &m : mtxs)
    m.exists = false;
}

}  // namespace kern

using namespace kern;

ER cre_mtx(ID mtxid, const T_CMTX *pk_cmtx)
{
  return svc_call(svc_enter(SVC_TASK), [&] { return mtx_create(mtxid, pk_cmtx); });
}

ER_ID acre_mtx(const T_CMTX *pk_cmtx) { return obj_acre(mtxs, mtx_create, pk_cmtx); }

ER del_mtx(ID mtxid)
{
  return svc_obj(svc_enter(SVC_TASK), mtxs, mtxid, [&](Mutex *m) {
    m->exists = false;
    Tcb *owner = m->owner;
    if (owner) {
      List::remove(&m->hlink);
      m->owner = nullptr;
    }
    waitq_release_all(&m->wq, E_DLT);
    if (owner)
      task_update_pri(owner, 0);
    return E_OK;
  });
}

ER tloc_mtx(ID mtxid, TMO tmout)
{
  return svc_obj(svc_enter_wait(tmout), mtxs, mtxid, [&](Mutex *m) {
    Tcb *t = g_current;
    if (m->owner == t)
      return E_ILUSE;
    if (m->atr == TA_CEILING && t->bpri < m->ceil)
      return E_ILUSE;
    if (!m->owner) {
      take(m, t);
      task_update_pri(t, 0);
      return E_OK;
    }
    if (tmout == TMO_POL)
      return E_TMOUT;
    t->w.mtx = m;
    wait_enter(&m->wq, TTW_MTX, mtxid, tmout);
    mtx_waiters_changed(m, 0);
    return wait_sleep();
  });
}

ER loc_mtx(ID mtxid) { return tloc_mtx(mtxid, TMO_FEVR); }

ER ploc_mtx(ID mtxid) { return tloc_mtx(mtxid, TMO_POL); }

ER unl_mtx(ID mtxid)
{
  return svc_obj(svc_enter(SVC_TASK), mtxs, mtxid, [&](Mutex *m) {
    Tcb *t = g_current;
    if (!in_task() || m->owner != t)
      return E_ILUSE;
    give_up(m);
    task_update_pri(t, 0);
    return E_OK;
  });
}

ER ref_mtx(ID mtxid, T_RMTX *pk_rmtx)
{
  return svc_obj(svc_enter(SVC_ANY), mtxs, mtxid, [&](Mutex *m) {
    if (!pk_rmtx)
      return E_PAR;
    pk_rmtx->htskid = m->owner ? m->owner->id : TSK_NONE;
    pk_rmtx->wtskid = waitq_first_id(&m->wq);
    return E_OK;
  });
}
