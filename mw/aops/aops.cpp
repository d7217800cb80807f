// Asynchronous operation manager. Its task and the requests it runs come
// with the manager; until then nothing starts and every request fails.
#include "mw/aops/aops.h"

#include "comsvc/print/printk.h"

int mw_async_op_init(void)
{
  return 0;
}

int mw_async_op_request(uint32_t kind, uint32_t, uint32_t)
{
  if ((kind >> 24) != 0x07u)
    return -1;
  printk("mw_async_op_request: request %X not supported", unsigned(kind));
  return -1;
}
