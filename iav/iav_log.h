// Log switches of the DSP interface and its message log lines. Lines go to
// the console when their switch is on.
#pragma once

#include <stdint.h>

uint8_t iav_get_vdsp_log(void);
uint8_t iav_get_cmd_dbg_log(void);
void iav_set_vdsp_log(uint8_t on);
void iav_set_cmd_dbg_log(uint8_t on);
// System time in milliseconds (low 32 bits).
uint32_t iav_systime(void);
// One IAV message log line, printed when print is non-zero; no_crlf leaves
// the line open for the following pieces.
void iav_msg_log(int print, int no_crlf, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
