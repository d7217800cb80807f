// The recorder's lock bits: one event flag whose 24 low bits are binary
// locks over the recorder library's shared records. A set bit is a free
// lock; taking it clears it, giving it back sets it again.
#include "comsvc/print/printk.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_ctx.h"
#include "platform/kernel/itron.h"

namespace {

ID lock_flag() { return ID(rec_mgr_data.lock_flag_id); }

int64_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return int64_t(t.utime) << 32 | t.ltime;
}

// Clears the bits when all of them are still set: the step that makes a
// wait a take. Another waiter may have taken them since the wait ended.
bool take_if_free(uint32_t bits)
{
  bool taken = false;
  (void)loc_cpu();
  T_RFLG r{};
  if (ref_flg(lock_flag(), &r) == E_OK && (r.flgptn & bits) == bits) {
    (void)clr_flg(lock_flag(), ~FLGPTN(bits));
    taken = true;
  }
  (void)unl_cpu();
  return taken;
}

}  // namespace

int recorder_wait_flags(uint32_t bits, int32_t tmo_ms)
{
  int64_t start = now_ms();
  for (;;) {
    TMO left = TMO_FEVR;
    if (tmo_ms >= 0) {
      int64_t spent = now_ms() - start;
      left = spent >= tmo_ms ? 0 : TMO(tmo_ms - spent);
    }
    FLGPTN got = 0;
    ER er = twai_flg(lock_flag(), bits, TWF_ANDW, &got, left);
    if (er == E_OK && take_if_free(bits))
      return 0;
    if (er != E_OK) {
      // The bits are not ours: the caller backs out of its step.
      printk("recorder_wait_flags: timeout waiting %x", unsigned(bits));
      return -1;
    }
  }
}

int recorder_set_flags(uint32_t bits)
{
  (void)set_flg(lock_flag(), bits);
  return 0;
}

int recorder_clr_flags(uint32_t bits)
{
  (void)clr_flg(lock_flag(), ~FLGPTN(bits));
  return 0;
}

int recorder_ref_flags(uint32_t bits)
{
  T_RFLG r{};
  if (ref_flg(lock_flag(), &r) != E_OK) {
    printk("recorder_ref_flags: can't reference flag.");
    return 0;
  }
  return (r.flgptn & bits) == bits ? 0 : -1;
}

int recorder_poll_flags(uint32_t bits)
{
  for (;;) {
    T_RFLG r{};
    if (ref_flg(lock_flag(), &r) != E_OK)
      printk("mw_resource_set_status: can't reference flag.");
    else if ((r.flgptn & bits) == bits)
      return 0;
    (void)dly_tsk(1);
  }
}
