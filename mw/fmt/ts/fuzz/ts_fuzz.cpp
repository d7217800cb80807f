// Fuzz target: the transport-stream readers on a mutated file, chosen by
// its first byte: the probe of a clip's streams, the clip information
// parser with a time search, or the PES header. A crash, a sanitizer report
// or a context the demuxers would divide by is a fault.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts_read.h"
#include "mw/mw_util.h"

namespace {

const uint8_t *file;
size_t file_size, pos;

int f_open(ctx_stream_t *, const uint16_t *, const uint16_t *)
{
  pos = 0;
  return 0;
}
int f_close(ctx_stream_t *) { return 0; }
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
  return 0;
}
int64_t f_getpos(ctx_stream_t *) { return int64_t(pos); }
int64_t f_getlength(ctx_stream_t *) { return int64_t(file_size); }
const mw_stream_ops_t ops = {nullptr, nullptr, nullptr, f_open,   f_close,     f_read,
                             nullptr, f_seek,  nullptr, f_getpos, f_getlength, nullptr};

}  // namespace

// What the readers reach of the rest of the firmware.
extern "C" int printk(const char *, ...) { return 0; }
extern "C" int mw_mpl_get(int, void **out, void **raw, uint32_t size)
{
  *out = malloc(size ? size : 1);
  if (raw)
    *raw = *out;
  return *out ? 0 : -1;
}
extern "C" int mw_mpl_rel(int, void *p)
{
  free(p);
  return 0;
}
extern "C" int32_t fmt_idxfile_write(uint32_t, uint32_t, const void *, ctx_index_t *, const mw_index_ops_t *)
{
  return -1;
}
extern "C" uint32_t fmt_crc32_mpeg2(const void *, uint32_t) { return 0; }
extern "C" uint32_t fmt_adts_header_bytes(uint32_t) { return 0; }
extern "C" const mw_stream_ops_t str_fio_ops = {};
extern "C" int ff_remove(const void *) { return -1; }
extern "C" int ff_rename(const void *, const void *) { return -1; }
extern "C" ctx_stream_t *mw_stream_ctx_get(void) { return nullptr; }
extern "C" int mw_stream_ctx_release(ctx_stream_t *) { return 0; }
extern "C" uint32_t mw_wcslen(const uint16_t *s)
{
  uint32_t n = 0;
  while (s[n])
    n++;
  return n;
}
extern "C" uint16_t *mw_wcsrchr(const uint16_t *, uint16_t) { return nullptr; }
extern "C" uint16_t *mw_wcscpy(uint16_t *d, const uint16_t *) { return d; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  file = data + 1;
  file_size = size - 1;
  pos = 0;
  static ctx_format_t c;
  static ctx_stream_t s;
  memset(&c, 0, sizeof c);
  c.stream_ops = c.stream2_ops = &ops;
  c.stream = c.stream2 = &s;
  static const uint16_t NAME[] = {'F', 0};
  switch (data[0] % 3) {
  case 0:
    (void)ts_probe_streams(&c);
    // A size the player would divide by or allocate from.
    if (c.width > 16 * 256 || c.height > 32 * 256 + 4 * 65535)
      __builtin_trap();
    break;
  case 1: {
    avchd_clip_info_t clip;
    if (avchd_cpi_parse(&c, &clip, NAME) == 0 && (c.time_scale == 0 || c.frame_tick == 0))
      __builtin_trap();
    uint32_t spn = 0;
    for (uint64_t t : {0ull, 90000ull, 0x1ffffffffull})
      (void)avchd_cpi_seek_pktcnt(&c, NAME, t, &spn);
    break;
  }
  default: {
    uint64_t pts = 0, dts = 0;
    (void)ts_pes_times(file, uint32_t(file_size), 1, 0, &pts, &dts);
    if (pts >> 33 || dts >> 33)
      __builtin_trap();
    break;
  }
  }
  return 0;
}
