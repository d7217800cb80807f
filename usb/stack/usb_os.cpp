// The stack's kernel layer: copy the record into the kernel's packet, call
// the service, fold every kernel error to -1.
#include "usb/stack/usb_os.h"

#include "platform/kernel/itron.h"

namespace {

// Wraps an ITRON kernel so that the stack sees plain integers and its own records instead of
// kernel types. The create calls build a zeroed or fully listed packet on the local stack, pass
// its address to the service and reduce the result: fold gives 0 only for E_OK, while fold_id
// keeps a positive id and turns zero or a negative error into -1. The specific kernel error is
// lost here, so callers can test only for failure. The two blocking flag waits add a step of their
// own, clearing the bits they consumed.
int fold(ER er) { return er == E_OK ? 0 : -1; }
int fold_id(ER_ID id) { return id > 0 ? int(id) : -1; }

T_CTSK ctsk(const usb_os_tsk_t *t)
{
  T_CTSK k{};
  k.tskatr = t->attr;
  k.exinf = reinterpret_cast<VP_INT>(intptr_t(t->exinf));
  k.task = reinterpret_cast<FP>(t->entry);
  k.itskpri = t->pri;
  k.stksz = t->stksz;
  k.stk = t->stk;
  return k;
}

// The initialisers here and in csem are positional, so their order must follow the kernel's
// packet: attribute, initial value and, for a semaphore, the maximum count.
T_CFLG cflg(const usb_os_flg_t *f) { return T_CFLG{f->attr, f->init}; }
T_CSEM csem(const usb_os_sem_t *s) { return T_CSEM{s->attr, s->init, s->max}; }

T_CCYC ccyc(const usb_os_cyc_t *c)
{
  T_CCYC k{};
  k.cycatr = c->attr;
  k.exinf = reinterpret_cast<VP_INT>(intptr_t(c->exinf));
  k.cychdr = reinterpret_cast<FP>(c->handler);
  k.cyctim = c->period_ms;
  k.cycphs = c->phase_ms;
  return k;
}

// After a good wait: clear exactly the released bits that were waited for.
int clear_received(const usb_os_flg_wait_t *w, FLGPTN got)
{
  if (w->released)
    *w->released = got;
  // clr_flg keeps the bits that are 1 in its argument, hence the inversion. With pattern 0x07 and
  // released bits 0x15, the consumed part is 0x05 and the mask is 0xFFFFFFFA, so bit 0x10 stays
  // set for whoever waits on it.
  return fold(clr_flg(w->id, ~(got & w->pattern)));
}

}  // namespace

int usb_os_cre_tsk(int id, const usb_os_tsk_t *t)
{
  T_CTSK k = ctsk(t);
  return fold(cre_tsk(id, &k));
}
int usb_os_acre_tsk(const usb_os_tsk_t *t)
{
  T_CTSK k = ctsk(t);
  return fold_id(acre_tsk(&k));
}
int usb_os_act_tsk(int id) { return fold(act_tsk(id)); }
int usb_os_iact_tsk(int id) { return fold(iact_tsk(id)); }
// The kernel service does not return to its caller, so there is no result to fold.
void usb_os_ext_tsk(void) { ext_tsk(); }
int usb_os_ter_tsk(int id) { return fold(ter_tsk(id)); }
int usb_os_slp_tsk(void) { return fold(slp_tsk()); }
int usb_os_dly_tsk(uint32_t ms) { return fold(dly_tsk(ms)); }
int usb_os_wup_tsk(int id) { return fold(wup_tsk(id)); }
int usb_os_iwup_tsk(int id) { return fold(iwup_tsk(id)); }
int usb_os_del_tsk(int id) { return fold(del_tsk(id)); }
int usb_os_get_tid(void)
{
  ID id = 0;
  return get_tid(&id) == E_OK ? int(id) : -1;
}

int usb_os_cre_flg(int id, const usb_os_flg_t *f)
{
  T_CFLG k = cflg(f);
  return fold(cre_flg(id, &k));
}
int usb_os_acre_flg(const usb_os_flg_t *f)
{
  T_CFLG k = cflg(f);
  return fold_id(acre_flg(&k));
}
int usb_os_del_flg(int id) { return fold(del_flg(id)); }
int usb_os_wai_flg(const usb_os_flg_wait_t *w)
{
  FLGPTN got = 0;
  // A failed wait leaves both the flag and the caller's released word untouched.
  if (wai_flg(w->id, w->pattern, w->mode & 0xffu, &got) != E_OK)
    return -1;
  return clear_received(w, got);
}
int usb_os_twai_flg(const usb_os_flg_wait_t *w)
{
  FLGPTN got = 0;
  if (twai_flg(w->id, w->pattern, w->mode & 0xffu, &got, TMO(w->tmo_ms)) != E_OK)
    return -1;
  return clear_received(w, got);
}
int usb_os_pol_flg(const usb_os_flg_wait_t *w)
{
  FLGPTN got = 0;
  if (pol_flg(w->id, w->pattern, w->mode & 0xffu, &got) != E_OK)
    return -1;
  // Unlike the waits above, polling leaves the bits set, so a second poll succeeds again until
  // someone calls usb_os_clr_flg.
  if (w->released)
    *w->released = got;
  return 0;
}
int usb_os_set_flg(int id, uint32_t pattern) { return fold(set_flg(id, pattern)); }
int usb_os_iset_flg(int id, uint32_t pattern) { return fold(iset_flg(id, pattern)); }
int usb_os_clr_flg(int id, uint32_t keep) { return fold(clr_flg(id, keep)); }

int usb_os_cre_sem(int id, const usb_os_sem_t *s)
{
  T_CSEM k = csem(s);
  return fold(cre_sem(id, &k));
}
int usb_os_acre_sem(const usb_os_sem_t *s)
{
  T_CSEM k = csem(s);
  return fold_id(acre_sem(&k));
}
int usb_os_del_sem(int id) { return fold(del_sem(id)); }
int usb_os_wai_sem(int id) { return fold(wai_sem(id)); }
int usb_os_sig_sem(int id) { return fold(sig_sem(id)); }
int usb_os_isig_sem(int id) { return fold(isig_sem(id)); }
int usb_os_ref_sem(int id, usb_os_sem_state_t *out)
{
  T_RSEM r{};
  if (ref_sem(id, &r) != E_OK)
    return -1;
  // This is the id of the task at the head of the wait queue, with 0 for none; it is not a number
  // of waiters.
  out->waiting = int16_t(r.wtskid);
  out->count = r.semcnt;
  return 0;
}

int usb_os_def_inh(int intno, void (*handler)(int intno))
{
  T_DINH k{};
  k.inhatr = 0;
  k.inthdr = reinterpret_cast<FP>(handler);
  return fold(def_inh(INHNO(intno), &k));
}
int usb_os_ena_int(int intno) { return fold(ena_int(INTNO(intno))); }
int usb_os_dis_int(int intno) { return fold(dis_int(INTNO(intno))); }

int usb_os_cre_cyc(int id, const usb_os_cyc_t *c)
{
  T_CCYC k = ccyc(c);
  return fold(cre_cyc(id, &k));
}
int usb_os_acre_cyc(const usb_os_cyc_t *c)
{
  T_CCYC k = ccyc(c);
  return fold_id(acre_cyc(&k));
}
int usb_os_del_cyc(int id) { return fold(del_cyc(id)); }
int usb_os_sta_cyc(int id) { return fold(sta_cyc(id)); }
int usb_os_stp_cyc(int id) { return fold(stp_cyc(id)); }
int usb_os_loc_cpu(void) { return fold(loc_cpu()); }
int usb_os_unl_cpu(void) { return fold(unl_cpu()); }
int usb_os_unsupported(void) { return -1; }
int usb_os_nop(void) { return 0; }
