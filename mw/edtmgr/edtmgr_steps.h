// Steps the movie editors share: the stream switch around an edit, the
// manager's checks of a request, the rebuild of an unfinished recording
// from the index its muxer kept, its discard, and the database and
// free-space work after either.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mw/edtmgr/edtmgr.h"
#include "mw/fmt/fmt_context.h"
#include "mw/mw_index.h"

// The file stream whose speed check the edits switch off while they run
// (-1: none), given with the edit list.
void edtmgr_use_stream(int32_t id);
// The file stream's speed check (when it is on) switched off while one
// lives: around every file-level edit and recovery.
struct edtmgr_speed_check_off {
  uint32_t value = 0;
  edtmgr_speed_check_off();
  ~edtmgr_speed_check_off();
  edtmgr_speed_check_off(const edtmgr_speed_check_off &) = delete;
  edtmgr_speed_check_off &operator=(const edtmgr_speed_check_off &) = delete;
};

// The index implementation of a type, or nullptr.
const mw_index_ops_t *edtmgr_index_ops(uint32_t type);

// The index implementation the running edit builds its outputs' index
// in (MW_INDEX_ID_NONE: none), given with the editor instance.
void edtmgr_use_index(uint32_t type);
// The bytes an index section of n bytes of entries takes: the next
// multiple of 2 KB above n.
uint32_t edtmgr_index_section(uint32_t n);
// Whether the edit index of an output (`needed` bytes) fits: a trial open
// of the edit's index implementation under the output's name, closed at
// once. 0 when it grants that much (or no index implementation is given),
// else -7 with "`msg` idxfile_open fail %u %u" (granted, needed).
int edtmgr_index_room(const char *msg, const uint16_t *out, uint32_t needed);

// An edit needs 12288 KB free: false, with the message, when the card has less.
bool edtmgr_space_ok(const char *who);

// 0 when the edit list holds an entry (a warning when it holds more: only
// the first is edited, `what` says how), else -1.
int edtmgr_list_ok(edtmgr_inst_t *in, const char *who, const char *what);

// A merge of the edit list: entry 0 takes every later entry in turn
// through the format's merge of two files. The last merge's result; -2
// without the free space, -1 with fewer than two entries.
int edtmgr_merge_list(edtmgr_inst_t *in, const char *who,
                      int (*merge_two)(const uint16_t *, const uint16_t *));

// Where a muxer saved its context and instance in its index file, and the
// format's rebuild from them.
typedef struct edtmgr_saved_mux {
  uint32_t ctx_item, ctx_slot;    // the format context: item and slot size
  uint32_t inst_item, inst_slot;  // the muxer's instance
  void *inst;                     // filled with the saved instance
  size_t inst_size;
  uint8_t *slot;  // a buffer of the larger slot size
  int (*recover)(void *inst, ctx_format_t *ctx);
} edtmgr_saved_mux_t;

// Rebuilds the recording at `path` from its index: the saved context with
// fresh streams and the saved instance go to the format's rebuild. Its
// result, or -1 (printed under `who`).
int edtmgr_recover_saved(const char *who, const uint16_t *path, uint32_t index_type,
                         const edtmgr_saved_mux_t *m);

// Removes an unfinished recording and the index left under its name. 0, or
// -1 when no index implementation or context is there.
int edtmgr_discard(const char *who, const uint16_t *path, uint32_t index_type);

// After a recovery or discard: the drive's free-space information and the
// database entry of `path`. 0, or -1 (printed under the task's name).
int edtmgr_finish_recovery(const char *task, const uint16_t *path);

// A movie editor's operations, run by the shared process frame below.
typedef struct edtmgr_editor {
  const char *who;          // "fmt_isoedit_process": the frame's messages
  const char *divide_who;   // "edtmgr_iso_divide()": an empty list's message
  const char *discard_who;  // "iso_discard"
  const char *task;         // the editor task the database work is printed under
  int (*divide)(edtmgr_inst_t *in, const uint16_t *name, uint32_t mark, uint32_t mode);
  int (*crop)(edtmgr_inst_t *in);
  int (*partial_delete)(edtmgr_inst_t *in);
  int (*merge)(edtmgr_inst_t *in);
  // The recovery request (a rebuild or a discard of an unfinished movie).
  int (*recover)(edtmgr_inst_t *in, uint32_t arg);
  int (*maker_data)(edtmgr_inst_t *in, const char *text);
  int (*thumbnail)(edtmgr_inst_t *in, const edtmgr_thumb_src_t *src);
} edtmgr_editor_t;

// One editor request: the instance, an edit a power cut interrupted
// finished first, the edit list's stream and index, then the code's
// operation. Its result; -1 without an instance or when the unfinished
// edit cannot be finished; 0 for an unknown code (printed).
int edtmgr_process(const edtmgr_editor_t *e, uint32_t op, uint32_t inst, uint32_t arg);
