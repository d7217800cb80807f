// Boot loader main function and the "vexboot> " command shell.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLD_CMD_MARKER 0x436d6420u  // " dmC"
#define BLD_MAX_ARGS 32
#define BLD_LINE_MAX 256

typedef struct bld_cmd {
  uint32_t marker;
  const char *name;
  const char *help;
  int (*handler)(int argc, char **argv);
  const struct bld_cmd *next;
} bld_cmd_t;

// Links the command list (the table's records in order).
void bld_cmd_link(void);
// Parses one line in place and runs its command; the command's result, or
// 0 for an empty line.
int bld_run_line(char *line);

// Start-up up to the prompt: hardware, partition table, auto-boot. Returns
// -1 for an unknown boot device, else 0 once the prompt is due.
int bld_start(void);
// bld_start, then the prompt forever.
int bld_main(void);

// Data of the XMODEM receiver and the downloads: the last received length.
extern uint32_t bld_received;

#ifdef __cplusplus
}
#endif
