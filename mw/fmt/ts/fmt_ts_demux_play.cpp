// The play requests the transport-stream demuxers share: normal play and
// its 1x walk, scans that skip the B pictures, key-picture play forward
// and backward through the demuxer's key pictures, seeks to a time, the
// preview picture and the end of stream.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/ts/fmt_ts_demux.h"
#include "mw/fmt/ts/fmt_ts_layout.h"

namespace {

constexpr uint64_t PTS_MASK = (uint64_t(1) << 33) - 1;

uint64_t rel_of(const ts_demux_t *d, const ctx_format_t *c, uint64_t t)
{
  return (tsdmx_pts_of(d, c, t) - d->first_pts) & PTS_MASK;
}

uint64_t key_time(const ts_demux_t *d, const ctx_format_t *c, uint64_t rel)
{
  return tsdmx_time_of(d, c, (d->first_pts + rel) & PTS_MASK);
}

// Positions both streams at the key picture at or before time t, the
// player's time of the frame (one frame before its place on the time line).
int seek_to(ts_demux_t *d, ctx_format_t *c, uint64_t t)
{
  // The frame shown is the one within half a frame of the time.
  if (c->video_frame_dur > 0) {
    double base = double(c->video_base_ts), f = (double(t) - base) / c->video_frame_dur;
    t = uint64_t(base + (f > 0 ? double(uint64_t(f + 0.5)) : 0.0) * c->video_frame_dur);
  }
  t += uint64_t(c->video_frame_dur);
  int32_t k = d->keys->find(d, c, rel_of(d, c, t));
  uint32_t pkt = 0;
  uint64_t rel = 0;
  if (k < 0 || d->keys->get(d, c, uint32_t(k), &pkt, &rel) != 0) {
    k = 0;
    pkt = 0;
    rel = 0;
    (void)d->keys->get(d, c, 0, &pkt, &rel);
  }
  tsdmx_restart(d, c, pkt);
  d->key_index = uint32_t(k);
  d->key_fresh = 1;
  d->seek_target = t;
  c->vno = tsdmx_frame_of(c, key_time(d, c, rel));
  d->last_i_frame = c->vno;
  c->video_dts = c->video_base_ts + uint64_t((double(c->vno) + 1.0) * c->video_frame_dur);
  printk("after resume p_movie->pktcnt = %d", int(pkt));
  return 0;
}

void stop_video(ts_demux_t *d, ctx_format_t *c)
{
  printk("video eos");
  tsdmx_end_streams(d, c);
}

// I pictures only, every step-th key, forward or backward.
int key_play(ts_demux_t *d, ctx_format_t *c, uint32_t n, bool back, uint32_t step)
{
  if (c->video_dts == FMT_DTS_END)
    return 0;
  const uint64_t half = uint64_t(c->video_frame_dur / 2);
  uint32_t pkt = 0;
  uint64_t rel = 0;
  if (d->key_fresh) {
    // The first key: forward the first not before the seek's picture,
    // backward the last not after it.
    d->key_fresh = 0;
    if (!back && d->keys->get(d, c, d->key_index, &pkt, &rel) == 0 &&
        key_time(d, c, rel) + half < d->seek_target)
      d->key_index++;
  }
  uint32_t fed = 0;
  while (fed < n) {
    if (d->keys->get(d, c, d->key_index, &pkt, &rel) != 0) {
      stop_video(d, c);
      break;
    }
    int r = tsdmx_feed_key(d, c, pkt, 1);
    if (r == 0)
      break;  // the ring is full: the same key again next time
    if (r == 1) {
      fed++;
      c->vno = tsdmx_frame_of(c, d->vpts);
    }
    if (back) {
      if (d->key_index < step) {
        stop_video(d, c);
        break;
      }
      d->key_index -= step;
    } else {
      d->key_index += step;
      if (d->keys->get(d, c, d->key_index, &pkt, &rel) != 0) {
        stop_video(d, c);
        break;
      }
    }
  }
  return int(fed);
}

int trick(ts_demux_t *d, ctx_format_t *c, uint32_t dir, uint32_t speed, uint32_t n)
{
  const uint32_t N = c->gop_n ? c->gop_n : 1;
  if (speed == 0)
    return 0;
  if (dir == 1 && (speed == 1 || speed < N)) {
    // 1x: every picture without the sound; faster: the reference pictures.
    d->trick = speed == 1 ? 0 : 1;
    d->want_audio = 0;
    d->skip_b = speed > 1;
    return tsdmx_walk(d, c, n);
  }
  if (dir != 1 && dir != 2)
    return 0;
  d->trick = dir == 1 ? 2 : N + 2;
  uint32_t step = speed >= N ? speed / N : 1;
  return key_play(d, c, n, dir == 2, step);
}

uint32_t doubled(const ctx_format_t *c, int fed) { return uint32_t(fed) * (c->scan_type == 2 ? 2 : 1); }

}  // namespace

uint32_t tsdmx_frame_of(const ctx_format_t *c, uint64_t t)
{
  double lead = double(c->video_base_ts) + c->video_frame_dur;
  if (c->video_frame_dur <= 0 || double(t) <= lead)
    return 0;
  return uint32_t((double(t) - lead) / c->video_frame_dur + 0.5);
}

int tsdmx_request(ts_demux_t *d, ctx_format_t *c, uint32_t op, uint64_t arg)
{
  switch (op) {
  case 3: {
    // The key picture at the time, alone in the ring between two pads.
    (void)fmt_demux_align_bits_fifo(c->video_bits, 32);
    if (arg == 0) {
      uint32_t pkt = 0;
      uint64_t rel = 0;
      (void)d->keys->get(d, c, 0, &pkt, &rel);
      tsdmx_restart(d, c, pkt);
    } else {
      (void)seek_to(d, c, arg);
    }
    int r = tsdmx_feed_key(d, c, d->pktcnt, 0);
    (void)fmt_demux_align_bits_fifo(c->video_bits, 32);
    tsdmx_restart(d, c, 0);
    c->video_dts = c->video_base_ts;
    return r == 1 ? 0 : -1;
  }
  case 5:
    d->trick = 0;
    d->want_audio = 1;
    d->skip_b = 0;
    return int(doubled(c, tsdmx_walk(d, c, uint32_t(arg))));
  case 11:
  case 12:
    // Trick play starts from the picture the play is at.
    if (!d->key_fresh) {
      d->seek_target = d->vpts;
      int32_t k = d->keys->find(d, c, rel_of(d, c, d->vpts));
      d->key_index = k < 0 ? 0 : uint32_t(k);
      d->key_fresh = 1;
    }
    return 0;
  case 13:
  case 14:
    d->trick = 0;
    printk("p_movie->pts_off = %lld", static_cast<long long>(arg));
    return seek_to(d, c, arg);
  case 15:
    (void)tsdmx_feed_eos(d, c, 0);
    tsdmx_end_streams(d, c);
    printk("FMT_OP_FEED_EOS");
    return 0;
  default: break;
  }
  uint32_t dir = op >> 16, speed = op & 0xffff;
  if (dir == 0)
    return -1;
  return int(doubled(c, trick(d, c, dir, speed, uint32_t(arg))));
}
