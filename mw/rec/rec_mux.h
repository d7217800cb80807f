// The recorder mux manager: the "Recorder Mux Manager" task, its entry
// table, the generic mux contexts with the A/V recorder's pool, and the
// movie mux flow (open, process, close, automatic split, pause, resume and
// pre-record trimming) on a movie mux context.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/mw_stream.h"
#include "mw/rec/rec_ctx.h"

#ifdef __cplusplus
extern "C" {
#endif

// Messages of the queue: {code, parameter, 0}.
#define MMGR_MOVIE_ARM 0x40030011u
#define MMGR_MOVIE_RESUME 0x40030012u
#define MMGR_MOVIE_PAUSE 0x40030013u
#define MMGR_MOVIE_EDITOR 0x40030014u
#define MMGR_MOVIE_STOP 0x40030015u
#define MMGR_MOVIE_RELEASE 0x40030016u
#define MMGR_SET_FORCE_STOP_ON_I 2u
#define MMGR_VIDEO_READY 0x50000000u
#define MMGR_VIDEO_PAUSED 0x50000040u
// The recorder's naming argument of the next movie file (to mw_rec_cmd).
#define MMGR_REC_GET_NAME_ARG 0xba002034u
#define MMGR_FRAMES_ALL 0xffffu  // every pending frame: end of stream or the pause drain

// Kinds of a mux context (the type word of its format handle).
#define MMGR_KIND_MOVIE FMT_KIND_MOVIE
#define MMGR_KIND_SOUND FMT_KIND_SOUND
#define MMGR_KIND_IMAGE FMT_KIND_PICTURE
#define MMGR_CHECK_WORD 0x12345678u

// Result words of a handler; bit 0x80 marks an error.
#define MMGR_RES_NONE 0u
#define MMGR_RES_SPLIT 1u
#define MMGR_RES_ERROR 0x80u
#define MMGR_RES_PROCESS 0x81u
#define MMGR_RES_NAME 0x82u
#define MMGR_RES_FORMAT 0x83u
#define MMGR_RES_STREAM 0x84u
#define MMGR_RES_STORAGE 0x85u

// Messages to the state transition manager.
#define MMGR_STM_WRITE_FAIL 0xba000081u
#define MMGR_STM_MMGR_ERROR 0xba000087u
#define MMGR_STM_FORMAT_FULL 0xba00008cu
// Application event of an automatic split.
#define MMGR_EVT_AUTOSPLIT 0x40060013u

// Gates on the recorder manager's event flag.
#define MMGR_GATE_PRI 0x10000u
#define MMGR_GATE_SEC 0x20000u
#define MMGR_GATE_PIV 0x40000u
#define MMGR_GATE_PRI_OPEN 0x80000u
#define MMGR_GATE_SEC_OPEN 0x100000u
#define MMGR_GATE_PAUSE 0x400000u
// Bits of a recorder instance's own event flag.
#define MMGR_INST_MOVIE_DONE 0x200u
// Recorder flag bit given when pre-record sees the end of the stream.
#define MMGR_INST_PRE_EOS 0x4000u

#define MMGR_ENTRIES 20
#define MMGR_AV_GENERIC 5
#define MMGR_AV_MOVIE 2
#define MMGR_AV_IMAGE 2
#define MMGR_AV_SOUND 1
#define MMGR_CLIENTS REC_CLIENT_MAX
#define MMGR_WORK_BUF_SIZE 0x9000u
#define MMGR_DRAIN_LIMIT_MS 5000u  // the end-of-stream drain gives up after this
#define MMGR_GATE_WAIT_MS 10000u
#define MMGR_PLIST_NAME_CHARS 64  // the real playlist's path at a file close

#define MMGR_FRAME_SKIPPED 0xc0000001u  // second descriptor word of a frame to drop

typedef struct mmgr_ctx {
  uint8_t in_use;
  uint8_t state;  // 0 idle; the movie kind: 1 armed, 2 recording, 3 paused, 4 resume requested
  uint8_t instance;
  uint8_t entry;  // 0xff when none
  uint8_t index;
  uint8_t kind_index;
  uint8_t spare;
  uint8_t silent;
  const fmt_ops_t *fmt_ops;
  fmt_handle_t *handle;
  uint32_t pending;
  uint32_t kind;
  void *kind_ctx;
} mmgr_ctx_t;

typedef struct mmgr_entry {
  uint8_t in_use;
  uint8_t client;
  uint8_t instance;
  uint8_t kind_index;
  mmgr_ctx_t *ctx;
} mmgr_entry_t;

typedef struct mmgr_mgr {
  uint32_t ready;
  int16_t task;
  int16_t queue;
  uint32_t count;
  mmgr_entry_t *entries;
} mmgr_mgr_t;

// The movie mux context: the format context the muxer sees through the
// handle, then the flow's own fields.
typedef struct mmgr_movie_ctx {
  ctx_format_t fmt;
  rec_av_ctx_t *rec;
  rec_mux_desc_t *pool;
  mmgr_ctx_t *owner;
  int32_t fmt_id;
  int32_t sink_id;  // stream implementation id of the sink
  uint16_t ext[5];  // file extension
  uint16_t cor_name[64];
  uint16_t tmp_name[64];
  uint8_t stream_id;  // 0 primary, 1 secondary
  uint8_t reorder;    // 0: DTS lags PTS by one frame, else two
  uint8_t split_mode;
  uint8_t split_count;
  uint8_t closed;
  uint8_t plist_mode;  // 0 first file, 1 split while paused, 2 after an automatic split
  uint8_t is_file;
  uint8_t first_file;
  uint8_t monitors_armed;  // the recorder's storage monitor watches this file
  uint8_t pad_m[3];
  uint32_t frames_dropped;  // video frames dropped (pre-record)
  uint32_t audio_dropped;
  uint32_t audio_consumed;  // 0xffffff: no audio object
  uint32_t split_follow;
  uint32_t desc_limit_video, desc_limit_audio;
  uint32_t gop_groups;  // N-groups per I-frame period
  int64_t vdts_off;     // the old video DTS carried into the next file
  int64_t av_dts_dis;   // audio DTS - video DTS at a split
  uint64_t acc_time;    // accumulated recording time, 90 kHz
  uint64_t pause_pts;   // unwrapped PTS of the last frame before a pause
  void *work;           // 36 KB work buffer (the muxer's index pages)
} mmgr_movie_ctx_t;

// The A/V recorder's pool: its movie array holds mmgr_movie_ctx_t records,
// each starting with its format context.
typedef rec_mux_desc_t mmgr_pool_t;

// The set-up the movie recorder fills before it arms the context.
typedef struct mmgr_movie_setup {
  int32_t fmt_id;
  uint16_t ext[5];
  uint8_t reorder;
  uint8_t video_streams;
  uint16_t audio_spf;
  uint32_t video_bitrate;
  uint32_t size_limit_kb;
  uint32_t split_mode;
  uint32_t audio_type;
  uint32_t audio_channels;
  uint32_t audio_rate;
  uint32_t audio_bits;
  uint32_t video_present;
  uint16_t field_mode;
  uint16_t gop_m, gop_n;
  uint32_t gop_groups;
  uint32_t time_scale, frame_tick;
  uint32_t width, height;  // the coded pictures' size
  uint16_t sar_w, sar_h;   // their sample aspect ratio (0: square)
  uint32_t video_bits;
  int32_t sink_id;
  uint32_t mode;       // 1 clears the first-file word
  uint8_t closed_gop;  // the first group has no leading B frames (the muxer starts it at offset 0)
  uint32_t stream_id;
  int32_t index_id;
} mmgr_movie_setup_t;

// An extension track of the recording beside the set-up (two of them).
#define MMGR_EXT_TYPE_GPS 1
typedef struct mmgr_ext_track {
  uint8_t present;
  uint8_t type;          // MMGR_EXT_TYPE_GPS
  uint32_t duration_ms;  // sample duration
  uint32_t bits_obj;     // its bit-stream object
} mmgr_ext_track_t;

extern int16_t mmgr_queue_id;
extern mmgr_mgr_t mmgr_mgr;

int mw_mmgr_init(void);
// Binds the mux operations of a recorder client (its slot in the recorder
// manager's client table).
int mw_mmgr_set_ops(uint8_t client, const mmgr_ops_t *ops);
int mw_mmgr_mark(uint8_t client, uint8_t instance, mmgr_ctx_t *ctx);
int mw_mmgr_unmark(int32_t id);
int mw_mmgr_post(uint32_t code, uint32_t param);

// The A/V recorder's pool: 0, or -1 with nothing kept.
int mw_mmgr_pool_init(mmgr_pool_t *pool);
void mw_mmgr_pool_free(mmgr_pool_t *pool);
mmgr_ctx_t *mw_mmgr_get_movie_context(mmgr_pool_t *pool, rec_av_ctx_t *rec);
int rel_movie_context(mmgr_pool_t *pool, mmgr_ctx_t *ctx);
// The two steps every context kind shares: a free generic context of the
// pool taken, and, once the kind's own context is filled, the generic one
// bound to it and marked in the client's table (-1 with the generic one given
// back when the table is full).
mmgr_ctx_t *mmgr_take_generic(mmgr_pool_t *pool);
int mmgr_bind_kind(mmgr_ctx_t *c, void *kind_ctx, uint32_t kind, uint8_t kind_index, rec_av_ctx_t *rec);

// The movie mux flow.
extern const mmgr_ops_t mmgr_av_ops;  // its handler is mmgr_movie_handler
// The video fields of a movie set-up from the encoder's record, its object
// and the time base; the audio fields from the sound settings and object.
void mmgr_movie_setup_video(mmgr_movie_setup_t *s, const rec_h264_setup_t *h, uint32_t vobj,
                            uint32_t time_scale, uint32_t ticks);
void mmgr_movie_setup_audio(mmgr_movie_setup_t *s, const rec_audio_set_t *a, uint32_t aobj);
// ext: the two extension-track items, or null for none.
int mmgr_movie_init(mmgr_pool_t *pool, const mmgr_movie_setup_t *s, const mmgr_ext_track_t *ext,
                    rec_av_ctx_t *rec, mmgr_ctx_t **out);
uint32_t mmgr_movie_mux(uint32_t frames, mmgr_ctx_t *ctx);

#ifdef __cplusplus
}
#endif
