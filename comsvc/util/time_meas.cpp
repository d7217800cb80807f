// Millisecond measurements on the kernel's system time.
#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"

ER get_time_start(SYSTIM *start)
{
  ER er = get_tim(start);
  if (er != E_OK)
    printk("get_time_start: get_tim failed (%d)", er);
  return er;
}

UW get_time_end(const SYSTIM *start, SYSTIM *end)
{
  ER er = get_tim(end);
  if (er != E_OK) {
    printk("get_time_end: get_tim failed (%d)", er);
    return 0;
  }
  // Unsigned difference of the low words: right across one wrap.
  return end->ltime - start->ltime;
}
