// Alarm handlers: one activation, almtim ms after sta_alm.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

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
  a->ev.link.prev = a->ev.link.next = nullptr;
  return E_OK;
}

ER alm_start(ID id, RELTIM almtim)
{
  Alm *a;
  ER e = obj_get(alms, id, &a);
  if (e != E_OK)
    return e;
  if (almtim > 0x7fffffffu)
    return E_PAR;
  tmevt_remove(&a->ev);
  tmevt_insert(&a->ev, tmevt_after(almtim));
  a->started = true;
  return E_OK;
}

ER alm_stop(ID id)
{
  Alm *a;
  ER e = obj_get(alms, id, &a);
  if (e != E_OK)
    return e;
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
  ER e = svc_enter(SVC_TASK);
  return e != E_OK ? e : alm_create(almid, pk_calm);
}

ER_ID acre_alm(const T_CALM *pk_calm)
{
  return obj_acre(alms, alm_create, pk_calm);
}

ER del_alm(ID almid)
{
  ER e = svc_enter(SVC_TASK);
  if (e != E_OK)
    return e;
  Alm *a;
  if ((e = obj_get(alms, almid, &a)) != E_OK)
    return e;
  tmevt_remove(&a->ev);
  a->exists = false;
  return E_OK;
}

ER sta_alm(ID almid, RELTIM almtim)
{
  ER e = svc_enter(SVC_TASK);
  return e != E_OK ? e : alm_start(almid, almtim);
}

ER ista_alm(ID almid, RELTIM almtim)
{
  ER e = svc_enter(SVC_ANY);
  return e != E_OK ? e : alm_start(almid, almtim);
}

ER stp_alm(ID almid)
{
  ER e = svc_enter(SVC_TASK);
  return e != E_OK ? e : alm_stop(almid);
}

ER istp_alm(ID almid)
{
  ER e = svc_enter(SVC_ANY);
  return e != E_OK ? e : alm_stop(almid);
}

ER ref_alm(ID almid, T_RALM *pk_ralm)
{
  ER e = svc_enter(SVC_ANY);
  if (e != E_OK)
    return e;
  Alm *a;
  if ((e = obj_get(alms, almid, &a)) != E_OK)
    return e;
  if (!pk_ralm)
    return E_PAR;
  pk_ralm->almstat = a->started ? TALM_STA : TALM_STP;
  pk_ralm->lefttim = a->started ? tmevt_left(&a->ev) : 0;
  return E_OK;
}
