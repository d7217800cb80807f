// The DPOF implementation as the middleware registers it, and the reader of
// print-order text that its load and its fuzz target share.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

extern const mw_ops6_t dpof_ops;

// One picture of a print-order file: its source path as written (8-bit,
// len characters, no terminator), the quantity in force for it and the type
// word (the print type shifted left by 21).
typedef int (*dpof_add_fn)(void *user, const char *path, uint32_t len, uint32_t qty, uint32_t type_word);

// Reads the lines of a print-order file (each ended by CR LF; text after the
// last line end is ignored) in either form of the format: blanks around "="
// or none, source lines in angle brackets or not. add is called once per
// source line; a refusal of add ends the read. Returns the number of
// pictures handed to add, or -1 (printed) when add refused one.
int dpof_parse(const char *text, uint32_t len, dpof_add_fn add, void *user);
