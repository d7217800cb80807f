// General format functions. Media information and the file-type lookups come
// with the format module; until then only the start-up preparation answers.
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_handle.h"

int mw_format_func(mw_cmd_t cmd, int32_t p1, int32_t)
{
  switch (cmd) {
  case 0xb3000103u:
    return 0;
  case 0xb300010fu:
    return int32_t(reinterpret_cast<intptr_t>(fmt_alloc_format_context()));
  case 0xb3000110u:
    return fmt_release_format_context(reinterpret_cast<fmt_handle_t *>(p1));
  default:
    break;
  }
  printk("mw_format_func: unsupported command 0x%x", unsigned(cmd));
  return -1;
}
