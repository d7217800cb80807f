// Reading back the transport streams this system writes.
#include "mw/fmt/ts/fmt_ts_read.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_h264.h"
#include "mw/fmt/ts/fmt_ts_layout.h"

namespace {

// A time stamp with its prefix nibble: false when the prefix or a marker
// bit is wrong.
bool stamp(const uint8_t *s, uint32_t prefix, uint64_t *v)
{
  if ((s[0] >> 4) != prefix || !(s[0] & 1) || !(s[2] & 1) || !(s[4] & 1))
    return false;
  *v = ts_get_timestamp(s);
  return true;
}

}  // namespace

uint32_t ts_pes_times(const uint8_t *p, uint32_t n, int is_video, uint32_t audio_type, uint64_t *pts,
                      uint64_t *dts)
{
  if (n < 6 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xbc)
    return 6;
  if (n < 9)
    return 9;
  uint32_t flags = p[7] >> 6;
  if (flags != 2 && flags != 3)
    return 9;
  // The time stamps must lie wholly inside the n bytes; a header cut short gives the same 0 as a
  // malformed one.
  if (n < (flags == 3 ? 19u : 14u))
    return 0;
  // The PTS prefix nibble equals the flags, 2 for a PTS alone and 3 when a DTS follows; the DTS
  // itself carries prefix 1.
  if (!stamp(p + 9, flags, pts))
    return 0;
  *dts = *pts;
  if (flags == 3 && !stamp(p + 14, 1, dts))
    return 0;
  // The length follows from the flags and the kind of stream, without consulting the header's own
  // length byte, so it fits headers laid out as this system writes them.
  uint32_t used = flags == 3 ? 19 : 14;
  if (!is_video)
    used += audio_type == TS_AUDIO_LPCM ? 4 : 3;  // audio data header, or the extension
  return used;
}

uint32_t get_pts_dts_frompes(ctx_format_t *ctx, int is_video, uint64_t *pts, uint64_t *dts)
{
  // Room for the longest header: 9 fixed bytes, 10 of time stamps and 4 of LPCM audio header.
  uint8_t h[23];
  int32_t got = ctx->stream_ops->read(ctx->stream, 9, h);
  if (got < 9)
    return 6;
  // Nine bytes are enough to judge the start code only. A header with time stamps gives 0 here
  // because they are not read yet, so just 6 is acted on and the flags decide how much more to
  // read.
  uint32_t rc = ts_pes_times(h, 9, is_video, ctx->audio_type, pts, dts);
  if (rc == 6)
    return 6;
  uint32_t flags = h[7] >> 6;
  if (flags != 2 && flags != 3)
    return 9;
  uint32_t more = (flags == 3 ? 10 : 5) + (is_video ? 0 : ctx->audio_type == TS_AUDIO_LPCM ? 4 : 3);
  if (ctx->stream_ops->read(ctx->stream, int32_t(more), h + 9) != int32_t(more) ||
      (rc = ts_pes_times(h, 9 + more, is_video, ctx->audio_type, pts, dts)) == 0) {
    printk("get_pts_dts_frompes fail");
    ctx->error = 1;
    return 0;
  }
  return rc;
}

int avchd_peek_ipb(ctx_format_t *ctx, uint32_t pktcnt, uint32_t end, uint32_t m)
{
  const mw_stream_ops_t *o = ctx->stream_ops;
  // Remembered for the seek at the end, which every path through the loop reaches; a failed getpos
  // sends the stream back to its start.
  int64_t kept = o->getpos(ctx->stream);
  int rc = 0;
  // Widened before the multiplication, since a byte offset can pass 32 bits while the packet
  // number does not.
  if (o->seek(ctx->stream, int64_t(pktcnt) * TS_SOURCE_PACKET_SIZE, 0) >= 0) {
    uint8_t pkt[TS_SOURCE_PACKET_SIZE];
    uint32_t k = 0;
    bool first = true, p_seen = false, done = false;
    for (uint32_t i = pktcnt; i < end && !done; i++) {
      if (o->read(ctx->stream, int32_t(sizeof pkt), pkt) != int32_t(sizeof pkt))
        break;
      const uint8_t *p = pkt + 4;
      if (p[0] != TS_SYNC_BYTE) {
        ctx->error = 1;
        break;
      }
      uint32_t pid = uint32_t(p[1] & 0x1f) << 8 | p[2];
      // Only a video packet that starts a PES and carries payload can show a picture's kind; the
      // rest are passed over without being counted.
      if (pid != TS_PID_VIDEO || !(p[1] & 0x40) || !(p[3] & 0x10))
        continue;
      uint32_t at = 4 + ((p[3] & 0x20) ? 1u + p[4] : 0u);
      uint64_t pts = 0, dts = 0;
      uint32_t h = at < TS_PACKET_SIZE ? ts_pes_times(p + at, TS_PACKET_SIZE - at, 1, 0, &pts, &dts) : 0;
      if (h == 0 || h == 6 || at + h + 7 > TS_PACKET_SIZE)
        continue;
      if (first) {  // the key picture itself
        first = false;
        continue;
      }
      k++;
      // The sixth payload byte tells the kind: 0x10 is taken as I, 0x50 as B and anything else as
      // P.
      uint8_t code = p[at + h + 5];
      bool is_b = code == 0x50;
      if (code == 0x10)
        continue;  // an I picture is passed over
      if (k == 1) {
        p_seen = !is_b;
      } else if (k == 2) {
        if (is_b && p_seen) {
          rc = 1;
          done = true;
        } else if (!is_b || m < 4) {
          done = true;
        }
      } else {
        done = true;
      }
    }
  }
  (void)o->seek(ctx->stream, kept < 0 ? 0 : kept, 0);
  return rc;
}

int ts_probe_streams(ctx_format_t *ctx) { return ts_probe_streams_of(ctx, TS_SOURCE_PACKET_SIZE); }

int ts_probe_streams_of(ctx_format_t *ctx, uint32_t packet_size)
{
  if (packet_size != TS_SOURCE_PACKET_SIZE && packet_size != TS_PACKET_SIZE)
    return -1;
  const mw_stream_ops_t *o = ctx->stream_ops;
  if (o->seek(ctx->stream, 0, 0) < 0) {
    ctx->error = 1;
    return 0;
  }
  uint8_t pkt[TS_SOURCE_PACKET_SIZE];
  uint8_t gather[1000];
  uint32_t gathered = 0, video_packets = 0;
  bool pmt_seen = false, complete = false;
  // The walk needs the PMT and either five video packets or one video packet with an adaptation
  // field. Video packets are gathered even when they come before the PMT.
  while (!(pmt_seen && (video_packets >= 5 || complete))) {
    if (o->read(ctx->stream, int32_t(packet_size), pkt) != int32_t(packet_size))
      break;
    // A 192-byte packet has four bytes ahead of the sync byte, a 188-byte one has none.
    const uint8_t *p = pkt + (packet_size - TS_PACKET_SIZE);
    if (p[0] != TS_SYNC_BYTE) {
      ctx->error = 1;
      return 0;
    }
    uint32_t pid = uint32_t(p[1] & 0x1f) << 8 | p[2];
    bool af = p[3] & 0x20, start = p[1] & 0x40;
    // Only the first PMT packet is examined; the flag is set before parsing, so one that cannot be
    // used is not replaced by a later one.
    if (pid == TS_PID_PMT && !pmt_seen) {
      pmt_seen = true;
      if (af) {
        // A PMT behind an adaptation field: its fourth payload byte tells.
        uint8_t b = p[4 + 3];
        if (b == 0x43 || b == 0x3b)
          ctx->audio_type = TS_AUDIO_AC3;
        else if (b == 0x30 || b == 0x28)
          ctx->audio_type = TS_AUDIO_NONE;
        continue;
      }
      const uint8_t *sec = p + 5 + p[4];  // behind the pointer field
      if (sec + 12 > p + TS_PACKET_SIZE)
        continue;
      uint32_t len = uint32_t(sec[1] & 0x0f) << 8 | sec[2];
      const uint8_t *end = sec + 3 + len - 4;  // before the CRC
      // A section running on into the next packet is cut here, and entries beyond this packet are
      // not seen.
      if (end > p + TS_PACKET_SIZE)
        end = p + TS_PACKET_SIZE;
      const uint8_t *e = sec + 12 + (uint32_t(sec[10] & 0x0f) << 8 | sec[11]);
      bool first = true, audio_done = false;
      ctx->extra_count = 0;
      while (e + 5 <= end) {
        uint32_t type = e[0], epid = uint32_t(e[1] & 0x1f) << 8 | e[2];
        uint32_t es = uint32_t(e[3] & 0x0f) << 8 | e[4];
        const uint8_t *d = e + 5;
        // H.264 is skipped as the video stream only in first place. The next entry, or the first
        // one if it is not H.264, is tried as the main sound, and all later ones become extra
        // tracks.
        if (first && type == TS_STREAM_TYPE_H264) {
          first = false;
          e = d + es;
          continue;
        }
        first = false;
        bool track = true;
        if (!audio_done) {
          audio_done = true;
          track = false;
          if (type == TS_STREAM_TYPE_AC3)
            ctx->audio_type = TS_AUDIO_AC3;
          else if (type == TS_STREAM_TYPE_AAC)
            ctx->audio_type = TS_AUDIO_AAC;
          else if (type == TS_STREAM_TYPE_LPCM)
            ctx->audio_type = TS_AUDIO_LPCM;
          else {
            // An unknown type in the sound's place means no main sound; the entry is kept as an
            // extra track instead.
            ctx->audio_type = 0;
            ctx->audio_rate = 1;
            track = true;
          }
        }
        if (track) {
          if (ctx->extra_count >= FMT_EXTRA_TRACK_MAX) {
            printk("track's amount is run out of define");
          } else {
            fmt_extra_track_t &x = ctx->extra[ctx->extra_count++];
            memset(&x, 0, sizeof x);
            x.reserved[0] = epid;
            if (type != 0x90 && type != 0x91 && es >= 10 && d + 10 <= end) {
              // Descriptor: tag, length, send interval (27 MHz), format.
              uint32_t interval = uint32_t(d[2]) << 24 | uint32_t(d[3]) << 16 | uint32_t(d[4]) << 8 | d[5];
              // 27 MHz ticks become 90 kHz units: 27000000, one second, gives 90000.
              x.sample_duration = interval / 300;
              x.entry_type = uint32_t(d[6]) << 24 | uint32_t(d[7]) << 16 | uint32_t(d[8]) << 8 | d[9];
            }
          }
        }
        e = d + es;
      }
      continue;
    }
    if (pid == TS_PID_VIDEO && video_packets < 5) {
      video_packets++;
      uint32_t at = 4;
      if (af) {
        at += 1 + p[4];
        complete = true;
      }
      // At a PES start the header is left out so that gather holds elementary stream bytes only:
      // nine fixed bytes plus the count in the ninth.
      if (start && at + 9 <= TS_PACKET_SIZE)
        at += 9 + p[at + 8];
      if (at < TS_PACKET_SIZE) {
        uint32_t n = TS_PACKET_SIZE - at;
        // Five packets carry at most 5 x 184 = 920 bytes, so the limit is a guard for the
        // 1000-byte buffer.
        if (n > sizeof gather - gathered)
          n = sizeof gather - gathered;
        memcpy(gather + gathered, p + at, n);
        gathered += n;
      }
    }
  }
  fmt_h264_sps_t sps;
  fmt_h264_pps_t pps;
  fmt_h264_slice_t slice;
  memset(&sps, 0, sizeof sps);
  memset(&pps, 0, sizeof pps);
  memset(&slice, 0, sizeof slice);
  uint32_t aud = 0;
  (void)fmt_h264_parse_nal_headers(gather, gathered, &aud, &sps, &pps, &slice);
  // Both fields still zero means that no SPS was found; scan type and size then keep the values
  // they had.
  if (sps.pic_width_in_mbs_minus1 || sps.pic_height_in_map_units_minus1) {
    bool field = sps.frame_mbs_only_flag == 0;
    uint64_t w = (uint64_t(sps.pic_width_in_mbs_minus1) + 1) * 16;
    // With field coding a map unit covers 32 lines instead of 16, and a crop unit 4 instead of 2.
    // Interlaced 1080: 34 x 32 = 1088, less 2 x 4, is 1080; progressive: 68 x 16 = 1088, less 4 x
    // 2, is 1080. The 64-bit arithmetic keeps damaged values from wrapping past the check below.
    uint64_t h = (uint64_t(sps.pic_height_in_map_units_minus1) + 1) * (field ? 32 : 16);
    uint64_t crop = uint64_t(sps.frame_crop_bottom_offset) * (field ? 4 : 2);
    // A picture wider or taller than 4096 pixels, or cropped to nothing, is
    // no size the player can allocate for: the stream's size stays unknown.
    if (w > 4096 || crop >= h || h - crop > 4096) {
      printk("ts_probe_streams(): picture size in the SPS refused");
      return 0;
    }
    ctx->scan_type = field ? 2 : 1;
    ctx->width = uint32_t(w);
    ctx->height = uint32_t(h - crop);
  }
  return 0;
}
