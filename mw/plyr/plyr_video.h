// Video pipe: the video player's record, shared by its flow side (states,
// open, close, play commands, in the FLOW CTRL task) and its demultiplexer
// (feeding the DSP's bit-stream objects, in the DeMux task).
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/mw_stream.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_thumb_seg.h"

#define PLYR_VIDEO_SEGMENTS PLYR_THUMB_SEGMENTS
#define PLYR_VIDEO_FORMATS 10

// Play states inside the pipe's play state.
enum : uint32_t {
  PV_NONE = 0,
  PV_STOPPED = 1,
  PV_OPENED = 2,
  PV_PLAY = 3,
  PV_PAUSE = 4,
  PV_FWD_SCAN = 5,
  PV_BWD_SCAN = 6,
  PV_CLOSED = 7,
  PV_TARGET = 0x80,
  PV_HALTED = 0x81,
  PV_SUSPENDED = 0x90,
};

// Events to the application.
#define PV_EVT_TARGET_REACHED 0x40040001u
#define PV_EVT_OPENED_CMD 0x40040003u
#define PV_EVT_HALTED 0x40040004u
#define PV_EVT_ERROR_STOP_DONE 0x4004000du

struct plyr_play_block {
  uint32_t state;
  uint32_t speed;  // 0x100 normal
  uint64_t pos;    // 90 kHz
  uint32_t frame_dur;
  uint32_t dir;  // 0 forward, 1 backward
};

struct plyr_video_demux {
  uint32_t initialised;
  int16_t mutex;
  const fmt_ops_t *fmt;
  fmt_handle_t *handle;
  uint32_t last_wp;  // the video object's write position after the last feed
  int32_t mode;
  ctx_stream_t *stream, *stream2;
  const mw_stream_ops_t *ops, *ops2;
  ctx_format_t *ctx;  // the current segment's
  // The split files of the movie on one time line: each segment's media
  // information, start (its frames' times are offset by it) and kind.
  plyr_thumb_segs_t segs;
  // Where the picture's feed stood in its segment when a sound resume
  // moved the feed back into an earlier one: the picture goes on from
  // there when the feed crosses into that segment again.
  struct {
    uint64_t video_base;
    uint32_t vno;
    uint8_t gop_state, level_run, set;
  } resume;
  uint32_t state;      // 0 running, 1 end of stream, 2 closed
  uint8_t sound_back;  // the last sound resume took the sound back to its time
  int32_t stream_id;
  uint32_t err_limit;
  uint8_t report_limit, reports, error_sent;
  uint32_t fed;  // frames fed since the last decode start
};

struct plyr_video_rec {
  plyr_inst_hdr_t hdr;
  uint8_t pipe_state;
  int32_t pending_resets;
  uint32_t open_in_progress;
  uint32_t mem_limit;
  uint8_t reserve[4];
  uint32_t extra_reserve;
  int32_t vobj;
  uint32_t vbits, vrunout, vdesc;
  int32_t aobj;
  uint32_t abits, adesc;
  uint32_t audio_active;   // the movie's sound is fed with the picture
  uint32_t sound_running;  // the audio decoder was started for it
  int32_t last_result;
  ctx_format_t *info;
  // [1] 1 while the codec glue converts the CAVLC pictures for the DSP;
  // [0] whether it did at the last close.
  uint16_t cavlc_path[2];
  uint8_t dec_setup[52];
  uint8_t dec_start[28];
  uint8_t speed_rec[4];
  plyr_play_block play, saved;
  uint32_t formats[PLYR_VIDEO_FORMATS];
  uint64_t target;
  uint32_t target_window;
  uint32_t restart;
  uint32_t same_speed, fast_to_normal;
  uint32_t halted_from;  // the play state a halt came from
  uint32_t width, height;
  uint16_t path[128];
  int32_t stream_id;
  plyr_video_demux dmx;
  void *self;
};

// The pipe's two instance tables (the pipe type is plyr_video_ops).
extern const plyr_pipe_ops_t plyr_video_pipe_ops;
extern const plyr_demux_ops_t plyr_video_demux_ops;

// Demultiplexer steps the flow side calls.
void plyr_video_demux_suspend(plyr_video_rec *r);
void plyr_video_demux_rearm(plyr_video_rec *r);
// Posts a DeMux request for this player and waits until it was handled.
void plyr_video_demux_request(plyr_video_rec *r, uint32_t code, uint32_t param);
// The frame count the last prefeed reported (-1: failure).
extern int32_t plyr_video_prefeed_result;
// Start of play-list entry n (from 0) on the list's time line: the index
// of its first segment (from 0), or -1 when the list has no such entry.
int plyr_video_entry_start(const plyr_video_rec *r, int32_t n, uint64_t *start);
// End of the play list on the DSP's time line: the last frame's time of
// the last segment.
uint64_t plyr_video_end_of_list(const plyr_video_rec *r);
// Start of the first play-list entry that begins after time t; UINT64_MAX
// when no entry follows.
uint64_t plyr_video_next_entry_start(const plyr_video_rec *r, uint64_t t);
// The media information of the first file of the entry that holds time t
// (the opened file's for a single entry).
const ctx_format_t *plyr_video_entry_info(const plyr_video_rec *r, uint64_t t);
