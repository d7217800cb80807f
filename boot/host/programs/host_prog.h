// What vexboot and fwprog share: the NAND image (created from the factory
// image when missing, locked while the program runs) and the console on
// standard input and output.
#pragma once

#include "sim/models/nand_chip.h"
#include "sim/models/sdcard.h"

// Opens (or creates) the image and takes its lock; null on failure
// (printed).
nand_chip_t *host_prog_open_nand(const char *prog, const char *path);
void host_prog_close_nand(nand_chip_t *chip);
// Opens a card image for the SD slot: a standard-capacity card up to 2 GB,
// a high-capacity one above; null on failure (printed).
sdcard_t *host_prog_open_sd(const char *prog, const char *path);

// Console: standard output unbuffered, standard input in raw mode when it
// is a terminal (restored at exit). host_prog_getc: a byte or -1; after the
// end of input, one second of virtual time more, then the program ends
// with status 0 (a power off).
void host_prog_console(void);
// Puts the console on a new pseudo-terminal instead ("PROG: UART 0 on
// /dev/pts/N" on standard output); call before host_prog_console. 0 or -1.
int host_prog_open_pty(const char *prog);
// Non-zero when a person or a program on a terminal is the peer: the pty,
// or standard input a terminal.
int host_prog_interactive(void);
// Makes the pty's master standard input and output (for a program that
// the console is handed to).
void host_prog_console_to_stdio(void);
void host_prog_putc(char c);
int host_prog_getc(void);
