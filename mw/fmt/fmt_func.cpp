// General format functions. Media information and the file-type lookups come
// with the format module; until then only the start-up preparation answers.
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt.h"

int mw_format_func(mw_cmd_t cmd, int32_t, int32_t)
{
  if (cmd == 0xb3000103u)
    return 0;
  printk("mw_format_func: unsupported command 0x%x", unsigned(cmd));
  return -1;
}
