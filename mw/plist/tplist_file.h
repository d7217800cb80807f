// Text playlist files: UTF-16LE text (no byte-order mark) of a header line,
// one play-item section per clip and one mark section per clip, numbers as
// lowercase hex of fixed widths, every field followed by "|", lines ended
// by CR LF. This layer composes and reads the header and the sections in
// UTF-16 buffers; lengths count characters, positions bytes.
#pragma once

#include <stdint.h>

#define TPLIST_TITLE_MAX 20
#define TPLIST_SEG_CHARS 27   // a segment entry: three 8-digit fields with delimiters
#define TPLIST_MARK_CHARS 17  // a mark entry: 4, 8 and 2 digits with delimiters
#define TPLIST_MARK_EMPTY 22  // a mark section without marks

typedef struct tplist_info {
  uint16_t title[TPLIST_TITLE_MAX + 2];  // "#" and the title, terminated
  uint32_t title_len;                    // characters of the title field with its "#"
  uint32_t pi_start, pi_end;
  uint32_t pi_count;
  uint32_t mark_start, file_end;
  uint32_t mark_total;
  uint32_t res_a, res_b;
  uint8_t fmt_param[8];
  uint32_t fmt_short;
} tplist_info_t;

typedef struct tplist_seg {
  uint32_t size, start, end;  // end 0xffffffff: to the clip's end
} tplist_seg_t;

typedef struct tplist_mark {
  uint32_t seg, time, flag;
} tplist_mark_t;

// value as 2 x width lowercase hex digits (width 0: 8) into out, terminated:
// the digits written, or -1 ("uitohex: the value is out of max length!")
// when it needs more.
int uitohex(uint32_t value, uint16_t *out, int width);
// Up to max hex digits of either case from text; stops at the first other
// character. *used gets the digits read.
uint32_t tplist_hextoui(const uint16_t *text, uint32_t n, uint32_t max, uint32_t *used);

// The header line: the title field, then fields 2 to 11 and CR LF. Its
// characters, or -1 when it does not fit cap. tplist_compose_info_tail
// writes fields 2 to 11 alone, as they are rewritten in place behind the
// title at byte 2 x (title_len + 1).
int tplist_compose_info(const tplist_info_t *info, uint16_t *out, uint32_t cap);
int tplist_compose_info_tail(const tplist_info_t *info, uint16_t *out, uint32_t cap);
// Reads the header from the first n characters of the file: 0, or -1
// (printed) with info unchanged.
int tplist_parse_info(tplist_info_t *info, const uint16_t *text, uint32_t n);

// The size of segment i (1 .. count-1) of a clip, or -1 when its file's
// status cannot be read.
typedef int (*tplist_seg_size_fn)(void *user, uint32_t i, uint32_t *size);

// A play-item section: length, flag, the clip path without its drive part
// (its first three characters), the segment count and entries, the length
// again and CR LF. Segment 0 is first; segment i of a split recording gets
// {size(i), S(i), S(i) - 1} with S(1) = first.end and S(i + 1) = S(i) - 1.
// The characters, or -1 when a segment's size cannot be had (nothing is
// composed for a section whose count and entries would disagree) or the
// section does not fit.
int tplist_compose_pi(uint32_t attr, const uint16_t *clip_path, uint32_t seg_count, const tplist_seg_t *first,
                      tplist_seg_size_fn seg_size, void *user, uint16_t *out, uint32_t cap);
// A mark section of count marks.
int tplist_compose_marks(const tplist_mark_t *marks, uint32_t count, uint16_t *out, uint32_t cap);

// Reads the play-item section at the start of text (n characters): its
// length, flag, clip path (into path, at most path_cap - 1 characters),
// segment count and up to segs_cap entries. 0 or -1 (printed).
typedef struct tplist_pi {
  uint32_t length, attr, path_len, seg_count;
} tplist_pi_t;
int tplist_parse_pi(tplist_pi_t *pi, uint16_t *path, uint32_t path_cap, tplist_seg_t *segs, uint32_t segs_cap,
                    const uint16_t *text, uint32_t n);
int tplist_parse_marks(uint32_t *length, tplist_mark_t *marks, uint32_t marks_cap, uint32_t *count,
                       const uint16_t *text, uint32_t n);
