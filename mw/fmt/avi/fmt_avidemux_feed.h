// The AVI demuxer's feeds, inside: the source position kept across a
// round, and the frame writers the forward and backward feeds share.
#pragma once

#include "mw/fmt/avi/fmt_avidemux.h"

// Room a frame needs in the video ring beside its bytes: its GOP header and
// the end of sequence that may follow.
#define AVIDEMUX_FRAME_ROOM 27u

struct avidemux_source {
  ctx_format_t *c;
  uint32_t cur;  // where the next read starts

  // The source at `at`; a failed seek sets the error flag.
  bool go(uint32_t at, const char *who);
};

// The frame can never fit the video ring (the feed would wait for ever):
// printed, the error flag set.
bool avidemux_too_big(ctx_format_t *c, uint32_t size);
// The ring has no room now for the frame and `more` bytes after it.
bool avidemux_ring_full(const ctx_format_t *c, uint32_t size, uint32_t more);
// size bytes from the source position into the video ring, behind a GOP
// header when asked, committed: 0 or -1 (who printed, the error flag set).
int avidemux_feed_frame(const avidemux_local_t *l, ctx_format_t *c, uint32_t size, uint64_t pts, int header,
                        int flag, const char *who);
// Key frames: mode 1 normal play (the IDR's time checked against the key
// list), 2 backward or trick play.
int avidemux_feed_idr(const avidemux_local_t *l, ctx_format_t *c, uint32_t size, uint64_t pts, int mode,
                      uint32_t speed);
int avidemux_feed_i(const avidemux_local_t *l, ctx_format_t *c, uint32_t size, uint64_t pts, int mode,
                    uint32_t speed);

// Extra tracks (fmt_avidemux_misc.cpp): fed only when the player bound a
// bit-stream object to them. A track's current entry is its page-entry
// count, its DTS that entry's time.
struct avidemux_misc_msgs {
  const char *seek, *size, *fail;  // who seeks; the size and feed failures
};
// A bound track with samples left.
bool avidemux_misc_live(const avidemux_local_t *l, const ctx_format_t *c, uint32_t i);
// The file position of track i's current sample: 0, or -1.
int avidemux_misc_pos(avidemux_local_t *l, ctx_format_t *c, uint32_t i, uint32_t *pos);
// Sample m of track i with its descriptor: 1 fed, 0 its queue is full, -1
// failed.
int avidemux_feed_misc(avidemux_local_t *l, ctx_format_t *c, avidemux_source &src, uint32_t i, uint32_t m,
                       const avidemux_misc_msgs &msg);
// The current entry of track i moves on; after its last sample it ends.
void avidemux_misc_step(ctx_format_t *c, uint32_t i);
// Every bound track's sample at the time of video entry v (key-frame plays).
int avidemux_feed_misc_at(avidemux_local_t *l, ctx_format_t *c, avidemux_source &src, uint32_t v,
                          const avidemux_misc_msgs &msg);
// Every bound track's samples shown during video entries [a, b), in order
// (a GOP of the backward play).
int avidemux_feed_misc_span(avidemux_local_t *l, ctx_format_t *c, avidemux_source &src, uint32_t a,
                            uint32_t b, const avidemux_misc_msgs &msg);
