// Fuzz target: one of the four sound parsers (WAV, AAC, AC-3, MP3, chosen by
// the first byte) on a mutated file. A crash, a sanitizer report, a refusal
// without its message or an accepted file whose facts a player would
// divide by or read beyond is a fault.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "mw/fmt/audio/fmt_audio_int.h"
#include "mw/fmt/fmt_handle.h"

namespace {

const uint8_t *file;
size_t file_size, pos;
int messages;

int32_t f_read(ctx_stream_t *, int32_t n, void *buf)
{
  size_t left = pos < file_size ? file_size - pos : 0;
  size_t k = n < 0 ? 0 : size_t(n) < left ? size_t(n) : left;
  if (k)
    memcpy(buf, file + pos, k);
  pos += k;
  return int32_t(k);
}
int64_t f_seek(ctx_stream_t *, int64_t off, int whence)
{
  int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(pos) : int64_t(file_size);
  if (base + off < 0)
    return -1;
  pos = size_t(base + off);
  return int64_t(pos);
}
int64_t f_getpos(ctx_stream_t *) { return int64_t(pos); }
int64_t f_getlength(ctx_stream_t *) { return int64_t(file_size); }
const mw_stream_ops_t ops = {nullptr, nullptr, nullptr, nullptr,  nullptr,     f_read,
                             nullptr, f_seek,  nullptr, f_getpos, f_getlength, nullptr};

int (*const PARSE[4])(fmt_sound_ctx_t *, sound_window_t *) = {fmt_wavdemux_parse, fmt_aacdemux_parse,
                                                              fmt_ac3demux_parse, fmt_mp3demux_parse};

}  // namespace

// What the parsers reach of the rest of the firmware.
extern "C" int printk(const char *, ...)
{
  messages++;
  return 0;
}
int auddemux_init(auddemux_def_t *) { return -1; }
int auddemux_set(auddemux_def_t *, void *) { return -1; }
int auddemux_open(auddemux_def_t *, void *) { return -1; }
int auddemux_close(auddemux_def_t *, void *) { return -1; }
int auddemux_process(auddemux_def_t *, void *, uint32_t, uint32_t) { return -1; }
int auddemux_func(const auddemux_def_t *, uint32_t, uint32_t) { return -1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  uint32_t which = data[0] & 3;
  file = data + 1;
  file_size = size - 1;
  pos = 0;
  messages = 0;
  static fmt_sound_ctx_t c;
  static sound_window_t w;
  memset(&c, 0, sizeof c);
  w = {};
  c.head.kind = FMT_KIND_SOUND;
  c.stream_ops = &ops;
  w.c = &c;
  w.tag = "fuzz";
  int rc = PARSE[which](&c, &w);
  if (rc != 0) {
    if (rc != -1 || messages == 0)
      __builtin_trap();
    return 0;
  }
  // An accepted file: facts the feed and a player use.
  if (c.feed.chunk_size != FMT_SOUND_CHUNK || c.feed.data_start > file_size ||
      c.feed.file_length > file_size || c.sample_rate == 0 || pos != 0)
    __builtin_trap();
  if (which == 0 && (c.channels == 0 || c.block_align == 0 || c.feed.data_start > c.feed.file_length))
    __builtin_trap();
  return 0;
}
