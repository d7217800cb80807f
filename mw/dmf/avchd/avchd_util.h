// Byte utilities of the AVCHD database: the big-endian conversion, a
// bounded writer and reader over memory buffers (every database file is
// composed and parsed in memory, so that a short write or a short file is
// seen before anything is replaced), the five-digit file names, folder
// creation, the suffix check and the sort.
#pragma once

#include <stdint.h>

// The big-endian value of 1 to 4 bytes; another size prints
// "avchdu_bl_convert: out of range (%d)" and answers 0.
uint32_t avchdu_bl_convert(const uint8_t *bytes, int size);

// A writer into a fixed buffer: a field that does not fit sets overflow and
// is dropped, so that a whole composition is checked once at its end.
typedef struct avchd_wr {
  uint8_t *buf;
  uint32_t cap, len;
  bool overflow;
} avchd_wr_t;

void avchdu_write_u8(avchd_wr_t *w, uint32_t v);
void avchdu_write_u16(avchd_wr_t *w, uint32_t v);
void avchdu_write_u32(avchd_wr_t *w, uint32_t v);
void avchdu_write_bytes(avchd_wr_t *w, const void *bytes, int32_t count);
void avchdu_write_zeros(avchd_wr_t *w, uint32_t count);
// A length field written as 0 now: its position, for avchdu_patch_len.
uint32_t avchdu_len_field(avchd_wr_t *w);
// The field at pos gets the number of bytes written after it.
void avchdu_patch_len(avchd_wr_t *w, uint32_t pos);
void avchdu_patch_u32(avchd_wr_t *w, uint32_t pos, uint32_t v);

// A reader over a file's bytes: every field is bounded by the size.
typedef struct avchd_rd {
  const uint8_t *buf;
  uint32_t len;
} avchd_rd_t;

// True when n bytes at pos lie inside the buffer.
bool avchdu_has(const avchd_rd_t *r, uint32_t pos, uint32_t n);
// The field of size bytes at pos (0 past the end; check avchdu_has first).
uint32_t avchdu_get(const avchd_rd_t *r, uint32_t pos, int size);

// The number of a database file name: the five decimal digits before the
// name's end (or before its "."); -1 when they are not five digits.
int32_t avchdu_name_number(const char *name, uint32_t len);
// The name of a number: five digits "%05u" and a terminator.
void avchdu_number_name(uint32_t number, char out[6]);

// Creates every folder of the UTF-16 path that does not exist yet (the one
// behind the drive letter excepted); 0 when all exist at the end.
int avchdu_mkdir_path(const uint16_t *path);

// 0 when the text has at most 6 characters and its first 5 are letters or
// digits; -1 otherwise (also for a null text).
int avchdu_check_suffix(const uint16_t *text);

// Sorts v[first..last] ascending in place.
void avchdu_heap_sort(uint32_t *v, int32_t first, int32_t last);

// The whole file path into buf (at most max bytes): its size, -2 when it
// does not exist, -1 when it cannot be read whole or is larger.
int32_t avchdu_read_whole(const uint16_t *path, uint8_t *buf, uint32_t max);
// Writes len bytes to tmp, then puts tmp in place of path (an old file is
// removed first; tmp == path writes in place where there is no old file):
// 0, or -1 (printed) with tmp removed and the old file kept.
int avchdu_replace(const uint16_t *tmp, const uint16_t *path, const uint8_t *bytes, uint32_t len);

// The 7-byte BCD date and time of the clock: century, year, month (1-12),
// day, hour, minute, second.
void avchdu_date_stamp(uint8_t out[7]);
