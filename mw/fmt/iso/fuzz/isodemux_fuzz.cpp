// Fuzz target: the ISO demuxer on a mutated movie, as the player drives it:
// the header parse (open, process 1, close), then open again with the
// decoder's rings bound and the index load and feeds of play, seeks both
// ways, fast forward, backward scans, the sound resume, a key-picture
// thumbnail and the end of stream, each loop bounded. The input's first
// 11 bytes are the user-data info slot that gives ffmpeg movies their GOP
// (M, N, the video's sample delta and time scale); the file follows. A
// crash, a sanitizer report or a feed past a ring is a fault.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "base/byteorder.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "platform/kernel/itron.h"

namespace {

const uint8_t *file;
size_t file_size;

// Two read positions, one per stream context.
ctx_stream_t streams[2];
size_t pos[2];
size_t &at(ctx_stream_t *h) { return pos[h == &streams[1]]; }

int f_open(ctx_stream_t *h, const uint16_t *, const uint16_t *)
{
  at(h) = 0;
  return 0;
}
int f_close(ctx_stream_t *) { return 0; }
int32_t f_read(ctx_stream_t *h, int32_t n, void *buf)
{
  size_t p = at(h);
  size_t left = p < file_size ? file_size - p : 0;
  size_t k = n < 0 ? 0 : size_t(n) < left ? size_t(n) : left;
  if (k)
    memcpy(buf, file + p, k);
  at(h) = p + k;
  return int32_t(k);
}
int64_t f_seek(ctx_stream_t *h, int64_t off, int whence)
{
  int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(at(h)) : int64_t(file_size);
  if (base + off < 0)
    return -1;
  at(h) = size_t(base + off);
  return 0;
}
int64_t f_getpos(ctx_stream_t *h) { return int64_t(at(h)); }
int64_t f_getlength(ctx_stream_t *) { return int64_t(file_size); }
const mw_stream_ops_t ops = {nullptr, nullptr, nullptr, f_open,   f_close,     f_read,
                             nullptr, f_seek,  nullptr, f_getpos, f_getlength, nullptr};

// The decoder's two bit-stream objects (1 video, 2 audio): rings the
// decoder empties as fast as they fill, descriptors round robin. A write
// position outside its ring traps.
struct ring {
  uint8_t *mem;
  uint32_t size, wp;
  bits_info_t desc[64];
  uint32_t dp;
};
ring rings[2];
ring &obj(uint32_t id)
{
  if (id != 1 && id != 2)
    __builtin_trap();
  return rings[id - 1];
}

}  // namespace

// What the demuxer reaches of the rest of the firmware.
extern "C" int printk(const char *, ...) { return 0; }
// Blocks past 16 MB are refused, as the DSP pool would.
extern "C" int mw_mpl_get(int, void **out, void **raw, uint32_t size)
{
  *out = size <= (16u << 20) ? malloc(size ? size : 1) : nullptr;
  if (raw)
    *raw = *out;
  return *out ? 0 : -1;
}
extern "C" int mw_mpl_rel(int, void *p)
{
  free(p);
  return 0;
}
extern "C" int VXP_system_cmd(uint32_t, int32_t, int32_t) { return int(file_size); }
extern "C" ER_ID(acre_mtx)(const T_CMTX *) { return 1; }
extern "C" ER(loc_mtx)(ID) { return E_OK; }
extern "C" ER(unl_mtx)(ID) { return E_OK; }
extern "C" ER(dly_tsk)(RELTIM) { return E_OK; }
extern "C" BOOL sns_ctx(void) { return 0; }
extern "C" BOOL sns_loc(void) { return 0; }
extern "C" void kernel_call_site(const char *, int) {}
extern "C" void iav_pts_log_add(uint32_t, uint32_t, uint32_t) {}
extern "C" void iav_pts_log_set_last(uint32_t) {}
extern "C" int ff_fread(void *, uint32_t, uint32_t, void *) { return 0; }
extern "C" int ff_fwrite(const void *, uint32_t, uint32_t, void *) { return 0; }
extern "C" int ff_fseek(void *, int32_t, int32_t) { return -1; }
extern "C" int mw_wcsicmp(const uint16_t *a, const uint16_t *b)
{
  for (; *a && *a == *b; a++, b++) {
  }
  return int(*a) - int(*b);
}
extern "C" int mw_wcsncmp(const uint16_t *a, const uint16_t *b, uint32_t n)
{
  for (; n && *a && *a == *b; a++, b++, n--) {
  }
  return n ? int(*a) - int(*b) : 0;
}
extern "C" char *mw_wcs_to_str(char *out, const uint16_t *) { return out; }
extern "C" const uint16_t *fmt_get_extension(const uint16_t *) { return nullptr; }
extern "C" uintptr_t fmt_ring_write(const void *src, uint32_t n, uintptr_t p, uintptr_t base, uintptr_t limit)
{
  if (p < base || p >= limit || n > limit - base)
    __builtin_trap();
  for (uint32_t i = 0; i < n; i++) {
    reinterpret_cast<uint8_t *>(p)[0] = static_cast<const uint8_t *>(src)[i];
    if (++p == limit)
      p = base;
  }
  return p;
}

int iavobj_get_bits_info(uint32_t id, iavobj_bits_info_t *out)
{
  ring &r = obj(id);
  *out = {};
  out->bits_len = r.size;
  out->bits_base = uint32_t(uintptr_t(r.mem));
  out->bits_limit = uint32_t(uintptr_t(r.mem) + r.size - 1);
  return 0;
}
uint32_t iavobj_get_bits_wp(uint32_t id) { return uint32_t(uintptr_t(obj(id).mem) + obj(id).wp); }
int32_t iavobj_query_bits_space(uint32_t id) { return int32_t(obj(id).size / 2); }
int iavobj_update_bits_wp(uint32_t id, uint32_t n)
{
  ring &r = obj(id);
  if (n > r.size)
    __builtin_trap();
  r.wp = (r.wp + n) % r.size;
  return 0;
}
uint32_t iavobj_get_desc_wp(uint32_t id)
{
  ring &r = obj(id);
  return uint32_t(uintptr_t(&r.desc[r.dp]));
}
int iavobj_update_desc_wp(uint32_t id)
{
  ring &r = obj(id);
  r.dp = (r.dp + 1) % 64;
  return 0;
}
int32_t iavobj_get_avail_desc(uint32_t) { return 32; }

namespace {

fmt_handle_t handle;

bool ended(const ctx_format_t &c) { return c.video_dts == FMT_DTS_END && c.audio_dts == FMT_DTS_END; }

// Process calls of one request until the stream ends or nothing comes.
void run(ctx_format_t &c, uint32_t op, uint32_t budget, int rounds)
{
  for (int i = 0; i < rounds && !ended(c); i++)
    if (fmt_isodemux_ops.process(&handle, op, budget, 0) <= 0)
      break;
}

void fresh_open(ctx_format_t &c)
{
  (void)fmt_isodemux_ops.close(&handle);
  c.video_dts = c.audio_dts = 0;
  (void)fmt_isodemux_ops.open(&handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 11)
    return 0;
  static bool inited;
  if (!inited) {
    if (fmt_isodemux_ops.init() != 0)
      __builtin_trap();
    rings[0].size = 1u << 20;
    rings[1].size = 1u << 16;
    for (ring &r : rings)
      r.mem = static_cast<uint8_t *>(malloc(r.size));
    inited = true;
  }
  // A fresh slot table and header cache each run.
  memset(isodemux_desc.udta_info, 0, ISODEMUX_UDTA_SLOTS * sizeof(iso_udta_info_t));
  memset(isodemux_desc.locals, 0, ISODEMUX_LOCALS * sizeof(isodemux_local_ctx_t));
  isodemux_desc.next_local = 0;
  iso_udta_rec_t slot{0xffff, 0xffff, get_be32(data + 3), get_be32(data + 7), data[1], data[2], 0, 1};
  (void)fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&slot)));
  file = data + 11;
  file_size = size - 11;
  static ctx_format_t c;
  memset(&c, 0, sizeof c);
  static const uint16_t NAME[] = {'D', ':', '\\', 'F', '.', 'M', 'P', '4', 0};
  memcpy(c.file_name, NAME, sizeof NAME);
  c.kind = FMT_KIND_MOVIE;
  c.stream_ops = c.stream2_ops = &ops;
  c.stream = &streams[0];
  c.stream2 = &streams[1];
  handle = {FMT_KIND_MOVIE, &c, nullptr};
  // The media information: parse, then close.
  if (fmt_isodemux_ops.open(&handle) == 0) {
    (void)fmt_isodemux_ops.process(&handle, 1, 0, 0);
    (void)fmt_isodemux_ops.close(&handle);
  }
  if (!c.valid)
    return 0;
  // Play with the rings bound.
  for (uint32_t id : {1u, 2u}) {
    ring &r = obj(id);
    r.wp = r.dp = 0;
  }
  c.video_bits = 1;
  c.video_ring_base = rings[0].mem;
  c.video_ring_limit = rings[0].mem + rings[0].size;
  c.audio_bits = 2;
  c.audio_ring_base = rings[1].mem;
  c.audio_ring_limit = rings[1].mem + rings[1].size;
  if (fmt_isodemux_ops.open(&handle) != 0)
    return 0;
  const uint32_t n = c.gop_n ? c.gop_n : 1, idr = c.idr_interval ? c.idr_interval : 1;
  const uint64_t mid = uint64_t(c.video_frames / 2) * 3003, end = uint64_t(c.video_frames + 5) * 3003;
  run(c, 5, 16, 8);
  // A seek forward into the middle and on at normal and scan speeds.
  (void)fmt_isodemux_ops.process(&handle, 13, uint32_t(mid), uint32_t(mid >> 32));
  (void)fmt_isodemux_ops.process(&handle, 11, 1, 0);
  (void)fmt_isodemux_ops.process(&handle, 10, uint32_t(mid), uint32_t(mid >> 32));
  run(c, 5, 8, 4);
  run(c, 0x10000u | (2 * n), 8, 4);
  run(c, 0x10000u | (n * idr + 1), 8, 4);
  // Backward from past the end, by every key and by wider jumps.
  fresh_open(c);
  (void)fmt_isodemux_ops.process(&handle, 14, uint32_t(end), uint32_t(end >> 32));
  (void)fmt_isodemux_ops.process(&handle, 12, n, 0);
  run(c, 0x20000u | n, 8, 8);
  fresh_open(c);
  (void)fmt_isodemux_ops.process(&handle, 14, uint32_t(mid), uint32_t(mid >> 32));
  run(c, 0x20000u | (n + 1), 8, 4);
  run(c, 0x20000u | (n * idr * 2), 8, 4);
  // A thumbnail at a time, the end of stream.
  fresh_open(c);
  (void)fmt_isodemux_ops.process(&handle, 3, uint32_t(mid), uint32_t(mid >> 32));
  (void)fmt_isodemux_ops.process(&handle, 15, 0, 0);
  (void)fmt_isodemux_ops.close(&handle);
  return 0;
}
