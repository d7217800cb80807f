// Task-dependent synchronisation: sleep and wake-up, release of waits,
// suspension and delay.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

bool waiting(const Tcb *t) { return t->state == TS_WAIT || t->state == TS_WAS; }

ER task_wup(Tcb *t)
{
  if (t->state == TS_DORMANT)
    return E_OBJ;
  // A sleeping task is woken directly and nothing is counted, even if it is also suspended. A task
  // that waits for something else has the wake-up stored for its next sleep.
  if (waiting(t) && t->twait == TTW_SLP) {
    wait_release(t, E_OK);
    return E_OK;
  }
  if (t->wupcnt >= TMAX_WUPCNT)
    return E_QOVR;
  t->wupcnt++;
  return E_OK;
}

ER task_rel_wai(Tcb *t)
{
  if (!waiting(t))
    return E_OBJ;
  // Uses wait_cancel, not wait_release, since the task may leave a mutex or pool whose other tasks
  // are affected.
  wait_cancel(t, E_RLWAI);
  return E_OK;
}

ER task_rsm(Tcb *t, bool force)
{
  if (t->state != TS_SUS && t->state != TS_WAS)
    return E_OBJ;
  // With suscnt 3, a plain resume leaves 2 and the task stays suspended; a forced one goes
  // straight to 0.
  t->suscnt = force ? 0 : t->suscnt - 1;
  if (t->suscnt == 0) {
    // The wait outlasted the suspension, so the task goes on waiting and must not enter the ready
    // queue.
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

ER slp_tsk(void) { return tslp_tsk(TMO_FEVR); }

ER tslp_tsk(TMO tmout)
{
  return svc_call(svc_enter_wait(tmout), [&] {
    Tcb *t = g_current;
    // A stored wake-up is used before the polling check, so TMO_POL succeeds when one is there.
    if (t->wupcnt > 0) {
      t->wupcnt--;
      return E_OK;
    }
    if (tmout == TMO_POL)
      return E_TMOUT;
    return wait_block(nullptr, TTW_SLP, 0, tmout);
  });
}

ER wup_tsk(ID tskid)
{
  return svc_task(svc_enter(SVC_TASK), tskid, true, [&](Tcb *t) { return task_wup(t); });
}

ER iwup_tsk(ID tskid)
{
  return svc_task(svc_enter(SVC_ANY), tskid, true, [&](Tcb *t) { return task_wup(t); });
}

ER_UINT can_wup(ID tskid)
{
  return svc_task(svc_enter(SVC_TASK), tskid, true, [&](Tcb *t) {
    if (t->state == TS_DORMANT)
      return E_OBJ;
    UINT n = t->wupcnt;
    t->wupcnt = 0;
    return (ER_UINT)n;
  });
}

ER rel_wai(ID tskid)
{
  return svc_task(svc_enter(SVC_TASK), tskid, true, [&](Tcb *t) { return task_rel_wai(t); });
}

ER irel_wai(ID tskid)
{
  return svc_task(svc_enter(SVC_ANY), tskid, true, [&](Tcb *t) { return task_rel_wai(t); });
}

ER sus_tsk(ID tskid)
{
  return svc_task(svc_enter(SVC_TASK), tskid, true, [&](Tcb *t) {
    bool self = in_task() && t == g_current;
    // Suspending oneself gives up the CPU, which is impossible while dispatching is not allowed.
    if (self && !dispatch_allowed())
      return ctx_violation();
    if (t->state == TS_DORMANT)
      return E_OBJ;
    if (t->suscnt >= TMAX_SUSCNT)
      return E_QOVR;
    // Only the first suspension changes the state; later ones just count. A waiting task keeps its
    // queue place and its timer.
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
    return E_OK;
  });
}

ER rsm_tsk(ID tskid)
{
  return svc_task(svc_enter(SVC_TASK), tskid, true, [&](Tcb *t) { return task_rsm(t, false); });
}

ER frsm_tsk(ID tskid)
{
  return svc_task(svc_enter(SVC_TASK), tskid, true, [&](Tcb *t) { return task_rsm(t, true); });
}

ER dly_tsk(RELTIM dlytim)
{
  return svc_call(svc_enter_wait(TMO_FEVR), [&] {
    // Takes the delay as a relative time directly, so no value of it is read as TMO_FEVR. When it
    // runs out, tmo_fire ends the wait with E_OK.
    wait_enter_rel(nullptr, TTW_DLY, 0, true, dlytim);
    return wait_sleep();
  });
}
