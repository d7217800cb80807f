// Alarm handlers: one activation, almtim ms after sta_alm.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

// A slot belongs to an alarm while exists is set; started tells whether an activation is still
// due, and ev is the timer event that brings it.
struct Alm {
  bool exists;
  ATR atr;
  VP_INT exinf;
  FP hdr;
  bool started;
  TimeEvt ev;
};

Alm alms[TMAX_ALMID];

void alm_fire(void *owner)
{
  Alm *a = static_cast<Alm *>(owner);
  // Cleared before the handler runs, so a handler that re-arms its own alarm with ista_alm keeps
  // the new started state.
  a->started = false;
  call_handler(a->hdr, a->exinf);
}

ER alm_create(ID id, const T_CALM *pk)
{
  Alm *a = obj_slot(alms, id);
  if (!a)
    return E_ID;
  if (!pk || !pk->almhdr)
    return E_PAR;
  if (pk->almatr & ~TA_ASM)
    return E_RSATR;
  if (a->exists)
    return E_OBJ;
  a->exists = true;
  a->atr = pk->almatr;
  a->exinf = pk->exinf;
  a->hdr = pk->almhdr;
  a->started = false;
  a->ev.fire = alm_fire;
  a->ev.owner = a;
  // tmevt_remove is also reached for an alarm that was never started, so the links need a defined
  // value from creation on.
  a->ev.link.prev = a->ev.link.next = nullptr;
  return E_OK;
}

ER alm_start(Alm *a, RELTIM almtim)
{
  // Checked before the event is touched: a refused restart leaves the earlier activation pending.
  if (almtim > 0x7fffffffu)
    return E_PAR;
  // A restart replaces the pending activation: started with 100 and, 10 ms later, with 30, the
  // alarm fires once, 30 ms after the second call.
  tmevt_remove(&a->ev);
  tmevt_insert(&a->ev, tmevt_after(almtim));
  a->started = true;
  return E_OK;
}

ER alm_stop(Alm *a)
{
  tmevt_remove(&a->ev);
  a->started = false;
  return E_OK;
}

}  // namespace

void alm_reset()
{
  for (Alm &a : alms)
    a.exists = false;
}

}  // namespace kern

using namespace kern;

ER cre_alm(ID almid, const T_CALM *pk_calm)
{
  return svc_call(svc_enter(SVC_TASK), [&] { return alm_create(almid, pk_calm); });
}

ER_ID acre_alm(const T_CALM *pk_calm) { return obj_acre(alms, alm_create, pk_calm); }

ER del_alm(ID almid)
{
  return svc_obj(svc_enter(SVC_TASK), alms, almid, [&](Alm *a) {
    // Unlinked before the slot is freed, or alm_fire would still run for a deleted alarm.
    tmevt_remove(&a->ev);
    a->exists = false;
    return E_OK;
  });
}

ER sta_alm(ID almid, RELTIM almtim)
{
  return svc_obj(svc_enter(SVC_TASK), alms, almid, [&](Alm *a) { return alm_start(a, almtim); });
}

ER ista_alm(ID almid, RELTIM almtim)
{
  return svc_obj(svc_enter(SVC_ANY), alms, almid, [&](Alm *a) { return alm_start(a, almtim); });
}

ER stp_alm(ID almid) { return svc_obj(svc_enter(SVC_TASK), alms, almid, alm_stop); }

ER istp_alm(ID almid) { return svc_obj(svc_enter(SVC_ANY), alms, almid, alm_stop); }

ER ref_alm(ID almid, T_RALM *pk_ralm)
{
  return svc_obj(svc_enter(SVC_ANY), alms, almid, [&](Alm *a) {
    if (!pk_ralm)
      return E_PAR;
    pk_ralm->almstat = a->started ? TALM_STA : TALM_STP;
    pk_ralm->lefttim = a->started ? tmevt_left(&a->ev) : 0;
    return E_OK;
  });
}
