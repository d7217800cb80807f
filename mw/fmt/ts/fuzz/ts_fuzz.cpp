// Fuzz target: the transport-stream readers on a mutated file, chosen by
// its first byte: the probe of a clip's streams, the clip information
// parser with a time search, the PES header, or the demux core's walks
// (normal play, scans, key-picture play) over the file as 192-byte or
// 188-byte packets into rings kept here. A crash, a sanitizer report, a
// context the demuxers would divide by or a walk that never ends is a
// fault.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts_demux.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/fmt/ts/fmt_ts_read.h"
#include "mw/mw_util.h"

namespace {

const uint8_t *file;
size_t file_size, pos;

// What a writer writes through the stream (a file opened with "w").
uint8_t written[1 << 16];
size_t written_size;
bool writing;

int f_open(ctx_stream_t *, const uint16_t *, const uint16_t *mode)
{
  pos = 0;
  writing = mode && mode[0] == 'w';
  if (writing)
    written_size = 0;
  return 0;
}
int32_t f_write(ctx_stream_t *, int32_t n, const void *buf)
{
  if (!writing || n < 0 || size_t(n) > sizeof written - written_size)
    return -1;
  memcpy(written + written_size, buf, size_t(n));
  written_size += size_t(n);
  return n;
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
                             f_write, f_seek,  nullptr, f_getpos, f_getlength, nullptr};

// The clip information of a divided part made from the file: it reads back
// with the part's values and map.
void divided_part(ctx_format_t *c, const avchd_clip_info_t &clip)
{
  static const uint16_t NAME[] = {'F', 0};
  static uint32_t spn[64];
  static uint64_t pts[64];
  static uint8_t cls[64];
  static uint8_t epbuf[AVCHD_EP_BUF_SIZE];
  uint32_t total = 0;
  int32_t n = avchd_cpi_read_entries(c, NAME, 0, 64, spn, pts, &total, cls);
  if (n <= 0)
    return;
  avchd_ep_map_t ep;
  avchd_ep_init(&ep, epbuf, nullptr, nullptr, 0);
  for (int32_t i = n / 2; i < n; i++)
    if (avchd_ep_append(&ep, pts[i], spn[i] - spn[n / 2] + 4, cls[i]) != 0)
      return;
  avchd_cpi_part_t part = {total + 32, clip.intime + 1, clip.outtime, 7, 9};
  if (avchd_cpi_write_part(c, NAME, NAME, &part, &ep) != 0)
    return;
  static uint8_t copy[sizeof written];
  memcpy(copy, written, written_size);
  file = copy;
  file_size = written_size;
  avchd_clip_info_t back;
  if (avchd_cpi_parse(c, &back, NAME) != 0 || back.packets != part.packets || back.intime != part.intime ||
      back.fine_entries != ep.kcfno || c->video_frames != 7 || c->audio_frames != 9)
    __builtin_trap();
}

// The decoder's rings: a video ring and an audio ring with one descriptor,
// emptied by the "decoder" before each request.
constexpr uint32_t RING = 1u << 16;
uint8_t vring[RING], aring[RING], xring[RING];
uint32_t vwp, awp, xwp;
bits_info_t adesc;
uint32_t adesc_used;

uint32_t *ring_wp(uint32_t id) { return id == 1 ? &vwp : id == 3 ? &xwp : &awp; }
uint8_t *ring_of(uint32_t id) { return id == 1 ? vring : id == 3 ? xring : aring; }

// Key pictures found by scanning the packets.
uint32_t keys[256], key_n;
int key_get(ts_demux_t *, ctx_format_t *, uint32_t i, uint32_t *pkt, uint64_t *rel)
{
  if (i >= key_n)
    return -1;
  *pkt = keys[i];
  *rel = uint64_t(i) * 3003;
  return 0;
}
int32_t key_find(ts_demux_t *, ctx_format_t *, uint64_t rel)
{
  if (key_n == 0)
    return -1;
  uint64_t i = rel / 3003;
  return int32_t(i < key_n ? i : key_n - 1);
}
const ts_keys_ops_t KEYS = {key_get, key_find};

// The walks over the file with packets of size bytes.
void walk(uint32_t size, uint8_t mode)
{
  static ctx_format_t c;
  static ctx_stream_t s;
  static ts_demux_t d;
  static uint8_t win[TSDMX_WINDOW_PACKETS * TS_SOURCE_PACKET_SIZE];
  memset(&c, 0, sizeof c);
  memset(&d, 0, sizeof d);
  c.stream_ops = &ops;
  c.stream = &s;
  c.video_bits = 1;
  c.video_ring_base = vring;
  c.video_ring_limit = vring + RING;
  c.audio_bits = 2;
  c.audio_ring_base = aring;
  c.audio_ring_limit = aring + RING;
  c.audio_type = mode & 1 ? TS_AUDIO_AAC : TS_AUDIO_AC3;
  // A GPS track with a ring of its own (it shares the one descriptor).
  c.extra_count = 1;
  c.extra[0].bits = 3;
  c.extra[0].ring_base = xring;
  c.extra[0].ring_limit = xring + RING;
  c.extra[0].sample_duration = 90000;
  c.extra[0].reserved[0] = TS_PID_GPS_DEFAULT;
  c.audio_frame_dur = 1920;
  c.video_frame_dur = 3003;
  c.frame_tick = 6006;
  c.time_scale = 180000;
  c.gop_m = 3;
  c.gop_n = 12;
  c.scan_type = mode & 2 ? 2 : 1;
  d.pkt_size = size;
  d.tp_off = size - TS_PACKET_SIZE;
  d.packets = uint32_t(file_size / size);
  d.win = win;
  d.keys = &KEYS;
  d.field = c.scan_type == 2;
  vwp = awp = xwp = adesc_used = 0;
  key_n = 0;
  for (uint32_t i = 0; i < d.packets && key_n < 256; i++) {
    uint64_t pts = 0;
    int k = tsdmx_packet_key(&d, &c, i, &pts);
    if (k < 0)
      break;
    if (k == 1)
      keys[key_n++] = i;
  }
  tsdmx_find_first(&d, &c);
  uint64_t vl = 0, al = 0;
  (void)tsdmx_find_last(&d, &c, &vl, &al);
  tsdmx_restart(&d, &c, 0);
  static const uint32_t OPS[] = {5, 0x10001, 0x10002, 0x1000c, 0x2000c, 0x10018};
  uint32_t op = OPS[(mode >> 2) % 6];
  // Every request feeds or the stream ends: a bounded number of them.
  for (int i = 0; i < 4096 && c.video_dts != FMT_DTS_END && !c.invalid; i++) {
    adesc_used = 0;
    if (i == 3)
      (void)tsdmx_request(&d, &c, 13, 90000);
    if (i == 5)
      (void)tsdmx_request(&d, &c, 12, 0);
    if (i == 7 || i == 9)
      (void)tsdmx_sound_resume(&d, &c, i == 7 ? 45000 : 0);
    if (tsdmx_request(&d, &c, op, 4) < 0)
      __builtin_trap();
  }
}

}  // namespace

// The bit-stream objects and ring writers the demux core calls.
int32_t iavobj_query_bits_space(uint32_t) { return int32_t(RING - 64); }
uint32_t iavobj_get_bits_wp(uint32_t id) { return uint32_t(uintptr_t(ring_of(id) + *ring_wp(id))); }
int iavobj_update_bits_wp(uint32_t id, uint32_t n)
{
  *ring_wp(id) = (*ring_wp(id) + n) % RING;
  return 0;
}
uint32_t iavobj_get_desc_wp(uint32_t) { return adesc_used ? 0xffffffffu : uint32_t(uintptr_t(&adesc)); }
int iavobj_update_desc_wp(uint32_t)
{
  adesc_used = 1;
  return 0;
}
extern "C" int fmt_demux_feed_gop_header(ctx_format_t *c, int, int, uint32_t, uint32_t, uint64_t)
{
  static const uint8_t h[FMT_GOP_HEADER_SIZE] = {0, 0, 0, 1, 0x7a};
  return fmt_ring_write(h, sizeof h, iavobj_get_bits_wp(c->video_bits), uintptr_t(vring),
                        uintptr_t(vring + RING)) == FMT_RING_FAIL
             ? -1
             : 0;
}
extern "C" int fmt_demux_feed_eos(ctx_format_t *c)
{
  static const uint8_t e[FMT_EOS_SIZE] = {0, 0, 0, 1, 0x0a};
  if (fmt_ring_write(e, sizeof e, iavobj_get_bits_wp(c->video_bits), uintptr_t(vring),
                     uintptr_t(vring + RING)) == FMT_RING_FAIL)
    return -1;
  return iavobj_update_bits_wp(c->video_bits, sizeof e);
}
extern "C" int fmt_demux_align_bits_fifo(uint32_t, uint32_t) { return 0; }
extern "C" void iav_pts_log_add(uint32_t, uint32_t, uint32_t) {}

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
  switch (data[0] % 5) {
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
    if (c.parsed)
      divided_part(&c, clip);
    break;
  }
  case 3:
  case 4: walk(data[0] % 5 == 3 ? TS_SOURCE_PACKET_SIZE : TS_PACKET_SIZE, uint8_t(data[0] / 5)); break;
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
