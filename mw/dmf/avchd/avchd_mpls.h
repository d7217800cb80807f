// MPLS playlist files ("MPLS0100"): the entry records that carry a
// playlist's elements between reading and writing, the reader that fills
// them from a file's bytes, and the writer that composes a new file from
// them. An element with a body is serialised from it; an element without
// one is copied byte for byte from the old file (play items, SubPaths,
// marks, the extension data's sections), with only its moving fields
// brought up to date. Times in bodies are 90 kHz ticks; the file holds
// them in the 45 kHz unit of the clip information files, converted by
// avchd_mpls_time_to_file and avchd_mpls_time_from_file alone.
#pragma once

#include <stdint.h>

#define AVCHD_MPLS_PITEMS_MAX 999
#define AVCHD_MPLS_MARKS_MAX 999
#define AVCHD_MPLS_SUBPATHS_MAX 255  // and sub play items over all SubPaths
#define AVCHD_MPLS_FILE_MAX (256 * 1024)
#define AVCHD_MPLS_NAME_BYTES 12  // six UTF-16 characters behind the tag "VEXA"

uint32_t avchd_mpls_time_to_file(uint64_t ticks_90k);
uint64_t avchd_mpls_time_from_file(uint32_t ticks_45k);

// One stream of a new play item: entry type 1 (main clip) or 2 (SubPath),
// coding type 0x1b, 0x80, 0x81, 0x0f (AAC), 0x90 or 0x91.
typedef struct avchd_stream {
  uint8_t entry_type;
  uint8_t subpath_id;
  uint16_t pid;
  uint8_t coding;
  uint8_t format;  // video format, or audio presentation type
  uint8_t rate;    // frame rate, or sampling frequency
  uint32_t lang;   // three-byte language code
} avchd_stream_t;

// Stream categories in file order.
enum { AVCHD_ST_VIDEO, AVCHD_ST_AUDIO, AVCHD_ST_PG, AVCHD_ST_IG, AVCHD_ST_KINDS };
#define AVCHD_STREAMS_PER_KIND 2

typedef struct avchd_pitem_body {
  uint32_t clip;  // clip number, named as five digits
  uint8_t cc;     // connection condition
  uint8_t stc_id;
  uint64_t in_90k, out_90k;
  uint8_t uo[8];
  uint8_t random_access;
  uint8_t still_mode;
  uint16_t still_time;
  uint8_t count[AVCHD_ST_KINDS];
  avchd_stream_t s[AVCHD_ST_KINDS][AVCHD_STREAMS_PER_KIND];
} avchd_pitem_body_t;

typedef struct avchd_pitem {
  uint32_t len;  // the PlayItem's own length field; it occupies len + 2 bytes
  uint32_t pos;  // file offset in the file read, then in the file written
  uint16_t mark_count;
  uint16_t scene_size;
  uint8_t cc;
  uint8_t video_format;
  uint32_t clip;
  const avchd_pitem_body_t *body;  // null: copied from the old file
} avchd_pitem_t;

typedef struct avchd_subpath {
  uint32_t len, pos;  // the SubPath's length field and file offset
  uint8_t type;
  uint8_t subitems;
} avchd_subpath_t;

typedef struct avchd_mark_body {
  uint8_t type;
  uint64_t time_90k;
  uint16_t pid;
  uint64_t duration_90k;
} avchd_mark_body_t;

typedef struct avchd_mark {
  uint32_t pos;
  uint16_t pitem;  // the play item it refers to
  const avchd_mark_body_t *body;
} avchd_mark_t;

#define AVCHD_MPLS_EXTMARK_BYTES 66

typedef struct avchd_extmark {
  uint32_t pos;
  uint16_t thumb;       // thumbnail index, 0xffff: none
  const uint8_t *body;  // the entry's bytes as the file holds them; null: copied from the old file
} avchd_extmark_t;

// The system's extension data (ID1 0x1000, ID2 0x0100): one block whose
// information section, extension marks and maker entries stand in the old
// file (info_pos 0: a new block, whose section is made from maker_id and
// maker_code).
typedef struct avchd_plex {
  uint32_t info_pos;
  uint16_t maker_id, maker_code;
  uint16_t extmark_count;
  avchd_extmark_t extmark[AVCHD_MPLS_MARKS_MAX];
  uint8_t maker_count;  // 0 or 1
  uint16_t mk_id, mk_code;
  uint32_t mk_pos, mk_len;  // the maker data in the old file
} avchd_plex_t;

typedef struct avchd_mpls {
  uint8_t uo[8];
  uint8_t random_access;
  uint16_t pitem_count;
  avchd_pitem_t pitem[AVCHD_MPLS_PITEMS_MAX];
  uint16_t subpath_count;
  avchd_subpath_t subpath[AVCHD_MPLS_SUBPATHS_MAX];
  uint8_t has_name;
  uint8_t name[AVCHD_MPLS_NAME_BYTES];
  uint16_t mark_count;
  avchd_mark_t mark[AVCHD_MPLS_MARKS_MAX];
  uint8_t has_ext;  // an ExtensionData entry of the system's
  avchd_plex_t ext;
} avchd_mpls_t;

// Fills pl from a file's bytes: tag and version checked, every offset,
// length and count bounded by the file and the limits above; 0, or -1
// (printed) with pl unchanged. Entries carry no bodies.
int avchd_mpls_parse(avchd_mpls_t *pl, const uint8_t *buf, uint32_t len);
// The body of play item i as the old file holds it (times in 90 kHz).
int avchd_mpls_read_pitem(const avchd_mpls_t *pl, uint32_t i, const uint8_t *old, uint32_t old_len,
                          avchd_pitem_body_t *out);
int avchd_mpls_read_mark(const avchd_mpls_t *pl, uint32_t i, const uint8_t *old, uint32_t old_len,
                         avchd_mark_body_t *out);

struct avchd_wr;
// Composes the file from pl and the old file's bytes (null when there is
// none); the entries' positions become the new ones. 0, or -1 (printed)
// when an element without body lies outside old or the file does not fit.
int avchd_mpls_compose(avchd_mpls_t *pl, const uint8_t *old, uint32_t old_len, struct avchd_wr *w);
// The list writers' modes: every element by its element writer, or append:
// the elements before the last copied from the old file as one byte range
// (when they stand there unchanged, one behind the other), the last one
// written by its element writer. Both give the same bytes.
#define AVCHD_MPLS_MODE_APPEND 0
#define AVCHD_MPLS_MODE_WHOLE 1
int avchd_mpls_compose_mode(avchd_mpls_t *pl, const uint8_t *old, uint32_t old_len, struct avchd_wr *w,
                            int mode);

// Writes the playlist file path: through path + "tmp" when it exists (then
// removed and replaced), else directly; 0, or -1 with the old file kept.
int avchd_mpls_write(avchd_mpls_t *pl, const uint16_t *path);
int avchd_mpls_write_mode(avchd_mpls_t *pl, const uint16_t *path, int mode);
// Reads path into pl; 0, 1 when it does not exist, -1 when refused.
int avchd_mpls_read(avchd_mpls_t *pl, const uint16_t *path);
