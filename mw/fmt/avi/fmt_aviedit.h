// The AVI editor, inside: what the edit parse finds in a source (its
// header, indexes, private data and 'AVIX' extension), the kept byte ranges
// of an edit's outputs, and the run that makes the outputs without copying
// media: each output's head is written as a file of whole clusters, then
// one journal plan cuts the sources, joins the ranges behind the heads and
// gives the outputs their names.
#pragma once

#include <stdint.h>

#include "fio/ff/ff.h"

#define AVIEDIT_SOURCES 2
#define AVIEDIT_RANGES 3  // a partial delete's two, one of them split for a new 'AVIX' RIFF
#define AVIEDIT_OUTPUTS 2
#define AVIEDIT_NAME_LEN 64  // wide characters of a path, the terminator included
#define AVIEDIT_HDR_MAX 4096u
#define AVIEDIT_NO_AVIX 0xffffffffu

// One stream's standard index in a source.
typedef struct aviedit_ix {
  uint32_t pos;    // the 'ix##' chunk
  uint32_t count;  // entries
  uint32_t base;   // qwBaseOffset (low word)
} aviedit_ix_t;

typedef struct aviedit_src {
  uint16_t name[AVIEDIT_NAME_LEN];
  uint32_t size;                 // bytes of the file
  uint32_t hdr_len;              // 'RIFF' through the 'INFO' list: copied into every output
  uint32_t media;                // the first chunk's header
  uint32_t end;                  // behind the last indexed chunk (its padding included)
  uint32_t avix;                 // the 'AVIX' RIFF header, or AVIEDIT_NO_AVIX
  uint32_t thm_pos;              // the thumbnail slot (its header), 0: none
  uint32_t thm_size;             // with its 8-byte header
  uint32_t icmt_pos, icmt_size;  // the comment text (the maker data)
  uint32_t priv_pos;             // the private data's 'VEXA' tag (36 bytes before 'kfrm')
  uint32_t keys;                 // key frames
  uint32_t key_pos;              // first key-frame number
  uint32_t cts_pos;              // first composition offset
  uint32_t frame_tick, time_scale;
  uint32_t audio_type, audio_rate, audio_channels, audio_spf;
  uint32_t width, height, scan;
  aviedit_ix_t v, a;  // a.pos 0: no sound
} aviedit_src_t;

// The parse: 0, or -1 with a message when the file is not one the editor
// can cut (ours, with private data, no extra tracks, every index inside
// the file).
int aviedit_parse(const uint16_t *name, aviedit_src_t *s);

// Reads whole 32-bit words of a source through a block cache.
struct aviedit_reader {
  ff_file_t *f = nullptr;
  uint32_t limit = 0;
  uint8_t buf[2048];
  uint32_t base = 0, fill = 0;
  bool bad = false;

  int open(const aviedit_src_t *s);
  void close();
  uint32_t le32(uint32_t at);
  uint32_t be32(uint32_t at);
  bool read(uint32_t at, void *dst, uint32_t n);
};

// A video or audio entry of a source: the chunk data's position and the
// stored size word (bit 31: not a key frame).
bool aviedit_entry(aviedit_reader *r, const aviedit_src_t *s, int audio, uint32_t i, uint32_t *pos,
                   uint32_t *size);
// The first entry of a stream whose chunk lies at or after a position.
uint32_t aviedit_entries_before(aviedit_reader *r, const aviedit_src_t *s, int audio, uint32_t pos);
// The key frame at or before a mark (90 kHz ticks): its frame index (0-based)
// and its chunk header's position: 0, or -1.
int aviedit_target(const aviedit_src_t *s, uint64_t mark, uint32_t *frame, uint32_t *chunk);
// Ticks (90 kHz) of one frame.
uint32_t aviedit_frame_ticks(const aviedit_src_t *s);

// The 'AVIX' limit the editor was given (MB of movie data; all ones: none).
extern uint32_t aviedit_riff_limit_mb;

// A cluster file joined in front of a range: a merge's silent sound
// frames, or the header of a new 'AVIX' RIFF.
enum { AVIEDIT_MID_NONE = 0, AVIEDIT_MID_SILENT = 1, AVIEDIT_MID_AVIX = 2 };
typedef struct aviedit_mid {
  uint32_t kind;
  uint32_t at;        // its first byte in the output (set by the layout)
  uint32_t clusters;  // its size (set by the layout)
} aviedit_mid_t;

// A kept byte range of a source: [from, to), from at a chunk header.
typedef struct aviedit_range {
  uint32_t src;
  uint32_t from, to;
  uint32_t v0, v1, a0, a1;  // the video and audio entries in it
  int64_t delta;            // new position = old position + delta (set by the layout)
} aviedit_range_t;

typedef struct aviedit_output {
  uint16_t name[AVIEDIT_NAME_LEN];
  uint32_t nranges;
  aviedit_range_t range[AVIEDIT_RANGES];
  // Set by the layout.
  uint32_t frames, audio, keys;
  uint32_t head_clusters, data_start, file_size;
  uint32_t movi;         // the 'movi' code
  uint32_t ix;           // the 'ix00' chunk
  uint32_t filler;       // the JUNK chunk up to the first media byte
  uint32_t avix;         // the kept 'AVIX' header in the output, or AVIEDIT_NO_AVIX
  uint32_t avix_frames;  // video frames in front of it
  // The files joined in front of ranges 1 on; the silent frames of a
  // merge's fill (in front of range 1).
  aviedit_mid_t mid[AVIEDIT_RANGES];
  uint32_t silent_count, silent_size;
  const uint8_t *silent;
  uint8_t new_date;  // the INFO date and time from the clock (a divide's parts)
} aviedit_output_t;

typedef struct aviedit_edit {
  uint32_t nsrc;
  aviedit_src_t *src[AVIEDIT_SOURCES];
  uint32_t nout;
  aviedit_output_t out[AVIEDIT_OUTPUTS];
  uint32_t cs;
  uint32_t riff_limit_mb;  // an output without an 'AVIX' RIFF gets one past this
} aviedit_edit_t;

// A range over [from, to) of source si with its entries.
int aviedit_range(aviedit_edit_t *e, aviedit_range_t *p, uint32_t si, uint32_t from, uint32_t to);

// Runs an edit: 0, -1 before any change or when a step failed (the journal
// finishes the edit at the next start).
int aviedit_run(aviedit_edit_t *e);
