// The AVI muxer: RIFF 'AVI ' files with the OpenDML super and standard
// indexes, continued in 'AVIX' lists past a size limit. Its descriptor and
// format-wide settings, the instance, the index buffer and index file
// layout, and the layout writers that close, recovery and the editor share.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_io.h"
#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AVIMUX_MAX_INST 2
#define AVIMUX_INST_SIZE 160u
#define AVIMUX_EXTRA_MAX FMT_EXTRA_TRACK_MAX
#define AVIMUX_INAM_LEN 14u
#define AVIMUX_ISFT_LEN 4u
#define AVIMUX_ICMT_LEN 248u
#define AVIMUX_ICMT_BLOCK 256u
#define AVIMUX_INFO_BASE 306u  // INFO list with ICRD, ICRT and ICMT
#define AVIMUX_INFO_INAM 22u
#define AVIMUX_INFO_ISFT 12u
#define AVIMUX_PRIV_HEAD 48u  // private data without its tables
#define AVIMUX_NOT_KEY 0x80000000u

// Index buffer pages (36 KB).
#define AVIMUX_INDEX_BUF_SIZE 0x9000u
#define AVIMUX_PAGE_ENTRIES 1024u
#define AVIMUX_PG_VIDEO 0x0000u  // 1024 x {offset, size}
#define AVIMUX_PG_AUDIO 0x2000u  // 1024 x {offset, size}
#define AVIMUX_PG_KEY 0x4000u    // big-endian 1-based key-frame numbers
#define AVIMUX_PG_CTS 0x5000u    // big-endian composition offsets
#define AVIMUX_PG_EXTRA 0x6000u  // + 4 KB x track: 512 x {offset, size}
#define AVIMUX_EXTRA_ENTRIES 512u

// Index file: the context, the instance, then the regions from 0x800.
#define AVIMUX_IDX_CTX 0x000u
#define AVIMUX_IDX_CTX_SLOT 0x600u
#define AVIMUX_IDX_INST 0x600u
#define AVIMUX_IDX_INST_SLOT 0x200u
#define AVIMUX_IDX_REGIONS 0x800u

// Regions of the index file, in the order of the starts and positions.
enum { AVI_R_AUDIO = 0, AVI_R_VIDEO, AVI_R_KEY, AVI_R_CTS, AVI_R_EXTRA };
#define AVI_REGIONS (AVI_R_EXTRA + AVIMUX_EXTRA_MAX)

typedef struct avimux_desc {
  uint8_t inited;
  uint8_t max_instances;
  int16_t mutex;
  struct avimux_inst *instances;
  uint32_t avix_limit_mb;  // an 'AVIX' RIFF begins past this many MB of movie data
  uint8_t hdr_at_close;    // 1: header inserted at close; 0: reserved at open
  uint8_t priv_data_on;    // key-frame and composition tables, private data
  uint8_t inam_on, isft_on;
  char inam[AVIMUX_INAM_LEN];
  char isft[AVIMUX_ISFT_LEN + 1];
  uint8_t pad0;
  char *icmt;  // 256-byte heap block while the comment is enabled
  uint32_t thm_reserve;
  uint16_t cut_tail_ms;
  uint16_t pad1;
} avimux_desc_t;

extern avimux_desc_t avimux_desc;

typedef struct avimux_inst {
  uint8_t index;
  uint8_t in_use;
  uint8_t spilled;   // an index page went to the index file
  uint8_t snapshot;  // the context and instance are in the index file
  uint32_t key_frames;
  uint32_t key_in_page;
  uint32_t extra_id[AVIMUX_EXTRA_MAX];  // chunk ids of the extra tracks
  uint32_t junk_size;                   // the header 'JUNK' chunk (header inserted at close)
  uint32_t region[AVI_REGIONS];
  uint32_t wpos[AVI_REGIONS];
  uint32_t priv_size;
  uint32_t header_size;  // bytes up to just after the first 'movi' code
  uint32_t avix_start;   // just after the 'AVIX' 'movi' code; 0 = none
  uint32_t first_riff_size, first_movi_size;
  uint32_t audio_at_split, video_at_split;
  uint32_t ix_pos[2 + AVIMUX_EXTRA_MAX];   // video, audio, extra tracks
  uint32_t largest[2 + AVIMUX_EXTRA_MAX];  // largest chunk of each stream
  uint32_t info_size;
  uint32_t kept_end;      // end of the last kept chunk's data from the 'movi' code
  uint32_t pos;           // sink position of the next byte written
  uint8_t muxer;          // the muxer number of the open file
  uint8_t own_index_buf;  // open took the index buffer
  uint8_t hdr_at_close;   // the placement and the private-data switch of the file, from open
  uint8_t priv_on;
  uint8_t pad0[4];
  uint64_t fixed_dur;  // video frame duration, 90 kHz ticks with 24 fraction bits
} avimux_inst_t;
static_assert(sizeof(avimux_inst_t) == AVIMUX_INST_SIZE, "the AVI muxer instance is 160 bytes");
static_assert(sizeof(avimux_inst_t) <= AVIMUX_IDX_INST_SLOT, "the instance fits its index-file slot");
static_assert(sizeof(ctx_format_t) <= AVIMUX_IDX_CTX_SLOT, "the context fits its index-file slot");

int fmt_avimux_init(void);
int fmt_avimux_set(void *h, uint32_t id, uint32_t value);
int fmt_avimux_get(void *h, uint32_t id, uint32_t *value);
int fmt_avimux_open(void *h);
int fmt_avimux_close(void *h);
int fmt_avimux_process(void *h, uint32_t op, uint32_t budget, uint32_t unused);
int fmt_avimux_func(uint32_t cmd, uint32_t arg);
// Rebuilds a cut-off recording from the context and instance read back
// from its index file (the index stream open on that file).
int fmt_avimux_recover(avimux_inst_t *inst, ctx_format_t *ctx);

// Streams present: (1 if video) + (1 if audio).
uint32_t avimux_streams(const ctx_format_t *c);
// The sound stream's chunk id: '01wb', or '00wb' without pictures.
uint32_t avimux_audio_id(const ctx_format_t *c);
// Total size of the 'hdrl' list and of the header up to the 'movi' code.
uint32_t avimux_hdrl_size(const ctx_format_t *c);
// The alignment 'JUNK' of the header written at open: its total size or 0.
uint32_t avimux_open_junk(const ctx_format_t *c, uint32_t info_size);
// Whole private data: 48 + 4 x key frames + 4 x video frames bytes.
uint32_t avimux_priv_bytes(const ctx_format_t *c, const avimux_inst_t *in);

typedef const mw_stream_ops_t *avi_ops_t;
// Layout writers: 0, or the failing stream operation's negative result.
int32_t fmt_avimux_init_header(ctx_format_t *c, avi_ops_t o, ctx_stream_t *s, int streams, uint32_t info_size,
                               bool write);
int fmt_avimux_write_header(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s,
                            uint32_t riff_size, uint32_t total_frames, uint32_t movi_size);
int fmt_avimux_update_header(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s);
int fmt_avimux_update_ext(avi_ops_t o, ctx_stream_t *s, uint32_t avix_start, uint32_t size);
int fmt_avimux_put_video_ix_a(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s);
int fmt_avimux_put_audio_ix(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s);
int fmt_avimux_put_misc_ix(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s, int track);
int fmt_avimux_priv_data(ctx_format_t *c, avimux_inst_t *in, avi_ops_t o, ctx_stream_t *s);

// Writes the context and the instance into their index-file slots, each
// zero-padded to its slot.
int avimux_save_state(avimux_inst_t *in, ctx_format_t *c);
// The index buffer page at off.
static inline uint8_t *avimux_page(ctx_format_t *c, uint32_t off)
{
  return static_cast<uint8_t *>(c->index_buf) + off;
}

#ifdef __cplusplus
}
#endif

// A sequence of writes to a stream that stops at the first failure and
// keeps its result.
struct avi_writer {
  const mw_stream_ops_t *o;
  ctx_stream_t *s;
  int32_t rc = 0;

  bool check(int32_t r, int32_t want)
  {
    if (r != want)
      rc = r < 0 ? r : -1;
    return rc >= 0;
  }
  int32_t le32(uint32_t v) { return rc < 0 ? rc : (check(fmt_wl32(o, s, v), 4), rc); }
  int32_t le16(uint32_t v) { return rc < 0 ? rc : (check(fmt_wl16(o, s, v), 2), rc); }
  int32_t be32(uint32_t v) { return rc < 0 ? rc : (check(fmt_wb32(o, s, v), 4), rc); }
  int32_t be16(uint32_t v) { return rc < 0 ? rc : (check(fmt_wb16(o, s, v), 2), rc); }
  int32_t byte(uint32_t v) { return rc < 0 ? rc : (check(fmt_w8(o, s, v), 1), rc); }
  int32_t le64(uint64_t v)
  {
    le32(uint32_t(v));
    return le32(uint32_t(v >> 32));
  }
  // A four-character code, its letters in order.
  int32_t tag(const char *t) { return bytes(t, 4); }
  int32_t tag_word(uint32_t v) { return le32(v); }
  int32_t chunk(const char *t, uint32_t size)
  {
    tag(t);
    return le32(size);
  }
  int32_t list(uint32_t size, const char *t)
  {
    chunk("LIST", size);
    return tag(t);
  }
  int32_t bytes(const void *p, uint32_t n)
  {
    if (rc < 0 || n == 0)
      return rc;
    check(o->write(s, int32_t(n), p), int32_t(n));
    return rc;
  }
  int32_t zeros(uint32_t n)
  {
    if (rc < 0 || n == 0)
      return rc;
    check(fmt_wpad(o, s, n), int32_t(n));
    return rc;
  }
  int32_t seek(uint32_t at)
  {
    if (rc < 0)
      return rc;
    if (o->seek(s, int64_t(at), 0) < 0)
      rc = -1;
    return rc;
  }
};

// A four-character code as the little-endian word it is in the file.
constexpr uint32_t avi_fcc(const char *t)
{
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

// The file's end as close writes it, from the data end in the instance's
// sink position: the header inserted in front (the sink open, closed and
// opened again around the insertion) or rewritten in place behind the
// indexes and the private data.
int avimux_insert_header(avimux_inst_t *in, ctx_format_t *c);
int avimux_rewrite_header(avimux_inst_t *in, ctx_format_t *c);
// Gives back the index buffer when open took it.
void avimux_release_index_buf(avimux_inst_t *in, ctx_format_t *c);
