// Event flags.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

// Keeps numbered bit patterns on which tasks wait until some or all of the bits they ask for are
// set. A wait that cannot be met at once records its bits and mode in the task's Tcb and blocks;
// flg_set later tests those records, stores the pattern seen at release and wakes the task, which
// copies it out to its caller.
struct Flg {
  bool exists;
  ATR atr;
  FLGPTN ptn;
  WaitQ wq;
};

Flg flgs[TMAX_FLGID];

bool satisfied(FLGPTN ptn, FLGPTN waiptn, MODE mode)
{
  // Pattern 0x5 against waiptn 0x6 satisfies TWF_ORW through bit 0x4, but not TWF_ANDW, as bit 0x2
  // is missing.
  return mode == TWF_ORW ? (ptn & waiptn) != 0 : (ptn & waiptn) == waiptn;
}

ER flg_create(ID id, const T_CFLG *pk)
{
  Flg *f = obj_slot(flgs, id);
  if (!f)
    return E_ID;
  if (!pk)
    return E_PAR;
  if (pk->flgatr & ~(TA_TPRI | TA_WMUL | TA_CLR))
    return E_RSATR;
  if (f->exists)
    return E_OBJ;
  f->exists = true;
  f->atr = pk->flgatr;
  f->ptn = pk->iflgptn;
  waitq_init(&f->wq, f->atr & TA_TPRI);
  return E_OK;
}

// Releases, in queue order, every waiter whose condition now holds; with
// TA_CLR the first release clears the pattern, which ends the scan.
ER flg_set(Flg *f, FLGPTN setptn)
{
  f->ptn |= setptn;
  Link *n = f->wq.list.head.next;
  while (n != f->wq.list.end()) {
    Tcb *t = static_cast<Tcb *>(n->obj);
    // The next link is read before wait_release, which takes the task off this queue.
    n = n->next;
    if (satisfied(f->ptn, t->w.flg.waiptn, t->w.flg.mode)) {
      // Saved per task, since the pattern may be cleared just below or changed before the task
      // runs again.
      t->w.flg.relptn = f->ptn;
      wait_release(t, E_OK);
      if (f->atr & TA_CLR) {
        f->ptn = 0;
        break;
      }
    }
  }
  return E_OK;
}

}  // namespace

void flg_reset()
{
  for (Flg &f : flgs)
    f.exists = false;
}

}  // namespace kern

using namespace kern;

ER cre_flg(ID flgid, const T_CFLG *pk_cflg)
{
  return svc_call(svc_enter(SVC_TASK), [&] { return flg_create(flgid, pk_cflg); });
}

ER_ID acre_flg(const T_CFLG *pk_cflg) { return obj_acre(flgs, flg_create, pk_cflg); }

ER del_flg(ID flgid)
{
  return svc_obj(svc_enter(SVC_TASK), flgs, flgid, [](Flg *f) {
    f->exists = false;
    waitq_release_all(&f->wq, E_DLT);
    return E_OK;
  });
}

ER set_flg(ID flgid, FLGPTN setptn)
{
  return svc_obj(svc_enter(SVC_TASK), flgs, flgid, [&](Flg *f) { return flg_set(f, setptn); });
}

ER iset_flg(ID flgid, FLGPTN setptn)
{
  return svc_obj(svc_enter(SVC_ANY), flgs, flgid, [&](Flg *f) { return flg_set(f, setptn); });
}

ER clr_flg(ID flgid, FLGPTN clrptn)
{
  return svc_obj(svc_enter(SVC_TASK), flgs, flgid, [&](Flg *f) {
    // clrptn names the bits to keep: pattern 0x7 with clrptn 0x5 leaves 0x5. No waiter needs
    // testing, since removing bits cannot fulfil a wait.
    f->ptn &= clrptn;
    return E_OK;
  });
}

ER twai_flg(ID flgid, FLGPTN waiptn, MODE wfmode, FLGPTN *p_flgptn, TMO tmout)
{
  return svc_obj(svc_enter_wait(tmout), flgs, flgid, [&](Flg *f) {
    // A waiptn of 0 is refused because it would always hold under TWF_ANDW and never under
    // TWF_ORW.
    if (waiptn == 0 || (wfmode != TWF_ANDW && wfmode != TWF_ORW) || !p_flgptn)
      return E_PAR;
    // Tested before the pattern, so without TA_WMUL even a polling call gets E_ILUSE while another
    // task waits.
    if (!(f->atr & TA_WMUL) && !f->wq.list.empty())
      return E_ILUSE;
    if (satisfied(f->ptn, waiptn, wfmode)) {
      *p_flgptn = f->ptn;
      if (f->atr & TA_CLR)
        f->ptn = 0;
      return E_OK;
    }
    if (tmout == TMO_POL)
      return E_TMOUT;
    Tcb *t = g_current;
    t->w.flg.waiptn = waiptn;
    t->w.flg.mode = wfmode;
    ER e = wait_block(&f->wq, TTW_FLG, flgid, tmout);
    if (e == E_OK)
      *p_flgptn = t->w.flg.relptn;
    return e;
  });
}

ER wai_flg(ID flgid, FLGPTN waiptn, MODE wfmode, FLGPTN *p_flgptn)
{
  return twai_flg(flgid, waiptn, wfmode, p_flgptn, TMO_FEVR);
}

ER pol_flg(ID flgid, FLGPTN waiptn, MODE wfmode, FLGPTN *p_flgptn)
{
  return twai_flg(flgid, waiptn, wfmode, p_flgptn, TMO_POL);
}

ER ref_flg(ID flgid, T_RFLG *pk_rflg)
{
  return svc_obj(svc_enter(SVC_ANY), flgs, flgid, [&](Flg *f) {
    if (!pk_rflg)
      return E_PAR;
    pk_rflg->wtskid = waitq_first_id(&f->wq);
    pk_rflg->flgptn = f->ptn;
    return E_OK;
  });
}

// Returns 1 if at least one task waits on the flag with no time-out entry linked, and 0 for a flag
// that obj_get rejects or that has no such waiter.
int kernel_flg_untimed_waiter(ID flgid)
{
  Flg *f;
  if (obj_get(flgs, flgid, &f) != E_OK)
    return 0;
  for (Link *n = f->wq.list.head.next; n != f->wq.list.end(); n = n->next) {
    if (!List::linked(&static_cast<Tcb *>(n->obj)->tmo.link))
      return 1;
  }
  return 0;
}
