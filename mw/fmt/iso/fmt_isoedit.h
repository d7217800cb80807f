// The ISO editor, inside: the edit parse of a source movie (where its boxes
// and sample tables are), the kept ranges of an edit, the movie box the
// outputs get (the source's boxes with the kept samples' tables), and the
// plan of cluster operations that makes the outputs without copying media.
#pragma once

#include <stdint.h>

#include "base/byteorder.h"
#include "fio/ff/ff.h"

#define ISOEDIT_TRACKS 4
#define ISOEDIT_SOURCES 2
#define ISOEDIT_RANGES 2  // kept byte ranges of one output
#define ISOEDIT_OUTPUTS 2
#define ISOEDIT_NAME_LEN 64  // wide characters of a path, the terminator included

// A sample-table box of a track: where it is in the source (box start), its
// size and its entry count.
typedef struct isoedit_table {
  uint32_t pos, size, count;
} isoedit_table_t;

typedef struct isoedit_track {
  uint32_t handler;     // 'vide', 'soun', 'text', ...
  uint32_t timescale;   // of its mdhd
  uint32_t const_size;  // stsz sample size of every sample (0: one size each)
  uint32_t samples;     // stsz sample count
  isoedit_table_t stts, ctts, stsc, stsz, stco, stss, sdtp, stsd;
} isoedit_track_t;

// What the edit parse finds in a source.
typedef struct isoedit_src {
  uint16_t name[ISOEDIT_NAME_LEN];
  uint32_t size;  // bytes of the file
  uint32_t ftyp_pos, ftyp_size;
  uint32_t moov_pos, moov_size;
  uint32_t mdat_pos;  // its box header; the media data begins 8 bytes on
  uint32_t movie_scale;
  uint32_t kind;  // 1 MSMP4, 2 MOV, 3 MP4, 4 3GP (ISOEDIT_MSMP4 ...)
  uint32_t ntracks;
  uint32_t video;  // index of the video track
  isoedit_track_t trk[ISOEDIT_TRACKS];
} isoedit_src_t;

#define ISOEDIT_MSMP4 1u

// Bytes of a source that an output's head copies in front of its movie
// box: the file-type box, and in an MSMP4 file everything up to the movie
// box (the profile box and the free box that ends the reserved head).
inline uint32_t isoedit_lead_bytes(const isoedit_src_t *s)
{
  return s->kind == ISOEDIT_MSMP4 ? s->moov_pos : s->ftyp_size;
}

// The parse: 0, or -1 with a message when the file is not one the editor
// can cut (every box and table inside the file, every key frame the first
// frame of its chunk).
int isoedit_parse(const uint16_t *name, isoedit_src_t *s);

// A buffered big-endian reader of a source's tables.
struct isoedit_reader {
  ff_file_t *f = nullptr;
  uint32_t limit = 0;  // the file's size: nothing is read behind it
  uint8_t *buf = nullptr;
  uint32_t cap = 0;
  uint32_t base = 0, fill = 0, at = 0;
  bool bad = false;

  void seek(uint32_t pos) { at = pos; }
  uint32_t be32()
  {
    // Most words lie whole in the buffer.
    if (at >= base && at - base + 4 <= fill) {
      uint32_t v = get_be32(buf + (at - base));
      at += 4;
      return v;
    }
    return be32_refill();
  }
  uint8_t byte();
  // Bytes whole in the buffer from the position on (0: the next read refills).
  uint32_t buffered() const { return at >= base && at - base < fill ? fill - (at - base) : 0; }
  const uint8_t *here() const { return buf + (at - base); }

private:
  uint32_t be32_refill();
};

// Opens a source and binds a reader to one of the editor's buffers (0..3):
// 0, or -1.
int isoedit_reader_open(isoedit_reader *r, const isoedit_src_t *s, int buffer);
void isoedit_reader_close(isoedit_reader *r);
// Closes the source the readers keep open (when no reader uses it): before
// anything writes, cuts, joins, renames or removes files.
void isoedit_release_files(void);

// The chunk that holds a sample of a track and the first sample of a chunk
// (both 0-based); chunk count and sample count of the track.
int isoedit_chunk_of(const isoedit_src_t *s, uint32_t t, uint32_t sample, uint32_t *chunk);
int isoedit_first_sample(const isoedit_src_t *s, uint32_t t, uint32_t chunk, uint32_t *sample);
// The offset of chunk i of track t: 0, or -1.
int isoedit_chunk_off(const isoedit_src_t *s, uint32_t t, uint32_t i, uint32_t *off);
// Chunks of track t stored before a file offset.
int isoedit_chunks_before(const isoedit_src_t *s, uint32_t t, uint32_t off, uint32_t *n);

// The video frame of the IDR picture at or before a mark (90 kHz ticks):
// its index, its offset in the file: 0, or -1.
int isoedit_target(const isoedit_src_t *s, uint64_t mark, uint32_t *frame, uint32_t *offset);
// Number of key frames and the index of the last one.
int isoedit_last_key(const isoedit_src_t *s, uint32_t *frame);
// Ticks (90 kHz) of one video frame.
uint32_t isoedit_frame_ticks(const isoedit_src_t *s);

// Frames appended to a track behind a range's chunks (a merge's silent
// sound, a repeated last text sample): count frames of size bytes from at
// on, each its own chunk of spc samples (0: one) of delta ticks each.
typedef struct isoedit_fill {
  uint32_t count, size, at, delta, spc;
} isoedit_fill_t;

// One kept byte range of a source and the chunks of each track in it.
typedef struct isoedit_range {
  uint32_t src;                                     // index into the edit's sources
  uint32_t from, to;                                // bytes [from, to) of the source
  uint32_t c0[ISOEDIT_TRACKS], c1[ISOEDIT_TRACKS];  // chunks [c0, c1)
  int64_t delta;                                    // new offset = old offset + delta (set by the layout)
  isoedit_fill_t fill[ISOEDIT_TRACKS];
} isoedit_range_t;

typedef struct isoedit_output {
  uint16_t name[ISOEDIT_NAME_LEN];  // its final name
  uint32_t nranges;
  isoedit_range_t range[ISOEDIT_RANGES];
  // Set by the layout.
  uint32_t moov_size;
  uint32_t head_clusters;
  uint32_t data_start;  // the first media byte
  uint32_t file_size;
} isoedit_output_t;

typedef struct isoedit_edit {
  uint32_t nsrc;
  isoedit_src_t *src[ISOEDIT_SOURCES];
  uint32_t nout;
  isoedit_output_t out[ISOEDIT_OUTPUTS];
  uint32_t cs;  // cluster size of the drive
} isoedit_edit_t;

// The movie box of an output: its size (write false) or the box written to
// f (write true): 0, or -1.
int isoedit_moov(const isoedit_edit_t *e, const isoedit_output_t *o, ff_file_t *f, uint32_t *size);

// Runs an edit: the outputs' heads are written, then the plan of cluster
// operations through the edit journal, which also removes every source and
// the bytes no output keeps: 0, -1 before any change or when a step failed
// (the journal finishes the edit at the next start).
int isoedit_run(isoedit_edit_t *e);

// A temporary name: the source's path with the character eight places
// before the '.' replaced by letter and "edt" as its extension: 0, or -1
// for a name whose base is shorter than eight characters.
int isoedit_temp_name(const uint16_t *path, uint16_t letter, uint16_t *out);
