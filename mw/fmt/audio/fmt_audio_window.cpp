// The sound demuxers' reading of a file's start: the rewind after a parse
// and the 1 KB window that the sync searches step through.
#include "comsvc/print/printk.h"
#include "mw/fmt/audio/fmt_audio_int.h"

bool auddemux_rewind(fmt_sound_ctx_t *c, const char *tag)
{
  if (c->stream_ops->seek(c->stream, 0, 0) < 0) {
    printk("fmt_%s_parse(): p_source->seek() fail.", tag);
    c->feed.error = 1;
    return false;
  }
  return true;
}

bool sound_window_t::at(uint32_t pos, uint32_t n)
{
  if (n > sizeof buf || error)
    return false;
  if (pos >= start && pos + n <= start + len)
    return true;
  uint32_t file = c->head.file_size;
  if (pos + n > file)
    return false;
  const mw_stream_ops_t *o = c->stream_ops;
  if (o->seek(c->stream, pos, 0) < 0) {
    printk("fmt_%s_parse(): p_source->seek fail", tag);
    error = true;
    c->feed.error = 1;
    return false;
  }
  uint32_t want = file - pos < sizeof buf ? file - pos : uint32_t(sizeof buf);
  int32_t got = o->read(c->stream, int32_t(want), buf);
  if (got < int32_t(n)) {
    printk("fmt_%s_parse(): p_source->read fail", tag);
    error = true;
    c->feed.error = 1;
    return false;
  }
  start = pos;
  len = uint32_t(got);
  return true;
}
