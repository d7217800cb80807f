// ISO demuxer forward feeding: video frames into the decoder's video ring
// in start-code form (parameter sets and a GOP header ahead of each key
// frame), audio frames into the audio ring with one descriptor each, taken
// in file order so that the source reads forward; the IDR-only fast
// forward and the end of stream.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/iav_pts_log.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "platform/kernel/itron.h"

namespace {

const uint8_t START[4] = {0, 0, 0, 1};
constexpr uint32_t KEY_EXTRA = FMT_GOP_HEADER_SIZE + 8;  // GOP header and two start codes

struct vring {
  uintptr_t base, limit;
};

vring video_ring(const ctx_format_t *c)
{
  return {uintptr_t(c->video_ring_base), uintptr_t(c->video_ring_limit)};
}

uintptr_t ring_add(uintptr_t p, uint32_t n, const vring &r)
{
  uint32_t len = uint32_t(r.limit - r.base);
  return r.base + (p - r.base + n) % len;
}

// Zero bytes ahead of a frame that the DSP decodes from the ring, so that
// the frame lies in the ring at the word offset it has in the file: the
// card's sectors of the frame then land on word boundaries, where the SD
// controller's DMA writes them in place instead of through its bounce
// area. Zeros ahead of a start code are trailing bytes of the unit before.
// The CAVLC glue's pictures (entropy mode 0) stay as the file has them.
// The new position; *pad the zeros written.
uintptr_t align_to_file(const ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h, uintptr_t wp,
                        const vring &r, uint32_t *pad)
{
  static const uint8_t ZEROS[4] = {};
  *pad = 0;
  if (c->entropy_mode == 0 || o->getpos == nullptr)
    return wp;
  int64_t at = o->getpos(h);
  if (at < 0)
    return wp;
  *pad = uint32_t(uint64_t(at) - wp) & 3u;
  return *pad ? fmt_ring_write(ZEROS, *pad, wp, r.base, r.limit) : wp;
}

// The frame's units (u32 big-endian length, then the unit) from the source
// position into the ring at wp, each behind a start code, after the zeros
// that align it (*pad, when asked): the new position.
uintptr_t read_frame(ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h, uint32_t size, uintptr_t wp,
                     const vring &r, uint32_t *pad)
{
  if (pad)
    wp = align_to_file(c, o, h, wp, r, pad);
  if (wp == FMT_RING_FAIL) {
    c->invalid = 1;
    return FMT_RING_FAIL;
  }
  for (uint32_t left = size; left > 0;) {
    uint8_t b[4] = {};
    uint32_t len = 0;
    if (left < 4 || o->read(h, 4, b) != 4 || (len = get_be32(b)) == 0 || len > left - 4) {
      printk(
          "ISODEMUX read_frame(): Detected run time err when reading frame. vno %d, slice size %x, remained "
          "frm size %x, ptr %x",
          int(c->vno), unsigned(len), unsigned(left), unsigned(wp));
      c->invalid = 1;
      return FMT_RING_FAIL;
    }
    wp = fmt_ring_write(START, 4, wp, r.base, r.limit);
    if (wp != FMT_RING_FAIL)
      wp = fmt_read_stream(o, h, len, wp, r.base, r.limit);
    if (wp == FMT_RING_FAIL) {
      c->invalid = 1;
      return FMT_RING_FAIL;
    }
    left -= 4 + len;
  }
  return wp;
}

uintptr_t write_psets(const isodemux_local_ctx_t *l, uintptr_t wp, const vring &r)
{
  wp = fmt_ring_write(START, 4, wp, r.base, r.limit);
  if (wp != FMT_RING_FAIL)
    wp = fmt_ring_write(l->sps, l->sps_len, wp, r.base, r.limit);
  if (wp != FMT_RING_FAIL)
    wp = fmt_ring_write(START, 4, wp, r.base, r.limit);
  if (wp != FMT_RING_FAIL)
    wp = fmt_ring_write(l->pps, l->pps_len, wp, r.base, r.limit);
  return wp;
}

// Commits n bytes written from `from`; CAVLC pictures go into the PTS log.
int commit(ctx_format_t *c, uintptr_t from, uintptr_t end, uint32_t n, uint64_t pts, const vring &r)
{
  if (c->entropy_mode == 0)
    iav_pts_log_add(uint32_t(from), uint32_t(end == r.base ? r.limit - 1 : end - 1), uint32_t(pts));
  return iavobj_update_bits_wp(c->video_bits, n);
}

// A key frame: GOP header (when asked), parameter sets, the frame.
int feed_key(const isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h,
             uint32_t size, uint64_t pts, bool gop_header, int closed, const char *who)
{
  vring r = video_ring(c);
  uintptr_t from = iavobj_get_bits_wp(c->video_bits), wp = from;
  uint32_t n = l->sps_len + l->pps_len + 8 + size;
  if (gop_header) {
    if (fmt_demux_feed_gop_header(c, 0, closed, c->gop_m, c->gop_n, pts) < 0)
      return -1;
    wp = ring_add(wp, FMT_GOP_HEADER_SIZE, r);
    n += FMT_GOP_HEADER_SIZE;
  }
  wp = write_psets(l, wp, r);
  uint32_t pad = 0;
  if (wp != FMT_RING_FAIL)
    wp = read_frame(c, o, h, size, wp, r, &pad);
  if (wp == FMT_RING_FAIL) {
    printk("%s", who);
    return -1;
  }
  return commit(c, from, wp, n + pad, pts, r);
}

int feed_p_b(ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h, uint32_t size, uint64_t pts)
{
  vring r = video_ring(c);
  uintptr_t from = iavobj_get_bits_wp(c->video_bits);
  uint32_t pad = 0;
  uintptr_t wp = read_frame(c, o, h, size, from, r, &pad);
  if (wp == FMT_RING_FAIL) {
    printk("ISODEMUX feed_p_b(): Detect error in read frame");
    return -1;
  }
  return commit(c, from, wp, size + pad, pts, r);
}

// One audio frame from the source position with its descriptor.
int feed_audio(ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h, uint32_t size, bool end)
{
  int rc = fmt_demux_feed_audio(c, o, h, size, end ? 1 : 0, "ISODEMUX");
  if (rc < 0)
    return -1;
  if (rc & FMT_AFEED_EOS)
    isodemux_desc.audio_ended = 1;
  return 0;
}

bool eos_at_key(const isodemux_local_ctx_t *l, const ctx_format_t *c, uint32_t speed)
{
  return speed == c->gop_n && (c->width == 1920 || l->uuid_seen);
}

struct feed_pos {
  ctx_format_t *c;
  const mw_stream_ops_t *o;
  ctx_stream_t *h;
  uint32_t cur;

  // The source at `at`: 0, or -1 with the file marked invalid.
  int go(uint32_t at, const char *who)
  {
    if (at == cur)
      return 0;
    int64_t rc = o->seek(h, at, 0);
    if (rc < 0) {
      printk("%s p_source->seek fail %d", who, int(rc));
      c->invalid = 1;
      return -1;
    }
    cur = at;
    return 0;
  }
};

// The video ring can never hold the frame: the feed would wait for ever.
bool too_big(const isodemux_local_ctx_t *l, ctx_format_t *c, uint32_t size)
{
  uint32_t ring = uint32_t(c->video_ring_limit - c->video_ring_base);
  if (uint64_t(size) + l->sps_len + l->pps_len + 35 + 32 <= ring)
    return false;
  printk("ISODEMUX forward(): frame %d of %d bytes never fits the video ring of %d bytes, mark as invalid.",
         int(c->vno), int(size), int(ring));
  c->invalid = 1;
  return true;
}

// What the forward feed does with frame vno at the speed, without feeding:
// true when it would be fed; the GOP state and level run move as the feed
// moves them.
bool would_feed(const isodemux_local_ctx_t *l, ctx_format_t *c, const iso_index &x, uint32_t speed)
{
  uint32_t i = c->vno - l->off_v, type = fmt_isodemux_v_type(x, i), level = fmt_isodemux_v_level(x, i);
  c->level_run = level == 0 ? 0 : uint8_t(c->level_run + 1);
  if (type == ISODEMUX_TYPE_IDR)
    return true;
  if (type == ISODEMUX_TYPE_I)
    return speed <= c->gop_n;
  if (type == ISODEMUX_TYPE_P && c->gop_state == 1 && level == 0)
    c->gop_state = 2;
  bool skip = c->gop_state != 2 && c->vno >= c->gop_m;
  return !skip && fmt_demux_speed_passes(c, level, speed);
}

// After a forward feed stopped: when no frame up to the end would be fed,
// the end comes now (1: an end of sequence is due in play modes 0 and 3),
// else the state is left at the next frame to feed (0); -1 when a window
// cannot be loaded.
int fw_chk_eos(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih,
               uint32_t speed, int mode)
{
  const uint32_t total = c->video_frames;
  while (c->video_dts != FMT_DTS_END && c->vno < total) {
    if (c->vno < l->off_v || c->vno >= l->off_v + l->v_n) {
      if (fmt_isodemux_fw_load_v(l, c, io, ih, 0) < 0) {
        printk("ISODEMUX fw_chk_eos(): cannot fw load v");
        return -1;
      }
    }
    const uint8_t gop_state = c->gop_state, level_run = c->level_run;
    const uint32_t k = l->k;
    if (would_feed(l, c, fmt_isodemux_index(l, c), speed)) {
      c->gop_state = gop_state;
      c->level_run = level_run;
      l->k = k;
      return 0;
    }
    c->vno++;
  }
  if (c->video_dts == FMT_DTS_END)
    return 0;
  c->video_dts = FMT_DTS_END;
  printk("ISODEMUX fw_chk_eos(): video end, vno %d", int(c->vno));
  if (mode == 2 && c->audio_dts != FMT_DTS_END) {
    c->audio_dts = FMT_DTS_END;
    printk("ISODEMUX forward(): ISODEMUX_FORWARD_V, audio end, ano %d", int(c->ano));
  }
  return c->play_mode == 0 || c->play_mode == 3 ? 1 : 0;
}

}  // namespace

int fmt_isodemux_feed_key(const isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                          ctx_stream_t *sh, uint32_t size, uint64_t pts)
{
  return feed_key(l, c, src, sh, size, pts, true, 0, "ISODEMUX feed_idr(): Detect error in read frame");
}

int fmt_isodemux_forward(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                         ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t budget,
                         int mode, uint32_t speed)
{
  const uint32_t M = c->gop_m, total = c->video_frames;
  const bool audio = c->audio_type != 0 && c->audio_frames != 0 && l->a_win != 0;
  int64_t at = src->getpos(sh);
  feed_pos fp{c, src, sh, at < 0 ? 0 : uint32_t(at)};
  if (c->ano == 0 && c->vno == 0 && l->k == 0) {
    if (src->seek(sh, 0, 0) < 0) {
      c->invalid = 1;
      return 0;
    }
    fp.cur = 0;
    c->level_run = 0;
  }
  if (speed == 0)
    speed = 1;
  const uint32_t per_frame = c->scan_type == 2 ? 2 : 1;
  budget *= per_frame;
  uint32_t fed = 0;
  while (fed < budget) {
    iso_index x = fmt_isodemux_index(l, c);
    bool v_ok = c->video_dts != FMT_DTS_END && c->vno < total;
    bool a_ok = audio && c->audio_dts != FMT_DTS_END && c->ano < c->audio_frames;
    if (!v_ok && !a_ok)
      break;
    if (a_ok && (c->ano < l->off_a || c->ano >= l->off_a + l->a_n)) {
      printk("Reload audio indexes");
      printk("ISODEMUX forward(): Miss a. off_a %d, ano %d. Reload it", int(l->off_a), int(c->ano));
      if (fmt_isodemux_load_a(l, c, io, ih) < 0 || l->a_n == 0) {
        printk("ISODEMUX forward(): cannot load a");
        return -1;
      }
    }
    uint32_t voff = v_ok ? fmt_isodemux_v_off(x, c->vno - l->off_v) : 0;
    uint32_t aoff = a_ok ? get_be32(x.a_off + 4 * (c->ano - l->off_a)) : 0;
    bool take_audio = a_ok && (!v_ok || int32_t(aoff - fp.cur) <= int32_t(voff - fp.cur));
    if (!take_audio) {
      uint32_t i = c->vno - l->off_v, size = fmt_isodemux_v_size(x, i), type = fmt_isodemux_v_type(x, i);
      uint32_t level = fmt_isodemux_v_level(x, i);
      uint64_t pts = fmt_isodemux_v_ts(x, i);
      if (too_big(l, c, size))
        return -1;
      if (iavobj_query_bits_space(c->video_bits) < int32_t(l->sps_len + l->pps_len + size + 35))
        break;  // the ring is full: the decoder frees it as it plays
      if (uint64_t(voff) + size > c->file_length) {
        printk("ISODEMUX forward(): cpos %d + vsize %d > fsize %d. vno %d", int(voff), int(size),
               int(c->file_length), int(c->vno));
        return -1;
      }
      c->level_run = level == 0 ? 0 : uint8_t(c->level_run + 1);
      bool feed = false;
      int rc = 0;
      if (type == ISODEMUX_TYPE_IDR) {
        if (fp.go(voff, "fmt_isodemux_forward()") < 0)
          return 0;
        rc = feed_key(l, c, src, sh, size, pts, true, 0, "ISODEMUX feed_idr(): Detect error in read frame");
        if (rc < 0) {
          printk("ISODEMUX forward(): cannot feed idr");
          return -1;
        }
        feed = true;
        c->gop_state = c->gop_state == 0 ? 1 : 2;
        if (eos_at_key(l, c, speed))
          (void)fmt_demux_feed_eos(c);
        l->k++;
      } else if (type == ISODEMUX_TYPE_I) {
        if (speed <= c->gop_n) {
          if (fp.go(voff, "fmt_isodemux_forward()") < 0)
            return 0;
          bool head = c->gop_state == 0 || eos_at_key(l, c, speed);
          rc = head ? feed_key(l, c, src, sh, size, pts, true, 0,
                               "ISODEMUX feed_i(): Detect error in read frame")
                    : feed_p_b(c, src, sh, size, pts);
          if (rc < 0) {
            printk("ISODEMUX forward(): cannot feed i");
            return -1;
          }
          feed = true;
          if (c->gop_state == 0)
            c->gop_state = 1;
          if (eos_at_key(l, c, speed))
            (void)fmt_demux_feed_eos(c);
        }
      } else {
        bool is_p = type == ISODEMUX_TYPE_P;
        if (is_p && c->gop_state == 1 && level == 0)
          c->gop_state = 2;
        // Before the group's first anchor (a group entered at its key frame)
        // the frames lean on pictures not fed.
        bool skip = c->gop_state != 2 && c->vno >= M;
        if (!skip && fmt_demux_speed_passes(c, level, speed)) {
          if (fp.go(voff, "fmt_isodemux_forward()") < 0)
            return 0;
          if (feed_p_b(c, src, sh, size, pts) < 0) {
            printk(is_p ? "ISODEMUX forward(): cannot feed p" : "ISODEMUX forward(): cannot feed b");
            return -1;
          }
          feed = true;
        }
      }
      if (feed) {
        fp.cur = voff + size;
        fed += per_frame;
      }
      c->vno++;
      if (c->vno >= total) {
        if ((c->play_mode == 0 || c->play_mode == 3) && !eos_at_key(l, c, speed))
          (void)fmt_demux_feed_eos(c);
        c->video_dts = FMT_DTS_END;
        printk("ISODEMUX forward(): video end, vno %d", int(c->vno));
        if (mode == 2 && c->audio_dts != FMT_DTS_END) {
          c->audio_dts = FMT_DTS_END;
          printk("ISODEMUX forward(): ISODEMUX_FORWARD_V, audio end, ano %d", int(c->ano));
        }
      } else if (c->vno >= l->off_v + l->v_n && fmt_isodemux_fw_load_v(l, c, io, ih, 0) < 0) {
        printk("ISODEMUX forward(): Cannot fw load v");
        return -1;
      }
    } else {
      uint32_t size = get_be32(x.a_size + 4 * (c->ano - l->off_a));
      if (mode == 1) {
        if (iavobj_get_avail_desc(c->audio_bits) < 0 || iavobj_get_desc_wp(c->audio_bits) == 0xffffffffu ||
            iavobj_query_bits_space(c->audio_bits) < int32_t(size))
          break;  // no descriptor or no room free: the decoder frees them as it plays
        if (fp.go(aoff, "fmt_isodemux_forward()") < 0)
          return 0;
        if (uint64_t(aoff) + size > c->file_length) {
          printk("ISODEMUX forward(): cpos %d + asize %d > fsize %d. ano %d", int(aoff), int(size),
                 int(c->file_length), int(c->ano));
          return -1;
        }
        if (feed_audio(c, src, sh, size, false) < 0) {
          printk("ISODEMUX forward(): cannot feed audio");
          return -1;
        }
        fp.cur = aoff + size;
      }
      fmt_demux_audio_step(c);
    }
  }
  // Frames left that the speed steps over: the end is known now.
  if (c->video_dts != FMT_DTS_END && c->vno < total) {
    int eos = fw_chk_eos(l, c, io, ih, speed, mode);
    if (eos < 0)
      return -1;
    if (eos == 1 && !eos_at_key(l, c, speed))
      (void)fmt_demux_feed_eos(c);
  }
  return int(fed / per_frame);
}

int fmt_isodemux_forward_idr(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                             ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t budget,
                             uint32_t speed)
{
  const uint32_t total = c->video_frames;
  // Every jump_gap-th IDR; a speed below one IDR distance still takes each.
  uint32_t jump_gap = speed / (uint32_t(c->gop_n) * c->idr_interval);
  if (jump_gap == 0)
    jump_gap = 1;
  int64_t at = src->getpos(sh);
  feed_pos fp{c, src, sh, at < 0 ? 0 : uint32_t(at)};
  uint32_t fed = 0;
  while (fed < budget && c->video_dts != FMT_DTS_END && c->vno < total) {
    iso_index x = fmt_isodemux_index(l, c);
    uint32_t i = c->vno - l->off_v;
    if (fmt_isodemux_v_type(x, i) == ISODEMUX_TYPE_IDR) {
      if (c->gop_state == 0) {
        uint32_t size = fmt_isodemux_v_size(x, i), voff = fmt_isodemux_v_off(x, i);
        if (too_big(l, c, size))
          return -1;
        if (iavobj_query_bits_space(c->video_bits) < int32_t(l->sps_len + l->pps_len + size + 35 + 5))
          break;
        if (uint64_t(voff) + size > c->file_length)
          return -1;
        if (fp.go(voff, "fmt_isodemux_forward_idr()") < 0)
          return 0;
        if (feed_key(l, c, src, sh, size, fmt_isodemux_v_ts(x, i), true, 0,
                     "ISODEMUX feed_idr(): Detect error in read frame") < 0) {
          printk("ISODEMUX forward(): cannot feed idr");
          return -1;
        }
        (void)fmt_demux_feed_eos(c);
        fp.cur = voff + size;
        fed++;
      }
      c->gop_state = uint8_t((c->gop_state + 1) % jump_gap);
      l->k++;
    }
    c->vno++;
    if (c->vno >= total) {
      c->video_dts = c->audio_dts = FMT_DTS_END;
      printk("ISODEMUX forward(): video end, vno %d", int(c->vno));
    } else if (c->vno >= l->off_v + l->v_n && fmt_isodemux_fw_load_v(l, c, io, ih, 0) < 0) {
      printk("ISODEMUX forward(): Cannot fw load v");
      return -1;
    }
  }
  return int(fed);
}

int fmt_isodemux_resume_a(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                          ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint64_t pts)
{
  const uint32_t frames = c->audio_frames;
  if (c->audio_type == 0 || frames == 0 || l->a_win == 0)
    return 0;
  isodemux_desc.audio_ended = 0;
  uint32_t e = fmt_demux_resume_a_start(c, pts, "ISODEMUX");
  while (c->ano <= e && c->audio_dts != FMT_DTS_END) {
    if (c->ano < l->off_a || c->ano >= l->off_a + l->a_n) {
      printk("ISODEMUX resume_a(): Miss a. off_a %d, ano %d. Reload it", int(l->off_a), int(c->ano));
      if (fmt_isodemux_load_a(l, c, io, ih) < 0 || l->a_n == 0) {
        printk("ISODEMUX resume_a(): cannot load a");
        return -1;
      }
    }
    iso_index x = fmt_isodemux_index(l, c);
    uint32_t i = c->ano - l->off_a, size = get_be32(x.a_size + 4 * i), at = get_be32(x.a_off + 4 * i);
    if (iavobj_get_desc_wp(c->audio_bits) == 0xffffffffu ||
        iavobj_query_bits_space(c->audio_bits) < int32_t(size))
      break;  // no descriptor or no room free: the demux task comes again
    int64_t rc = src->seek(sh, at, 0);
    if (rc < 0) {
      printk("fmt_isodemux_backward() p_source->seek fail %d", int(rc));
      c->invalid = 1;
      return 0;
    }
    if (feed_audio(c, src, sh, size, false) < 0) {
      printk("ISODEMUX fmt_isodemux_resume_a(): cannot feed audio");
      return -1;
    }
    fmt_demux_audio_step(c);
  }
  return 0;
}

int fmt_isodemux_idr_thumb(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                           ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint64_t p,
                           uint32_t thumb_mode)
{
  uint32_t size = l->first_size, pos = l->first_pos;
  if (p != 0) {
    // The key picture at or before the time, found in the window.
    if (c->index_mem == nullptr) {
      double v = c->video_frame_dur > 0 ? double(int64_t(p - c->video_base_ts)) / c->video_frame_dur : 0;
      c->vno = v <= 0 ? 0 : uint32_t(v);
      if (c->vno > c->video_frames - 1)
        c->vno = c->video_frames - 1;
      if (fmt_isodemux_init_mem(l, c, io, ih, 2) < 0)
        return -1;
    }
    if (fmt_isodemux_time_search(l, c, io, ih, p, 2) < 0)
      return -1;
    (void)fmt_isodemux_point_to_prev_frm_typ(l, c, thumb_mode == 1 ? 1 : 2);
    iso_index x = fmt_isodemux_index(l, c);
    if (c->vno < l->off_v || c->vno >= l->off_v + l->v_n)
      return -1;
    size = fmt_isodemux_v_size(x, c->vno - l->off_v);
    pos = fmt_isodemux_v_off(x, c->vno - l->off_v);
  }
  c->idr_header_size = size + l->sps_len + l->pps_len + 8;
  int64_t rc = src->seek(sh, pos, 0);
  if (rc < 0) {
    printk("fmt_isodemux_idr_thumb() p_source->seek fail %d", int(rc));
    c->invalid = 1;
    return 0;
  }
  printk("pos: idr vno %d, 0x%x size: %d", int(c->vno), unsigned(pos), int(size));
  vring r = video_ring(c);
  if (too_big(l, c, size) || fmt_demux_align_bits_fifo(c->video_bits, 32) < 0)
    return -1;
  uintptr_t wp = write_psets(l, iavobj_get_bits_wp(c->video_bits), r);
  if (wp != FMT_RING_FAIL)
    wp = read_frame(c, src, sh, size, wp, r, nullptr);
  if (wp == FMT_RING_FAIL) {
    printk("ISODEMUX idr thumb(): cannot read frame, mark as invalid.");
    c->invalid = 1;
    return -1;
  }
  // A CABAC picture is committed for the decoder; a CAVLC one stays written
  // for the software path to take.
  if (c->entropy_mode == 1) {
    if (iavobj_update_bits_wp(c->video_bits, l->sps_len + l->pps_len + size + 8) < 0)
      return -1;
    return fmt_demux_align_bits_fifo(c->video_bits, 32);
  }
  return 0;
}

int fmt_isodemux_feed_eos(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                          ctx_stream_t *sh)
{
  (void)l;
  int rc = fmt_demux_feed_eos(c);
  c->video_dts = FMT_DTS_END;
  if (c->audio_type == 0 || c->audio_bits == 0 || c->audio_dts == FMT_DTS_END)
    return rc;
  (void)fmt_demux_wait_audio_desc(c);
  if (feed_audio(c, src, sh, 0, true) < 0) {
    printk("ISODEMUX feed_audio_eos(): cannot feed audio");
    printk("ISODEMUX fmt_isodemux_process(): cannot feed audio eos");
    return -1;
  }
  c->audio_dts = FMT_DTS_END;
  return rc;
}
