// ISO demuxer backward play by key frames: each IDR (or I) frame going back
// is fed as a sequence of its own, closed with an end of sequence; above
// one GOP per step only every jump_gap-th IDR is fed.
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/iso/fmt_isodemux.h"

namespace {

// vno back, one frame at a time, until n key frames (IDR only, or IDR and
// I) have been reached; each IDR passed lowers k. 1 when the window was
// reloaded, 0, or -1.
int jump(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t n,
         bool idr_only, const char *who)
{
  int reloaded = 0;
  for (uint32_t seen = 0; seen < n && c->vno > 0;) {
    c->vno--;
    if (c->vno < l->off_v || c->vno >= l->off_v + l->v_n) {
      if (fmt_isodemux_bw_load_v(l, c, io, ih, 0) < 0) {
        printk("%s", who);
        return -1;
      }
      reloaded = 1;
    }
    uint32_t t = fmt_isodemux_v_type(fmt_isodemux_index(l, c), c->vno - l->off_v);
    if (t == ISODEMUX_TYPE_IDR) {
      seen++;
      if (l->k > 0)
        l->k--;
    } else if (t == ISODEMUX_TYPE_I && !idr_only) {
      seen++;
    }
  }
  return reloaded;
}

struct key_step {
  const char *seek_msg, *size_msg, *feed_msg, *jump_msg;
};

// The key frames going back: every one (gap 1) or every gap-th IDR.
int feed_keys_back(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src, ctx_stream_t *sh,
                   const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t budget, uint32_t gap, bool idr_only,
                   const key_step &m)
{
  const uint32_t per_frame = c->scan_type == 2 ? 2 : 1;
  budget *= per_frame;
  uint32_t fed = 0;
  while (fed < budget && c->video_dts != FMT_DTS_END) {
    if (c->vno < l->off_v || c->vno >= l->off_v + l->v_n) {
      printk("Oops, backward load v! v %d, off_v %d", int(c->vno), int(l->off_v));
      if (fmt_isodemux_bw_load_v(l, c, io, ih, 0) < 0) {
        printk("ISODEMUX backward(): cannot bw load v");
        return -1;
      }
    }
    iso_index x = fmt_isodemux_index(l, c);
    uint32_t i = c->vno - l->off_v, type = fmt_isodemux_v_type(x, i);
    bool key = type == ISODEMUX_TYPE_IDR || (!idr_only && type == ISODEMUX_TYPE_I);
    if (!key) {
      printk("test error!");
    } else {
      if (type == ISODEMUX_TYPE_IDR)
        l->k++;
      if (c->gop_state == 0) {
        uint32_t size = fmt_isodemux_v_size(x, i), at = fmt_isodemux_v_off(x, i);
        if (iavobj_query_bits_space(c->video_bits) <
            int32_t(l->sps_len + l->pps_len + size + 35 + FMT_EOS_SIZE))
          break;  // the ring is full
        int64_t rc = src->seek(sh, at, 0);
        if (rc < 0) {
          printk(m.seek_msg, int(rc));
          c->invalid = 1;
          return 0;
        }
        if (uint64_t(at) + size > c->file_length) {
          printk(m.size_msg, unsigned(at), unsigned(size), unsigned(c->file_length));
          return -1;
        }
        if (fmt_isodemux_feed_key(l, c, src, sh, size, fmt_isodemux_v_ts(x, i)) < 0) {
          printk("%s", m.feed_msg);
          return -1;
        }
        (void)fmt_demux_feed_eos(c);
        fed += per_frame;
      }
      c->gop_state = uint8_t((c->gop_state + 1) % gap);
    }
    if (c->vno == 0) {
      c->video_dts = c->audio_dts = FMT_DTS_END;
      printk("video end, vno %d", int(c->vno));
      break;
    }
    c->vno++;
    if (jump(l, c, io, ih, 2, idr_only,
             idr_only ? "ISODEMUX bw_jump_idr(): cannot bw load v" : "ISODEMUX bw_jump(): cannot bw load v") <
        0) {
      printk("%s", m.jump_msg);
      return -1;
    }
  }
  return int(fed / per_frame);
}

}  // namespace

int fmt_isodemux_bw_i_idr(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                          ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t budget)
{
  c->gop_state = 0;
  static const key_step m = {"ISODEMUX bw_i_idr() p_source->seek fail %d",
                             "ISODEMUX bw_i_idr(): (vpos %x + vsize %x) > p_movie->fsize %x",
                             "ISODEMUX bw_i_idr(): cannot feed idr",
                             "ISODEMUX bw_i_idr(): cannot bw jump idr"};
  return feed_keys_back(l, c, src, sh, io, ih, budget, 1, false, m);
}

int fmt_isodemux_bw_idr(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *src,
                        ctx_stream_t *sh, const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t budget,
                        uint32_t speed)
{
  // A speed below one IDR distance still steps IDR by IDR.
  uint32_t gap = speed / (uint32_t(c->gop_n) * c->idr_interval);
  if (gap == 0)
    gap = 1;
  static const key_step m = {"fmt_isodemux_forward() p_source->seek fail %d",
                             "ISODEMUX bw_idr(): (vpos %x + vsize %x) > p_movie->fsize %x",
                             "ISODEMUX bw_idr(): cannot feed idr", "ISODEMUX bw_idr(): cannot bw jump idr"};
  return feed_keys_back(l, c, src, sh, io, ih, budget, gap, true, m);
}
