// Small services shared by many modules: the system callback table (clock
// changes), millisecond measurements, drive letters, path and wildcard
// helpers for 8-bit and UTF-16 strings, memory comparison with a report and
// the dump of the kernel's variable memory pools.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/path.h"  // drive_to_index, index_to_drive
#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- System callbacks -------------------------------------------------------

#define SYS_CALLBACK_SLOTS 8
#define SYS_EVENT_CLOCK_CHANGE 0x1u  // parameter: the new core frequency in Hz

typedef int (*sys_callback_fn_t)(void *arg, uint32_t event, uint32_t param);

typedef struct sys_callback {
  sys_callback_fn_t fn;  // null: free slot
  void *arg;
  uint32_t mask;  // events the slot is called for
} sys_callback_t;

// 0, or -1 for a null function or a full table. The same function may be
// registered more than once.
int sys_callback_register(sys_callback_fn_t fn, void *arg, uint32_t mask);
// 0, or -1 when no slot holds both the function and the argument.
int sys_callback_unregister(sys_callback_fn_t fn, void *arg);
// Calls fn(arg, event, param) for each slot whose mask shares a bit with
// event, in slot order, in the caller's context.
void sys_callback_invoke(uint32_t event, uint32_t param);

// ---- Time measurement -------------------------------------------------------

// Takes the system time (ms) into start: 0, or the kernel's error (printed).
ER get_time_start(SYSTIM *start);
// Takes the system time into end and returns the milliseconds since start
// (low words only, so right across one wrap of the low word); 0 when the
// time cannot be read (printed).
UW get_time_end(const SYSTIM *start, SYSTIM *end);

// ---- Drives and paths -------------------------------------------------------

// Drive letters: drive_to_index and index_to_drive of base/path.h.

// Index just behind the last backslash; 0 without one or for a null or
// empty path.
int path_name_offset(const char *path);
int wpath_name_offset(const uint16_t *path);
// 0 when the path starts with a character and ':', else 1.
int path_has_no_drive(const char *path);
int wpath_has_no_drive(const uint16_t *path);
// Index of the first '*'; -1 when there is none; 0 for a null string.
int str_find_wildcard(const char *s);
int wstr_find_wildcard(const uint16_t *s);

#define STR_REPLACE_MAX 255  // longest result, in characters

// Replaces every occurrence of find in s by repl, in place; s is a buffer of
// size bytes. 1 when anything was replaced, 0 when nothing was (or find is
// empty), -1 when the result would not fit in the buffer or exceed
// STR_REPLACE_MAX characters (printed; s is left unchanged). The ignored
// word is not used.
int str_replace_all(char *s, size_t size, const char *ignored, const char *find, const char *repl);

// ---- Memory -----------------------------------------------------------------

// Number of bytes in which a and b differ; printed when not 0.
int mem_diff_count(const void *a, const void *b, uint32_t len);
// Number of differing bytes; prints every difference with its neighbours
// (a neighbour outside the buffers prints as 0), then the count.
int mem_diff_dump(const void *a, const void *b, uint32_t len);
// Number of 0 bits among the first bits bits of words (bit n is bit n % 32
// of word n / 32); the count is 8 bits wide.
uint8_t bit_count_zero(const uint32_t *words, uint8_t bits);

// Prints every kernel variable pool with its free holes.
void mpl_dump(void);

#ifdef __cplusplus
}
#endif
