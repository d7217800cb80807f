// State of the print system, shared by the writers, the daemon and the log
// readers of comsvc/print.
#pragma once

#include <stdint.h>

#include "comsvc/print/printk.h"

struct printk_ctrl_t {
  alignas(8) uint8_t daemon_stack[PRINTK_DAEMON_STACK];
  char *ring;  // PRINTK_RING_BASE
  uint32_t ring_size;
  uint32_t out_off;                 // next byte for the UART (daemon and flush only)
  uint32_t in_off;                  // next byte to append
  int32_t line[PRINTK_LINE_SLOTS];  // ring offsets of line starts, -1 = none
  uint32_t line_idx;                // next line table slot
  dsp_lmsg_t *rec_ring;             // PRINTK_DSP_RING_BASE
  uint32_t rec_count;
  uint32_t rec_idx;   // next record the daemon looks at
  uint32_t next_seq;  // sequence number expected next
  printk_dsp_lmsg_hook_t hook;
  void *hook_arg;
  volatile int running;                      // the daemon loops while set
  int rtos_on;                               // console switch
  int dsp_on;                                // DSP record switch
  uint32_t code_addr, memd_addr, mdxf_addr;  // ARM addresses of the DSP images
  int starting;                              // printk_init is creating the daemon
  ID daemon_tid;
  ID flg_id;
};

extern printk_ctrl_t printk_ctrl;
extern int printk_ring_ready;   // printk_preinit ran: the rings may be used
extern int printk_initialised;  // printk_init ran: the daemon exists

// Copies len bytes into the text ring at the input offset, wrapping at the
// ring end; the caller holds the CPU lock.
void printk_ring_append(const char *text, uint32_t len);
// Cleans and invalidates the data cache over one DSP record.
void printk_sync_record(const dsp_lmsg_t *rec);
// Writes queued text to UART 0 until the output offset meets the input
// offset; with honour_switch set, a console switched off skips the text.
void printk_drain_text(int honour_switch);
