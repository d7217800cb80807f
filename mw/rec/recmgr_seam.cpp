// The recorder manager's shared record and lock flag, the least the
// recorder library needs until the manager's own are linked in: one word of
// binary locks, all free at power-on, polled once per millisecond.
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/rec/rec_lib.h"
#include "platform/kernel/itron.h"

rec_mgr_data_t rec_mgr_data;

namespace {

uint32_t lock_word = 0x00ffffffu;

bool take(uint32_t bits)
{
  cpu_lock_guard lock;
  if ((lock_word & bits) != bits)
    return false;
  lock_word &= ~bits;
  return true;
}

}  // namespace

int recorder_wait_flags(uint32_t bits, int32_t ms)
{
  for (int32_t waited = 0; !take(bits); waited++) {
    if (ms >= 0 && waited >= ms) {
      printk("recorder_wait_flags: timeout waiting %x\n", unsigned(bits));
      return -1;
    }
    (void)dly_tsk(1);
  }
  return 0;
}

int recorder_set_flags(uint32_t bits)
{
  cpu_lock_guard lock;
  lock_word |= bits;
  return 0;
}

int recorder_clr_flags(uint32_t bits)
{
  cpu_lock_guard lock;
  lock_word &= ~bits;
  return 0;
}
