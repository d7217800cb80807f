// The AVI demuxer: the files of the AVI muxer parsed into the format
// context, with a cache of per-file local contexts found again by name.
// Only files with the private data (key-frame list, composition offsets)
// are valid.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AVIDEMUX_LOCALS 64
#define AVIDEMUX_NAME_LEN 64
#define AVIDEMUX_EXTRA_MAX FMT_EXTRA_TRACK_MAX

typedef struct avidemux_local {
  uint8_t slot;
  uint8_t parsed;
  uint8_t audio_ended;
  uint8_t priv_in_header;  // the private data sits in the header's JUNK chunk
  uint16_t file_name[AVIDEMUX_NAME_LEN];
  uint32_t file_length;
  uint32_t key_frames;
  uint32_t audio_ix, video_ix;
  uint32_t extra_ix[AVIDEMUX_EXTRA_MAX];
  uint32_t key_list_pos, cts_pos;  // first 'kfrm' entry, first 'pts ' entry
  uint32_t first_size, first_pos;  // first video chunk
  uint32_t last_key;
  int32_t pts_correction;
  uint32_t cur_key;
  uint32_t window_video, window_audio;
  uint32_t window_extra[AVIDEMUX_EXTRA_MAX];
  uint32_t frame_in_gop, level;
  uint32_t riff_length, info_length, avih_frames;
  uint32_t video_suggested;
  uint32_t movi_base;  // position of the first 'movi' code
  uint32_t icmt_size, icmt_pos;
  uint8_t inam_on, isft_on;
  char inam[14];
  char isft[4];
  uint8_t pad0[2];
  uint32_t video_n, audio_n;    // entries the windows hold now
  uint32_t audio_win, key_win;  // entries the audio window and key-frame list can hold
  // The segment the GOP-by-GOP backward feed is in: its first frame (an
  // IDR or I frame) and that frame's time.
  uint32_t seg_start;
  uint32_t seg_pts_lo, seg_pts_hi;
  // Extra tracks: entries each window can hold and holds now.
  uint32_t extra_win[AVIDEMUX_EXTRA_MAX], extra_n[AVIDEMUX_EXTRA_MAX];
} avidemux_local_t;

typedef struct avidemux_desc {
  int16_t inited;
  int16_t mutex;
  uint32_t next;   // round-robin slot
  uint32_t count;  // local contexts
  avidemux_local_t *locals;
} avidemux_desc_t;

extern avidemux_desc_t avidemux_desc;

int fmt_avidemux_init(void);
int fmt_avidemux_set(void *h, uint32_t id, uint32_t value);
int fmt_avidemux_get(void *h, uint32_t id, uint32_t *value);
int fmt_avidemux_open(void *h);
int fmt_avidemux_close(void *h);
int fmt_avidemux_process(void *h, uint32_t op, uint32_t a1, uint32_t a2);
int fmt_avidemux_func(uint32_t cmd, uint32_t arg);

// 0 when the file at the source's position is a valid AVI of ours, -1
// (printed "AVI demuxer: %s is not valid") otherwise.
int fmt_avidemux_parse(avidemux_local_t *local, ctx_format_t *ctx, const mw_stream_ops_t *ops,
                       ctx_stream_t *s);

// Index windows. The index memory (taken by init_mem, held until close)
// holds, in order: audio sizes and positions (audio_win each), video sizes
// with their picture type and level, and positions (AVIDEMUX_WIN each), the
// key-frame list (big-endian frame numbers, 1-based), the video PTS
// table (two big-endian words a frame), whose upper half first takes the
// window's composition offsets, and each extra track's sizes and positions
// (extra_win each).
#define AVIDEMUX_WIN 16384u
#define AVIDEMUX_IDR 1u
#define AVIDEMUX_I 2u
#define AVIDEMUX_P 3u
#define AVIDEMUX_B 4u

typedef struct avidemux_index {
  uint32_t *a_size, *a_pos, *v_size, *v_pos;
  uint8_t *key, *pts;
  uint32_t *m_size[AVIDEMUX_EXTRA_MAX], *m_pos[AVIDEMUX_EXTRA_MAX];
} avidemux_index_t;

avidemux_index_t fmt_avidemux_index(const avidemux_local_t *l, const ctx_format_t *c);
// Facts of video window entry i.
uint32_t fmt_avidemux_v_size(const avidemux_index_t *x, uint32_t i);
uint32_t fmt_avidemux_v_type(const avidemux_index_t *x, uint32_t i);
uint32_t fmt_avidemux_v_level(const avidemux_index_t *x, uint32_t i);
uint64_t fmt_avidemux_v_pts(const avidemux_index_t *x, uint32_t i);
// Frame number (1-based) of key frame k of the list.
uint32_t fmt_avidemux_key(const avidemux_local_t *l, const ctx_format_t *c, uint32_t k);
// Whether the video entry lies in the window.
int fmt_avidemux_in_window(const avidemux_local_t *l, const ctx_format_t *c, uint32_t v);

// The window memory and the second (index) stream; the first window loaded
// forward (direction 1) or backward around the current key frame: 0 or -1.
int fmt_avidemux_init_mem(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih,
                          int direction);
void fmt_avidemux_release_mem(ctx_format_t *c);
int fmt_avidemux_fw_load_v(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih);
int fmt_avidemux_bw_load_v(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih);
// The sound window from 256 frames before the current audio entry.
int fmt_avidemux_load_a(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih);
int fmt_avidemux_in_audio_window(const avidemux_local_t *l, uint32_t a);
// Extra track `track`'s window from sample m.
int fmt_avidemux_load_misc(avidemux_local_t *l, ctx_format_t *c, uint32_t track, uint32_t m);
int fmt_avidemux_in_misc_window(const avidemux_local_t *l, uint32_t track, uint32_t m);
// Each extra track's entry and DTS set to the sample at or before PTS p.
void fmt_avidemux_misc_align(ctx_format_t *c, uint64_t p);
// The key-frame list read again (load_key) and the current key frame set
// to the GOP of the current video entry.
int fmt_avidemux_match_k_v(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih,
                           int load_key);
int fmt_avidemux_time_search(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io,
                             ctx_stream_t *ih, uint64_t target, int direction);
int fmt_avidemux_point_to_prev_target_frame_type(avidemux_local_t *l, ctx_format_t *c, uint32_t type);

// Feeds: the video frames fed (a field-coded frame counts 2), or -1.
// Forward in mode 1 (sound and pictures) or 2 (pictures only).
int fmt_avidemux_forward(avidemux_local_t *l, ctx_format_t *c, uint32_t count, int mode, uint32_t speed);
int fmt_avidemux_forward_idr(avidemux_local_t *l, ctx_format_t *c, uint32_t count, uint32_t speed);
int fmt_avidemux_backward(avidemux_local_t *l, ctx_format_t *c, uint32_t count, uint32_t speed);
int fmt_avidemux_backward_idr(avidemux_local_t *l, ctx_format_t *c, uint32_t count, uint32_t speed);
// Sound again from time T: 0 or -1.
int fmt_avidemux_resume_a(avidemux_local_t *l, ctx_format_t *c, uint64_t t);
// The preview picture at time T (all ones: the thumbnail chunk; 0: the
// first frame): 0 or -1.
int fmt_avidemux_thumb(avidemux_local_t *l, ctx_format_t *c, uint64_t t);
// The end of stream: the end of sequence and the last audio descriptor.
int fmt_avidemux_feed_eos(avidemux_local_t *l, ctx_format_t *c);

#ifdef __cplusplus
}
#endif
