// camsim's side of the board: the console on the terminal or a pty, the
// reader thread that feeds host input to the UART model, and the signals
// that power the board off.
#pragma once

// Puts the console on a new pseudo-terminal (prints its name) instead of
// stdin/stdout: 0 or -1.
int host_io_open_pty(void);
// Non-zero when the console is interactive: the pty, or stdin a terminal
// (not a pipe or a file).
int host_io_interactive(void);
// Sets stdin raw when it is a terminal, installs the signal handlers, the
// console sink and starts the reader thread. end_on_eof: end of input on
// stdin powers the board off. keep_del: a terminal's DEL (0x7f) is sent as
// it is instead of as Ctrl-H (0x08). Input that is not interactive is sent
// only while the firmware waits for console input. 0 or -1.
int host_io_start(int end_on_eof, int keep_del);
// Flushes output and restores the terminal; safe to call more than once.
void host_io_stop(void);
