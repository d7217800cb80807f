// The demux core of the transport-stream demuxers: packets read a window at
// a time, routed by PID; video access units cut at their PES starts and
// committed whole once the next one starts, audio frames committed once
// their PES payload is complete, whatever packet completes it.
#include "mw/fmt/ts/fmt_ts_demux.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/iav_pts_log.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_h264.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/ts/fmt_ts_layout.h"

namespace {

constexpr uint64_t PTS_MASK = (uint64_t(1) << 33) - 1;
constexpr uint32_t VIDEO_RESERVE = 16;  // kept free behind an access unit: the end of sequence
constexpr uint32_t NO_DESC = 0xffffffffu;

// One transport packet as the walk sees it.
struct tpkt {
  const uint8_t *p;
  uint32_t pid;
  bool start;
  uint32_t at;  // first payload byte
  uint32_t n;   // payload bytes
};

// False on a lost sync byte.
bool parse(const uint8_t *p, tpkt &t)
{
  if (p[0] != TS_SYNC_BYTE)
    return false;
  t.p = p;
  t.pid = uint32_t(p[1] & 0x1f) << 8 | p[2];
  t.start = (p[1] & 0x40) != 0;
  uint32_t afc = (p[3] >> 4) & 3;
  t.at = 4;
  if (afc & 2)
    t.at += 1 + p[4];
  t.n = (afc & 1) && t.at < TS_PACKET_SIZE ? TS_PACKET_SIZE - t.at : 0;
  if (t.n == 0)
    t.at = TS_PACKET_SIZE;
  return true;
}

uintptr_t vbase(const ctx_format_t *c) { return uintptr_t(c->video_ring_base); }
uintptr_t vlimit(const ctx_format_t *c) { return uintptr_t(c->video_ring_limit); }
uint32_t vring_len(const ctx_format_t *c) { return uint32_t(c->video_ring_limit - c->video_ring_base); }

void lost_sync(ts_demux_t *d, ctx_format_t *c)
{
  printk("TSDEMUX: lost the sync byte at packet %d", int(d->pktcnt));
  c->error = 1;
  c->invalid = 1;
}

// Whether the first payload of an I picture holds an IDR slice; a payload
// that ends before its first slice counts as IDR when it carried an SPS
// (the encoder sends its parameter sets with every IDR picture).
bool is_idr(const uint8_t *p, uint32_t n)
{
  bool sps = false;
  for (uint32_t i = 0; i + 3 < n; i++) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
      continue;
    uint32_t type = p[i + 3] & 0x1f;
    if (type == 5)
      return true;
    if (type == 1)
      return false;
    if (type == 7)
      sps = true;
    i += 2;
  }
  return sps;
}

// The primary picture type of an access unit delimiter at the payload's
// start (0 I, 1 P, 2 B), or -1 without one.
int pic_type(const uint8_t *p, uint32_t n)
{
  if (n >= 6 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && (p[4] & 0x1f) == 9)
    return p[5] >> 5;
  if (n >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0x1f) == 9)
    return p[4] >> 5;
  return -1;
}

enum step { NEXT, PAUSE, DONE, FAIL };

void commit_video(ts_demux_t *d, ctx_format_t *c)
{
  // A CAVLC stream's pictures go into the PTS log for the codec glue, each
  // with the GOP header fed ahead of it.
  if (c->entropy_mode == 0 && d->vbytes) {
    uintptr_t from = iavobj_get_bits_wp(c->video_bits);
    uintptr_t last = fmt_ring_ptr_advance(d->vbytes - 1, from, vbase(c), vlimit(c));
    if (last != FMT_RING_FAIL)
      iav_pts_log_add(uint32_t(from), uint32_t(last), uint32_t(d->vpts));
  }
  (void)iavobj_update_bits_wp(c->video_bits, d->vbytes);
  d->vbytes = 0;
  d->fed++;
  c->vno++;
  c->video_dts = c->video_base_ts + uint64_t((double(c->vno) + 1.0) * c->video_frame_dur);
}

// n bytes of video into the ring behind what the access unit holds so far.
step copy_video(ts_demux_t *d, ctx_format_t *c, const uint8_t *src, uint32_t n)
{
  if (n == 0)
    return NEXT;
  if (uint64_t(d->vbytes) + n + VIDEO_RESERVE > d->vspace) {
    int32_t s = iavobj_query_bits_space(c->video_bits);
    d->vspace = s > 0 ? uint32_t(s) : 0;
  }
  if (uint64_t(d->vbytes) + n + VIDEO_RESERVE > d->vspace) {
    if (uint64_t(d->vbytes) + n + VIDEO_RESERVE + FMT_GOP_HEADER_SIZE >= vring_len(c)) {
      // The ring can never hold the access unit: the feed would wait for ever.
      printk("TSDEMUX: an access unit of more than %d bytes never fits the video ring, mark as invalid",
             int(d->vbytes + n));
      c->error = 1;
      c->invalid = 1;
      return FAIL;
    }
    return PAUSE;
  }
  uintptr_t wp = iavobj_get_bits_wp(c->video_bits);
  uintptr_t at = fmt_ring_ptr_advance(d->vbytes, wp, vbase(c), vlimit(c));
  if (at == FMT_RING_FAIL || fmt_ring_write(src, n, at, vbase(c), vlimit(c)) == FMT_RING_FAIL) {
    c->error = 1;
    c->invalid = 1;
    return FAIL;
  }
  d->vbytes += n;
  return NEXT;
}

// The start of an access unit at the current packet: its PES header read,
// a GOP header ahead of an IDR picture; B pictures dropped when asked.
step start_video(ts_demux_t *d, ctx_format_t *c, const tpkt &t, bool key_only)
{
  uint64_t pts = 0;
  uint32_t len = 0;
  int has = 0;
  uint32_t h = tsdmx_pes_header(t.p + t.at, t.n, &pts, &len, &has);
  if (h == 0 || h > t.n) {
    // Not a PES start this core can read: taken as payload of nothing.
    d->dropping = 1;
    return NEXT;
  }
  if (has)
    d->vpts = tsdmx_time_of(d, c, pts);
  const uint8_t *body = t.p + t.at + h;
  uint32_t n = t.n - h;
  int type = pic_type(body, n);
  d->au_start = d->pktcnt;
  d->dropping = 0;
  if (d->skip_b && type == 2 && !key_only) {
    d->dropping = 1;
    return NEXT;
  }
  int32_t s = iavobj_query_bits_space(c->video_bits);
  d->vspace = s > 0 ? uint32_t(s) : 0;
  if (type == 0) {
    if (is_idr(body, n)) {
      if (d->vspace < FMT_GOP_HEADER_SIZE + n + VIDEO_RESERVE)
        return PAUSE;
      if (fmt_demux_feed_gop_header(c, 0, 0, c->gop_m, c->gop_n, d->vpts) < 0) {
        c->error = 1;
        c->invalid = 1;
        return FAIL;
      }
      d->vbytes = FMT_GOP_HEADER_SIZE;
    }
    d->last_i_frame = c->vno;
    d->iidr_cnt++;
    if (d->on_key && has)
      d->on_key(d, d->pktcnt, pts);
  }
  return copy_video(d, c, body, n);
}

// Field-coded video whose fields are PES packets of their own (the muxers
// here write one a field): a PES with the time of the access unit being
// assembled is the pair's second field; it joins the unit, its PES header
// and delimiter not fed, so that a pair goes to the decoder as one picture.
bool second_field(const ts_demux_t *d, const ctx_format_t *c, const tpkt &t)
{
  if (!d->field || d->vbytes == 0 || d->dropping)
    return false;
  uint64_t pts = 0;
  uint32_t len = 0;
  int has = 0;
  uint32_t h = tsdmx_pes_header(t.p + t.at, t.n, &pts, &len, &has);
  return h != 0 && h <= t.n && has && tsdmx_time_of(d, c, pts) == d->vpts;
}

step continue_field_pes(ts_demux_t *d, ctx_format_t *c, const tpkt &t)
{
  uint64_t pts = 0;
  uint32_t len = 0;
  int has = 0;
  uint32_t h = tsdmx_pes_header(t.p + t.at, t.n, &pts, &len, &has);
  const uint8_t *p = t.p + t.at + h;
  uint32_t n = t.n - h;
  if (n >= 6 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && (p[4] & 0x1f) == 9) {
    p += 6;
    n -= 6;
  }
  return copy_video(d, c, p, n);
}

// A field-coded continuation: the second field's delimiter at the start of
// the payload is not fed.
step continue_video(ts_demux_t *d, ctx_format_t *c, const tpkt &t)
{
  const uint8_t *p = t.p + t.at;
  uint32_t n = t.n;
  if (d->field && n > 8 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && (p[4] & 0x1f) == 9) {
    p += 6;
    n -= 6;
  }
  return copy_video(d, c, p, n);
}

uint32_t aac_header(const uint8_t *p, uint32_t n)
{
  if (n >= 7 && p[0] == 0xff && (p[1] & 0xf0) == 0xf0)
    return (p[1] & 1) ? 7 : 9;
  return 0;
}

void fill_audio_desc(ts_demux_t *d, ctx_format_t *c, bool last)
{
  auto *bi = reinterpret_cast<bits_info_t *>(uintptr_t(d->adesc));
  uintptr_t wp = iavobj_get_bits_wp(c->audio_bits);
  bi->info0 = c->ano;
  bi->info1 = uint32_t(c->audio_dts) & 0x7fffffffu;
  bi->addr = uint32_t(wp);
  bi->size_type = d->asize << 8 | (last ? 1u : 0u);
  (void)iavobj_update_bits_wp(c->audio_bits, d->asize);
  (void)iavobj_update_desc_wp(c->audio_bits);
}

void audio_time(ctx_format_t *c)
{
  c->audio_dts = c->audio_base_ts + uint64_t(c->ano * c->audio_frame_dur) + uint32_t(c->video_frame_dur / 2);
}

step audio_packet(ts_demux_t *d, ctx_format_t *c, const tpkt &t)
{
  if (d->pktcnt < d->audio_resume)
    return NEXT;
  const uint8_t *body = t.p + t.at;
  uint32_t n = t.n;
  if (t.start) {
    d->adesc = 0;
    d->abytes = 0;
    uint64_t pts = 0;
    uint32_t len = 0;
    int has = 0;
    uint32_t h = tsdmx_pes_header(body, n, &pts, &len, &has);
    if (h == 0 || h > n || len + 6 < h)
      return NEXT;
    uint32_t size = len + 6 - h;
    body += h;
    n -= h;
    if (c->audio_type == TS_AUDIO_LPCM) {
      // The audio data header is not fed.
      if (n < 4 || size < 4)
        return NEXT;
      body += 4;
      n -= 4;
      size -= 4;
    } else if (c->audio_type == TS_AUDIO_AAC) {
      uint32_t a = aac_header(body, n);
      if (a == 0 || a > size || a > n)
        return NEXT;
      body += a;
      n -= a;
      size -= a;
    }
    if (d->audio_from && has && d->has_first_a && c->audio_frame_dur > 0) {
      // A sound resume passes over the frames before its time.
      double k = double((pts - d->first_apts) & PTS_MASK) / c->audio_frame_dur + 0.5;
      if (uint32_t(k) + 1 < d->audio_from)
        return NEXT;
      d->audio_from = 0;
      d->audio_synced = 0;
    }
    if (!d->audio_synced && has && d->has_first_a && c->audio_frame_dur > 0) {
      // After a seek the frames are numbered from their own times.
      double k = double((pts - d->first_apts) & PTS_MASK) / c->audio_frame_dur + 0.5;
      c->ano = uint32_t(k);
      d->audio_synced = 1;
    }
    d->audio_synced = 1;
    uint32_t desc = iavobj_get_desc_wp(c->audio_bits);
    int32_t room = iavobj_query_bits_space(c->audio_bits);
    if (desc == 0 || desc == NO_DESC || room < int32_t(size + 8))
      return PAUSE;
    d->adesc = desc;
    d->asize = size;
    d->audio_resume = d->pktcnt;
    audio_time(c);
  } else if (d->adesc == 0) {
    return NEXT;
  }
  uint32_t k = d->asize - d->abytes < n ? d->asize - d->abytes : n;
  uintptr_t base = uintptr_t(c->audio_ring_base), limit = uintptr_t(c->audio_ring_limit);
  uintptr_t at = fmt_ring_ptr_advance(d->abytes, iavobj_get_bits_wp(c->audio_bits), base, limit);
  if (k && (at == FMT_RING_FAIL || fmt_ring_write(body, k, at, base, limit) == FMT_RING_FAIL)) {
    c->error = 1;
    c->invalid = 1;
    return FAIL;
  }
  d->abytes += k;
  if (d->abytes >= d->asize) {
    bool last = c->audio_frames && c->ano + 1 >= c->audio_frames && (c->play_mode == 0 || c->play_mode == 3);
    fill_audio_desc(d, c, last);
    if (last)
      printk("audio eos");
    d->last_adesc = last ? 0 : d->adesc;
    d->adesc = 0;
    d->abytes = 0;
    c->ano++;
    d->audio_resume = d->pktcnt + 1;
    audio_time(c);
    if (last)
      c->audio_dts = FMT_DTS_END;
  }
  return NEXT;
}

// ---- Extra tracks (GPS): frames into the track's own ring --------------------------------
// The per-track words of the context's record.
enum { X_PID, X_RESUME, X_SIZE, X_BYTES, X_DESC };

bool track_bound(const fmt_extra_track_t &x)
{
  return x.bits != 0 && x.ring_base && x.ring_limit > x.ring_base;
}

// The PES header of an extra-track frame: the header bytes it takes (0:
// no PES start), the frame's size, and its time, numbered from the
// engine's base by the track's frame duration.
uint32_t misc_pes_header(fmt_extra_track_t &x, const ctx_format_t *c, const uint8_t *p, uint32_t n)
{
  uint64_t pts = 0;
  uint32_t len = 0;
  int has = 0;
  uint32_t h = tsdmx_pes_header(p, n, &pts, &len, &has);
  if (h == 0 || h > n || len + 6 < h)
    return 0;
  if ((p[7] >> 6) == 3)
    printk("special misc dts!=pts, need to check");
  x.reserved[X_SIZE] = len + 6 - h;
  if (has)
    x.dts = c->video_base_ts + uint64_t(x.sample_duration) * (uint64_t(x.samples) + 1);
  return h;
}

step misc_packet(ts_demux_t *d, ctx_format_t *c, fmt_extra_track_t &x, const tpkt &t)
{
  if (d->pktcnt < x.reserved[X_RESUME])
    return NEXT;
  const uint8_t *body = t.p + t.at;
  uint32_t n = t.n;
  if (t.start) {
    x.reserved[X_DESC] = 0;
    x.reserved[X_BYTES] = 0;
    uint32_t h = misc_pes_header(x, c, body, n);
    if (h == 0)
      return NEXT;
    body += h;
    n -= h;
    // The track's object answers its descriptors (the decoder side frees
    // one with the bytes of its frame).
    uint32_t desc = iavobj_get_desc_wp(x.bits);
    if (desc == 0 || desc == NO_DESC || x.reserved[X_SIZE] + 8 > uint32_t(x.ring_limit - x.ring_base))
      return PAUSE;
    x.reserved[X_DESC] = desc;
    x.reserved[X_RESUME] = d->pktcnt;
  } else if (x.reserved[X_DESC] == 0) {
    return NEXT;
  }
  uint32_t size = x.reserved[X_SIZE], k = size - x.reserved[X_BYTES] < n ? size - x.reserved[X_BYTES] : n;
  uintptr_t base = uintptr_t(x.ring_base), limit = uintptr_t(x.ring_limit);
  uintptr_t wp = iavobj_get_bits_wp(x.bits);
  uintptr_t at = fmt_ring_ptr_advance(x.reserved[X_BYTES], wp, base, limit);
  if (k && (at == FMT_RING_FAIL || fmt_ring_write(body, k, at, base, limit) == FMT_RING_FAIL)) {
    c->error = 1;
    c->invalid = 1;
    return FAIL;
  }
  x.reserved[X_BYTES] += k;
  if (x.reserved[X_BYTES] >= size) {
    auto *bi = reinterpret_cast<bits_info_t *>(uintptr_t(x.reserved[X_DESC]));
    bi->info0 = x.samples;
    bi->info1 = uint32_t(x.dts) & 0x7fffffffu;
    bi->addr = uint32_t(wp);
    bi->size_type = size << 8;
    (void)iavobj_update_bits_wp(x.bits, size);
    (void)iavobj_update_desc_wp(x.bits);
    x.samples++;
    x.reserved[X_RESUME] = d->pktcnt + 1;
    x.reserved[X_DESC] = x.reserved[X_BYTES] = 0;
  }
  return NEXT;
}

// A pause: the access unit being assembled is read again from its first
// packet by the next request, the audio frame and the extra tracks' frames
// from their own.
void pause_walk(ts_demux_t *d, ctx_format_t *c)
{
  for (uint32_t i = 0; i < c->extra_count && i < FMT_EXTRA_TRACK_MAX; i++)
    c->extra[i].reserved[X_DESC] = c->extra[i].reserved[X_BYTES] = 0;
  if (d->vbytes || d->dropping)
    d->video_resume = d->au_start;
  else if (d->pktcnt > d->video_resume)
    d->video_resume = d->pktcnt;
  d->vbytes = 0;
  d->dropping = 0;
  d->adesc = 0;
  d->abytes = 0;
}

uint32_t end_of_walk(const ts_demux_t *d)
{
  return d->end_pkt && d->end_pkt < d->packets ? d->end_pkt : d->packets;
}

}  // namespace

uint32_t tsdmx_pes_header(const uint8_t *p, uint32_t n, uint64_t *pts, uint32_t *len, int *has_pts)
{
  *has_pts = 0;
  if (n < 9 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xbc)
    return 0;
  *len = uint32_t(p[4]) << 8 | p[5];
  uint32_t h = 9 + p[8];
  uint32_t flags = p[7] >> 6;
  if (flags == 2 || flags == 3) {
    if (n < 14 || p[8] < 5 || (p[9] >> 4) != flags || !(p[9] & 1) || !(p[11] & 1) || !(p[13] & 1))
      return 0;
    *pts = ts_get_timestamp(p + 9);
    *has_pts = 1;
  }
  return h;
}

namespace {

// Packet i from the window, which is read starting at packet from when i
// lies outside it.
const uint8_t *packet_at(ts_demux_t *d, ctx_format_t *c, uint32_t i, uint32_t from)
{
  if (i >= d->packets)
    return nullptr;
  if (i < d->win_first || i >= d->win_first + d->win_count) {
    uint32_t k = d->packets - from < TSDMX_WINDOW_PACKETS ? d->packets - from : TSDMX_WINDOW_PACKETS;
    d->win_count = 0;
    if (c->stream_ops->seek(c->stream, int64_t(from) * d->pkt_size, 0) < 0 ||
        c->stream_ops->read(c->stream, int32_t(k * d->pkt_size), d->win) != int32_t(k * d->pkt_size)) {
      printk("TSDEMUX: cannot read packet %d", int(i));
      c->error = 1;
      c->invalid = 1;
      return nullptr;
    }
    d->win_first = from;
    d->win_count = k;
  }
  return d->win + (i - d->win_first) * d->pkt_size + d->tp_off;
}

}  // namespace

const uint8_t *tsdmx_packet(ts_demux_t *d, ctx_format_t *c, uint32_t i) { return packet_at(d, c, i, i); }

uint64_t tsdmx_time_of(const ts_demux_t *d, const ctx_format_t *c, uint64_t pts)
{
  uint64_t rel = (pts - d->first_pts) & PTS_MASK;
  if (rel > (PTS_MASK >> 1))
    rel = 0;  // before the first picture
  return c->video_base_ts + uint64_t(c->video_frame_dur) + rel;
}

uint64_t tsdmx_pts_of(const ts_demux_t *d, const ctx_format_t *c, uint64_t t)
{
  uint64_t lead = c->video_base_ts + uint64_t(c->video_frame_dur);
  return ((t > lead ? t - lead : 0) + d->first_pts) & PTS_MASK;
}

int tsdmx_packet_key(ts_demux_t *d, ctx_format_t *c, uint32_t i, uint64_t *pts)
{
  const uint8_t *p = tsdmx_packet(d, c, i);
  tpkt t{};
  if (p == nullptr || !parse(p, t))
    return -1;
  if (t.pid != TS_PID_VIDEO || !t.start || t.n == 0)
    return 0;
  uint32_t len = 0;
  int has = 0;
  uint32_t h = tsdmx_pes_header(p + t.at, t.n, pts, &len, &has);
  if (h == 0 || h > t.n || !has)
    return 0;
  return pic_type(p + t.at + h, t.n - h) == 0 ? 1 : 0;
}

namespace {

// The entropy coding of the first picture's parameter set: its PES payload
// from packet `from` on (at most 4 KB, up to the next PES start) searched
// for a PPS. 1 (CABAC) when none is found: the stream goes to the DSP as
// it is.
uint32_t first_entropy_mode(ts_demux_t *d, ctx_format_t *c, uint32_t from, uint32_t skip)
{
  uint8_t buf[4096];
  uint32_t n = 0;
  uint32_t end = d->packets < from + 64 ? d->packets : from + 64;
  for (uint32_t i = from; i < end && n < sizeof buf; i++) {
    const uint8_t *p = tsdmx_packet(d, c, i);
    tpkt t{};
    if (p == nullptr || !parse(p, t))
      break;
    if (t.pid != TS_PID_VIDEO || t.n == 0)
      continue;
    if (t.start && i != from)
      break;
    uint32_t at = t.at + (i == from ? skip : 0), k = t.at + t.n > at ? t.at + t.n - at : 0;
    k = k < sizeof buf - n ? k : uint32_t(sizeof buf) - n;
    memcpy(buf + n, p + at, k);
    n += k;
  }
  for (uint32_t i = 0; i + 4 < n; i++) {
    if (buf[i] != 0 || buf[i + 1] != 0 || buf[i + 2] != 1 || (buf[i + 3] & 0x1f) != 8)
      continue;
    uint32_t e = i + 4;
    while (e + 2 < n && !(buf[e] == 0 && buf[e + 1] == 0 && (buf[e + 2] == 1 || buf[e + 2] == 0)))
      e++;
    fmt_h264_pps_t pps{};
    if (fmt_h264_parse_pps(buf + i + 4, (e + 2 < n ? e : n) - (i + 4), &pps, 1) < 0)
      return 1;
    return pps.entropy_coding_mode_flag;
  }
  return 1;
}

}  // namespace

void tsdmx_find_first(ts_demux_t *d, ctx_format_t *c)
{
  d->has_first = d->has_first_a = 0;
  c->entropy_mode = 1;
  uint32_t end = d->packets < 4096 ? d->packets : 4096;
  for (uint32_t i = 0; i < end && !(d->has_first && (d->has_first_a || c->audio_type == 0)); i++) {
    const uint8_t *p = tsdmx_packet(d, c, i);
    tpkt t{};
    if (p == nullptr || !parse(p, t))
      return;
    if (!t.start || t.n == 0)
      continue;
    uint64_t pts = 0;
    uint32_t len = 0;
    int has = 0;
    if (tsdmx_pes_header(p + t.at, t.n, &pts, &len, &has) == 0 || !has)
      continue;
    if (t.pid == TS_PID_VIDEO && !d->has_first) {
      d->first_pts = pts;
      d->has_first = 1;
      uint32_t h = tsdmx_pes_header(p + t.at, t.n, &pts, &len, &has);
      c->entropy_mode = first_entropy_mode(d, c, i, h);
    } else if (t.pid == TS_PID_AUDIO && !d->has_first_a) {
      d->first_apts = pts;
      d->has_first_a = 1;
    }
  }
}

int tsdmx_find_last(ts_demux_t *d, ctx_format_t *c, uint64_t *vpts, uint64_t *apts)
{
  bool v = false, a = c->audio_type == 0;
  uint32_t end = end_of_walk(d);
  for (uint32_t i = end; i-- > 0 && !(v && a) && end - i < 200000;) {
    // Backwards: the window ends at the packet.
    const uint8_t *p = packet_at(d, c, i, i >= TSDMX_WINDOW_PACKETS - 1 ? i - (TSDMX_WINDOW_PACKETS - 1) : 0);
    tpkt t{};
    if (p == nullptr || !parse(p, t))
      return -1;
    if (!t.start || t.n == 0)
      continue;
    uint64_t pts = 0;
    uint32_t len = 0;
    int has = 0;
    if (tsdmx_pes_header(p + t.at, t.n, &pts, &len, &has) == 0 || !has)
      continue;
    if (t.pid == TS_PID_VIDEO && !v) {
      *vpts = pts;
      v = true;
    } else if (t.pid == TS_PID_AUDIO && !a) {
      *apts = pts;
      a = true;
    }
  }
  return v ? 0 : -1;
}

int tsdmx_sound_resume(ts_demux_t *d, ctx_format_t *c, uint64_t t)
{
  if (c->audio_type == 0 || c->audio_bits == 0 || c->audio_frame_dur <= 0 || !d->has_first_a ||
      d->keys == nullptr)
    return -1;
  // The sound is muxed ahead of its pictures: the walk starts a second earlier.
  const uint64_t pts = tsdmx_pts_of(d, c, t), rel = (pts - d->first_pts) & PTS_MASK;
  int32_t k = d->keys->find(d, c, rel > 90000 ? rel - 90000 : 0);
  uint32_t start = 0;
  uint64_t key_rel = 0;
  if (k < 0 || d->keys->get(d, c, uint32_t(k), &start, &key_rel) != 0)
    start = 0;
  // The first frame fed: the one t falls in (as the other demuxers number it).
  double from = t <= c->audio_base_ts ? 0.0 : double(t - c->audio_base_ts) / c->audio_frame_dur;
  d->audio_from = uint32_t(from) + 1;
  d->adesc = d->abytes = d->last_adesc = 0;
  d->audio_synced = 0;
  const uint32_t stop = d->video_resume < end_of_walk(d) ? d->video_resume : end_of_walk(d), keep = d->pktcnt;
  d->audio_resume = start;
  step s = NEXT;
  uint32_t p = start;
  for (; p < stop; p++) {
    d->pktcnt = p;
    const uint8_t *q = tsdmx_packet(d, c, p);
    tpkt tp{};
    if (q == nullptr || !parse(q, tp))
      break;
    if (tp.pid == TS_PID_AUDIO && tp.n && (s = audio_packet(d, c, tp)) != NEXT)
      break;
  }
  d->pktcnt = keep;
  if (s == FAIL)
    return -1;
  // A frame cut by the stop or by a full ring is read again by the next
  // walk from its first packet; without one the sound goes on from where
  // this walk ended. Before t's frame was met, the next walk passes over
  // the earlier ones from the start again.
  if (s == PAUSE)
    d->audio_resume = p;
  else if (d->adesc == 0 && !d->audio_from)
    d->audio_resume = p;
  d->adesc = d->abytes = 0;
  if (d->audio_from)
    d->audio_resume = start;
  return 0;
}

void tsdmx_restart(ts_demux_t *d, ctx_format_t *c, uint32_t p)
{
  d->pktcnt = d->video_resume = d->audio_resume = d->au_start = p;
  for (uint32_t i = 0; i < c->extra_count && i < FMT_EXTRA_TRACK_MAX; i++) {
    fmt_extra_track_t &x = c->extra[i];
    x.reserved[X_RESUME] = p;
    x.reserved[X_DESC] = x.reserved[X_BYTES] = 0;
    if (p == 0)
      x.samples = 0;
  }
  d->vbytes = d->abytes = 0;
  d->adesc = d->last_adesc = 0;
  d->dropping = 0;
  d->audio_synced = p == 0;
  d->audio_from = 0;
  d->video_started = 0;
  if (p == 0) {
    c->vno = c->ano = 0;
    audio_time(c);
  }
  if (c->video_dts == FMT_DTS_END)
    c->video_dts = c->video_base_ts;
  if (c->audio_type != 0 && c->audio_dts == FMT_DTS_END)
    audio_time(c);
}

void tsdmx_prepared(ts_demux_t *d, ctx_format_t *c)
{
  c->parsed = 1;
  c->valid = 1;
  c->invalid = 0;
  tsdmx_restart(d, c, 0);
  c->video_dts = c->video_base_ts;
  if (c->audio_type == 0)
    c->audio_dts = FMT_DTS_END;
}

int tsdmx_walk(ts_demux_t *d, ctx_format_t *c, uint32_t n)
{
  d->fed = 0;
  if (c->video_dts == FMT_DTS_END)
    return 0;
  const bool audio = d->want_audio && c->audio_bits != 0 && c->audio_dts != FMT_DTS_END;
  d->pktcnt = audio && d->audio_resume < d->video_resume ? d->audio_resume : d->video_resume;
  const uint32_t tracks = c->extra_count < FMT_EXTRA_TRACK_MAX ? c->extra_count : FMT_EXTRA_TRACK_MAX;
  for (uint32_t i = 0; i < tracks; i++)
    if (track_bound(c->extra[i]) && c->extra[i].reserved[X_RESUME] < d->pktcnt)
      d->pktcnt = c->extra[i].reserved[X_RESUME];
  d->vbytes = 0;
  d->dropping = 0;
  const uint32_t end = end_of_walk(d);
  for (; d->pktcnt < end; d->pktcnt++) {
    const uint8_t *p = tsdmx_packet(d, c, d->pktcnt);
    tpkt t{};
    if (p == nullptr)
      return 0;
    if (!parse(p, t)) {
      lost_sync(d, c);
      return 0;
    }
    step s = NEXT;
    if (t.pid == TS_PID_VIDEO && t.n) {
      if (d->pktcnt < d->video_resume) {
        d->video_started = 0;
        continue;
      }
      d->video_started = 1;
      if (t.start && second_field(d, c, t)) {
        s = continue_field_pes(d, c, t);
      } else if (t.start) {
        if (d->vbytes) {
          commit_video(d, c);
          if (d->fed >= n) {
            d->video_resume = d->pktcnt;
            pause_walk(d, c);
            return int(d->fed);
          }
        }
        s = start_video(d, c, t, false);
      } else if (d->vbytes && !d->dropping) {
        s = continue_video(d, c, t);
      }
    } else if (t.pid == TS_PID_AUDIO && audio && t.n) {
      s = audio_packet(d, c, t);
    } else if (t.n) {
      for (uint32_t i = 0; i < tracks; i++)
        if (t.pid == c->extra[i].reserved[X_PID] && track_bound(c->extra[i]))
          s = misc_packet(d, c, c->extra[i], t);
    }
    if (s == PAUSE) {
      pause_walk(d, c);
      return int(d->fed);
    }
    if (s == FAIL)
      return int(d->fed);
  }
  // The end of the file: the last access unit, the end of sequence once.
  if (d->vbytes)
    commit_video(d, c);
  d->vbytes = 0;
  d->video_resume = d->pktcnt;
  printk("video eos");
  (void)tsdmx_feed_eos(d, c, 0);
  tsdmx_end_streams(d, c);
  return int(d->fed);
}

int tsdmx_feed_key(ts_demux_t *d, ctx_format_t *c, uint32_t p, int eos)
{
  d->vbytes = 0;
  d->dropping = 0;
  d->fed = 0;
  const uint32_t end = end_of_walk(d);
  bool started = false;
  for (d->pktcnt = p; d->pktcnt < end; d->pktcnt++) {
    const uint8_t *q = tsdmx_packet(d, c, d->pktcnt);
    tpkt t{};
    if (q == nullptr)
      return 2;
    if (!parse(q, t)) {
      lost_sync(d, c);
      return 2;
    }
    if (t.pid != TS_PID_VIDEO || t.n == 0)
      continue;
    step s = NEXT;
    if (t.start && started && second_field(d, c, t)) {
      s = continue_field_pes(d, c, t);
    } else if (t.start) {
      if (started)
        break;
      started = true;
      s = start_video(d, c, t, true);
      if (d->dropping) {
        d->dropping = 0;
        return 2;
      }
    } else if (started) {
      s = continue_video(d, c, t);
    }
    if (s == PAUSE || s == FAIL) {
      d->vbytes = 0;
      return s == PAUSE ? 0 : 2;
    }
  }
  if (!started || d->vbytes == 0)
    return 2;
  int32_t room = iavobj_query_bits_space(c->video_bits);
  if (room < int32_t(d->vbytes + FMT_EOS_SIZE + 1)) {
    d->vbytes = 0;
    return 0;
  }
  uint32_t vno = c->vno;
  commit_video(d, c);
  c->vno = vno;
  d->video_resume = d->pktcnt;
  if (eos)
    (void)tsdmx_feed_eos(d, c, 1);
  return 1;
}

int tsdmx_feed_eos(ts_demux_t *, ctx_format_t *c, int again)
{
  if (c->video_bits == 0)
    return -1;
  if (!again) {
    uint8_t tail[FMT_EOS_SIZE];
    uintptr_t wp = iavobj_get_bits_wp(c->video_bits);
    uintptr_t at = fmt_ring_ptr_back(FMT_EOS_SIZE, wp, vbase(c), vlimit(c));
    for (uint32_t i = 0; i < FMT_EOS_SIZE && at != FMT_RING_FAIL; i++) {
      tail[i] = *reinterpret_cast<const uint8_t *>(at);
      at = fmt_ring_ptr_advance(1, at, vbase(c), vlimit(c));
    }
    static const uint8_t EOS[FMT_EOS_SIZE] = {0, 0, 0, 1, 0x0a};
    if (at != FMT_RING_FAIL && memcmp(tail, EOS, sizeof EOS) == 0)
      return 0;
  }
  return fmt_demux_feed_eos(c);
}

void tsdmx_end_streams(ts_demux_t *d, ctx_format_t *c)
{
  if (d->last_adesc && (c->play_mode == 0 || c->play_mode == 3)) {
    auto *bi = reinterpret_cast<bits_info_t *>(uintptr_t(d->last_adesc));
    if ((bi->size_type & 7) != 1) {
      bi->size_type = (bi->size_type & ~7u) | 1u;
      printk("audio eos");
    }
  }
  d->last_adesc = 0;
  c->video_dts = FMT_DTS_END;
  c->audio_dts = FMT_DTS_END;
}
