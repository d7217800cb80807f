// A sequence of big-endian writes to a stream that stops at the first
// failure and keeps its result.
#pragma once

#include <stdint.h>

#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_io.h"

struct iso_writer {
  const mw_stream_ops_t *o;
  ctx_stream_t *s;
  int32_t rc = 0;

  bool check(int32_t r, int32_t want)
  {
    if (r != want)
      rc = r < 0 ? r : -1;
    return rc >= 0;
  }
  int32_t be32(uint32_t v) { return rc < 0 ? rc : (check(fmt_wb32(o, s, v), 4), rc); }
  int32_t be16(uint32_t v) { return rc < 0 ? rc : (check(fmt_wb16(o, s, v), 2), rc); }
  int32_t byte(uint32_t v) { return rc < 0 ? rc : (check(fmt_w8(o, s, v), 1), rc); }
  int32_t tag(const char *t)
  {
    return be32(uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
                uint8_t(t[3]));
  }
  // The end of a box's writes: on a failure the text is printed and the
  // context (when given) marked in error. The result so far.
  int32_t done(ctx_format_t *c, const char *text)
  {
    if (rc < 0) {
      printk("%s", text);
      if (c)
        c->error = 1;
    }
    return rc;
  }
  int32_t box(uint32_t size, const char *t)
  {
    be32(size);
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
};

// What a recovery prints when trimming its file behind the media data
// fails: the cluster delete's name (printed with the file system's error
// number) and the texts of the open, seek and free-box steps.
struct iso_trim_texts {
  const char *cdelete;
  const char *open;
  const char *seek;
  const char *byte;
  const char *box;
};

// Deletes the clusters of the closed file behind byte `end` and makes the
// rest of its last cluster a free box (filled with zeros when `zero_fill`).
// 0, or -1 with the step's text printed and the stream closed again.
int iso_trim_after(ctx_format_t *c, uint32_t end, uint32_t cluster, const iso_trim_texts &t, bool zero_fill);
