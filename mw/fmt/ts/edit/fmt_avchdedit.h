// The AVCHD editor's edits on the card: the divide of a clip at a mark
// (both parts with their own clip information, through one journal plan)
// and the helpers the editor's operations share.
#pragma once

#include <stdint.h>

#include "mw/edtmgr/edtmgr.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"

#define AVCHDEDIT_NAME_LEN 128       // wide characters of a clip or clip-information path
#define AVCHDEDIT_MIN_FREE_KB 12288  // free space a divide needs

#define AVCHDEDIT_LATER_MAX 48   // clips of a recording behind the divided one that a divide renames
#define AVCHDEDIT_LATER_NAME 64  // wide characters of their names (the media files' and journal's)

// Divides the recording at mark (90 kHz from its start; a recording split
// into several clips counts each clip's pictures behind the ones before,
// as the player shows them) in the clip that holds the mark:
// into that clip (the part before the key picture at or before the mark)
// and a new clip of the media files (the rest, behind a header of tables),
// which heads a scene of its own; the recording's later clips follow it
// under the next clip names of that scene (each clip's file and clip
// information renamed together through the edit journal, the old entries
// deleted from the media files); the playlist and media files are told. 0
// (also when the mark is too
// close to its clip's first or last key picture: nothing changes), -1, -2
// (too little free space) or -3 (the mark before the recording's first
// IDR period ends or behind its last IDR picture, or a single clip shorter
// than its first IDR period). The refusals change nothing.
int edtmgr_avchd_divide(edtmgr_inst_t *in);

// The key pictures of a clip from its clip information and its first
// pictures: frames, frame duration (90 kHz), distance between reference
// pictures m, the IDR period g in frames, the first one g1 (g less m - 1
// when the clip's first key picture is followed by a P and a B picture,
// the I-P-B flag ipb) and the frame of the last IDR picture.
typedef struct avchd_clip_gops {
  uint32_t frames, vd, m, g, g1, ipb, last_idr;
} avchd_clip_gops_t;

// 0, or -1 (printed) when the clip or its clip information cannot be read.
int avchd_clip_gops(const uint16_t *clip, avchd_clip_gops_t *g);

// Names the second part of a divide from the clip's format: 0, or -1.
typedef int (*avchdedit_namer_t)(const ctx_format_t *clip, uint16_t *name);

// The same on one clip, without the media files and playlist: 1 when the
// clip was divided (*first: the first part's new values), 0 when nothing
// changed, or a refusal. new_name is the second part's name (its clip
// information goes beside it), given or made by namer once nothing refuses
// the divide any more; *second: the clip's format with the second part's
// name and counts.
int avchd_divide_clip(const uint16_t *clip, uint32_t mark, uint16_t *new_name, avchdedit_namer_t namer,
                      avchd_cpi_part_t *first, ctx_format_t *second);

// Recovers the clip whose recording never closed from the index (of that
// index implementation) its muxer kept: cut back to its last key picture,
// ended and padded, with its clip information; *out: its format context.
// 0, or -1 (printed) with the clip keeping its data.
int avchd_recover(const uint16_t *clip, uint32_t index_type, ctx_format_t *out);

// The path with the character before its extension replaced by letter.
int avchdedit_temp_name(const uint16_t *path, uint16_t letter, uint16_t *out);

// The video format code of a picture for the media files' new names:
// 720 -> 5; 480 -> 1 interlaced, 3 progressive; 576 -> 2; 1080 or 1088 ->
// 4 interlaced, 6 progressive; any other -> 0xffff.
uint32_t avchdedit_format_code(uint32_t height, uint32_t scan_type);

// The recording's clips behind the divided one: their names and the new
// names the media files gave them.
typedef struct avchdedit_later {
  uint32_t n;
  uint16_t from[AVCHDEDIT_LATER_MAX][AVCHDEDIT_LATER_NAME];
  uint16_t to[AVCHDEDIT_LATER_MAX][AVCHDEDIT_LATER_NAME];
} avchdedit_later_t;

// A divide's database steps outlive a power cut through a record on the
// clip's drive, written before the plan runs and removed once the playlist
// and media files were told: the clip's path, the second part's name and
// the recording's later clips with the new names given so far (a name is
// recorded before its clip is renamed). 0, or -1 when it cannot be
// written (the divide then does not start).
int avchdedit_pending_write(const uint16_t *clip, const uint16_t *second);
void avchdedit_pending_remove(uint16_t drive_letter);
