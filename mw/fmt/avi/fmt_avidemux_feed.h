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
