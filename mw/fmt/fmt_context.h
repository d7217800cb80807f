// The format context: what an engine fills before a format's open and reads
// back after its close. Movie contexts use the layout below; sound and
// picture contexts keep their own layout after the kind word. The context
// is copied into a recording's index file, so its layout is fixed for the
// 32-bit target: every 64-bit field sits on an 8-byte offset.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mw/mw_index.h"
#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FMT_CTX_SIZE 1104u
#define FMT_EXTRA_TRACK_MAX 2
#define FMT_DTS_END UINT64_MAX          // the stream has ended or is absent
#define FMT_SIZE_LIMIT_HIT 0x80000000u  // size limit: a limit was reached

// An extra (text or data) track of a movie.
typedef struct fmt_extra_track {
  uint32_t entry_type;  // sample-entry type
  uint32_t bits;        // its bit-stream object (id)
  uint8_t *ring_base;
  uint8_t *ring_limit;    // one past the ring's last byte
  uint32_t page_entries;  // entries in the current index page
  uint32_t samples;
  uint32_t sample_duration;
  uint32_t pad0;
  uint64_t dts;
  uint32_t reserved[6];  // per-track fields of the implementations
} fmt_extra_track_t;
static_assert(sizeof(fmt_extra_track_t) == 64, "an extra track is 64 bytes");

typedef struct ctx_format {
  uint32_t kind;                      // FMT_KIND_*
  uint16_t name_area[6];              // sound and picture contexts: name from here
  uint16_t file_name[128];            // UTF-16, with its extension
  uint16_t index_name[64];            // the muxer's index file
  const mw_stream_ops_t *stream_ops;  // muxer: output; demuxer: source
  ctx_stream_t *stream;
  const mw_stream_ops_t *stream2_ops;  // second read position / clip info
  ctx_stream_t *stream2;
  char date[24];  // "%.4d-%.2d-%.2d"
  char time[12];  // "%.2d:%.2d:%.2d"
  uint8_t format_byte;
  uint8_t pad0[3];
  uint32_t size_limit;  // KB, 0 = none; bit 31: a limit was reached
  uint32_t max_video_frames;
  uint32_t segment_pos;
  uint32_t duration_limit;  // seconds, 0 = none
  uint32_t data_end;
  uint8_t stop_flag;
  uint8_t file_seq;  // 1 = first file of a recording
  uint8_t pad1[2];
  uint32_t frames_written;
  uint32_t reserve;  // KB kept for the closing writes
  uint32_t audio_type;
  uint32_t audio_channels;
  uint32_t audio_rate;
  uint32_t pad2;
  uint64_t audio_dts;  // FMT_DTS_END = ended or absent
  uint32_t audio_pts_offset;
  uint32_t pad3;
  uint64_t audio_base_ts;
  uint32_t audio_bits;  // bit-stream object id; ring [base, limit)
  uint8_t *audio_ring_base;
  uint8_t *audio_ring_limit;
  uint16_t halving;
  uint16_t pad4;
  uint32_t video_bitrate[2];  // average, peak
  uint32_t video_type;
  uint16_t scan_type;  // 1 progressive, 2 interlaced
  uint16_t hierarchy;
  uint16_t gop_m;
  uint16_t gop_n;
  uint32_t idr_interval;
  uint16_t aspect_x, aspect_y;
  uint32_t width, height;
  uint32_t time_scale, frame_tick;
  uint32_t movie_time_scale;
  uint64_t video_dts;
  uint64_t last_video_pts;
  uint64_t pts_unwrap_base;
  int64_t start_offset;
  uint64_t video_base_ts;
  uint32_t video_pts_offset;
  uint32_t video_bits;  // bit-stream object id; ring [base, limit)
  uint8_t *video_ring_base;
  uint8_t *video_ring_limit;
  uint32_t audio_frames;
  uint32_t audio_page_entries;
  uint32_t video_frames;
  uint32_t video_page_entries;
  uint64_t first_pts;
  void *index_buf;
  uint32_t audio_start_offset;
  uint16_t audio_spf;  // samples per audio frame
  uint8_t start_offset_sel;
  uint8_t extra_count;  // at most FMT_EXTRA_TRACK_MAX
  uint32_t pad5;
  fmt_extra_track_t extra[FMT_EXTRA_TRACK_MAX];
  void *copy_raw;
  void *copy_buf;
  uint32_t copy_size;
  uint32_t file_length;
  uint32_t parsed;
  uint32_t valid;
  uint32_t error;  // muxer: a write failed
  uint32_t date_len, time_len;
  uint32_t first_sample_size;
  uint32_t thumb_reserve, thumb_size, thumb_pos;
  uint16_t thumb_w, thumb_h;
  uint32_t last_key;
  uint32_t no_lead;
  uint32_t idr_skip;
  uint32_t entropy_mode;
  uint32_t msmp4_mark;
  const mw_index_ops_t *index_ops;
  ctx_index_t *index_handle;
  uint16_t display_w, display_h;
  double audio_frame_dur;
  double video_frame_dur;
  uint32_t muxer_number;
  uint32_t audio_frames_taken;
  double rate_factor;        // 1.0 = real time, never 0
  uint32_t pixel_aspect[2];  // horizontal, vertical spacing of the pixels
  uint8_t start_offset_off;  // not 0: the muxer keeps the start offset as given
  uint8_t pad6[3];
  uint32_t duration_ms;          // demuxer: video track duration
  uint32_t track_time_scale;     // demuxer: mdhd time scale of the video track
  uint32_t idr_header_size;      // demuxer: first sample + SPS + PPS + 8
  uint32_t sps_len, pps_len;     // demuxer: parameter sets of the video entry
  uint32_t note_size, note_pos;  // demuxer: maker-note box payload
  uint32_t thumb_word;           // demuxer: first word of the thumbnail box
  uint32_t vno, ano;             // demuxer: next video and audio sample
  uint8_t short_first;           // demuxer: the first IDR gap is no multiple of M
  uint8_t gop_state;             // demuxer: GOP state of the feed
  uint8_t level_run;             // demuxer: level run counter of the feed
  uint8_t invalid;               // demuxer: a read fault or a broken box was seen
  void *index_mem, *index_raw;   // demuxer: index windows (aligned, as taken)
  uint8_t play_mode;             // demuxer: set by the player (0 to 3)
  uint8_t pad7[3];
  uint8_t reserved[100];
} ctx_format_t;
static_assert(sizeof(ctx_format_t) == FMT_CTX_SIZE, "the format context is 1104 bytes");
static_assert(offsetof(ctx_format_t, audio_dts) % 8 == 0 && offsetof(ctx_format_t, audio_base_ts) % 8 == 0 &&
                  offsetof(ctx_format_t, video_dts) % 8 == 0 && offsetof(ctx_format_t, first_pts) % 8 == 0 &&
                  offsetof(ctx_format_t, extra) % 8 == 0 &&
                  offsetof(ctx_format_t, audio_frame_dur) % 8 == 0 &&
                  offsetof(ctx_format_t, rate_factor) % 8 == 0,
              "64-bit fields on 8-byte offsets");

// A muxer's open: clears the counters of the file to come (and the base
// times for the first file of a recording), marks absent streams ended.
int fmt_mux_reset_context(ctx_format_t *ctx);

#ifdef __cplusplus
}
#endif
