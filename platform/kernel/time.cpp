// Kernel time: the system time and the tick-ordered queue of time events.
// The kernel's time moves only through isig_tim (one tick = 1 ms), which
// fires the time-outs and the cyclic and alarm handlers that fall due.
//
// An event asked for rel ms from now fires at tick g_tick + rel + 1: the
// call happens somewhere inside the current tick, so this is the first tick
// at which at least rel ms have surely passed.
#include "platform/kernel/kernel_internal.h"

namespace kern {

uint64_t g_tick;

namespace {

constexpr uint64_t SYSTIM_MASK = 0xffffffffffffull;  // 48 bits

uint64_t systim;
List tq;  // sorted by (tick, seq)
uint64_t tq_seq;
bool tq_ready;

List &queue()
{
  if (!tq_ready) {
    tq.init();
    tq_ready = true;
  }
  return tq;
}

}  // namespace

void tmevt_insert(TimeEvt *e, uint64_t tick)
{
  List &q = queue();
  e->tick = tick;
  e->seq = tq_seq++;
  e->link.obj = e;
  Link *n = q.head.next;
  while (n != q.end() && static_cast<TimeEvt *>(n->obj)->tick <= tick)
    n = n->next;
  List::insert_before(n, &e->link);
}

void tmevt_remove(TimeEvt *e)
{
  if (List::linked(&e->link))
    List::remove(&e->link);
}

bool tmevt_empty() { return queue().empty(); }

uint64_t tmevt_after(RELTIM rel) { return g_tick + (uint64_t)rel + 1; }

RELTIM tmevt_left(const TimeEvt *e) { return e->tick > g_tick ? (RELTIM)(e->tick - g_tick - 1) : 0; }

void time_reset()
{
  queue().init();
  tq_seq = 0;
  g_tick = 0;
  systim = 0;
}

void call_handler(FP fn, VP_INT exinf)
{
  as_handler([&] { reinterpret_cast<void (*)(VP_INT)>(fn)(exinf); });
}

}  // namespace kern

using namespace kern;

ER isig_tim(void)
{
  return svc_call(svc_enter(SVC_ANY), [&] {
    g_tick++;
    systim = (systim + 1) & SYSTIM_MASK;
    List &q = queue();
    while (TimeEvt *ev = first_of<TimeEvt>(q)) {
      if (ev->tick > g_tick)
        break;
      List::remove(&ev->link);
      ev->fire(ev->owner);
    }
    return E_OK;
  });
}

ER set_tim(const SYSTIM *p_systim)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    if (!p_systim)
      return E_PAR;
    systim = ((uint64_t)(uint16_t)p_systim->utime << 32) | p_systim->ltime;
    return E_OK;
  });
}

ER get_tim(SYSTIM *p_systim)
{
  return svc_call(svc_enter(SVC_ANY), [&] {
    if (!p_systim)
      return E_PAR;
    p_systim->utime = (H)(uint16_t)(systim >> 32);
    p_systim->ltime = (UW)systim;
    return E_OK;
  });
}
