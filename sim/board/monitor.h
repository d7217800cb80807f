// The board monitor: the physical actions on the board that have no
// register behind them (putting a card in the slot, taking it out), for a
// person at the terminal and for scripts alike.
//
// A command is one line of text. It is parsed where it arrives; the action
// enters the board through the virtual CPU's input queue, so it happens at a
// dispatch point like any other outside input, and its reply goes back to
// where the command came from. Commands (README, "Board monitor"):
//
//   help                 the commands
//   sd insert IMAGE      a card backed by IMAGE into the SD card slot
//   sd remove            the card out of the slot
//   key NAME [press|release|tap|hold MS], battery COUNTS, panel open|close,
//   usb plug|unplug      the keys, the battery, the panel switch, USB power
//   wait SECONDS         hold the commands that follow from the same
//                        connection, FIFO or script for this virtual time
//   quit                 power the board off
//
// The monitor is reached three ways: monitor_command() (in-process, tests),
// the terminal (Ctrl-A c switches between the console and the monitor) and
// a UNIX socket or FIFO given to monitor_listen().
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where a reply goes: one call per reply line, without its line end. Called
// from the thread that parsed the command or, for an action, from the
// board's hardware context.
typedef void (*monitor_reply_fn)(void *ctx, const char *line);

// A reply sink that prints "camsim: <line>" on standard error.
void monitor_reply_stderr(void *ctx, const char *line);

// Runs one command line. 0 when it was accepted (the action follows through
// the input queue), -1 when it is unknown or malformed (the reply says why).
// Callable from any host thread, and from hardware context.
int monitor_command(const char *line, monitor_reply_fn reply, void *ctx);

// The card in the SD slot, at once (before the board boots, or in hardware
// context): 0, or -1 with the reason in the reply.
int monitor_sd_insert_now(const char *image, monitor_reply_fn reply, void *ctx);
int monitor_sd_remove_now(monitor_reply_fn reply, void *ctx);

// Runs a file of monitor commands (one a line, "#" comments) from now on,
// its waits in virtual time; replies on standard error. Before the boot: the
// script starts at power-on. 0, or -1 when the file cannot be read.
int monitor_run_script(const char *path);

// ---- Terminal ---------------------------------------------------------------------------
// Output of the monitor on the terminal (echo, prompt, replies).
void monitor_set_term_output(void (*put)(void *ctx, const char *text, size_t n), void *ctx);
// Filters bytes typed on the terminal: the bytes meant for the console go
// to out (at most n) and their number is returned; the rest is the
// monitor's. Ctrl-A c switches between console and monitor, Ctrl-A x powers
// the board off, Ctrl-A Ctrl-A sends one Ctrl-A to the console. One caller
// thread at a time.
size_t monitor_term_filter(const uint8_t *in, size_t n, uint8_t *out);
// Non-zero while the terminal is in monitor mode.
int monitor_term_active(void);
// Back to console mode with an empty line (a new session).
void monitor_term_reset(void);

// ---- Socket or FIFO ---------------------------------------------------------------------
// Serves commands on path: an existing FIFO is read line by line (replies
// to standard error); otherwise a UNIX stream socket is created there and
// each connection gets its replies, also those that come after the script
// ended its sending side (the connection closes once they are out). A
// socket another camsim serves is refused; a stale one is replaced. Starts
// the monitor's host thread. 0 or -1 (printed).
int monitor_listen(const char *path);
// Stops the thread, closes everything and removes a socket it created.
void monitor_stop(void);
// Removes the socket it created, and nothing else: safe in a signal handler
// of a fatal signal.
void monitor_unlink_socket(void);

#ifdef __cplusplus
}
#endif
