// Print system: the one console print of the firmware.
//
// printk formats one line into a line buffer, appends CR LF and copies it
// into a 128 KB text ring; print_daemon_task (priority 96) drains the ring to
// UART 0 while console ("rtos") messages are switched on. The same task
// turns the DSP's debug records of a second ring into text and hands the raw
// records to one optional hook. A table of the last 1024 line starts serves
// the log readers; a table of task names serves diagnostics.
//
// Start-up order:
//  - printk_preinit() runs first in prekernel_init (before anything prints):
//    it empties both rings and resets the print state, as the clearing of
//    zero-initialised data does at reset. It creates no kernel object, so
//    printk works from then on in any context: text is kept in the ring.
//  - printk_init() runs once, explicitly, in task context, at the start of
//    sys_init (main_task): it creates the daemon's event flag and the daemon,
//    which then writes out whatever was queued before. printk never creates
//    anything lazily, so no interrupt handler can end up doing it.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PRINTK_LINE_SIZE 1024         // one formatted line, terminator included
#define PRINTK_LINE_TEXT_MAX 1021     // text of a printk line, before CR LF
#define PRINTK_RING_BASE 0xc00a0000u  // text ring
#define PRINTK_RING_SIZE 0x20000u
#define PRINTK_LINE_SLOTS 1024            // line table entries
#define PRINTK_DSP_RING_BASE 0xc0080000u  // DSP debug-record ring
#define PRINTK_DSP_RECORDS 4096
#define PRINTK_DSP_RECORD_SIZE 32
#define PRINTK_DAEMON_PRI 96
#define PRINTK_DAEMON_STACK 512
#define PRINTK_DAEMON_PERIOD_MS 500  // the daemon looks at the rings at least this often
#define PRINTK_FLG_TEXT 0x2u         // daemon flag bit: new text queued

#define TASK_NAME_COUNT 96  // one entry per task id 1..96
#define TASK_NAME_SIZE 128  // 127 characters and the terminator

// Sources of a DSP debug record.
#define DSP_LMSG_SRC_CODE 0
#define DSP_LMSG_SRC_MEMD 1
#define DSP_LMSG_SRC_MDXF 2

// One debug record, written by the DSP into the record ring (little-endian).
typedef struct dsp_lmsg {
  uint32_t seq;    // sequence number, increasing
  uint8_t src;     // source image: 0 code, 1 memd, 2 mdxf
  uint8_t thread;  // thread number + 1 (0: no thread)
  uint16_t reserved;
  uint32_t fmt;  // printf format in the DSP's address space (0: empty record)
  uint32_t arg[5];
} dsp_lmsg_t;

static_assert(sizeof(dsp_lmsg_t) == PRINTK_DSP_RECORD_SIZE, "DSP debug record is 32 bytes");

// Descriptor filled for log readers. For the text ring: start = oldest line
// found, cur = input position, ring_start/ring_end = the ring's bounds (end
// exclusive). For the DSP ring: start = oldest record stepped to, cur =
// record at the daemon's index, ring_end = the last record; code, memd and
// mdxf are the DSP image addresses (0 for the text ring).
typedef struct printk_lmsg_desc {
  char *start;
  char *cur;
  char *ring_start;
  char *ring_end;
  uint32_t code;
  uint32_t memd;
  uint32_t mdxf;
} printk_lmsg_desc_t;

// Reader of raw DSP records: called with its argument, the record and 32.
typedef void (*printk_dsp_lmsg_hook_t)(void *arg, const dsp_lmsg_t *rec, int size);

// ---- Start-up ---------------------------------------------------------------
void printk_preinit(void);
// 0; -1 when called from an interrupt handler or when the flag or the daemon
// cannot be created (printed). A second call returns 0 and does nothing.
int printk_init(void);
void print_daemon_task(VP_INT exinf);

// ---- Printing ---------------------------------------------------------------
// Bytes queued (text + CR LF); 0 for a null format.
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk(const char *fmt, va_list args);
// Bytes queued; no line end is added.
int printk_no_crlf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk_no_crlf(const char *fmt, va_list args);
// Levels 0-4 are coloured red, green, yellow, blue, magenta; a level above
// the threshold prints nothing. Bytes of the message, 0 when not printed.
int printk_lv(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int printk_set_level(int level);
// Writes every queued byte to UART 0 by polling, whatever the console switch
// says, in the caller's context (assertion, exception and fatal paths).
void printk_flush(void);

// ---- Switches ---------------------------------------------------------------
void printk_rtos_msg_on(void);
void printk_rtos_msg_off(void);
void printk_dsp_msg_on(void);
void printk_dsp_msg_off(void);
void printk_get_msg_state(int *rtos, int *dsp);

// ---- DSP records and log readers --------------------------------------------
void printk_set_dsp_ucode_addr(uint32_t code, uint32_t memd, uint32_t mdxf);
void printk_get_dsp_ucode_addr(uint32_t *code, uint32_t *memd, uint32_t *mdxf);
// Lines found (at most n); -1 before printk_preinit.
int printk_get_rtos_lmsg(int n, printk_lmsg_desc_t *desc);
// Records stepped over (at most n); -1 before printk_preinit.
int printk_get_dsp_lmsg(int n, printk_lmsg_desc_t *desc);
// 0, or -1 when a hook is already set.
int printk_set_dsp_lmsg_hook(printk_dsp_lmsg_hook_t fn, void *arg);
// Clears the hook and passes every pending record to fn with the hook's
// argument (handed out through arg); -1 when no hook is set.
int printk_clr_dsp_lmsg_hook(printk_dsp_lmsg_hook_t fn, void **arg);
// Formats one record into buf (PRINTK_LINE_SIZE bytes) with the image
// addresses given; returns the length of the text. Format strings and %s
// arguments are read only inside DSP memory, and never past its end.
int printk_format_dsp_lmsg(char *buf, const dsp_lmsg_t *rec, uint32_t code, uint32_t memd, uint32_t mdxf);

// ---- Task names -------------------------------------------------------------
void task_name_init(void);
// tid 0: the calling task. A null name or an id outside 1..96 is ignored.
void task_set_name(ID tid, const char *name);
// The name, or "?" for an unknown id or an unnamed task.
const char *task_get_name(ID tid);

#ifdef __cplusplus
}
#endif
