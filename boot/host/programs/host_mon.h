// The boot programs' board monitor (README, "Boot loader"):
//
//   nand bad BLOCK | nand fault program|erase BLOCK |
//   nand fault read PAGE uncorrectable|BITS | nand faults   as camsim's
//   quit                                                     power off (status 0)
//
// The NAND commands act on the chip given to nand_ctrl_model_set_chip.
#pragma once

// One command; replies to the descriptor (-1: standard error). 0 or -1.
int host_mon_command(const char *line, int reply_to);
// Runs FILE's lines (# comments) now, before power-on. 0 or -1 (printed).
int host_mon_script(const char *prog, const char *path);
// The monitor on a UNIX socket at PATH, or on PATH when it is a FIFO. 0 or
// -1 (printed).
int host_mon_listen(const char *prog, const char *path);
// Takes the commands that have arrived (from the console's idle polls).
void host_mon_poll(void);
