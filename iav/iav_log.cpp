// Log switches and the message log of the DSP interface.
#include "iav/iav_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd.h"
#include "platform/kernel/itron.h"

namespace {

// Formats trace lines into a fixed RAM ring that overwrites its oldest bytes, and holds the log
// switches. iav_msg_init must run before lines are kept; iav_msg_log then appends through
// ring_put, and iav_msg_snapshot copies the bytes out oldest first. Both work on msg_log under the
// CPU lock. The command-print switches live in dsp_cmd_state instead.
uint8_t vdsp_log;
uint8_t cmd_dbg_log;
iav_msg_t msg_log;
void *ring_raw;  // the ring's allocation, kept over a re-initialisation

constexpr uint32_t LINE_SIZE = 256;

// Writes n bytes at wp, split at limit and continued at base; wp goes back
// to base when the bytes end exactly at limit.
void ring_put(const uint8_t *p, uint32_t n)
{
  while (n) {
    // limit is the last byte, hence + 1. With 10 bytes left, a piece of 25 is stored as 10 here
    // and 15 from base.
    uint32_t room = uint32_t(msg_log.limit - msg_log.wp) + 1;
    uint32_t k = n < room ? n : room;
    memcpy(msg_log.wp, p, k);
    msg_log.wp += k;
    if (msg_log.wp > msg_log.limit)
      msg_log.wp = msg_log.base;
    p += k;
    n -= k;
    msg_log.count += k;
  }
  // The count stops at the ring size, which is how iav_msg_snapshot knows that old bytes were
  // overwritten.
  if (msg_log.count > IAV_MSG_SIZE)
    msg_log.count = IAV_MSG_SIZE;
}

}  // namespace

uint8_t iav_get_vdsp_log(void) { return vdsp_log; }
uint8_t iav_get_cmd_dbg_log(void) { return cmd_dbg_log; }
void iav_set_vdsp_msg_log(uint8_t on) { vdsp_log = on; }
void iav_set_cmd_dbg_log(uint8_t on) { cmd_dbg_log = on; }

void iav_set_cmd_log(uint32_t on) { dsp_cmd_state.cmd_log_on = on ? 1 : 0; }
void iav_set_vdsp_log(uint32_t on) { dsp_cmd_state.idsp_log_on = on ? 1 : 0; }
int iav_log_enabled(void) { return dsp_cmd_state.cmd_log_on || dsp_cmd_state.idsp_log_on ? 1 : 0; }

uint32_t iav_systime(void)
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

int iav_msg_init(void)
{
  // Cleared first, so base is 0 while the old ring is released and stays 0 if the new allocation
  // fails.
  memset(&msg_log, 0, sizeof msg_log);
  void *p = nullptr;
  if (ring_raw) {
    (void)rel_align_buf(ring_raw, 0);
    ring_raw = nullptr;
  }
  if (get_align_buf(&p, &ring_raw, IAV_MSG_SIZE, 32, 0) != 0) {
    ring_raw = nullptr;
    printk("loacte 0x%x byte non-cache memory for iav msg failed", unsigned(IAV_MSG_SIZE));
    return -1;
  }
  memset(p, 0, IAV_MSG_SIZE);
  msg_log.base = msg_log.wp = static_cast<uint8_t *>(p);
  msg_log.limit = msg_log.base + IAV_MSG_SIZE - 1;
  printk("iav_msg.base at 0x%x size 0x%x", unsigned(uintptr_t(p)), unsigned(IAV_MSG_SIZE));
  return 0;
}

int iav_msg_log(int add_newline, int also_print, const char *fmt, ...)
{
  char line[LINE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have: 300 is cut to the 255 characters that
  // fit, and an error counts as empty.
  uint32_t len = n < 0 ? 0 : uint32_t(n) < LINE_SIZE ? uint32_t(n) : LINE_SIZE - 1;
  if (also_print) {
    // A line's pieces stay on one console line until its end.
    if (add_newline)
      printk("%s", line);
    else if (len)
      (void)printk_no_crlf("%s", line);
  }
  if (!msg_log.base)
    return -1;
  // Held over text and newline, so no other piece gets between them.
  cpu_lock_guard lock;
  ring_put(reinterpret_cast<const uint8_t *>(line), len);
  if (add_newline) {
    const uint8_t lf = '\n';
    ring_put(&lf, 1);
  }
  return 0;
}

int iav_msg_snapshot(uint8_t *out)
{
  if (!msg_log.base)
    return -1;
  cpu_lock_guard lock;
  uint32_t n = msg_log.count;
  if (n < IAV_MSG_SIZE) {
    memcpy(out, msg_log.base, n);
  } else {
    // In a full ring wp stands on the oldest byte. With wp at offset 0x1000, 0x2c00 bytes are
    // copied from there, then 0x1000 from base.
    uint32_t tail = uint32_t(msg_log.limit - msg_log.wp) + 1;
    memcpy(out, msg_log.wp, tail);
    memcpy(out + tail, msg_log.base, IAV_MSG_SIZE - tail);
  }
  return int(n);
}

const iav_msg_t *iav_msg_get(void) { return &msg_log; }

// Leaves the command-print switches in dsp_cmd_state as they are.
void iav_msg_forget(void)
{
  memset(&msg_log, 0, sizeof msg_log);
  ring_raw = nullptr;
  vdsp_log = cmd_dbg_log = 0;
}
