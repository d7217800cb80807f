// printk and its family: format one line, queue it in the text ring and let
// the daemon write it out; the switches, the flush and the log readers.
#include <stdio.h>
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "comsvc/uart/uart.h"

// Turns each message into bytes of a text ring plus an entry in a table of line starts, then moves
// those bytes to UART 0. All printing calls meet in queue_line, which changes the shared state
// under the CPU lock and signals the daemon when it may. printk_drain_text is the other end: the
// daemon calls it with the console switch honoured, printk_flush without. The log readers step
// backwards from the current positions and move no offset. The rings must be set up before use, so
// queue_line runs printk_preinit itself if that has not happened.
printk_ctrl_t printk_ctrl;
int printk_ring_ready;
int printk_initialised;

namespace {

// Reset to 0 by printk_preinit, so a level set before that is lost.
int print_level;  // printk_lv threshold

// One line buffer each for printk and printk_no_crlf; used under the CPU lock.
char line_buf[PRINTK_LINE_SIZE];
char line_buf_no_crlf[PRINTK_LINE_SIZE];

const char *const level_colour[] = {
    "\033[0;31m",  // 0 red
    "\033[0;32m",  // 1 green
    "\033[0;33m",  // 2 yellow
    "\033[0;34m",  // 3 blue
    "\033[0;35m",  // 4 magenta
};

// Formats prefix and message into buf, limited to max bytes of text, adds
// CR LF when asked, and queues the result as one line. Returns the bytes
// queued (prefix, text and line end).
int queue_line(char *buf, uint32_t max, const char *prefix, const char *fmt, va_list args, bool crlf)
{
  if (!printk_ring_ready)
    printk_preinit();

  // The daemon's flag can only be set from a task that does not hold the CPU
  // lock; otherwise the daemon finds the text at its next periodic wake-up.
  bool wake = printk_initialised && !sns_ctx() && !sns_loc();
  int queued;
  {
    // One lock spans formatting, line table and append: buf is static and shared by the callers,
    // and the offset put in the table must be where this text lands.
    cpu_lock_guard lock;
    uint32_t len = 0;
    if (prefix != nullptr) {
      len = uint32_t(strlen(prefix));
      memcpy(buf, prefix, len);
    }
    // The size leaves one byte for the terminator, which the CR then overwrites. vsnprintf returns
    // the length it wanted, so that is cut to the space left: 2000 characters from printk become
    // 1021, and CR LF makes 1023.
    int n = vsnprintf(buf + len, max + 1 - len, fmt, args);
    if (n > 0)
      len += uint32_t(n) > max - len ? max - len : uint32_t(n);
    if (crlf) {
      buf[len++] = '\r';
      buf[len++] = '\n';
    }
    printk_ctrl_t &c = printk_ctrl;
    // Text without CR LF takes a slot too, so printk_get_rtos_lmsg counts each such piece as a
    // line.
    c.line[c.line_idx] = int32_t(c.in_off);
    c.line_idx = (c.line_idx + 1) % PRINTK_LINE_SLOTS;
    printk_ring_append(buf, len);
    queued = int(len);
  }
  // Signalled after the guard's block, with the lock released and the text already in the ring.
  if (wake)
    (void)set_flg(printk_ctrl.flg_id, PRINTK_FLG_TEXT);
  return queued;
}

}  // namespace

void printk_ring_append(const char *text, uint32_t len)
{
  printk_ctrl_t &c = printk_ctrl;
  while (len > 0) {
    // Each pass copies up to the ring end at most: with in_off at 131070 and 5 bytes, 2 are
    // copied, in_off wraps to 0 and the other 3 follow.
    uint32_t room = c.ring_size - c.in_off;
    uint32_t part = len < room ? len : room;
    memcpy(c.ring + c.in_off, text, part);
    c.in_off = (c.in_off + part) % c.ring_size;
    text += part;
    len -= part;
  }
}

void printk_drain_text(int honour_switch)
{
  printk_ctrl_t &c = printk_ctrl;
  if (!printk_ring_ready)
    return;
  for (;;) {
    // Equal offsets mean an empty ring. Both are read again on each pass, so text appended
    // meanwhile goes out in the same call.
    uint32_t in = c.in_off;
    uint32_t out = c.out_off;
    if (out == in)
      break;
    if (honour_switch && !c.rtos_on) {
      c.out_off = in;  // skipped: the text stays in the ring for the readers
      continue;
    }
    // Only a contiguous run can be handed over: with out at 131000 and in at 100, 72 bytes go
    // first, then out wraps to 0 and the next pass offers 100.
    uint32_t end = in > out ? in : c.ring_size;
    int n = uart_write(0, c.ring + out, end - out);
    // When the UART takes nothing, out_off stays put and a later drain resumes at the same byte.
    if (n <= 0)
      break;
    c.out_off = (out + uint32_t(n)) % c.ring_size;
  }
}

void printk_preinit(void)
{
  printk_ctrl_t &c = printk_ctrl;
  memset(reinterpret_cast<void *>(uintptr_t(PRINTK_RING_BASE)), 0, PRINTK_RING_SIZE);
  memset(reinterpret_cast<void *>(uintptr_t(PRINTK_DSP_RING_BASE)), 0,
         PRINTK_DSP_RECORDS * PRINTK_DSP_RECORD_SIZE);
  memset(&c, 0, sizeof(c));
  c.ring = reinterpret_cast<char *>(uintptr_t(PRINTK_RING_BASE));
  c.ring_size = PRINTK_RING_SIZE;
  // Offset 0 is a valid line start, so an empty slot needs -1 to stop the reader.
  for (int32_t &l : c.line)
    l = -1;
  c.rec_ring = reinterpret_cast<dsp_lmsg_t *>(uintptr_t(PRINTK_DSP_RING_BASE));
  c.rec_count = PRINTK_DSP_RECORDS;
  // Cleared records carry sequence number 0, which is below 1, so the daemon does not take them
  // for new ones.
  c.next_seq = 1;
  print_level = 0;
  printk_initialised = 0;
  printk_ring_ready = 1;
}

int vprintk(const char *fmt, va_list args)
{
  if (fmt == nullptr)
    return 0;
  return queue_line(line_buf, PRINTK_LINE_TEXT_MAX, nullptr, fmt, args, true);
}

int printk(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int n = vprintk(fmt, args);
  va_end(args);
  return n;
}

int vprintk_no_crlf(const char *fmt, va_list args)
{
  if (fmt == nullptr)
    return 0;
  return queue_line(line_buf_no_crlf, PRINTK_LINE_SIZE - 1, nullptr, fmt, args, false);
}

int printk_no_crlf(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int n = vprintk_no_crlf(fmt, args);
  va_end(args);
  return n;
}

int printk_set_level(int level)
{
  print_level = level;
  return 0;
}

int printk_lv(int level, const char *fmt, ...)
{
  if (level > print_level || fmt == nullptr)
    return 0;
  const char *colour = level >= 0 && level <= 4 ? level_colour[level] : "";
  va_list args;
  va_start(args, fmt);
  int n = queue_line(line_buf_no_crlf, PRINTK_LINE_SIZE - 1, colour, fmt, args, false);
  va_end(args);
  printk("\033[0m");
  // The colour prefix is counted in n: at level 0, "abc" queues 7 + 3 bytes and 3 is returned. The
  // colour reset is a separate line and is not counted.
  n -= int(strlen(colour));
  return n > 0 ? n : 0;
}

void printk_flush(void) { printk_drain_text(0); }

void printk_rtos_msg_on(void)
{
  cpu_lock_guard lock;
  printk_ctrl.rtos_on = 1;
}

// While off, the daemon moves out_off past queued text, so switching on again does not print what
// was skipped.
void printk_rtos_msg_off(void)
{
  cpu_lock_guard lock;
  printk_ctrl.rtos_on = 0;
}

void printk_dsp_msg_on(void)
{
  cpu_lock_guard lock;
  printk_ctrl.dsp_on = 1;
}

// The daemon still consumes records and passes them to the hook; only their text is no longer
// queued.
void printk_dsp_msg_off(void)
{
  cpu_lock_guard lock;
  printk_ctrl.dsp_on = 0;
}

void printk_get_msg_state(int *rtos, int *dsp)
{
  if (rtos != nullptr)
    *rtos = printk_ctrl.rtos_on;
  if (dsp != nullptr)
    *dsp = printk_ctrl.dsp_on;
}

void printk_set_dsp_ucode_addr(uint32_t code, uint32_t memd, uint32_t mdxf)
{
  printk_ctrl.code_addr = code;
  printk_ctrl.memd_addr = memd;
  printk_ctrl.mdxf_addr = mdxf;
}

void printk_get_dsp_ucode_addr(uint32_t *code, uint32_t *memd, uint32_t *mdxf)
{
  if (code != nullptr)
    *code = printk_ctrl.code_addr;
  if (memd != nullptr)
    *memd = printk_ctrl.memd_addr;
  if (mdxf != nullptr)
    *mdxf = printk_ctrl.mdxf_addr;
}

int printk_get_rtos_lmsg(int n, printk_lmsg_desc_t *desc)
{
  if (!printk_ring_ready || desc == nullptr)
    return -1;
  printk_ctrl_t &c = printk_ctrl;
  desc->ring_start = c.ring;
  desc->ring_end = c.ring + c.ring_size;
  desc->start = c.ring;
  desc->cur = c.ring + c.in_off;
  desc->code = desc->memd = desc->mdxf = 0;
  int found = 0;
  int slot = int(c.line_idx);
  // Walks back from the newest entry: with line_idx 2, n 5 and only slots 0 and 1 used, it visits
  // 1 and 0, stops at slot 1023 and returns 2. If no line is found, start stays at the ring base.
  while (found < n && found < PRINTK_LINE_SLOTS) {
    slot = slot == 0 ? PRINTK_LINE_SLOTS - 1 : slot - 1;
    int32_t off = c.line[slot];
    if (off < 0)
      break;
    desc->start = c.ring + off;
    found++;
  }
  return found;
}

int printk_get_dsp_lmsg(int n, printk_lmsg_desc_t *desc)
{
  if (!printk_ring_ready || desc == nullptr)
    return -1;
  printk_ctrl_t &c = printk_ctrl;
  char *base = reinterpret_cast<char *>(c.rec_ring);
  desc->ring_start = base;
  desc->ring_end = base + (c.rec_count - 1) * PRINTK_DSP_RECORD_SIZE;
  desc->cur = base + c.rec_idx * PRINTK_DSP_RECORD_SIZE;
  desc->start = desc->cur;
  desc->code = c.code_addr;
  desc->memd = c.memd_addr;
  desc->mdxf = c.mdxf_addr;
  int steps = 0;
  uint32_t idx = c.rec_idx;
  // Steps by position alone and does not check whether a record was ever written: from rec_idx 1
  // with n 3 it visits 0, 4095 and 4094 and returns 3.
  while (steps < n && steps < int(c.rec_count)) {
    idx = idx == 0 ? c.rec_count - 1 : idx - 1;
    desc->start = base + idx * PRINTK_DSP_RECORD_SIZE;
    steps++;
  }
  return steps;
}
