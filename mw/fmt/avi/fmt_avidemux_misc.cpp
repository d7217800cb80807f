// The AVI demuxer's extra tracks: the samples of each track that the player
// bound to a bit-stream object, fed with one descriptor each through the
// format's extra-track writer: in file order beside the pictures and the
// sound, at a key frame's time in the key-frame plays, and a GOP's samples
// in the backward play by GOPs.
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/avi/fmt_avidemux_feed.h"
#include "mw/fmt/fmt_demux.h"

namespace {

uint64_t sample_time(const ctx_format_t *c, uint32_t i, uint32_t m)
{
  return c->video_base_ts + uint64_t(m) * c->extra[i].sample_duration;
}

// The sample of track i shown at the time of video entry v.
uint64_t sample_at(const ctx_format_t *c, uint32_t i, uint32_t v)
{
  return uint64_t(v) * uint32_t(c->video_frame_dur) / c->extra[i].sample_duration;
}

bool bound(const avidemux_local_t *l, const ctx_format_t *c, uint32_t i)
{
  const fmt_extra_track_t &t = c->extra[i];
  return i < c->extra_count && t.bits != 0 && t.ring_base != nullptr && t.ring_limit > t.ring_base &&
         l->extra_win[i] != 0;
}

// Free bytes of track i's ring: from the write pointer to the first byte
// of the oldest sample the extension has not taken yet (the extension slots
// answer no space query).
uint32_t room(const fmt_extra_track_t &t)
{
  uint32_t len = uint32_t(t.ring_limit - t.ring_base), rp = iavobj_get_desc_rp(t.bits);
  if (rp == 0 || rp == 0xffffffffu)
    return len;
  uint32_t first = reinterpret_cast<const bits_info_t *>(uintptr_t(rp))->addr,
           wp = iavobj_get_bits_wp(t.bits);
  return (first - wp + len) % len;
}

// Sample m of track i in its window, loaded there when it was not.
bool in_window(avidemux_local_t *l, ctx_format_t *c, uint32_t i, uint32_t m)
{
  if (fmt_avidemux_in_misc_window(l, i, m))
    return true;
  printk("ASSERT! Miss misc[%u]. off_m %d, mno %d", unsigned(i), int(l->window_extra[i]), int(m));
  return fmt_avidemux_load_misc(l, c, i, m) == 0 && fmt_avidemux_in_misc_window(l, i, m);
}

}  // namespace

bool avidemux_misc_live(const avidemux_local_t *l, const ctx_format_t *c, uint32_t i)
{
  return bound(l, c, i) && c->extra[i].dts != FMT_DTS_END && c->extra[i].page_entries < c->extra[i].samples;
}

int avidemux_misc_pos(avidemux_local_t *l, ctx_format_t *c, uint32_t i, uint32_t *pos)
{
  uint32_t m = c->extra[i].page_entries;
  if (!in_window(l, c, i, m))
    return -1;
  *pos = fmt_avidemux_index(l, c).m_pos[i][m - l->window_extra[i]];
  return 0;
}

int avidemux_feed_misc(avidemux_local_t *l, ctx_format_t *c, avidemux_source &src, uint32_t i, uint32_t m,
                       const avidemux_misc_msgs &msg)
{
  fmt_extra_track_t &t = c->extra[i];
  if (!in_window(l, c, i, m))
    return -1;
  avidemux_index_t x = fmt_avidemux_index(l, c);
  uint32_t at = x.m_pos[i][m - l->window_extra[i]], size = x.m_size[i][m - l->window_extra[i]];
  if (uint64_t(size) >= uint64_t(t.ring_limit - t.ring_base)) {
    // It would wait for room for ever.
    printk("AVIDEMUX feed(): misc[%u] sample %d of %d bytes never fits its ring, mark as invalid.",
           unsigned(i), int(m), int(size));
    c->invalid = 1;
    return -1;
  }
  uint32_t dp = iavobj_get_desc_wp(t.bits);
  if (dp == 0 || dp == 0xffffffffu || room(t) < size)
    return 0;  // its queue or ring is full: the extension takes the samples as it plays
  if (uint64_t(at) + size > c->file_length) {
    printk(msg.size, unsigned(at), unsigned(size), unsigned(c->file_length));
    return -1;
  }
  if (!src.go(at, msg.seek))
    return -1;
  t.page_entries = m;
  t.dts = sample_time(c, i, m);
  if (feed_misc(c, c->stream_ops, c->stream, size, reinterpret_cast<bits_info_t *>(uintptr_t(dp)), i) < 0) {
    printk("%s", msg.fail);
    return -1;
  }
  src.cur = at + size;
  return 1;
}

void avidemux_misc_step(ctx_format_t *c, uint32_t i)
{
  fmt_extra_track_t &t = c->extra[i];
  t.page_entries++;
  t.dts = sample_time(c, i, t.page_entries);
  if (t.page_entries >= t.samples) {
    t.dts = FMT_DTS_END;
    printk("misc[%u] end", unsigned(i));
  }
}

int avidemux_feed_misc_at(avidemux_local_t *l, ctx_format_t *c, avidemux_source &src, uint32_t v,
                          const avidemux_misc_msgs &msg)
{
  for (uint32_t i = 0; i < AVIDEMUX_EXTRA_MAX; i++) {
    if (!bound(l, c, i))
      continue;
    uint64_t m = sample_at(c, i, v);
    if (m >= c->extra[i].samples)
      continue;
    if (avidemux_feed_misc(l, c, src, i, uint32_t(m), msg) < 0)
      return -1;
  }
  return 0;
}

int avidemux_feed_misc_span(avidemux_local_t *l, ctx_format_t *c, avidemux_source &src, uint32_t a,
                            uint32_t b, const avidemux_misc_msgs &msg)
{
  for (uint32_t i = 0; i < AVIDEMUX_EXTRA_MAX; i++) {
    if (!bound(l, c, i))
      continue;
    // The samples whose time falls in the span: from the first at or after
    // its start to the last before its end.
    const uint64_t dur = c->extra[i].sample_duration, d = uint32_t(c->video_frame_dur);
    uint64_t m = (uint64_t(a) * d + dur - 1) / dur, end = (uint64_t(b) * d + dur - 1) / dur;
    if (end > c->extra[i].samples)
      end = c->extra[i].samples;
    for (; m < end; m++) {
      int rc = avidemux_feed_misc(l, c, src, i, uint32_t(m), msg);
      if (rc < 0)
        return -1;
      if (rc == 0)
        break;  // its queue is full: the rest of this GOP's samples are left out
    }
  }
  return 0;
}
