// Log switches of the DSP interface and its message log: a RAM ring of
// short trace lines from the command path and the VDSP interrupt, which can
// be written to a file afterwards.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IAV_MSG_SIZE 0x3c00u  // bytes of the ring

// The message log; an unallocated log has base 0.
typedef struct iav_msg {
  uint8_t *base;   // first byte of the ring
  uint8_t *wp;     // next byte to write
  uint8_t *limit;  // last byte
  uint32_t count;  // bytes held, at most IAV_MSG_SIZE
} iav_msg_t;

// Log switches: "vdsp" prints the VDSP trace lines to the console as well,
// "cmd_dbg" the command path's.
uint8_t iav_get_vdsp_log(void);
uint8_t iav_get_cmd_dbg_log(void);
void iav_set_vdsp_msg_log(uint8_t on);
void iav_set_cmd_dbg_log(uint8_t on);

// Command-print switches of the command builders: A ("dsp_cmd") and
// B ("idsp_cmd"), each 1 when on is non-zero, else 0.
void iav_set_cmd_log(uint32_t on);
void iav_set_vdsp_log(uint32_t on);
// 1 when either command-print switch is set.
int iav_log_enabled(void);

// System time in milliseconds (low 32 bits).
uint32_t iav_systime(void);

// Allocates and clears the ring: 0, or -1 without memory.
int iav_msg_init(void);
// One trace piece: printed to the console when also_print is non-zero and
// the line is not empty, then copied into the ring (-1 when it is not
// allocated); add_newline ends the line in the ring.
int iav_msg_log(int add_newline, int also_print, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Copies the log in time order into out (IAV_MSG_SIZE bytes): the number of
// bytes, 0 when empty, -1 when the log is not allocated.
int iav_msg_snapshot(uint8_t *out);
// The log record (for the dump and the tests).
const iav_msg_t *iav_msg_get(void);
// Forgets the log and the switches without releasing (a test's new board).
void iav_msg_forget(void);

#ifdef __cplusplus
}
#endif
