// Fuzz target: the AVI demuxer on a mutated file: the parse, then, for a
// file it takes, the index windows and one of the feeds (chosen by the
// first byte) into rings of the target's own, drained as a decoder would.
// A crash, a sanitizer report, a refusal without its message or a failed
// feed without the error flag is a fault.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fio/ff/ff.h"
#include "iav/iav_pts_log.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/avi/fmt_avidemux.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

const uint8_t *file;
size_t file_size;
size_t pos[2];  // main and index stream
ctx_stream_t streams[2];
int messages;

size_t &at(ctx_stream_t *s) { return pos[s == &streams[1] ? 1 : 0]; }

int f_open(ctx_stream_t *s, const uint16_t *, const uint16_t *)
{
  at(s) = 0;
  s->inst = &at(s);
  return 0;
}
int f_close(ctx_stream_t *s)
{
  s->inst = nullptr;
  return 0;
}
int32_t f_read(ctx_stream_t *s, int32_t n, void *buf)
{
  size_t p = at(s), left = p < file_size ? file_size - p : 0;
  size_t k = n < 0 ? 0 : size_t(n) < left ? size_t(n) : left;
  if (k)
    memcpy(buf, file + p, k);
  at(s) = p + k;
  return int32_t(k);
}
int64_t f_seek(ctx_stream_t *s, int64_t off, int whence)
{
  int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(at(s)) : int64_t(file_size);
  if (base + off < 0 || base + off > int64_t(file_size))
    return -1;
  at(s) = size_t(base + off);
  return base + off;
}
int64_t f_getpos(ctx_stream_t *s) { return int64_t(at(s)); }
int64_t f_getlength(ctx_stream_t *) { return int64_t(file_size); }
const mw_stream_ops_t ops = {nullptr, nullptr, nullptr, f_open,   f_close,     f_read,
                             nullptr, f_seek,  nullptr, f_getpos, f_getlength, nullptr};

// Three rings (1 video, 2 audio, 3 the first extra track) with their
// descriptors; what is written is
// taken at once by the "decoder" after each call.
struct ring {
  uint8_t bytes[64 << 10];
  uint32_t len, wp, used;
  bits_info_t desc[16];
  uint32_t descs;
};
ring rings[3];

ring *of(uint32_t id) { return id >= 1 && id <= 3 ? &rings[id - 1] : nullptr; }

}  // namespace

// What the demuxer reaches of the rest of the firmware.
extern "C" int printk(const char *, ...)
{
  messages++;
  return 0;
}
char *mw_wcs_to_str(char *dst, const uint16_t *)
{
  dst[0] = 0;
  return dst;
}
int mw_mpl_get(int, void **aligned, void **raw, uint32_t size)
{
  *raw = *aligned = malloc(size);
  return *raw ? 0 : -1;
}
int mw_mpl_rel(int, void *block)
{
  free(block);
  return 0;
}
void kernel_call_site(const char *, int) {}
extern "C" ER(dly_tsk)(RELTIM) { return 0; }
void iav_pts_log_add(uint32_t, uint32_t, uint32_t) {}
void iav_pts_log_set_last(uint32_t) {}
uint32_t ff_fread(void *, uint32_t, uint32_t, ff_file_t *) { return 0; }
uint32_t ff_fwrite(const void *, uint32_t, uint32_t, ff_file_t *) { return 0; }
int ff_fseek(ff_file_t *, int32_t, int) { return -1; }
int iavobj_get_bits_info(uint32_t id, iavobj_bits_info_t *out)
{
  ring *r = of(id);
  if (r == nullptr)
    return -1;
  *out = {r->len, uint32_t(uintptr_t(r->bytes)), uint32_t(uintptr_t(r->bytes + r->len - 1)), 0, 0, 0};
  return 0;
}
uint32_t iavobj_get_bits_wp(uint32_t id)
{
  ring *r = of(id);
  return r ? uint32_t(uintptr_t(r->bytes + r->wp)) : 0;
}
int32_t iavobj_query_bits_space(uint32_t id)
{
  ring *r = of(id);
  return r ? int32_t(r->len - r->used) - 32 : -1;
}
int iavobj_update_bits_wp(uint32_t id, uint32_t size)
{
  ring *r = of(id);
  if (r == nullptr || size == 0 || r->used + size > r->len)
    __builtin_trap();  // a feed wrote past what the ring had free
  r->wp = (r->wp + size) % r->len;
  r->used += size;
  return 0;
}
uint32_t iavobj_get_desc_wp(uint32_t id)
{
  ring *r = of(id);
  if (r == nullptr || r->descs >= 16)
    return 0xffffffffu;
  return uint32_t(uintptr_t(&r->desc[r->descs]));
}
int iavobj_update_desc_wp(uint32_t id)
{
  ring *r = of(id);
  if (r == nullptr || r->descs >= 16)
    return -1;
  r->descs++;
  return 0;
}
uint32_t iavobj_get_desc_rp(uint32_t id)
{
  ring *r = of(id);
  return r && r->descs ? uint32_t(uintptr_t(&r->desc[0])) : 0xffffffffu;
}
int32_t iavobj_get_avail_desc(uint32_t id)
{
  ring *r = of(id);
  return r ? int32_t(r->descs) : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  uint32_t which = data[0];
  file = data + 1;
  file_size = size - 1;
  pos[0] = pos[1] = 0;
  messages = 0;
  static ctx_format_t c;
  static avidemux_local_t l;
  memset(&c, 0, sizeof c);
  memset(&l, 0, sizeof l);
  ctx_stream_t *main = &streams[0], *idx = &streams[1];
  main->inst = &pos[0];
  idx->inst = nullptr;
  c.kind = FMT_KIND_MOVIE;
  c.stream_ops = c.stream2_ops = &ops;
  c.stream = main;
  c.stream2 = idx;
  if (fmt_avidemux_parse(&l, &c, &ops, main) != 0) {
    if (messages == 0)
      __builtin_trap();
    return 0;
  }
  for (ring &r : rings) {
    r.len = (which & 0x80) ? 4096 : sizeof r.bytes;
    r.wp = r.used = r.descs = 0;
  }
  c.video_bits = 1;
  c.video_ring_base = rings[0].bytes;
  c.video_ring_limit = rings[0].bytes + rings[0].len;
  c.audio_bits = 2;
  c.audio_ring_base = rings[1].bytes;
  c.audio_ring_limit = rings[1].bytes + rings[1].len;
  c.extra[0].bits = 3;
  c.extra[0].ring_base = rings[2].bytes;
  c.extra[0].ring_limit = rings[2].bytes + rings[2].len;
  c.video_dts = c.video_base_ts;
  c.audio_dts = c.audio_base_ts;
  uint32_t speed = 1 + (which >> 3 & 7) * c.gop_n / 2;
  int dir = (which & 4) ? 2 : 1;
  if (fmt_avidemux_init_mem(&l, &c, &ops, idx, dir) == 0) {
    if (which & 1)
      (void)fmt_avidemux_time_search(&l, &c, &ops, idx, uint64_t(which) * 3003, dir);
    if (which & 2)
      (void)fmt_avidemux_point_to_prev_target_frame_type(&l, &c, speed <= c.gop_n ? 2 : 1);
    for (int n = 0; n < 400 && !c.invalid && c.video_dts != FMT_DTS_END; n++) {
      int rc = 0;
      if (dir == 1)
        rc = speed >= uint32_t(c.gop_n) * c.idr_interval
                 ? fmt_avidemux_forward_idr(&l, &c, 4, speed)
                 : fmt_avidemux_forward(&l, &c, 4, speed == 1 ? 1 : 2, speed);
      else
        rc = speed < c.gop_n ? fmt_avidemux_backward(&l, &c, 4, speed)
                             : fmt_avidemux_backward_idr(&l, &c, 4, speed);
      if (rc < 0 && messages == 0)
        __builtin_trap();  // a failed feed says why
      if (rc < 0)
        break;
      for (ring &r : rings)
        r.used = r.descs = 0;  // the decoder took everything
    }
  }
  fmt_avidemux_release_mem(&c);
  return 0;
}
