// Waiting: wait queues, blocking the running task, releasing waiters and
// time-outs.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

void tmo_fire(void *owner)
{
  Tcb *t = static_cast<Tcb *>(owner);
  // For a delay, running out is the normal end, hence E_OK. isig_tim has already unlinked the
  // event, which wait_remove allows for.
  wait_cancel(t, t->twait == TTW_DLY ? E_OK : E_TMOUT);
}

// What a waiter's leaving (other than by its object's own release) changes
// for the object: the inherited priority of a mutex owner, or which waiter
// of a variable pool comes first.
struct Leave {
  STAT twait;
  void *obj;
};

// Must be called before the wait is ended, because that clears twait.
Leave leave_of(const Tcb *t)
{
  if (t->twait == TTW_MTX)
    return {TTW_MTX, t->w.mtx};
  if (t->twait == TTW_MPL)
    return {TTW_MPL, t->w.mpl.pool};
  return {0, nullptr};
}

void after_leave(Leave l)
{
  if (l.twait == TTW_MTX)
    mtx_waiters_changed(static_cast<Mutex *>(l.obj), 0);
  else if (l.twait == TTW_MPL)
    mpl_serve(static_cast<Mpl *>(l.obj));
}

}  // namespace

bool tmo_valid(TMO tmout) { return tmout >= TMO_FEVR; }

void waitq_init(WaitQ *q, bool tpri)
{
  q->list.init();
  q->tpri = tpri;
}

void waitq_insert(WaitQ *q, Tcb *t)
{
  t->wq = q;
  if (q->tpri) {
    for (Link *n = q->list.head.next; n != q->list.end(); n = n->next) {
      // The strict comparison keeps equal priorities in order of arrival: a 5 joining 3, 5, 7 goes
      // between 5 and 7.
      if (static_cast<Tcb *>(n->obj)->pri > t->pri) {
        List::insert_before(n, &t->wlink);
        return;
      }
    }
  }
  q->list.push_back(&t->wlink);
}

void waitq_reposition(Tcb *t)
{
  WaitQ *q = t->wq;
  List::remove(&t->wlink);
  // Among waiters of equal priority the task ends up last.
  waitq_insert(q, t);
}

Tcb *waitq_first(WaitQ *q) { return first_of<Tcb>(q->list); }

ID waitq_first_id(WaitQ *q)
{
  Tcb *t = waitq_first(q);
  return t ? t->id : TSK_NONE;
}

void wait_enter_rel(WaitQ *q, STAT twait, ID wobjid, bool timed, RELTIM rel)
{
  Tcb *t = g_current;
  ready_remove(t);
  t->state = TS_WAIT;
  t->twait = twait;
  t->wobjid = wobjid;
  // A default only; wait_release stores the real result before the task runs on.
  t->wres = E_OK;
  t->wq = nullptr;
  if (q)
    waitq_insert(q, t);
  if (timed) {
    t->tmo.fire = tmo_fire;
    tmevt_insert(&t->tmo, tmevt_after(rel));
  }
}

void wait_enter(WaitQ *q, STAT twait, ID wobjid, TMO tmout)
{
  // TMO_FEVR turns timed off, so its converted value is never used as a time.
  wait_enter_rel(q, twait, wobjid, tmout != TMO_FEVR, (RELTIM)tmout);
}

ER wait_sleep()
{
  Tcb *t = g_current;
  sched_block();
  return t->wres;
}

ER wait_block(WaitQ *q, STAT twait, ID wobjid, TMO tmout)
{
  wait_enter(q, twait, wobjid, tmout);
  return wait_sleep();
}

void wait_remove(Tcb *t)
{
  if (t->wq) {
    List::remove(&t->wlink);
    t->wq = nullptr;
  }
  if (List::linked(&t->tmo.link))
    tmevt_remove(&t->tmo);
}

void wait_release(Tcb *t, ER ercd)
{
  wait_remove(t);
  t->wres = ercd;
  t->twait = 0;
  t->wobjid = 0;
  // The end of the wait does not lift a suspension; the task becomes ready only when resumed.
  if (t->state == TS_WAS) {
    t->state = TS_SUS;
  } else {
    t->state = TS_READY;
    ready_insert(t, false);
  }
}

void wait_cancel(Tcb *t, ER ercd)
{
  Leave l = leave_of(t);
  wait_release(t, ercd);
  // Done last, so that the object is looked at again without this waiter.
  after_leave(l);
}

// For a task being ended: sets no result and leaves the state to task_make_dormant.
void wait_abort(Tcb *t)
{
  Leave l = leave_of(t);
  wait_remove(t);
  t->twait = 0;
  t->wobjid = 0;
  after_leave(l);
}

void waitq_release_all(WaitQ *q, ER ercd)
{
  // Ends because wait_release unlinks the first waiter each time round.
  while (Tcb *t = waitq_first(q))
    wait_release(t, ercd);
}

}  // namespace kern
