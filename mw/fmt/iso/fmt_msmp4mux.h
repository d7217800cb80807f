// The MSMP4 muxer over the ISO muxer's instance: samples in chunks of one
// GOP with the sound between them, composition offsets kept as runs, a
// profile box in front of the media data. Its state lives in the spare
// words of the shared instance; its index file has seven regions.
#pragma once

#include <stdint.h>

#include "mw/fmt/iso/fmt_isomux.h"

#ifdef __cplusplus
extern "C" {
#endif

// Index regions, in file order.
enum {
  MS_R_AUDIO_SIZE = 0,
  MS_R_AUDIO_OFF,
  MS_R_VIDEO_SIZE,
  MS_R_VIDEO_OFF,
  MS_R_CTTS,
  MS_R_AUDIO_TAB,
  MS_R_VIDEO_TAB,
  MS_REGIONS
};

// The running counts of the chunk tables and composition runs.
typedef struct msmp4_counts {
  uint32_t ctts, ctts_page;       // composition runs
  uint32_t vchunks, vchunk_page;  // video chunks ended
  uint32_t achunks, achunk_page;  // audio chunks ended
  uint32_t astsc, astsc_page;     // audio chunk table entries
  uint32_t run_count, run_offset;
  uint32_t vchunk_frames, achunk_frames, prev_achunk_frames;
} msmp4_counts_t;

// The table totals at the last snapshot; the frame and sync counts are in
// the instance's snapshot.
typedef struct msmp4_snap {
  uint32_t ctts, vchunks, achunks, astsc;
} msmp4_snap_t;

typedef struct msmp4_state {
  msmp4_counts_t now;
  msmp4_snap_t snap;
  uint32_t end_pos;  // sink position at the snapshot
  uint32_t silent_addr, silent_size;
  uint16_t cap_v, cap_a;     // video and audio chunk entries per page
  uint32_t last_ctts_count;  // count of the last run as the close writes it
  uint32_t reserve;          // bytes in front of the media data (R)
  uint8_t snap_state;        // 0 taking, 1 end-of-stream unit seen, 2 frozen
  uint8_t silent;            // a silent sound frame was obtained
  uint8_t pano_flag, pano_value;
  uint8_t filling;  // the sound ended: silent frames stand in until the video ends
  uint8_t snap_valid;
  uint8_t pad[2];
} msmp4_state_t;

// The MSMP4 state of an instance (its spare words after the file position).
msmp4_state_t *msmp4_state(ctx_fmt_isomux_t *in);
// Start and write position of region i.
uint32_t *msmp4_region(ctx_fmt_isomux_t *in, int i);
uint32_t *msmp4_wpos(ctx_fmt_isomux_t *in, int i);
// In-memory page of region i in the index buffer.
uint8_t *msmp4_page(ctx_fmt_isomux_t *in, ctx_format_t *c, int i);
// Whether the movie carries a sound track (AAC).
int msmp4_has_audio(const ctx_format_t *c);
// The bytes in front of the media data for cluster size cs.
uint32_t msmp4_reserve(uint32_t cs, int audio);
// Frames of the first video chunk (N, less the M - 1 leading frames the
// first GOP lacks with the no-lead flag), and the video chunks of F frames.
uint32_t msmp4_first_chunk(const ctx_format_t *c);
uint32_t msmp4_video_chunks(const ctx_format_t *c, uint32_t frames);

// Writes every page's entries to its region and starts the pages again;
// the offset of a chunk still open goes too, at the position it keeps, and
// stays first in its page. Then the context and instance copies, so that
// the index file describes the file up to here. 0 or negative.
int32_t msmp4_flush(ctx_fmt_isomux_t *in, ctx_format_t *c);
// Gives the silent sound frame back.
void msmp4_drop_silent(ctx_fmt_isomux_t *in);
// Cuts the composition runs to the video frames of the context: the count
// of runs and the last run's count. 0, or -1 on an index read failure.
int msmp4_trim_runs(ctx_fmt_isomux_t *in, ctx_format_t *c);

int fmt_msmp4mux_put_header(const ctx_format_t *c, iso_ops_t o, ctx_stream_t *s);
uint32_t fmt_msmp4mux_moov_size(ctx_fmt_isomux_t *in, ctx_format_t *c);
// The whole clusters inserted for a movie box of size bytes: room for it and
// for the free box (at least its 8-byte header and one byte) that ends in
// front of the media data's head. Close and recovery both lay out by it.
uint32_t fmt_msmp4mux_room(uint32_t size, uint32_t cluster);
int fmt_msmp4mux_put_moov(ctx_fmt_isomux_t *in, ctx_format_t *c, iso_ops_t o, ctx_stream_t *s);
int fmt_msmp4mux_put_mdhd(iso_ops_t o, ctx_stream_t *s, uint32_t ct, uint32_t mt, uint32_t ts, uint32_t dur);

int fmt_msmp4mux_open(fmt_handle_t *h);
int fmt_msmp4mux_process(void *h, uint32_t op, uint32_t budget, uint32_t unused);
int fmt_msmp4mux_close(fmt_handle_t *h);
int fmt_msmp4mux_recover(ctx_fmt_isomux_t *in, ctx_format_t *c);
int fmt_msmp4mux_func(uint32_t cmd, uint32_t arg);

#ifdef __cplusplus
}
#endif
