// Log switches and message log lines of the DSP interface.
#include "iav/iav_log.h"

#include <stdarg.h>

#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"

namespace {
uint8_t vdsp_log;
uint8_t cmd_dbg_log;
}  // namespace

uint8_t iav_get_vdsp_log(void) { return vdsp_log; }
uint8_t iav_get_cmd_dbg_log(void) { return cmd_dbg_log; }
void iav_set_vdsp_log(uint8_t on) { vdsp_log = on; }
void iav_set_cmd_dbg_log(uint8_t on) { cmd_dbg_log = on; }

uint32_t iav_systime(void)
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

void iav_msg_log(int print, int no_crlf, const char *fmt, ...)
{
  if (!print)
    return;
  va_list ap;
  va_start(ap, fmt);
  if (no_crlf)
    (void)vprintk_no_crlf(fmt, ap);
  else
    (void)vprintk(fmt, ap);
  va_end(ap);
}
