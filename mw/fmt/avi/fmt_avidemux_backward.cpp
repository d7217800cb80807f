// The AVI demuxer's backward play: below speed N GOP by GOP (each GOP from
// its IDR in decode order, the pictures the speed allows, an end of
// sequence, then the GOP before it); at speed N every I and IDR frame going
// back, above it every jump_gap-th IDR, each as a sequence of its own.
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/avi/fmt_avidemux_feed.h"
#include "mw/fmt/fmt_demux.h"

namespace {

// The current video entry in the window, loading a backward one when it
// left it: true, or false (printed).
bool in_window_back(avidemux_local_t *l, ctx_format_t *c, const char *who)
{
  if (fmt_avidemux_in_window(l, c, c->vno))
    return true;
  printk("Oops, backward load v! v %d, off_v %d", int(c->vno), int(l->window_video));
  l->cur_key = 0;
  (void)fmt_avidemux_match_k_v(l, c, c->stream2_ops, c->stream2, 0);
  if (fmt_avidemux_bw_load_v(l, c, c->stream2_ops, c->stream2) < 0 || !fmt_avidemux_in_window(l, c, c->vno)) {
    printk("%s", who);
    return false;
  }
  return true;
}

// vno back, one frame at a time, until n key frames (IDR only, or IDR and
// I) were reached: true, or false when a window could not be loaded.
bool jump(avidemux_local_t *l, ctx_format_t *c, uint32_t n, bool idr_only, const char *who)
{
  for (uint32_t seen = 0; seen < n && c->vno > 0;) {
    c->vno--;
    if (!in_window_back(l, c, who))
      return false;
    avidemux_index_t x = fmt_avidemux_index(l, c);
    uint32_t t = fmt_avidemux_v_type(&x, c->vno - l->window_video);
    if (t == AVIDEMUX_IDR || (t == AVIDEMUX_I && !idr_only))
      seen++;
  }
  (void)fmt_avidemux_match_k_v(l, c, c->stream2_ops, c->stream2, 0);
  return true;
}

struct key_step {
  const char *size_msg, *feed_msg, *jump_msg, *load_msg;
};

// The key frames going back: every one (gap 1, I frames too unless
// idr_only) or every gap-th IDR.
int feed_keys_back(avidemux_local_t *l, ctx_format_t *c, uint32_t count, uint32_t speed, uint32_t gap,
                   bool idr_only, const key_step &m)
{
  const uint32_t per_frame = c->scan_type == 2 ? 2 : 1;
  count *= per_frame;
  uint32_t fed = 0;
  avidemux_source src{c, UINT32_MAX};
  while (fed < count && c->video_dts != FMT_DTS_END) {
    if (!in_window_back(l, c, "AVIDEMUX backward(): cannot bw load v"))
      return -1;
    avidemux_index_t x = fmt_avidemux_index(l, c);
    uint32_t i = c->vno - l->window_video, type = fmt_avidemux_v_type(&x, i);
    bool key = type == AVIDEMUX_IDR || (!idr_only && type == AVIDEMUX_I);
    if (!key) {
      printk("AVIDEMUX backward(): cannot bw jump");
    } else {
      if (c->gop_state == 0) {
        uint32_t size = fmt_avidemux_v_size(&x, i), at = x.v_pos[i];
        if (avidemux_too_big(c, size))
          return -1;
        if (avidemux_ring_full(c, size, FMT_EOS_SIZE))
          break;  // the ring is full
        if (uint64_t(at) + size > c->file_length) {
          printk(m.size_msg, unsigned(at), unsigned(size), unsigned(c->file_length));
          return -1;
        }
        if (!src.go(at, "fmt_avidemux_backward()"))
          return 0;
        int rc = type == AVIDEMUX_IDR ? avidemux_feed_idr(l, c, size, fmt_avidemux_v_pts(&x, i), 2, speed)
                                      : avidemux_feed_frame(l, c, size, fmt_avidemux_v_pts(&x, i), 1, 0,
                                                            "AVIDEMUX feed_i(): Detect error in read frame");
        if (rc < 0) {
          printk("%s", m.feed_msg);
          return -1;
        }
        (void)fmt_demux_feed_eos(c);
        src.cur = at + size;
        fed += per_frame;
        static const avidemux_misc_msgs msg = {
            "fmt_avidemux_backward()",
            "fmt_avidemux_backward_misc(): (mpos %x + msize %x) > p_movie->fsize %x",
            "AVIDEMUX backward_idr(): cannot feed misc"};
        if (type == AVIDEMUX_IDR && avidemux_feed_misc_at(l, c, src, c->vno, msg) < 0)
          return -1;
      }
      c->gop_state = uint8_t((c->gop_state + 1) % gap);
    }
    if (c->vno == 0) {
      c->video_dts = c->audio_dts = FMT_DTS_END;
      printk("video end, vno %d", int(c->vno));
      break;
    }
    if (!jump(l, c, 1, idr_only, m.load_msg)) {
      printk("%s", m.jump_msg);
      return -1;
    }
  }
  return int(fed / per_frame);
}

}  // namespace

int fmt_avidemux_backward_idr(avidemux_local_t *l, ctx_format_t *c, uint32_t count, uint32_t speed)
{
  if (speed == c->gop_n) {
    static const key_step m = {"AVIDEMUX bw_i_idr(): (vpos %x + vsize %x) > p_movie->fsize %x",
                               "AVIDEMUX bw_i_idr(): cannot feed idr",
                               "AVIDEMUX bw_i_idr(): cannot bw jump idr",
                               "AVIDEMUX bw_jump_idr(): cannot bw load v"};
    return feed_keys_back(l, c, count, speed, 1, false, m);
  }
  uint32_t gap = speed / (uint32_t(c->gop_n) * c->idr_interval);
  if (gap == 0) {
    printk("fmt_avidemux_backward_idr(): jump_gap == 0!!");
    c->invalid = 1;
    return -1;
  }
  static const key_step m = {"AVIDEMUX bw_idr(): (vpos %x + vsize %x) > p_movie->fsize %x",
                             "AVIDEMUX bw_idr(): cannot feed idr", "AVIDEMUX bw_idr(): cannot bw jump idr",
                             "AVIDEMUX bw_jump_idr(): cannot bw load v"};
  return feed_keys_back(l, c, count, speed, gap, true, m);
}

int fmt_avidemux_backward(avidemux_local_t *l, ctx_format_t *c, uint32_t count, uint32_t speed)
{
  const uint32_t per_frame = c->scan_type == 2 ? 2 : 1;
  if (speed == 0)
    speed = 1;
  count *= per_frame;
  uint32_t fed = 0;
  avidemux_source src{c, UINT32_MAX};
  while (fed < count && c->video_dts != FMT_DTS_END) {
    if (!in_window_back(l, c, "AVIDEMUX backward(): cannot bw load v"))
      return -1;
    avidemux_index_t x = fmt_avidemux_index(l, c);
    // A segment is one GOP: it begins at an IDR or I frame (the one at or
    // before the current frame) and ends before the next one.
    if (c->gop_state == 0) {
      uint32_t t = fmt_avidemux_v_type(&x, c->vno - l->window_video);
      if (t != AVIDEMUX_IDR && t != AVIDEMUX_I && c->vno > 0) {
        if (!jump(l, c, 1, false, "AVIDEMUX backward(): cannot bw load v"))
          return -1;
        continue;
      }
      uint64_t start_pts = fmt_avidemux_v_pts(&x, c->vno - l->window_video);
      l->seg_start = c->vno;
      l->seg_pts_lo = uint32_t(start_pts);
      l->seg_pts_hi = uint32_t(start_pts >> 32);
      c->level_run = 0;
    }
    uint32_t i = c->vno - l->window_video, size = fmt_avidemux_v_size(&x, i);
    uint32_t type = fmt_avidemux_v_type(&x, i), level = fmt_avidemux_v_level(&x, i), at = x.v_pos[i];
    uint64_t pts = fmt_avidemux_v_pts(&x, i);
    if (avidemux_too_big(c, size))
      return -1;
    if (avidemux_ring_full(c, size, FMT_EOS_SIZE))
      break;
    if (uint64_t(at) + size > c->file_length) {
      printk("AVIDEMUX backward(): (vpos %x + vsize %x) > p_movie->fsize %x", unsigned(at), unsigned(size),
             unsigned(c->file_length));
      return -1;
    }
    c->level_run = level == 0 ? 0 : uint8_t(c->level_run + 1);
    // B frames that follow an I frame of an open GOP but are shown before
    // it refer to the GOP before, which this segment does not hold.
    uint64_t seg_pts = uint64_t(l->seg_pts_hi) << 32 | l->seg_pts_lo;
    bool leading = type == AVIDEMUX_B && pts < seg_pts;
    int rc = 0;
    bool feed = false;
    const char *fail = nullptr;
    if ((type == AVIDEMUX_IDR || type == AVIDEMUX_I) && c->gop_state == 0) {
      feed = true;
      fail = type == AVIDEMUX_IDR ? "AVIDEMUX backward(): cannot feed idr"
                                  : "AVIDEMUX backward(): cannot feed i";
      if (src.go(at, "fmt_avidemux_backward()"))
        rc = type == AVIDEMUX_IDR ? avidemux_feed_idr(l, c, size, pts, 2, speed)
                                  : avidemux_feed_i(l, c, size, pts, 2, speed);
      c->gop_state = 1;
    } else if ((type == AVIDEMUX_P || type == AVIDEMUX_B) && !leading &&
               fmt_demux_speed_passes(c, level, speed)) {
      feed = true;
      fail = type == AVIDEMUX_P ? "AVIDEMUX backward(): cannot feed p" : "AVIDEMUX backward(): cannot feed b";
      if (src.go(at, "fmt_avidemux_backward()"))
        rc = avidemux_feed_frame(l, c, size, pts, 0, 0, "AVIDEMUX feed_p_b(): Detect error in read frame");
    }
    if (c->invalid)
      return 0;
    if (feed && rc < 0) {
      printk("%s", fail);
      return -1;
    }
    if (feed) {
      src.cur = at + size;
      fed += per_frame;
    }
    // The segment ends before the next IDR or I frame, or at the file's end.
    c->vno++;
    if (c->vno < c->video_frames && !fmt_avidemux_in_window(l, c, c->vno)) {
      // The GOP runs on past the window: load it from the GOP's key frame.
      uint32_t v = c->vno;
      if (fmt_avidemux_fw_load_v(l, c, c->stream2_ops, c->stream2) < 0 || !fmt_avidemux_in_window(l, c, v)) {
        printk("AVIDEMUX backward(): cannot bw load v");
        return -1;
      }
    }
    if (c->vno < c->video_frames) {
      avidemux_index_t y = fmt_avidemux_index(l, c);
      uint32_t next = fmt_avidemux_v_type(&y, c->vno - l->window_video);
      if (next != AVIDEMUX_IDR && next != AVIDEMUX_I)
        continue;
    }
    // The extra tracks' samples of the GOP, then its end.
    static const avidemux_misc_msgs msg = {
        "fmt_avidemux_backward()", "fmt_avidemux_backward_misc(): (mpos %x + msize %x) > p_movie->fsize %x",
        "fmt_avidemux_backward_misc(): cannot feed misc"};
    if (avidemux_feed_misc_span(l, c, src, l->seg_start, c->vno, msg) < 0)
      return -1;
    (void)fmt_demux_feed_eos(c);
    c->gop_state = 0;
    if (l->seg_start == 0) {
      c->video_dts = c->audio_dts = FMT_DTS_END;
      printk("video end, vno %d", int(c->vno));
      break;
    }
    c->vno = l->seg_start - 1;  // into the GOP before; its first frame is found above
  }
  return int(fed / per_frame);
}
