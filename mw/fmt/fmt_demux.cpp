// Writers of the decoder's video ring that the demuxers share: the GOP
// header ahead of each group, the end of sequence and the alignment of the
// write position.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/iav_pts_log.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_io.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// The object's ring [base, limit) and its next write position.
bool ring_of(uint32_t obj, uintptr_t *base, uintptr_t *limit, uintptr_t *wp)
{
  // An object without a buffer has no ring to write. bits_limit is the address of the ring's last
  // byte, so one is added to make the exclusive limit that fmt_ring_write is given.
  iavobj_bits_info_t bi{};
  if (iavobj_get_bits_info(obj, &bi) != 0 || bi.bits_len == 0)
    return false;
  *base = bi.bits_base;
  *limit = uintptr_t(bi.bits_limit) + 1;
  *wp = iavobj_get_bits_wp(obj);
  return true;
}

}  // namespace

// tick, ts and the PTS each go out as two 16-bit halves with a set bit after each half. From the
// flags on, zero bits therefore never run longer than 18, too short for a start code 00 00 01 to
// arise inside the fields. A zero tick or ts leaves the PTS field zero.
void fmt_gop_header_bytes(uint8_t out[FMT_GOP_HEADER_SIZE], uint32_t tick, uint32_t ts, int first, int second,
                          uint32_t v4, uint32_t byte, uint64_t pts)
{
  uint32_t p = 0;
  if (ts != 0 && tick != 0) {
    // f is the length of a frame in 90 kHz ticks. Tick 1001 and ts 30000 give 3003; a pts of 6000
    // is then 1.998 frames, which with 0.49 added truncates to 2, and 6006 is sent.
    double f = 90000.0 * tick / ts;
    auto n = uint64_t(double(pts) / f + 0.49);
    p = uint32_t(uint64_t(double(n) * f)) & 0x7fffffffu;
  }
  uint8_t h[FMT_GOP_HEADER_SIZE] = {0, 0, 0, 1, 0x7a, 0x01, 0x01};
  h[7] = uint8_t((first ? 0x80 : 0) | (second ? 0x40 : 0) | ((tick >> 26) & 0x3f));
  h[8] = uint8_t(tick >> 18);
  h[9] = uint8_t(((tick >> 16) & 3) << 6 | 0x20 | ((tick >> 11) & 0x1f));
  h[10] = uint8_t(tick >> 3);
  h[11] = uint8_t((tick & 7) << 5 | 0x10 | ((ts >> 28) & 0xf));
  h[12] = uint8_t(ts >> 20);
  h[13] = uint8_t(((ts >> 16) & 0xf) << 4 | 0x08 | ((ts >> 13) & 7));
  h[14] = uint8_t(ts >> 5);
  h[15] = uint8_t((ts & 0x1f) << 3 | 0x04 | ((p >> 30) & 3));
  h[16] = uint8_t(p >> 22);
  h[17] = uint8_t(((p >> 16) & 0x3f) << 2 | 0x02 | ((p >> 15) & 1));
  h[18] = uint8_t(p >> 7);
  h[19] = uint8_t((p & 0x7f) << 1 | 1);
  h[20] = uint8_t(byte);
  h[21] = uint8_t((v4 & 0xf) << 4);
  memcpy(out, h, sizeof h);
}

int fmt_demux_feed_gop_header(ctx_format_t *c, int first, int second, uint32_t v4, uint32_t byte,
                              uint64_t pts)
{
  uint8_t h[FMT_GOP_HEADER_SIZE];
  fmt_gop_header_bytes(h, c->frame_tick, c->time_scale, first, second, v4, byte, pts);
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  // The write position is only read here. It stays at the header's first byte until the caller
  // commits FMT_GOP_HEADER_SIZE bytes.
  uintptr_t wp = iavobj_get_bits_wp(c->video_bits);
  // A position outside the ring is refused (printed) before a byte moves.
  return fmt_ring_write(h, sizeof h, wp, base, limit) == FMT_RING_FAIL ? -1 : 0;
}

int fmt_demux_feed_eos(ctx_format_t *c)
{
  static const uint8_t EOS[FMT_EOS_SIZE] = {0, 0, 0, 1, 0x0a};
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  uintptr_t wp = iavobj_get_bits_wp(c->video_bits);
  // The returned position is already wrapped: a unit that ends exactly at limit gives base, and
  // the byte before it is then limit - 1.
  uintptr_t end = fmt_ring_write(EOS, sizeof EOS, wp, base, limit);
  if (end == FMT_RING_FAIL)
    return -1;
  int rc = iavobj_update_bits_wp(c->video_bits, sizeof EOS);
  // Only CAVLC streams have their pictures in the PTS log: its last picture
  // ends at the byte before the new write position.
  if (c->entropy_mode == 0)
    iav_pts_log_set_last(uint32_t(end == base ? limit - 1 : end - 1));
  return rc;
}

int fmt_demux_align_bits_fifo(uint32_t obj, uint32_t n)
{
  uintptr_t base = 0, limit = 0, wp = 0;
  // The mask arithmetic below holds only for a power of two, so zero and other values of n are
  // refused before the object is asked for its ring.
  if (n == 0 || (n & (n - 1)) || !ring_of(obj, &base, &limit, &wp))
    return -1;
  // With n 32 and a position ending in 0x05 the pad is 27. The outer mask turns the 32 of an
  // already aligned position into 0.
  uint32_t pad = uint32_t(n - (wp & (n - 1))) & (n - 1);
  if (pad == 0)
    return 0;
  static const uint8_t ZERO[64] = {};
  for (uint32_t done = 0; done < pad;) {
    // The zeros go out in pieces of at most 64 bytes: a pad of 200 is written as 64, 64, 64 and 8,
    // each piece starting where the last one ended.
    uint32_t k = pad - done < sizeof ZERO ? pad - done : uint32_t(sizeof ZERO);
    wp = fmt_ring_write(ZERO, k, wp, base, limit);
    if (wp == FMT_RING_FAIL)
      return -1;
    done += k;
  }
  // The pad is committed once, after its last piece, so a failed write leaves the object's write
  // position where it was.
  return iavobj_update_bits_wp(obj, pad);
}

int fmt_demux_feed_thumb(ctx_format_t *c, const mw_stream_ops_t *ops, ctx_stream_t *h)
{
  int64_t rc = ops->seek(h, c->thumb_pos, 0);
  if (rc < 0) {
    printk("fmt_demux_feed_thumb() p_source->seek fail %d", int(rc));
    c->error = 1;
    return -1;
  }
  // Aligning moves the write position, so it must come before the position is read for the frame.
  if (fmt_demux_align_bits_fifo(c->video_bits, 32) < 0)
    return -1;
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  uintptr_t wp = iavobj_get_bits_wp(c->video_bits);
  // A failed read is not committed, and unlike a failed seek it does not set the error flag: only
  // this frame is lost. An empty frame counts as a failed read.
  if (c->thumb_size == 0 || fmt_read_stream(ops, h, c->thumb_size, wp, base, limit) == FMT_RING_FAIL) {
    printk("fmt_demux_feed_thumb(): cannot read frame, mark as invalid.");
    return -1;
  }
  if (iavobj_update_bits_wp(c->video_bits, c->thumb_size) < 0)
    return -1;
  return fmt_demux_align_bits_fifo(c->video_bits, 32);
}

int feed_misc(ctx_format_t *c, const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t size, bits_info_t *desc,
              uint32_t track)
{
  if (track >= FMT_EXTRA_TRACK_MAX || desc == nullptr) {
    c->error = 1;
    return -1;
  }
  fmt_extra_track_t &x = c->extra[track];
  uintptr_t base = uintptr_t(x.ring_base), limit = uintptr_t(x.ring_limit);
  uintptr_t wp = iavobj_get_bits_wp(x.bits);
  // The position is checked before the source is read, so a refused call leaves both the source
  // and the ring as they were.
  if (wp == 0 || wp < base || wp >= limit) {
    printk("DEMUX feed_misc(): Detected run time err when feeding misc[%u]. buf %x", unsigned(track),
           unsigned(wp));
    c->error = 1;
    return -1;
  }
  if (fmt_read_stream(ops, h, size, wp, base, limit) == FMT_RING_FAIL) {
    printk("DEMUX feed_misc(): Detected run time err when feeding misc[%u]. ptr %x", unsigned(track),
           unsigned(wp));
    c->error = 1;
    return -1;
  }
  desc->info0 = x.page_entries + 1;
  // The time stored is that of the sample's end, cut to the low 31 bits.
  desc->info1 = uint32_t(x.dts + x.sample_duration) & 0x7fffffffu;
  desc->addr = uint32_t(wp);
  // The size takes the upper 24 bits and the low byte keeps the type the caller put there: size
  // 0x1234 with type 2 gives 0x123402. Sizes must therefore stay below 16 MiB.
  desc->size_type = size << 8 | (desc->size_type & 0xffu);
  // The bytes are committed before the descriptor, so that a descriptor never becomes current
  // ahead of its data.
  if (iavobj_update_bits_wp(x.bits, size) < 0)
    return -1;
  return iavobj_update_desc_wp(x.bits);
}

namespace {

constexpr int END_WAIT_MS = 5000;

// One chunk from the source position into the audio ring, committed with
// its descriptor; last when it is short or reaches the file's end.
int feed_chunk(fmt_auddemux_ctx_t *c, const mw_stream_ops_t *ops, ctx_stream_t *h, bool force_last)
{
  // Answers 1 for a chunk fed, 0 when there is no descriptor or room yet, and -1 on failure. A 0
  // leaves the source and the ring untouched, so the same call can simply be repeated.
  uint32_t dp = iavobj_get_desc_wp(c->audio_bits);
  if (dp == 0xffffffffu || dp == 0)
    return 0;
  int64_t at = ops->getpos(h);
  // A source that cannot tell its position counts as being at the file's end: the result is an
  // empty descriptor with the end mark.
  uint32_t pos = at < 0 ? c->file_length : uint32_t(at);
  uint32_t left = pos < c->file_length ? c->file_length - pos : 0;
  uint32_t bytes = left < c->chunk_size ? left : c->chunk_size;
  // With a file of 10000 bytes and chunks of 4096 read from 0, the third chunk has 1808 bytes and
  // is the last. In a file of 8192 the second, full chunk is already the last, so no empty one
  // follows.
  bool last = force_last || bytes < c->chunk_size || pos + bytes >= c->file_length;
  // The chunk waits until the decoder has read enough of the ring: written
  // now it would overwrite sound not yet played.
  int32_t room = iavobj_query_bits_space(c->audio_bits);
  if (bytes && (room < 0 || uint32_t(room) < bytes))
    return 0;
  uintptr_t base = uintptr_t(c->ring_base), limit = uintptr_t(c->ring_limit);
  uintptr_t wp = iavobj_get_bits_wp(c->audio_bits);
  if (bytes && fmt_read_stream(ops, h, bytes, wp, base, limit) == FMT_RING_FAIL) {
    c->error = 1;
    return -1;
  }
  auto d = reinterpret_cast<bits_info_t *>(uintptr_t(dp));
  d->info0 = c->frames_fed;
  d->info1 = 0;
  d->addr = uint32_t(wp);
  d->size_type = bytes << 8 | (last ? 1u : 0u);
  if ((bytes && iavobj_update_bits_wp(c->audio_bits, bytes) < 0) ||
      iavobj_update_desc_wp(c->audio_bits) < 0) {
    c->error = 1;
    return -1;
  }
  // Counted only after both commits, so the next descriptor's number equals the number committed
  // before it.
  c->frames_fed++;
  if (last) {
    c->dts = FMT_DTS_END;
    printk("Pure sound end");
  }
  return 1;
}

bool seek_to_data(fmt_auddemux_ctx_t *c, const mw_stream_ops_t *ops, ctx_stream_t *h)
{
  // The seek is done once, since later chunks read on from where the source stands. After a failed
  // seek started stays 0 and the next call seeks again.
  if (c->started)
    return true;
  if (ops->seek(h, c->data_start, 0) < 0) {
    printk("fmt_auddemux_forward(): p_source->seek() fail.");
    c->error = 1;
    return false;
  }
  c->started = 1;
  return true;
}

}  // namespace

int fmt_auddemux_forward(fmt_auddemux_ctx_t *c, const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t n)
{
  // A chunk size of zero would commit empty descriptors without moving through the file, so it is
  // refused.
  if (c == nullptr || ops == nullptr || c->chunk_size == 0 || !seek_to_data(c, ops, h))
    return -1;
  int fed = 0;
  while (uint32_t(fed) < n && c->dts != FMT_DTS_END) {
    int r = feed_chunk(c, ops, h, false);
    // Chunks already committed are still reported; the failure then shows only in c->error.
    if (r < 0)
      return fed ? fed : -1;
    if (r == 0)
      break;
    fed++;
  }
  return fed;
}

int fmt_auddemux_end(fmt_auddemux_ctx_t *c, const mw_stream_ops_t *ops, ctx_stream_t *h)
{
  if (c == nullptr || ops == nullptr || c->chunk_size == 0 || !seek_to_data(c, ops, h))
    return -1;
  // The end mark has already gone out with an earlier chunk, so nothing is fed and the answer is
  // 0.
  if (c->dts == FMT_DTS_END)
    return 0;
  // The decoder frees a descriptor and ring room as it plays; one that
  // stopped playing is not waited for beyond the bound.
  for (int waited = 0; waited < END_WAIT_MS; waited += 10) {
    int r = feed_chunk(c, ops, h, true);
    if (r != 0)
      return r;
    (void)dly_tsk(10);
  }
  printk("fmt_auddemux_end(): no room for the last chunk within %d ms", END_WAIT_MS);
  return -1;
}

namespace {

// Converting a double outside the range of uint32_t is undefined, so negative values become 0 and
// values too large become the maximum.
uint32_t sat_u32(double v) { return v < 4294967295.0 ? (v > 0 ? uint32_t(v) : 0u) : 0xffffffffu; }

// Rounds down: 6 gives 2, and both 0 and 1 give 0.
uint32_t log2_of(uint32_t v)
{
  uint32_t n = 0;
  while (v > 1) {
    v >>= 1;
    n++;
  }
  return n;
}

}  // namespace

int fmt_demux_feed_audio(ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h, uint32_t size, int end,
                         const char *who)
{
  uint32_t dp = iavobj_get_desc_wp(c->audio_bits);
  if (dp == 0 || dp == 0xffffffffu)
    return -1;
  uintptr_t base = uintptr_t(c->audio_ring_base), limit = uintptr_t(c->audio_ring_limit);
  uintptr_t wp = iavobj_get_bits_wp(c->audio_bits);
  if (size && fmt_read_stream(o, h, size, wp, base, limit) == FMT_RING_FAIL) {
    printk("%s feed_audio(): Detected run time err when feeding audio. ptr %x", who, unsigned(wp));
    c->invalid = 1;
    return -1;
  }
  bool last = c->ano + 1 >= c->audio_frames;
  // In the other play modes the last frame is reported as last but carries no end mark unless the
  // caller sets end.
  bool eos = end || (last && (c->play_mode == 0 || c->play_mode == 2 || c->play_mode == 3));
  if (eos)
    printk("%s feed_audio(): feed audio eos!!", who);
  auto d = reinterpret_cast<bits_info_t *>(uintptr_t(dp));
  d->info0 = c->ano;
  d->info1 = uint32_t(c->audio_dts) & 0x7fffffffu;
  d->addr = uint32_t(wp);
  d->size_type = size << 8 | (eos ? 1u : 0u);
  if ((size && iavobj_update_bits_wp(c->audio_bits, size) < 0) || iavobj_update_desc_wp(c->audio_bits) < 0)
    return -1;
  // ano and audio_dts are not moved here; fmt_demux_audio_step does that for the next frame.
  return (last ? FMT_AFEED_LAST : 0) | (eos ? FMT_AFEED_EOS : 0);
}

uint64_t fmt_demux_audio_dts(const ctx_format_t *c)
{
  // The time is worked out from the frame number, not summed, so rounding does not build up. Frame
  // 10 of 1920 ticks with base 0 and video frames of 3003 gives 19200 + 1501 = 20701.
  return uint64_t(c->ano * c->audio_frame_dur + double(c->audio_base_ts) +
                  double(sat_u32(c->video_frame_dur / 2)));
}

void fmt_demux_audio_step(ctx_format_t *c)
{
  c->ano++;
  c->audio_dts = fmt_demux_audio_dts(c);
  if (c->ano >= c->audio_frames) {
    c->audio_dts = FMT_DTS_END;
    printk("audio end");
  }
}

uint32_t fmt_demux_resume_a_start(ctx_format_t *c, uint64_t t, const char *who)
{
  const uint32_t frames = c->audio_frames;
  uint32_t prev = c->ano;
  // This picks the first frame that starts after t: with base 0 and frames of 1920 ticks, t 10000
  // gives 5.2 + 1, so frame 6, which starts at 11520.
  c->ano = t <= c->audio_base_ts ? 0 : sat_u32(double(t - c->audio_base_ts) / c->audio_frame_dur + 1.0);
  uint32_t e = prev;
  if (prev <= c->ano) {
    printk("%s resume_a(): Add ano from %d to %d + 50", who, int(prev), int(c->ano));
    e = c->ano + 50;
  }
  if (c->ano > frames - 1)
    c->ano = frames - 1;
  if (e > frames - 1)
    e = frames - 1;
  // With 1000 frames, ano 6 and a previous ano of 20, e is only 14 ahead and becomes 56. With ano
  // 980 it stops at 999, the file's last frame.
  if (e - c->ano < 50) {
    if (c->ano + 50 < frames) {
      e = c->ano + 50;
      printk("%s resume_a(): resume A feed more data 1.", who);
    } else {
      e = frames - 1;
      printk("%s resume_a(): resume A feed more data 2. ", who);
    }
  }
  c->audio_dts = fmt_demux_audio_dts(c);
  return e;
}

int fmt_demux_speed_passes(const ctx_format_t *c, uint32_t level, uint32_t speed)
{
  if (speed > c->gop_m)
    return 0;
  if (c->hierarchy == 0)
    return c->level_run % speed == 0;
  // A hierarchy of 128 gives 4 levels: speed 1 passes levels 0 to 3, speed 2 passes 0 to 2 and
  // speed 4 passes 0 and 1. The signed arithmetic lets the bound fall below zero, where no level
  // passes.
  return int32_t(level) <= int32_t(c->hierarchy >> 5) - 1 - int32_t(log2_of(speed));
}

int fmt_demux_wait_audio_desc(const ctx_format_t *c)
{
  for (int i = 0; i < 100 && iavobj_get_desc_wp(c->audio_bits) == 0xffffffffu; i++)
    (void)dly_tsk(10);
  // The position is asked for once more, so a descriptor freed during the last sleep still counts.
  return iavobj_get_desc_wp(c->audio_bits) != 0xffffffffu;
}

void fmt_demux_release_index(ctx_format_t *c, const char *msg)
{
  // index_raw doubles as the mark that the index is held: it is cleared below, so a second call
  // neither frees the memory nor closes the stream again.
  if (c->index_raw == nullptr)
    return;
  printk("%s", msg);
  (void)mw_mpl_rel(MW_POOL_DSP, c->index_raw);
  c->index_mem = c->index_raw = nullptr;
  if (c->stream2_ops && c->stream2 && c->stream2->inst)
    (void)c->stream2_ops->close(c->stream2);
}
