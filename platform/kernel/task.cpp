// Task management: creation, activation, exit, termination and priorities.
#include <string.h>

#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

// Slot i belongs to task id i + 1, a pairing that tcb_of and task_reset both rely on.
Tcb tcbs[TMAX_TSKID];
HostThread threads[TMAX_TSKID];  // one per task slot
pthread_once_t threads_once = PTHREAD_ONCE_INIT;

// Runs once per process through pthread_once, because task_reset may run again while a condition
// variable must not be initialised twice.
void threads_init_once()
{
  for (int i = 0; i < TMAX_TSKID; i++) {
    pthread_cond_init(&threads[i].cv, nullptr);
    threads[i].tcb = &tcbs[i];
  }
}

// The caller must have found t dormant: t goes into the ready queue without being taken out of any
// other queue. actcnt is left alone, so further queued activations survive the start.
void task_activate(Tcb *t, VP_INT code)
{
  t->state = TS_READY;
  t->pri = t->bpri = t->ipri;
  t->wupcnt = t->suscnt = 0;
  t->twait = 0;
  t->start_code = code;
  t->start_pending = true;
  ready_insert(t, false);
}

// A dormant task with activations queued starts again.
void task_activate_queued(Tcb *t)
{
  // With actcnt 2, one start is used up and 1 stays for the next exit. A queued start gets exinf,
  // even if the run that just ended was started by sta_tsk with another code.
  if (t->actcnt > 0) {
    t->actcnt--;
    task_activate(t, t->exinf);
  }
}

// Out of every queue, mutexes released: dormant.
void task_make_dormant(Tcb *t)
{
  // The old state tells which queue holds the task, so this must come before the state is
  // overwritten. A TS_SUS task is in neither kind of queue and needs no removal.
  switch (t->state) {
  case TS_READY: ready_remove(t); break;
  case TS_WAIT:
  case TS_WAS: wait_abort(t); break;
  default: break;
  }
  // Set before the mutexes are released: from here on task_change_pri would only store a priority
  // for t and put it in no queue.
  t->state = TS_DORMANT;
  mtx_release_all(t);
  // Comes after the mutex release, so no priority gained through a mutex stays behind. actcnt is
  // kept on purpose, since task_activate_queued reads it next.
  t->pri = t->bpri = t->ipri;
  t->wupcnt = t->suscnt = 0;
  t->twait = 0;
  t->wobjid = 0;
  t->start_pending = false;
}

// All checks come before the first write, so a refused call leaves the slot as it was. A bad
// packet is reported ahead of E_OBJ for a slot in use.
ER task_create(Tcb *t, const T_CTSK *pk)
{
  if (!pk || !pk->task)
    return E_PAR;
  if (pk->tskatr & ~(TA_ASM | TA_ACT | TA_RSTR))
    return E_RSATR;
  if (pk->itskpri < TMIN_TPRI || pk->itskpri > TMAX_TPRI)
    return E_PAR;
  if (t->exists)
    return E_OBJ;
  t->exists = true;
  t->atr = pk->tskatr;
  t->exinf = pk->exinf;
  t->task = pk->task;
  t->stksz = pk->stksz;
  t->ipri = t->bpri = t->pri = pk->itskpri;
  t->state = TS_DORMANT;
  t->actcnt = t->wupcnt = t->suscnt = 0;
  t->start_pending = false;
  if (t->atr & TA_ACT)
    task_activate(t, t->exinf);
  return E_OK;
}

// Only a dormant task starts at once; in other states the request is counted and used when the
// task ends. At TMAX_ACTCNT the count stays unchanged and E_QOVR is returned.
ER task_act(Tcb *t)
{
  if (t->state == TS_DORMANT) {
    task_activate(t, t->exinf);
  } else {
    if (t->actcnt >= TMAX_ACTCNT)
      return E_QOVR;
    t->actcnt++;
  }
  return E_OK;
}

// Running is not a stored state: the running task is TS_READY like its rivals and is told apart
// only by being g_current.
STAT task_stat(const Tcb *t)
{
  switch (t->state) {
  case TS_READY: return t == g_current ? TTS_RUN : TTS_RDY;
  case TS_WAIT: return TTS_WAI;
  case TS_SUS: return TTS_SUS;
  case TS_WAS: return TTS_WAS;
  default: return TTS_DMT;
  }
}

}  // namespace

// Id 1 gives slot 0; zero, negative and too large ids give null. The slot may be unused, so
// callers check exists themselves.
Tcb *tcb_of(ID id) { return (id >= 1 && id <= TMAX_TSKID) ? &tcbs[id - 1] : nullptr; }

// Writes *out only together with E_OK. TSK_SELF is valid only where the caller allows it and a
// task is running; a handler gets E_ID.
ER task_get(ID id, bool self_ok, Tcb **out)
{
  if (id == TSK_SELF) {
    if (!self_ok || !in_task())
      return E_ID;
    *out = g_current;
    return E_OK;
  }
  Tcb *t = tcb_of(id);
  if (!t)
    return E_ID;
  if (!t->exists)
    return E_NOEXS;
  *out = t;
  return E_OK;
}

void task_reset()
{
  pthread_once(&threads_once, threads_init_once);
  for (int i = 0; i < TMAX_TSKID; i++) {
    Tcb &t = tcbs[i];
    // Clears exists and the wiped links too, so the back pointers must be set again below. Queue
    // code gets from a link to its task through obj.
    memset(static_cast<void *>(&t), 0, sizeof t);
    t.th = &threads[i];
    t.id = i + 1;
    t.state = TS_DORMANT;
    t.rlink.obj = &t;
    t.wlink.obj = &t;
    t.tmo.link.obj = &t.tmo;
    t.tmo.owner = &t;
    t.held.init();
  }
}

void task_change_pri(Tcb *t, PRI pri, bool mtxmode, int depth)
{
  switch (t->state) {
  case TS_READY:
    // Removal happens while pri still has the old value, and insertion after it has the new one.
    ready_remove(t);
    t->pri = pri;
    ready_insert(t, mtxmode);
    break;
  case TS_WAIT:
  case TS_WAS:
    t->pri = pri;
    // Only a queue ordered by priority has to move the task; in a first-come queue its place does
    // not depend on pri.
    if (t->wq && t->wq->tpri)
      waitq_reposition(t);
    // The effect goes beyond this task: a mutex owner may inherit from its waiters, and a new
    // first waiter of a pool may be one that can be served now. depth + 1 lets task_update_pri end
    // an endless chain.
    if (t->twait == TTW_MTX)
      mtx_waiters_changed(t->w.mtx, depth + 1);
    else if (t->twait == TTW_MPL)
      mpl_serve(t->w.mpl.pool);
    break;
  default: t->pri = pri; break;
  }
}

void task_update_pri(Tcb *t, int depth)
{
  if (depth > TMAX_TSKID)
    return;  // a cycle of tasks waiting on each other's mutexes
  PRI p = mtx_calc_pri(t);
  // An unchanged priority ends the propagation here, since nothing further along can depend on it.
  if (p != t->pri)
    task_change_pri(t, p, true, depth);
}

[[noreturn]] void task_exit_current(bool del)
{
  Tcb *t = g_current;
  // A task may exit with the CPU locked or dispatching disabled; both are lifted so that they do
  // not outlive it.
  g_cpu_locked = false;
  g_dsp_disabled = false;
  task_make_dormant(t);
  // Deletion drops queued activations, and task_create zeroes the count for the next user of the
  // slot.
  if (del)
    t->exists = false;
  else
    task_activate_queued(t);
  sched_block();
  thread_leave();
}

}  // namespace kern

using namespace kern;

ER cre_tsk(ID tskid, const T_CTSK *pk_ctsk)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    Tcb *t = tcb_of(tskid);
    if (!t)
      return E_ID;
    return task_create(t, pk_ctsk);
  });
}

// Takes the lowest free id. The packet is checked only once a free slot is found, so a full table
// gives E_NOID even for a bad packet.
ER_ID acre_tsk(const T_CTSK *pk_ctsk)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    for (ID id = 1; id <= TMAX_TSKID; id++) {
      Tcb *t = tcb_of(id);
      if (!t->exists) {
        ER e = task_create(t, pk_ctsk);
        return e == E_OK ? id : e;
      }
    }
    return E_NOID;
  });
}

ER del_tsk(ID tskid)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    Tcb *t;
    // Tested first because task_get would answer E_ID for TSK_SELF here. A task that passes its
    // own number gets E_OBJ from the state check below.
    if (tskid == TSK_SELF && in_task())
      return E_OBJ;
    ER e;
    if ((e = task_get(tskid, false, &t)) != E_OK)
      return e;
    if (t->state != TS_DORMANT)
      return E_OBJ;
    t->exists = false;
    return E_OK;
  });
}

ER act_tsk(ID tskid) { return svc_task(svc_enter(SVC_TASK), tskid, true, task_act); }

ER iact_tsk(ID tskid) { return svc_task(svc_enter(SVC_ANY), tskid, true, task_act); }

ER_UINT can_act(ID tskid)
{
  return svc_task(svc_enter(SVC_TASK), tskid, true, [&](Tcb *t) {
    UINT n = t->actcnt;
    t->actcnt = 0;
    return (ER_UINT)n;
  });
}

// Unlike act_tsk, never queues a start: a task that is not dormant gives E_OBJ.
ER sta_tsk(ID tskid, VP_INT stacd)
{
  return svc_task(svc_enter(SVC_TASK), tskid, false, [&](Tcb *t) {
    if (t->state != TS_DORMANT)
      return E_OBJ;
    task_activate(t, stacd);
    return E_OK;
  });
}

// Returns only when refused; from a task, control does not come back.
void ext_tsk(void)
{
  if (!t_self || g_ctx != CTX_TASK) {
    kprint("ext_tsk: not called from a task\n");
    return;
  }
  task_exit_current(false);
}

void exd_tsk(void)
{
  if (!t_self || g_ctx != CTX_TASK) {
    kprint("exd_tsk: not called from a task\n");
    return;
  }
  task_exit_current(true);
}

ER ter_tsk(ID tskid)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    if (tskid == TSK_SELF && in_task())
      return E_ILUSE;
    Tcb *t;
    ER e;
    if ((e = task_get(tskid, false, &t)) != E_OK)
      return e;
    // Catches a caller that names itself by number rather than by TSK_SELF.
    if (t == g_current)
      return E_ILUSE;
    if (t->state == TS_DORMANT)
      return E_OBJ;
    task_make_dormant(t);
    // A task with activations queued is therefore ready again, from its start, when ter_tsk
    // returns.
    task_activate_queued(t);
    return E_OK;
  });
}

ER chg_pri(ID tskid, PRI tskpri)
{
  return svc_task(svc_enter(SVC_TASK), tskid, true, [&](Tcb *t) {
    // Replaced before the range check, which then sees the real priority.
    if (tskpri == TPRI_INI)
      tskpri = t->ipri;
    if (tskpri < TMIN_TPRI || tskpri > TMAX_TPRI)
      return E_PAR;
    if (t->state == TS_DORMANT)
      return E_OBJ;
    if (mtx_ceiling_violated(t, tskpri))
      return E_ILUSE;
    // The base is stored first because mtx_calc_pri is given only the task. Its result p may
    // differ from tskpri while mutexes are held.
    t->bpri = tskpri;
    PRI p = mtx_calc_pri(t);
    // A task without mutexes goes behind the tasks of its new priority; one
    // whose priority a mutex decides keeps its place while it does not move.
    if (t->held.empty() || p != t->pri)
      task_change_pri(t, p, false, 0);
    return E_OK;
  });
}

ER get_pri(ID tskid, PRI *p_tskpri)
{
  return svc_task(svc_enter(SVC_TASK), tskid, true, [&](Tcb *t) {
    if (!p_tskpri)
      return E_PAR;
    if (t->state == TS_DORMANT)
      return E_OBJ;
    *p_tskpri = t->pri;
    return E_OK;
  });
}

ER ref_tsk(ID tskid, T_RTSK *pk)
{
  return svc_task(svc_enter(SVC_ANY), tskid, true, [&](Tcb *t) {
    if (!pk)
      return E_PAR;
    pk->tskstat = task_stat(t);
    pk->tskpri = t->pri;
    pk->tskbpri = t->bpri;
    bool waiting = t->state == TS_WAIT || t->state == TS_WAS;
    pk->tskwait = waiting ? t->twait : 0;
    pk->wobjid = waiting ? t->wobjid : 0;
    // A waiting task whose timer is not linked has no time-out. For a wait of 10 begun at tick 100
    // the event is at 111, so 111 - 100 - 1 = 10 is reported.
    pk->lefttmo = !waiting ? 0 : List::linked(&t->tmo.link) ? (TMO)tmevt_left(&t->tmo) : TMO_FEVR;
    pk->actcnt = t->actcnt;
    pk->wupcnt = t->wupcnt;
    pk->suscnt = t->suscnt;
    return E_OK;
  });
}

ER kernel_ref_tsk_stack(ID tskid, kernel_task_stack_t *out)
{
  return svc_task(svc_enter(SVC_ANY), tskid, true, [&](Tcb *t) {
    if (!out)
      return E_PAR;
    const HostThread *th = t->th;
    out->size = t->stksz;
    out->used = SIZE(thread_stack_used(th));
    uintptr_t sp = th->sp;
    // The calling thread is running now, so its current frame is used instead of the stored value.
    if (th == t_self)
      sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    out->sp = uint32_t(th->started ? sp : 0);
    out->addr = uint32_t(reinterpret_cast<uintptr_t>(th->stack));
    return E_OK;
  });
}
