// Cyclic handlers. The activation times follow the phase (from creation)
// and the period in ticks; with TA_PHS a stopped handler keeps that phase
// when it is started again, without it sta_cyc starts a new period.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

// next is kept apart from ev so that the planned tick outlives a stop, when the event is no longer
// queued.
struct Cyc {
  bool exists;
  ATR atr;
  VP_INT exinf;
  FP hdr;
  RELTIM cyctim;
  bool started;
  uint64_t next;  // tick of the next activation
  TimeEvt ev;
};

Cyc cycs[TMAX_CYCID];

void cyc_fire(void *owner)
{
  Cyc *c = static_cast<Cyc *>(owner);
  // Counts from the planned tick, not the current one, so lateness never adds up: planned for 100
  // with period 20 but run at 103, the next is still 120.
  c->next += c->cyctim;
  // Queued before the handler runs, so ref_cyc called from it already reports the time to the
  // following activation.
  tmevt_insert(&c->ev, c->next);
  call_handler(c->hdr, c->exinf);
}

void cyc_start(Cyc *c)
{
  c->started = true;
  tmevt_insert(&c->ev, c->next);
}

ER cyc_create(ID id, const T_CCYC *pk)
{
  Cyc *c = obj_slot(cycs, id);
  if (!c)
    return E_ID;
  // A zero period would keep the catch-up loop in sta_cyc from ending; a zero phase is allowed.
  if (!pk || !pk->cychdr || pk->cyctim == 0 || pk->cyctim > 0x7fffffffu || pk->cycphs > 0x7fffffffu)
    return E_PAR;
  if (pk->cycatr & ~(TA_ASM | TA_STA | TA_PHS))
    return E_RSATR;
  if (c->exists)
    return E_OBJ;
  c->exists = true;
  c->atr = pk->cycatr;
  c->exinf = pk->exinf;
  c->hdr = pk->cychdr;
  c->cyctim = pk->cyctim;
  c->started = false;
  // The phase runs from creation even when the handler is not started yet.
  c->next = tmevt_after(pk->cycphs);
  c->ev.fire = cyc_fire;
  c->ev.owner = c;
  c->ev.link.prev = c->ev.link.next = nullptr;
  if (c->atr & TA_STA)
    cyc_start(c);
  return E_OK;
}

}  // namespace

void cyc_reset()
{
  for (Cyc &c : cycs)
    c.exists = false;
}

}  // namespace kern

using namespace kern;

ER cre_cyc(ID cycid, const T_CCYC *pk_ccyc)
{
  return svc_call(svc_enter(SVC_TASK), [&] { return cyc_create(cycid, pk_ccyc); });
}

ER_ID acre_cyc(const T_CCYC *pk_ccyc) { return obj_acre(cycs, cyc_create, pk_ccyc); }

ER del_cyc(ID cycid)
{
  return svc_obj(svc_enter(SVC_TASK), cycs, cycid, [&](Cyc *c) {
    tmevt_remove(&c->ev);
    c->exists = false;
    return E_OK;
  });
}

ER sta_cyc(ID cycid)
{
  return svc_obj(svc_enter(SVC_TASK), cycs, cycid, [&](Cyc *c) {
    if (c->atr & TA_PHS) {
      if (!c->started) {
        // Skips the activations missed while stopped, including one due right now: next 100,
        // period 30 and tick 160 give 130, 160, then 190.
        while (c->next <= g_tick)
          c->next += c->cyctim;
        cyc_start(c);
      }
    } else {
      // The handler may still be running, so its queued event is taken out before cyc_start
      // inserts it again.
      tmevt_remove(&c->ev);
      c->next = tmevt_after(c->cyctim);
      cyc_start(c);
    }
    return E_OK;
  });
}

ER stp_cyc(ID cycid)
{
  return svc_obj(svc_enter(SVC_TASK), cycs, cycid, [&](Cyc *c) {
    // Leaves next alone; a TA_PHS handler resumes its phase from it.
    tmevt_remove(&c->ev);
    c->started = false;
    return E_OK;
  });
}

ER ref_cyc(ID cycid, T_RCYC *pk_rcyc)
{
  return svc_obj(svc_enter(SVC_ANY), cycs, cycid, [&](Cyc *c) {
    if (!pk_rcyc)
      return E_PAR;
    pk_rcyc->cycstat = c->started ? TCYC_STA : TCYC_STP;
    pk_rcyc->lefttim = c->started ? tmevt_left(&c->ev) : 0;
    return E_OK;
  });
}
