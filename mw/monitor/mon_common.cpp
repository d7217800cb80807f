// The monitor pattern: the gate of the task loop, the flag bits, the period
// sleep and the frame monitors' callback slots.
#include "mw/monitor/mon_common.h"

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

// Gives monitors a common task loop that runs only while two bits of an event flag are both set:
// ENABLE from mon_enable, and VALID from a monitor's start command. A task blocks in
// mon_wait_ready, does one cycle and waits or sleeps before returning to the gate. Clearing a bit
// therefore stops it at its next pass, not in mid-cycle. mon_create makes the flag before the
// task, because the task starts at once and waits on that flag.
void mon_create(mon_head_t *h, const char *tag, const char *name, int pri, uint32_t stack,
                void (*task)(intptr_t))
{
  h->tag = tag;
  h->enabled = 0;
  T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
  ER_ID f = acre_flg(&cf);
  h->flag = f > 0 ? uint16_t(f) : 0;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(task), PRI(pri), SIZE(stack), nullptr};
  ER_ID t = acre_tsk(&ct);
  h->task = t > 0 ? uint16_t(t) : 0;
  if (t > 0)
    task_set_name(t, name);
}

int mon_enable(mon_head_t *h)
{
  if (h->enabled)
    return 0;
  h->enabled = 1;
  if (set_flg(h->flag, MON_ENABLE) != E_OK) {
    printk("%s set ENABLE flag error", h->tag);
    // Taken back so that a later call tries again instead of returning early.
    h->enabled = 0;
    return -1;
  }
  return 0;
}

int mon_disable(mon_head_t *h)
{
  if (!h->enabled)
    return 0;
  h->enabled = 0;
  // clr_flg keeps the bits set in its pattern, so the complement clears ENABLE alone and leaves
  // VALID.
  if (clr_flg(h->flag, ~MON_ENABLE) != E_OK) {
    printk("%s clear ENABLE flag error", h->tag);
    return -1;
  }
  return 0;
}

int mon_set_valid(mon_head_t *h)
{
  if (set_flg(h->flag, MON_VALID) != E_OK) {
    printk("%s set VALID flag error", h->tag);
    return -1;
  }
  return 0;
}

int mon_clear_valid(mon_head_t *h)
{
  if (clr_flg(h->flag, ~MON_VALID) != E_OK) {
    printk("%s clear VALID flag error", h->tag);
    return -1;
  }
  return 0;
}

void mon_wait_ready(mon_head_t *h)
{
  for (;;) {
    FLGPTN p = 0;
    // The wait does not clear the bits, so the gate stays open for later cycles.
    if (wai_flg(h->flag, MON_ENABLE | MON_VALID, TWF_ANDW, &p) == E_OK)
      return;
    printk("%s wait ENABLE flag error", h->tag);
    (void)dly_tsk(10);  // a deleted flag must not make the loop spin
  }
}

uint32_t mon_now_ms(void)
{
  uint32_t ms = 0;
  (void)mw_time_ms(&ms);
  return ms;
}

void mon_sleep_rest(uint32_t start, uint32_t period)
{
  // Unsigned subtraction survives the clock's wrap: from 0xfffffff0 to 0x10 is 32 ms. A cycle that
  // overran its period gets no sleep.
  uint32_t spent = mon_now_ms() - start;
  if (spent < period)
    (void)dly_tsk(RELTIM(period - spent));
}

int mon_wait_events(uint32_t cmd, int32_t count, int32_t timeout_ms)
{
  uint32_t start = mon_now_ms();
  int rc = VXP_system_cmd(cmd, count, timeout_ms);
  if (rc != 0 && timeout_ms > 0)
    mon_sleep_rest(start, uint32_t(timeout_ms));
  return rc;
}

uint64_t mon_widen(uint64_t last, uint32_t pts)
{
  uint64_t high = last >> 32;
  uint32_t low = uint32_t(last);
  // Only a fall from the top sixteenth of the range counts as a wrap: 0xfffffff0 followed by 0x10
  // gives 0x100000010. Any other smaller value is a step back and keeps the high word.
  if (pts < low && (low >> 28) == 0xf)
    high++;
  return high << 32 | pts;
}

// The slot holds the caller's pointer, so the record must stay alive until it is removed. With the
// slots full the result is -1.
int mon_cb_add(mon_cbs_t *c, mon_cb_t *rec)
{
  for (mon_cb_t *&s : c->slot)
    if (s == nullptr) {
      s = rec;
      return 0;
    }
  return -1;
}

void mon_cb_remove(mon_cbs_t *c, const mon_cb_t *rec)
{
  for (mon_cb_t *&s : c->slot)
    if (s == rec)
      s = nullptr;
}

void mon_cb_call(const mon_cbs_t *c, int code)
{
  // enabled is read at the time of the call, so an owner can mute its record without removing it.
  for (mon_cb_t *s : c->slot)
    if (s && s->enabled && s->fn)
      s->fn(code);
}

int mon_bad_param(const mon_head_t *h, uint32_t param)
{
  printk("%s didn't have parameter %d", h->tag, int(param));
  return -1;
}

int mon_bad_cmd(const mon_head_t *h, uint32_t cmd)
{
  printk("%s: unknown monitor command %X", h->tag, unsigned(cmd));
  return -1;
}

double mon_frame_period(uint32_t mode, bool allow_120)
{
  uint32_t fast = 0;
  (void)mw_rec_cmd(MW_REC_GET_FPS_27_5, 0, mw_cmd_arg(&fast));
  // This returns before the halving, so bit 31 has no effect on the 27.5 fps period.
  if (fast != 0)
    return 1.0 / 27.5;
  // Codes without a case of their own are whole frame rates: 25 gives 1/25 s. With bit 31, code 1
  // becomes 1001/120000 s.
  uint32_t code = mode & 0x7f;
  double p;
  if (code == 0)
    p = 1001.0 / 30000.0;
  else if (code == 1)
    p = 1001.0 / 60000.0;
  else if (code == 2 && allow_120)
    p = 1001.0 / 120000.0;
  else
    p = 1.0 / double(code);
  if (mode & 0x80000000u)
    p /= 2;
  return p;
}
