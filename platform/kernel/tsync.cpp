// Task-dependent synchronisation: sleep and wake-up, release of waits,
// suspension and delay.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

bool waiting(const Tcb *t)
{
  return t->state == TS_WAIT || t->state == TS_WAS;
}

ER task_wup(ID tskid)
{
  Tcb *t;
  ER e = task_get(tskid, true, &t);
  if (e != E_OK)
    return e;
  if (t->state == TS_DORMANT)
    return E_OBJ;
  if (waiting(t) && t->twait == TTW_SLP) {
    wait_release(t, E_OK);
    return E_OK;
  }
  if (t->wupcnt >= TMAX_WUPCNT)
    return E_QOVR;
  t->wupcnt++;
  return E_OK;
}

ER task_rel_wai(ID tskid)
{
  Tcb *t;
  ER e = task_get(tskid, true, &t);
  if (e != E_OK)
    return e;
  if (!waiting(t))
    return E_OBJ;
  wait_cancel(t, E_RLWAI);
  return E_OK;
}

ER task_rsm(ID tskid, bool force)
{
  Tcb *t;
  ER e = task_get(tskid, true, &t);
  if (e != E_OK)
    return e;
  if (t->state != TS_SUS && t->state != TS_WAS)
    return E_OBJ;
  t->suscnt = force ? 0 : t->suscnt - 1;
  if (t->suscnt == 0) {
    if (t->state == TS_WAS) {
      t->state = TS_WAIT;
    } else {
      t->state = TS_READY;
      ready_insert(t, false);
    }
  }
  return E_OK;
}

}  // namespace

}  // namespace kern

using namespace kern;

ER slp_tsk(void)
{
  return tslp_tsk(TMO_FEVR);
}

ER tslp_tsk(TMO tmout)
{
  ER e = svc_enter_wait(tmout);
  if (e != E_OK)
    return e;
  Tcb *t = g_current;
  if (t->wupcnt > 0) {
    t->wupcnt--;
    return E_OK;
  }
  if (tmout == TMO_POL)
    return E_TMOUT;
  return wait_block(nullptr, TTW_SLP, 0, tmout);
}

ER wup_tsk(ID tskid)
{
  ER e = svc_enter(SVC_TASK);
  if (e != E_OK)
    return e;
  return svc_leave(task_wup(tskid));
}

ER iwup_tsk(ID tskid)
{
  ER e = svc_enter(SVC_ANY);
  if (e != E_OK)
    return e;
  return svc_leave(task_wup(tskid));
}

ER_UINT can_wup(ID tskid)
{
  ER e = svc_enter(SVC_TASK);
  if (e != E_OK)
    return e;
  Tcb *t;
  if ((e = task_get(tskid, true, &t)) != E_OK)
    return e;
  if (t->state == TS_DORMANT)
    return E_OBJ;
  UINT n = t->wupcnt;
  t->wupcnt = 0;
  return (ER_UINT)n;
}

ER rel_wai(ID tskid)
{
  ER e = svc_enter(SVC_TASK);
  if (e != E_OK)
    return e;
  return svc_leave(task_rel_wai(tskid));
}

ER irel_wai(ID tskid)
{
  ER e = svc_enter(SVC_ANY);
  if (e != E_OK)
    return e;
  return svc_leave(task_rel_wai(tskid));
}

ER sus_tsk(ID tskid)
{
  ER e = svc_enter(SVC_TASK);
  if (e != E_OK)
    return e;
  Tcb *t;
  if ((e = task_get(tskid, true, &t)) != E_OK)
    return e;
  bool self = in_task() && t == g_current;
  if (self && !dispatch_allowed())
    return ctx_violation();
  if (t->state == TS_DORMANT)
    return E_OBJ;
  if (t->suscnt >= TMAX_SUSCNT)
    return E_QOVR;
  if (t->suscnt++ == 0) {
    if (t->state == TS_READY) {
      ready_remove(t);
      t->state = TS_SUS;
    } else if (t->state == TS_WAIT) {
      t->state = TS_WAS;
    }
  }
  if (self) {
    sched_block();
    return E_OK;
  }
  return svc_leave(E_OK);
}

ER rsm_tsk(ID tskid)
{
  ER e = svc_enter(SVC_TASK);
  if (e != E_OK)
    return e;
  return svc_leave(task_rsm(tskid, false));
}

ER frsm_tsk(ID tskid)
{
  ER e = svc_enter(SVC_TASK);
  if (e != E_OK)
    return e;
  return svc_leave(task_rsm(tskid, true));
}

ER dly_tsk(RELTIM dlytim)
{
  ER e = svc_enter_wait(TMO_FEVR);
  if (e != E_OK)
    return e;
  wait_enter_rel(nullptr, TTW_DLY, 0, true, dlytim);
  return wait_sleep();
}
