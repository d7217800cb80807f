// The text playlists' shared state and file helpers: the list of playlist
// numbers of the active drive, the open playlist with its header and the
// cursor (current clip and mark), and the rewrite of the open playlist
// through a work file that replaces it only once it is whole.
#pragma once

#include <stdint.h>

#include "fio/ff/ff.h"
#include "mw/mw.h"
#include "mw/plist/tplist_file.h"

#define TPLIST_MAX 999         // playlist numbers 1 .. 999
#define TPLIST_PATH_CHARS 260  // a path with its terminator
#define TPLIST_SEC_CHARS 4096  // the largest section read or composed
#define TPLIST_SEGS_MAX 99     // segment files of a split recording
#define TPLIST_MARKS_MAX ((TPLIST_SEC_CHARS - TPLIST_MARK_EMPTY) / TPLIST_MARK_CHARS)

// The current clip of the open playlist and its mark section.
typedef struct tplist_cursor {
  uint32_t index;             // clip index
  uint32_t pi_pos, pi_len;    // play-item section: byte position, characters
  uint32_t path_len;          // characters of the clip path field
  uint32_t seg_count, seg;    // segment entries, the current one
  uint32_t mk_pos, mk_len;    // mark section
  uint32_t mark_base;         // marks of the clips before it
  uint32_t mark_count, mark;  // marks of the clip, the current one
  uint32_t valid;             // 0: no clip is current
} tplist_cursor_t;

typedef struct tplist_ctx {
  uint32_t digits;
  int32_t cur_pos;
  uint32_t count;
  uint32_t file_count;
  uint32_t configured;
  uint32_t ids[TPLIST_MAX];
  uint16_t folder[32], prefix[9], ext[4];
  ff_file_t *f;  // the open playlist, or null
  uint16_t open_path[TPLIST_PATH_CHARS];
  tplist_info_t info;
  uint32_t fmt_word;  // compared for new clips, not kept in the file
  tplist_cursor_t cur;
} tplist_ctx_t;

extern tplist_ctx_t tpl;

// The text playlists' operation table (VXP_plist_init with VXP_PLIST_TEXT).
extern "C" const mw_ops6_t mw_plist_text_ops;

// A span of a rewritten playlist: bytes [pos, pos + bytes) of the open
// file, or chars characters of text when text is set.
typedef struct tplist_span {
  uint32_t pos, bytes;
  const uint16_t *text;
  uint32_t chars;
} tplist_span_t;

// The active slot, or -1 (printed with who).
int tplist_slot(const char *who);
// 0 when the active drive takes writes; -1 when it is write-protected or
// its status cannot be had (both printed).
int tplist_check_writable(void);
// The playlist folder of the active drive into buf (TPLIST_PATH_CHARS):
// 0 or -1 (printed with who).
int tplist_folder(uint16_t *buf, const char *who);
// The path of playlist number n into buf (TPLIST_PATH_CHARS): 0 or -1.
int tplist_name(int32_t n, uint16_t *buf);
// The playlist number of a path, 0 when it names none.
int32_t tplist_number(const uint16_t *path);
// Bytes of the header line: the title field and fields 2 to 11.
uint32_t tplist_head_bytes(const tplist_info_t *info);

// Characters read at byte position pos of f (at most n).
uint32_t tplist_read_at(ff_file_t *f, uint32_t pos, uint16_t *buf, uint32_t n);
// Rewrites fields 2 to 11 of the header of f: 0 or -1 (printed).
int tplist_write_info(ff_file_t *f, const tplist_info_t *info);
// The play-item section at pos of the open playlist, its path (without
// the drive part) and up to segs_cap segment entries: 0 or -1.
int tplist_read_pi(uint32_t pos, tplist_pi_t *pi, uint16_t *path, uint32_t path_cap, tplist_seg_t *segs,
                   uint32_t segs_cap);
// The mark section at pos: its length, up to marks_cap marks and the
// count: 0 or -1.
int tplist_read_marks(uint32_t pos, uint32_t *length, tplist_mark_t *marks, uint32_t marks_cap,
                      uint32_t *count);
// Bytes a section of length characters occupies with its line end.
inline uint32_t tplist_sec_bytes(uint32_t length) { return 2 * (length + 2); }

// Makes clip index the current clip (walking from the first), with mark
// mark of it current (clamped to its marks): 0 or -1.
int tplist_goto_clip(uint32_t index, uint32_t mark);
// The clip path field of the current clip, with the drive part in front.
int tplist_cur_path(uint16_t *buf, uint32_t cap);

// Opens path as the open playlist ("r+") and reads its header: 0 or -1,
// no playlist open on failure.
int tplist_open_file(const uint16_t *path);
void tplist_close_file(void);

// Writes the spans into the work file (the open playlist's path with
// suffix), then info as its header, replaces the playlist by it and opens
// it again. On any failure the work file is deleted and the old playlist
// stays open as it was: -1 (printed with who).
int tplist_rewrite(const char *suffix, const tplist_span_t *p, uint32_t n, const tplist_info_t *info,
                   const char *who);

// The clip and mark commands of the open playlist (family 0xbd): the
// answer, or -2 for a command they do not serve.
int tplist_clip_cmd(uint32_t cmd, int32_t a1, int32_t a2);
// 1 when every segment file of the clip at play-item position pos exists
// with its recorded size and its name is one of a root's kinds, else 0;
// -1 when the section cannot be read.
int tplist_clip_valid(uint32_t pos);
