// The thumbnail demultiplexer's segment table: the parts of a split
// recording or of a play list's movies on one time line (90 kHz), each with
// its start, its audio start and how it joins the next, and the choice of
// the part that holds a position.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#define PLYR_THUMB_SEGMENTS 64

// How a part joins the next one.
enum : uint32_t {
  PLYR_SEG_ONLY = 0,       // the only part
  PLYR_SEG_SPLIT = 1,      // the next part continues the same recording
  PLYR_SEG_NEXT_ITEM = 2,  // the next part begins the next play-list entry
  PLYR_SEG_LAST = 3,
};

typedef struct plyr_thumb_segs {
  int32_t count;   // parts in the table
  int32_t cur;     // the part being read, from 1
  uint32_t items;  // play-list entries (1 for a plain file)
  uint64_t end;    // the running time: where the next part starts
  uint64_t audio_frame;
  void *rec[PLYR_THUMB_SEGMENTS];
  uint32_t kind[PLYR_THUMB_SEGMENTS];
  uint64_t start[PLYR_THUMB_SEGMENTS];
  uint64_t audio_start[PLYR_THUMB_SEGMENTS];
} plyr_thumb_segs_t;

#ifdef __cplusplus
extern "C" {
#endif

// The duration of one audio frame in 90 kHz ticks: 1536 samples for type
// 0x2000, 2041 for 0x11, 1024 for others; 1 without a sample rate.
uint64_t plyr_thumb_audio_frame(uint32_t audio_type, uint32_t rate);
// An empty table for a list of items whose parts number total: -1 (with a
// message, the table left empty) when they do not fit its 64 entries.
int plyr_thumb_seg_begin(plyr_thumb_segs_t *t, uint32_t items, uint32_t total);
// Appends a part of the given duration; join is how the part before it
// leads into it (PLYR_SEG_SPLIT or PLYR_SEG_NEXT_ITEM; ignored for the
// first). -1 when the table is full.
int plyr_thumb_seg_add(plyr_thumb_segs_t *t, void *rec, uint64_t duration, uint32_t join);
// The last part's kind: 3 behind several parts, 0 when alone.
void plyr_thumb_seg_finish(plyr_thumb_segs_t *t);
// The number of split files of a recording (1 when it is not split or the
// media-file layer has no such type).
int32_t plyr_seg_split_count(const uint16_t *path);
// Entry e (from 0) of the open play list: its first file's name (buffer of
// FMT_CACHE_NAME_CHARS); false when there is no such entry.
bool plyr_seg_list_entry(int32_t e, uint16_t *name);
// The first entry's name (a buffer of size characters) of a play list that
// is not open: the list opened, its first mark taken and closed again.
void plyr_seg_list_first(const uint16_t *list, uint16_t *name, int32_t size);
// The part (from 1) that holds the position: the one before the first
// part whose start plus 100 ticks lies beyond it, else the last.
int32_t plyr_thumb_select_segment(plyr_thumb_segs_t *t, uint32_t lo, uint32_t hi);

#ifdef __cplusplus
}
#endif
