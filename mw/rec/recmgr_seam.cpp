// The least of the recorder manager and the state transition manager that
// the mux manager needs: the manager's event flag with its tokens, and a
// post that records the message.
#include "comsvc/print/printk.h"
#include "mw/rec/rec_ctx.h"
#include "platform/kernel/itron.h"

namespace {

ID flag;

ID the_flag()
{
  if (flag == 0) {
    T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
    ER_ID f = acre_flg(&cf);
    flag = f > 0 ? ID(f) : 0;
  }
  return flag;
}

}  // namespace

int recorder_wait_flags(uint32_t bits, int32_t tmo_ms)
{
  ID f = the_flag();
  FLGPTN got = 0;
  if (f == 0 || twai_flg(f, bits, TWF_ANDW, &got, TMO(tmo_ms)) != E_OK) {
    printk("recorder_wait_flags: timeout waiting %x", unsigned(bits));
    return -1;
  }
  (void)clr_flg(f, ~bits);
  return 0;
}

int recorder_set_flags(uint32_t bits)
{
  ID f = the_flag();
  return f != 0 && set_flg(f, bits) == E_OK ? 0 : -1;
}

int stm_post_msg(uint32_t code, uint32_t param, uint32_t target)
{
  printk("stm_post_msg %x %x %x", unsigned(code), unsigned(param), unsigned(target));
  return 0;
}
