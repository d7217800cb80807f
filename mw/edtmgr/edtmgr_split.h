// The edit-manager operations over a split recording, shared by the movie
// editors: a long recording is several files (its segments) of one object
// of the media-file database, and the marks of a divide, crop or partial
// delete count over the whole recording. The segment table places every
// file on the recording's time line; a cut falls inside the segment that
// holds its mark (the format's file-level edit) or, when no key frame of
// that segment lies on the cut's side, on a segment border (no media file
// is edited). The other segments are removed or renamed in the same journal
// as the file's own edit, and the database is kept in step. A format gives
// what differs: how one file is measured, where its key frames are and its
// file-level edits.
#pragma once

#include <stdint.h>

#include "mw/edtmgr/edtmgr.h"

#define EDTMGR_SEGMENTS 99  // files of one split recording

// What a format measures of one file.
typedef struct edtmgr_seg_measure {
  uint32_t tick;        // 90 kHz ticks of one video frame
  uint32_t frames;      // video frames
  uint32_t second_key;  // frame index of the second key frame (frames when there is none)
  uint32_t last_key;    // frame index of the last key frame
} edtmgr_seg_measure_t;

// The messages of an operation between two marks.
typedef struct edtmgr_seg_mark_op {
  const char *who;     // the operation's name
  const char *done;    // what the file is, for the list check
  const char *same;    // the marks are equal
  const char *low;     // the marks lie less than a GOP apart
  const char *before;  // mark A lies before the first IDR
  const char *past;    // mark B lies at or past the last IDR (printed with the marks), or none
} edtmgr_seg_mark_op_t;

// A movie editor's part of the operations.
typedef struct edtmgr_seg_fmt {
  const char *divide;     // the divide's name in messages
  const char *merge_two;  // the merge of two files' name
  edtmgr_seg_mark_op_t crop, partial_delete;
  // One file's quantities: 0, or -1.
  int (*measure)(const uint16_t *name, edtmgr_seg_measure_t *m);
  // The key frame at or before a time (ticks from the file's start): its
  // frame index: 0, or -1.
  int (*key_frame)(const uint16_t *name, uint64_t at, uint32_t *frame);
  // The file-level edits (times from the file's start); a null left or
  // right name of a divide drops that part.
  int (*divide_file)(uint64_t mark, const uint16_t *src, const uint16_t *left, const uint16_t *right);
  int (*crop_file)(uint64_t mark_a, uint64_t mark_b, const uint16_t *src, const uint16_t *out);
  int (*partial_delete_file)(uint64_t mark_a, uint64_t mark_b, const uint16_t *src, const uint16_t *out);
  // Both files can be joined (0), else its refusal; the join into out.
  int (*merge_check)(const uint16_t *first, const uint16_t *second);
  int (*merge_file)(const uint16_t *first, const uint16_t *second, const uint16_t *out);
  // A partial delete of a file whose two sides the format cannot join
  // again: nonzero refuses it (printed) before any change. Null: none.
  int (*no_rejoin)(const uint16_t *name);
  // Closes what the format keeps open of its sources, before files are
  // cut, joined, renamed or removed. Null: nothing.
  void (*release)(void);
} edtmgr_seg_fmt_t;

// The divide at a mark of the recording whose first file is name: mode 0
// keeps both parts (the part behind the mark becomes a new object), 1
// drops the part before the mark, 2 the part behind it. 0, -1, -2 (free
// space), -3 (a mark outside the usable range).
int edtmgr_seg_divide(const edtmgr_seg_fmt_t *f, edtmgr_inst_t *in, const uint16_t *name, uint64_t mark,
                      uint32_t mode);
// The crop and partial delete of the edit list's first recording between
// the instance's marks: 0, or as the divide. Marks in two files with no
// key frame between them select nothing: the crop answers -3, the partial
// delete 0 with the recording unchanged.
int edtmgr_seg_crop(const edtmgr_seg_fmt_t *f, edtmgr_inst_t *in);
int edtmgr_seg_partial_delete(const edtmgr_seg_fmt_t *f, edtmgr_inst_t *in);
// Joins the second recording behind the first: into one file, or (split
// recordings, a file near 4 GB, or a merged index larger than the edit's
// index implementation grants: the format's merge answers -7) in the
// database as one object.
int edtmgr_seg_merge_two(const edtmgr_seg_fmt_t *f, const uint16_t *first, const uint16_t *second);
