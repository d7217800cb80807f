// Semaphores.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

// Keeps a count of free units, bounded by max. twai_sem takes a unit or blocks, and sem_signal
// gives one to the first waiter or adds it to the count. Tasks block only at a count of 0, and a
// signal that finds a waiter leaves it there.
struct Sem {
  bool exists;
  ATR atr;
  UINT cnt;
  UINT max;
  WaitQ wq;
};

Sem sems[TMAX_SEMID];

ER sem_create(ID id, const T_CSEM *pk)
{
  Sem *s = obj_slot(sems, id);
  if (!s)
    return E_ID;
  if (!pk)
    return E_PAR;
  if (pk->sematr & ~TA_TPRI)
    return E_RSATR;
  if (pk->maxsem == 0 || pk->isemcnt > pk->maxsem)
    return E_PAR;
  if (s->exists)
    return E_OBJ;
  s->exists = true;
  s->atr = pk->sematr;
  s->cnt = pk->isemcnt;
  s->max = pk->maxsem;
  waitq_init(&s->wq, s->atr & TA_TPRI);
  return E_OK;
}

ER sem_signal(Sem *s)
{
  // The unit skips the count: with cnt 0 and two waiters, one signal wakes the first and cnt stays
  // 0.
  if (Tcb *t = waitq_first(&s->wq)) {
    wait_release(t, E_OK);
    return E_OK;
  }
  // Reached only when no task waits; at max 1 and cnt 1, another signal gets E_QOVR and cnt stays
  // 1.
  if (s->cnt >= s->max)
    return E_QOVR;
  s->cnt++;
  return E_OK;
}

}  // namespace

void sem_reset()
{
  for (Sem &s : sems)
    s.exists = false;
}

}  // namespace kern

using namespace kern;

ER cre_sem(ID semid, const T_CSEM *pk_csem)
{
  return svc_call(svc_enter(SVC_TASK), [&] { return sem_create(semid, pk_csem); });
}

ER_ID acre_sem(const T_CSEM *pk_csem) { return obj_acre(sems, sem_create, pk_csem); }

ER del_sem(ID semid)
{
  return svc_obj(svc_enter(SVC_TASK), sems, semid, [](Sem *s) {
    s->exists = false;
    waitq_release_all(&s->wq, E_DLT);
    return E_OK;
  });
}

ER sig_sem(ID semid) { return svc_obj(svc_enter(SVC_TASK), sems, semid, sem_signal); }

ER isig_sem(ID semid) { return svc_obj(svc_enter(SVC_ANY), sems, semid, sem_signal); }

ER twai_sem(ID semid, TMO tmout)
{
  return svc_obj(svc_enter_wait(tmout), sems, semid, [&](Sem *s) {
    if (s->cnt > 0) {
      s->cnt--;
      return E_OK;
    }
    if (tmout == TMO_POL)
      return E_TMOUT;
    // E_OK means sem_signal already handed over the unit, so cnt must not be decremented again.
    return wait_block(&s->wq, TTW_SEM, semid, tmout);
  });
}

ER wai_sem(ID semid) { return twai_sem(semid, TMO_FEVR); }

ER pol_sem(ID semid) { return twai_sem(semid, TMO_POL); }

ER ref_sem(ID semid, T_RSEM *pk_rsem)
{
  return svc_obj(svc_enter(SVC_ANY), sems, semid, [&](Sem *s) {
    if (!pk_rsem)
      return E_PAR;
    pk_rsem->wtskid = waitq_first_id(&s->wq);
    pk_rsem->semcnt = s->cnt;
    return E_OK;
  });
}
