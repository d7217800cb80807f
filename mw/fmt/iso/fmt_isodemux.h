// ISO demuxer, inside: the format-wide descriptor, the per-file header
// cache (local context) that survives close and open, the user-data info
// slots that give the GOP structure of movies without a maker box, and the
// header parse shared by open/process and the sample-table readers.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"
#include "mw/mw_stream.h"

#define ISODEMUX_LOCALS 64
#define ISODEMUX_UDTA_SLOTS 5
#define ISODEMUX_PSET_MAX 64  // bytes of an SPS or PPS the local context holds

// Caller's record of MW_FMT_SET_ISO_UDTA_INFO_PARAM.
typedef struct iso_udta_rec {
  uint16_t width, height;  // 0xffff in both: any size
  uint32_t sample_delta;   // of the video stts
  uint32_t time_scale;     // of the video mdhd
  uint16_t m, n;
  uint16_t gop_byte;
  uint16_t idr_interval;
} iso_udta_rec_t;
static_assert(sizeof(iso_udta_rec_t) == 20, "a user-data info record is 20 bytes");

typedef struct iso_udta_info {
  uint32_t in_use;
  iso_udta_rec_t rec;
} iso_udta_info_t;
static_assert(sizeof(iso_udta_info_t) == 24, "a user-data info slot is 24 bytes");

typedef struct isodemux_local_ctx {
  uint32_t slot;
  uint16_t name[64];
  uint32_t size_at_parse;
  uint32_t parsed;
  uint16_t spc;        // samples per chunk of the video stsc
  uint8_t box_ver[2];  // maker-box version (high, low)
  uint8_t uuid_seen;
  uint8_t uuid_byte;
  uint8_t sdtp_seen;
  uint8_t pad0;
  uint32_t sps_len;
  uint8_t sps[ISODEMUX_PSET_MAX];
  uint32_t pps_len;
  uint8_t pps[ISODEMUX_PSET_MAX];
  uint32_t ctime, mtime;
  uint32_t a_stco_n, a_stsc_n, v_stco_n, stss_n, ctts_n;
  uint32_t a_stsz_pos, a_stco_pos, v_stsz_pos, v_stco_pos, stss_pos, ctts_pos, a_stsc_pos, v_stsc_pos;
  uint32_t inf_size, inf_pos;
  uint32_t first_size, first_pos;
  uint32_t last_sync;
  int32_t cts_base;
  uint32_t m_stsz_pos[2], m_stco_pos[2], m_last_pos[2], m_last_word[2];
  uint32_t k;
  uint32_t off_a, a_chunk0;
  uint32_t off_v;
  uint32_t v_chunk0;
  uint32_t off_m[2];
  uint32_t msmp4_points[12];
  uint32_t ima_block;
  uint32_t udta_size;
  uint32_t v_stsc_n;
  uint32_t key_words;  // entries of the key table in the index memory
  uint32_t a_win;      // entries of the audio window
  uint32_t v_n, a_n;   // entries the windows hold now
} isodemux_local_ctx_t;

typedef struct isodemux_desc {
  uint32_t inited;
  uint32_t n_local;
  uint32_t next_local;
  isodemux_local_ctx_t *locals;
  uint32_t note_box;
  int16_t mutex;
  uint16_t pad0;
  iso_udta_info_t *udta_info;
  uint8_t wide_1440;
  uint8_t thumb_mode;
  uint8_t audio_ended;
  uint8_t pad1;
} isodemux_desc_t;

extern isodemux_desc_t isodemux_desc;

// A count or time from the header's fields that can exceed 32 bits
// saturates (a file's durations and scales are not to be trusted).
inline uint32_t iso_u32(double v) { return v < 4294967295.0 ? (v > 0 ? uint32_t(v) : 0u) : 0xffffffffu; }

constexpr uint32_t iso_fourcc(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint8_t(s[3]);
}

// Reads of the main stream during the parse; a failed seek or short read
// marks the file invalid (the caller's message names the box).
struct iso_reader {
  ctx_format_t *c;
  const mw_stream_ops_t *o;
  ctx_stream_t *h;
  uint32_t fsize;
  bool bad;

  uint32_t be32();
  uint32_t be16();
  uint32_t byte();
  uint32_t pos();
  bool seek_to(uint32_t at, const char *who);
  bool skip(uint32_t n, const char *who) { return seek_to(pos() + n, who); }
  bool read(void *buf, uint32_t n, const char *who);
};

// What the box walk has seen so far and hands to the sample-table readers.
struct iso_parse_state {
  isodemux_local_ctx_t *l;
  uint32_t handler;  // handler type of the current track
  uint32_t mdhd_scale, mdhd_duration;
  uint32_t tk_w, tk_h;
  bool maker;            // the maker box was read
  bool video_valid;      // the video stbl gave 1
  uint64_t video_bytes;  // sum of the video sample sizes (average bit-rate)
};

// The header parse: 0 valid, -1 not valid.
int fmt_isodemux_parse(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h);
// Sample tables: video 1 valid, 0 not valid, -1 no buffer; sound 1 or 0.
int fmt_isodemux_parse_stbl_v(iso_reader &r, iso_parse_state &s, uint32_t end);
int fmt_isodemux_parse_stbl_a(iso_reader &r, iso_parse_state &s, uint32_t end);
void fmt_isodemux_parse_stbl_misc(iso_reader &r, iso_parse_state &s, uint32_t end);
// Display aspect from the SPS's aspect_ratio_idc and the coded size: 0 or -1.
int fmt_isodemux_get_aspect_ratio(ctx_format_t *c, uint32_t idc);

// Index windows and time search. The index memory (taken by init_mem and
// held until close) holds, in order: audio sizes and offsets (a_win each),
// video sizes and offsets (ISODEMUX_WIN each), the key table (the whole
// stss), the 8-byte time stamps of the video window and a scratch area for
// the run-length chunk and composition-offset walks. Every entry is
// big-endian as in the file.
#define ISODEMUX_WIN 16384u
#define ISODEMUX_TYPE_IDR 1u
#define ISODEMUX_TYPE_I 2u
#define ISODEMUX_TYPE_P 3u
#define ISODEMUX_TYPE_B 4u

struct iso_index {
  uint8_t *a_size, *a_off, *v_size, *v_off, *key, *ts, *scratch;
};
iso_index fmt_isodemux_index(const isodemux_local_ctx_t *l, const ctx_format_t *c);

int fmt_isodemux_init_mem(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h,
                          int direction);
void fmt_isodemux_release_mem(ctx_format_t *c);
int fmt_isodemux_fw_load_v(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o,
                           ctx_stream_t *h, int load_key);
int fmt_isodemux_bw_load_v(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o,
                           ctx_stream_t *h, int load_key);
int fmt_isodemux_match_k_v(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o,
                           ctx_stream_t *h, int load_key);
int fmt_isodemux_load_a(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h);
int fmt_isodemux_time_search(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o,
                             ctx_stream_t *h, uint64_t target, int direction);
int fmt_isodemux_point_to_prev_frm_typ(isodemux_local_ctx_t *l, ctx_format_t *c, uint32_t type);
// Key interval k: frame numbers f (1-based) with lo < f <= hi.
void fmt_isodemux_key_interval(const isodemux_local_ctx_t *l, const ctx_format_t *c, int32_t k, uint32_t *lo,
                               uint32_t *hi);
// Facts of window entry i: size (low 26 bits), type, level, offset, time stamp.
uint32_t fmt_isodemux_v_size(const iso_index &x, uint32_t i);
uint32_t fmt_isodemux_v_type(const iso_index &x, uint32_t i);
uint32_t fmt_isodemux_v_level(const iso_index &x, uint32_t i);
uint32_t fmt_isodemux_v_off(const iso_index &x, uint32_t i);
uint64_t fmt_isodemux_v_ts(const iso_index &x, uint32_t i);

// Feeds (mode 1 audio and video, 2 video only): frames fed, or -1.
int fmt_isodemux_forward(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                         ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t budget,
                         int mode, uint32_t speed);
int fmt_isodemux_forward_idr(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                             ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t budget,
                             uint32_t speed);
// End of stream: the end of sequence and the last audio descriptor.
int fmt_isodemux_feed_eos(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                          ctx_stream_t *sh);
// Audio again from the frame after a video time stamp (after a seek or a
// pause): 0, or -1.
int fmt_isodemux_resume_a(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                          ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint64_t pts);
// The key picture at or before a time (0: the first picture) into the video
// ring with its parameter sets, for a thumbnail: 0, or -1.
int fmt_isodemux_idr_thumb(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                           ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint64_t p,
                           uint32_t thumb_mode);
// A key frame with its GOP header and parameter sets, fed forward: 0 or -1.
int fmt_isodemux_feed_key(const isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                          ctx_stream_t *sh, uint32_t size, uint64_t pts);
// Backward by key frames: every IDR and I frame (speed N), or every
// speed / (N x idr_interval)-th IDR (above N): frames fed, or -1.
int fmt_isodemux_bw_i_idr(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                          ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t budget);
int fmt_isodemux_bw_idr(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                        ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t budget,
                        uint32_t speed);
