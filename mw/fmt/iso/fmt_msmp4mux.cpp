// The MSMP4 muxer: open lays out its index regions and writes the head of
// the file; process writes one GOP a chunk with the sound between GOPs and
// keeps the tables in pages that go to the index file as they fill; close
// rolls the last file of a recording back to its stop point and writes the
// movie box into clusters inserted in front of the media data.
#include "mw/fmt/iso/fmt_msmp4mux.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "audio/audio_silent.h"
#include "audio/audio_codec.h"
#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isomux_writer.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"
#include "platform/kernel/itron.h"

// The 4 bytes taken off are the first spare word, which msmp4_state() skips.
static_assert(sizeof(msmp4_state_t) <= sizeof(ctx_fmt_isomux_t::reserved) - 4,
              "the MSMP4 state fits the instance's spare words");

// The state is an overlay on the instance's spare words, so it needs no allocation and must not be
// used after the instance was given back.
msmp4_state_t *msmp4_state(ctx_fmt_isomux_t *in)
{
  return reinterpret_cast<msmp4_state_t *>(&in->reserved[1]);
}

// The shared instance has room for six regions; index 6 goes to the first of the additional slots.
// msmp4_wpos() splits the index the same way.
uint32_t *msmp4_region(ctx_fmt_isomux_t *in, int i)
{
  return i < 6 ? &in->region[i] : &in->msmp4_region[i - 6];
}
uint32_t *msmp4_wpos(ctx_fmt_isomux_t *in, int i) { return i < 6 ? &in->wpos[i] : &in->msmp4_wpos[i - 6]; }

namespace {

// Entry sizes of the regions and the entries a page holds.
constexpr uint32_t ENTRY[MS_REGIONS] = {4, 4, 4, 4, 8, 12, 12};
constexpr uint32_t PAGE = ISOMUX_PAGE_ENTRIES;
constexpr uint32_t EOS_NAL_LEN = 5;  // 00 00 00 01 0B, the encoder's end of stream

// A GOP length of 0 counts as 1, since several places divide by it.
uint32_t gop_n(const ctx_format_t *c) { return c->gop_n ? c->gop_n : 1; }
uint32_t gop_m(const ctx_format_t *c) { return c->gop_m ? c->gop_m : 1; }
// The number of frames missing at the start of the first GOP. With 15 frames a GOP and `gop_m` 3
// it is 2, so the first GOP holds 13. The comparison keeps it below a whole GOP, so the first
// chunk is never empty.
uint32_t lead(const ctx_format_t *c) { return c->no_lead && gop_m(c) - 1 < gop_n(c) ? gop_m(c) - 1 : 0; }
// With 15 frames a GOP and an interval of 4 this is 60 frames.
uint32_t idr_period(const ctx_format_t *c) { return gop_n(c) * (c->idr_interval ? c->idr_interval : 1); }

uint32_t now_ms()
{
  SYSTIM st{};
  (void)get_tim(&st);
  return st.ltime;
}

// Entries in the page of region i (the open chunk's offset not counted).
uint32_t &page_count(ctx_fmt_isomux_t *in, ctx_format_t *c, int i)
{
  msmp4_state_t *st = msmp4_state(in);
  switch (i) {
  case MS_R_AUDIO_SIZE: return c->audio_page_entries;
  case MS_R_AUDIO_OFF: return st->now.achunk_page;
  case MS_R_VIDEO_SIZE: return c->video_page_entries;
  case MS_R_VIDEO_OFF: return st->now.vchunk_page;
  case MS_R_CTTS: return st->now.ctts_page;
  // The sound's chunk table has its own count because it gets an entry only when the chunk length
  // changes. The video table gets one for each chunk and so shares the count of the offsets.
  case MS_R_AUDIO_TAB: return st->now.astsc_page;
  default: return st->now.vchunk_page;
  }
}

// Whether any page is full.
bool page_full(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  msmp4_state_t *st = msmp4_state(in);
  // Asked before each step of process. A step adds at most one entry to a page, so a page that is
  // not full here has room for it.
  return c->audio_page_entries >= PAGE || c->video_page_entries >= PAGE || st->now.ctts_page >= PAGE ||
         st->now.vchunk_page >= st->cap_v || st->now.achunk_page >= st->cap_a ||
         st->now.astsc_page >= st->cap_a;
}

}  // namespace

// Writes each page behind what its region already holds and empties the pages. The write positions
// move on region by region, but the page counts are cleared only when all regions were written.
int32_t msmp4_flush(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  msmp4_state_t *st = msmp4_state(in);
  int32_t r = 0;
  for (int i = 0; i < MS_REGIONS && r >= 0; i++) {
    uint32_t n = page_count(in, c, i);
    if (i == MS_R_VIDEO_TAB)
      n = st->now.vchunk_page;
    // A chunk still being filled has its offset in the page already, one slot behind the counted
    // entries.
    bool open = (i == MS_R_VIDEO_OFF && st->now.vchunk_frames) ||
                (i == MS_R_AUDIO_OFF && st->now.achunk_frames);
    // With three finished chunks and an open one 16 bytes are written but the position moves by
    // 12. The fourth offset then moves to the front of the page, and the next flush writes it to
    // the same place again.
    uint32_t bytes = (n + (open ? 1 : 0)) * ENTRY[i];
    if (bytes)
      r = fmt_idxfile_write(*msmp4_wpos(in, i), bytes, msmp4_page(in, c, i), c->index_handle, c->index_ops);
    if (r < 0)
      break;
    *msmp4_wpos(in, i) += n * ENTRY[i];
    if (open)
      memmove(msmp4_page(in, c, i), msmp4_page(in, c, i) + n * ENTRY[i], ENTRY[i]);
  }
  if (r >= 0) {
    c->audio_page_entries = c->video_page_entries = 0;
    st->now.ctts_page = st->now.vchunk_page = st->now.achunk_page = st->now.astsc_page = 0;
    // The state is saved after the counts were cleared, and the index file is flushed last.
    in->flushed = 1;
    r = isomux_save_state(in, c);
  }
  if (r >= 0)
    r = c->index_ops->flush(c->index_handle);
  return r;
}

namespace {

// Records the counts and the file position as they are before the next frame, so a frame written
// afterwards lies behind the stop point.
void take_snapshot(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  msmp4_state_t *st = msmp4_state(in);
  in->snap.audio_frames = c->audio_frames;
  in->snap.video_frames = c->video_frames;
  in->snap.sync = in->sync_samples;
  st->snap = {st->now.ctts, st->now.vchunks, st->now.achunks, st->now.astsc};
  st->end_pos = isomux_file_pos(in);
  st->snap_valid = 1;
}

// One entry of a sample-to-chunk table: first chunk, samples a chunk, and sample description 1.
void put_entry3(uint8_t *p, uint32_t a, uint32_t b)
{
  put_be32(p, a);
  put_be32(p + 4, b);
  put_be32(p + 8, 1);
}

// The chunk's offset was stored when its first frame came; counting the page up here makes both
// that offset and this entry valid. Chunk numbers start at 1, hence the + 1. Callers make sure
// that the chunk holds a frame.
void end_video_chunk(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  msmp4_state_t *st = msmp4_state(in);
  put_entry3(msmp4_page(in, c, MS_R_VIDEO_TAB) + 12 * st->now.vchunk_page, st->now.vchunks + 1,
             st->now.vchunk_frames);
  st->now.vchunks++;
  st->now.vchunk_page++;
  st->now.vchunk_frames = 0;
}

void end_audio_chunk(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  msmp4_state_t *st = msmp4_state(in);
  // An entry applies until the next one, so equal chunks need no new entry. Chunks of 23, 23 and
  // 24 frames give entries for chunks 1 and 3 only.
  if (st->now.achunk_frames != st->now.prev_achunk_frames) {
    put_entry3(msmp4_page(in, c, MS_R_AUDIO_TAB) + 12 * st->now.astsc_page, st->now.achunks + 1,
               st->now.achunk_frames);
    st->now.astsc++;
    st->now.astsc_page++;
    st->now.prev_achunk_frames = st->now.achunk_frames;
  }
  st->now.achunks++;
  st->now.achunk_page++;
  st->now.achunk_frames = 0;
}

// Whether video goes next: a GOP is never split; otherwise the stream
// whose next frame starts first.
bool video_next(ctx_format_t *c)
{
  if (c->video_dts == FMT_DTS_END)
    return false;
  if (c->audio_dts == FMT_DTS_END)
    return true;
  // With 15 frames a GOP and 2 missing at the start, the GOPs end at 13, 28 and 43 frames; in
  // between video goes on whatever the sound's time is.
  if ((c->video_frames + lead(c)) % gop_n(c) != 0)
    return true;
  // Video that starts later still goes first when its frame ends no later than the sound's.
  return c->video_dts <= c->audio_dts ||
         double(c->video_dts) + c->video_frame_dur <= double(c->audio_dts) + c->audio_frame_dur;
}

// The composition offset of the frame goes into the runs.
int add_composition(ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t offset)
{
  msmp4_state_t *st = msmp4_state(in);
  uint8_t *pg = msmp4_page(in, c, MS_R_CTTS);
  // Equal offsets in a row share one run of count and offset: 3003, 3003, 0 become (2, 3003) and
  // (1, 0).
  if (st->now.ctts && offset == st->now.run_offset) {
    st->now.run_count++;
    // A count of 0 means that the pages were flushed since the run began. Its entry is then the
    // last one in the index file, 8 bytes before the write position, and is written over there.
    if (st->now.ctts_page) {
      put_be32(pg + 8 * (st->now.ctts_page - 1), st->now.run_count);
      return 0;
    }
    printk("Oops, dump mem then detect cts->count need ++... read and write again.");
    uint8_t e[8];
    put_be32(e, st->now.run_count);
    put_be32(e + 4, offset);
    return fmt_idxfile_write(*msmp4_wpos(in, MS_R_CTTS) - 8, 8, e, c->index_handle, c->index_ops) < 0 ? -1
                                                                                                      : 0;
  }
  put_be32(pg + 8 * st->now.ctts_page, 1);
  put_be32(pg + 8 * st->now.ctts_page + 4, offset);
  st->now.ctts_page++;
  st->now.ctts++;
  st->now.run_count = 1;
  st->now.run_offset = offset;
  return 0;
}

bool ends_in_eos_nal(uintptr_t base, uintptr_t limit, uintptr_t addr, uint32_t size)
{
  static const uint8_t EOS[EOS_NAL_LEN] = {0, 0, 0, 1, 0x0B};
  // At least six bytes must remain in front of the unit, so that cutting it off never leaves an
  // empty sample.
  if (size < EOS_NAL_LEN + 6 || limit <= base)
    return false;
  uintptr_t len = limit - base;
  for (uint32_t i = 0; i < EOS_NAL_LEN; i++) {
    // The data may wrap in the ring. With a ring of 256 bytes, a start at offset 254 and a size of
    // 20, the five bytes begin at (254 + 15) % 256 = 13.
    uintptr_t at = base + (addr - base + size - EOS_NAL_LEN + i) % len;
    if (*reinterpret_cast<const uint8_t *>(at) != EOS[i])
      return false;
  }
  return true;
}

// Writes one video frame and its index entries. It returns 1 for a frame written, 0 at the end of
// the stream, -2 for a missing second field, -3 when a limit is reached, or the error of a failed
// step. `k` moves on only when the frame's descriptors were used up.
int video_step(ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t *k, uint32_t allow)
{
  msmp4_state_t *st = msmp4_state(in);
  int rc = 0;
  uint32_t n = *k + 1;
  bits_info_t *d = fmt_mux_next_desc(c, c->video_bits, &n, 1, allow, "MSMP4MUX", &rc);
  if (d == nullptr)
    return rc;
  // The size sits above bit 7 and the type in the low three bits: 0x12381 is a frame of 0x123
  // bytes and type 1, with bit 7 announcing a second field.
  uint32_t size = d->size_type >> 8, type = d->size_type & 7u;
  if (size == IAVOBJ_EOS_SIZE) {
    printk(" msmp4mux met EOS %d %x %d", int(c->frames_written), unsigned(d->info0), int(c->video_frames));
    // The recording stops here: everything written belongs to it when the
    // encoder closed its last IDR period with the end-of-stream unit.
    if (st->snap_state == 1) {
      // The open chunk is closed first so that the snapshot counts it.
      if (st->now.vchunk_frames)
        end_video_chunk(in, c);
      take_snapshot(in, c);
      st->snap_state = 2;
    }
    c->video_dts = FMT_DTS_END;
    d->info1 = FMT_FRAME_TAKEN;
    *k = n;
    return 0;
  }
  bits_info_t *second = nullptr;
  uint32_t n2 = n + 1;
  if (d->size_type & 0x80u) {
    second = fmt_mux_next_desc(c, c->video_bits, &n2, 1, allow, "MSMP4MUX", &rc);
    if (second == nullptr) {
      printk("no my video bottom field");
      return -2;
    }
    // A stream that ends after the first field leaves a sample of that field alone.
    if ((second->size_type >> 8) == IAVOBJ_EOS_SIZE)
      second = nullptr;
  }
  // Limits and stop points are looked at only on frames of type 1, the ones counted as sync
  // samples. A file therefore ends at such a frame and the frame stays untaken.
  if (type == 1) {
    if (c->video_frames >= c->max_video_frames) {
      c->max_video_frames = 0xffffffffu;
      c->size_limit |= FMT_SIZE_LIMIT_HIT;
      return -3;
    }
    // A limit of 0 means that the file has none.
    uint32_t limit_kb = c->size_limit & ~FMT_SIZE_LIMIT_HIT;
    // The limit is in units of 1024 bytes: 4096 is reached at position 4194304.
    if (limit_kb != 0 && limit_kb <= isomux_file_pos(in) / 1024) {
      c->size_limit |= FMT_SIZE_LIMIT_HIT;
      return -3;
    }
    // State 0 renews the stop point at each sync frame. State 1, set when an IDR period closed
    // with the end-of-stream unit, allows one last snapshot; state 2 freezes it.
    if (st->snap_state != 2) {
      take_snapshot(in, c);
      if (st->snap_state == 1)
        st->snap_state = 2;
    }
  }
  double vdelta = c->video_frame_dur;
  uint32_t m = gop_m(c);
  if (c->frames_written == 0 && c->file_seq <= 1 && c->video_frames == 0)
    c->first_pts = d->info1 & 0x3fffffffu;
  int64_t pts = int64_t(fmt_mux_update_pts(c, d->info1 & 0x3fffffffu)) - c->start_offset;
  // Without hierarchy the delay is one frame, rounded up; otherwise half of `gop_m` in frames, so
  // 4 at 3003 ticks gives 6006.
  double delay = c->hierarchy == 0 ? ceil(vdelta) : double(int64_t(double(m >> 1) * vdelta));
  // A frame lasts 1501.5 ticks of 90 kHz here, so the time is snapped to the nearest frame: both
  // 1501 and 1502 give 1501, and 3003 stays 3003.
  if (c->frame_tick == 3003 && c->time_scale == 180000)
    pts = (((pts + 751) * 2) / 3003) * 3003 / 2;
  auto vdts = int64_t(c->video_dts == FMT_DTS_END ? 0 : c->video_dts);
  double offset = double(pts - vdts) + delay;
  // Among the first frames a negative time is taken as 0.
  if (c->frames_written < m && pts < 0)
    offset = delay - double(vdts);
  // Converts from 90 kHz to the movie time scale: 3003 becomes 2002 on a scale of 60000.
  if (add_composition(in, c, uint32_t(int64_t(offset * c->movie_time_scale / 90000.0))) < 0) {
    printk("fmt_msmp4mux_process(): Detect index write error.");
    c->error = 1;
    return -1;
  }

  uint32_t pos = isomux_file_pos(in);
  // The first frame of a chunk sets its offset. It is stored in the CPU's own byte order, unlike
  // the big-endian sizes, and readers of this region have to know that.
  if (st->now.vchunk_frames == 0)
    memcpy(msmp4_page(in, c, MS_R_VIDEO_OFF) + 4 * st->now.vchunk_page, &pos, 4);
  auto base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  uint32_t body = size;
  bool eos_unit = ends_in_eos_nal(base, limit, uintptr_t(d->addr), size);
  if (eos_unit) {
    // The end-of-stream unit ends the encoder's stream, not the sample.
    body -= EOS_NAL_LEN;
    uint32_t period = idr_period(c);
    // `video_frames` does not count this frame yet: in a period of 60 the last frame is seen with
    // 59, 119 and so on.
    if (st->snap_state == 0 && c->video_frames % period == period - 1)
      st->snap_state = 1;
  }
  uint8_t ref = 0;
  int64_t sample = isomux_write_video_sample(in, c, base, limit, uintptr_t(d->addr), body, type <= 2, &ref);
  // Both fields form one sample, with one size entry for their sum.
  if (sample >= 0 && second) {
    int64_t s2 = isomux_write_video_sample(in, c, base, limit, uintptr_t(second->addr),
                                           second->size_type >> 8, 0, &ref);
    sample = s2 < 0 ? s2 : sample + s2;
    n = n2;
  }
  if (sample < 0) {
    printk("fmt_msmp4mux_process(): Detect write error.");
    c->error = 1;
    return int(sample);
  }
  // The descriptors are marked as taken only after their data were written.
  d->info1 = FMT_FRAME_TAKEN;
  if (second)
    second->info1 = FMT_FRAME_TAKEN;
  put_be32(msmp4_page(in, c, MS_R_VIDEO_SIZE) + 4 * c->video_page_entries, uint32_t(sample));
  if (c->frames_written == 0)
    c->first_sample_size = uint32_t(sample);
  st->now.vchunk_frames++;
  c->video_page_entries++;
  c->video_frames++;
  c->frames_written++;
  if (type == 1)
    in->sync_samples++;
  // Calculated from the count, not added up, so that fractions of a tick don't pile up: three
  // frames of 1501.5 give 4504.
  c->video_dts = uint64_t(double(c->video_frames) * vdelta);
  *k = n;
  return 1;
}

// The silent frame, without an ADTS header, for sound that ended first.
void take_silent(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  msmp4_state_t *st = msmp4_state(in);
  uint32_t ch = c->audio_channels;
  audio_silent_req_t req{};
  req.type = AUDIO_TYPE_AAC;
  req.sample_rate = c->audio_rate;
  // Only two and six channels have a silent frame here; with others the sound just ends at its own
  // end of stream.
  req.chan_idx = uint8_t(ch == 2 ? 1 : ch == 6 ? 2 : 0xff);
  if (req.chan_idx == 0xff)
    printk("msmp4mux_open(): audio cannot generate channel %d silent bs.", int(ch));
  int n = -1;
  if (req.chan_idx != 0xff && audio_silent_bs_alloc() == 0)
    n = audio_silent_bs_load(&req);
  if (n <= 0 || req.buf == nullptr) {
    printk("msmp4mux_open(): get audio silent bs fail. Type 0x%x, freq %d, channel %d", 0x20u,
           int(c->audio_rate), int(ch));
    if (req.chan_idx != 0xff)
      audio_silent_bs_free();
    return;
  }
  const uint8_t *frame = req.buf;
  auto size = uint32_t(n);
  // An ADTS head starts with twelve set bits. It is 7 bytes long, or 9 when the lowest bit of the
  // second byte is clear and a checksum follows.
  if (size > 9 && frame[0] == 0xff && (frame[1] & 0xf0) == 0xf0) {
    uint32_t head = (frame[1] & 1) ? 7 : 9;
    frame += head;
    size -= head;
  }
  // From here the silent buffer stays in use until msmp4_drop_silent() releases it.
  st->silent = 1;
  st->silent_addr = uint32_t(uintptr_t(frame));
  st->silent_size = size;
  printk("msmp4mux_open(): get audio silent bs success. Type 0x%x, freq %d, channel %d, addr 0x%x, size 0x%x",
         0x20u, int(c->audio_rate), int(ch), unsigned(st->silent_addr), unsigned(size));
}

}  // namespace

// The flag makes a second call, or one without silent sound, harmless.
void msmp4_drop_silent(ctx_fmt_isomux_t *in)
{
  msmp4_state_t *st = msmp4_state(in);
  if (st->silent)
    audio_silent_bs_free();
  st->silent = 0;
}

namespace {

// Writes one sound frame, real or silent, and returns 1, or 0 when the stream ended or changed to
// silence. `filling` starts when the sound ends first and a silent frame is at hand.
int audio_step(ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t *k, uint32_t allow)
{
  msmp4_state_t *st = msmp4_state(in);
  // Once the video has ended the sound goes on up to the video's end (the
  // last GOP may have ended early, before its sound was written), then ends.
  if (c->video_dts == FMT_DTS_END &&
      (st->filling || double(c->audio_dts) >= double(c->video_frames) * c->video_frame_dur)) {
    c->audio_dts = FMT_DTS_END;
    return 0;
  }
  bits_info_t *d = nullptr;
  uint32_t size = st->silent_size;
  if (!st->filling) {
    int rc = 0;
    uint32_t n = *k + 1;
    d = fmt_mux_next_desc(c, c->audio_bits, &n, 0, allow, "MSMP4MUX", &rc);
    if (d == nullptr)
      return rc;
    *k = n;
    size = d->size_type >> 8;
    if (size == IAVOBJ_EOS_SIZE) {
      d->info1 = FMT_FRAME_TAKEN;
      if (st->silent)
        st->filling = 1;
      else
        c->audio_dts = FMT_DTS_END;
      return 0;
    }
  }
  uint32_t pos = isomux_file_pos(in);
  if (st->now.achunk_frames == 0)
    memcpy(msmp4_page(in, c, MS_R_AUDIO_OFF) + 4 * st->now.achunk_page, &pos, 4);
  int rc = 0;
  if (d) {
    rc = fmt_write_stream(c->stream_ops, c->stream, size, uintptr_t(d->addr), uintptr_t(c->audio_ring_base),
                          uintptr_t(c->audio_ring_limit));
    d->info1 = FMT_FRAME_TAKEN;
  } else {
    int32_t r = c->stream_ops->write(c->stream, int32_t(size),
                                     reinterpret_cast<const void *>(uintptr_t(st->silent_addr)));
    if (r != int32_t(size)) {
      printk("msmp4mux_process(): detect writing error, size %x, r %x", unsigned(size), unsigned(r));
      rc = r < 0 ? r : -1;
    }
  }
  if (rc < 0) {
    printk("fmt_msmp4mux_process(): Detect write error.");
    c->error = 1;
    return rc;
  }
  // Moves the file position past the frame; the next chunk offset and the size limit are read from
  // it.
  isomux_start_file(in, pos + size);
  put_be32(msmp4_page(in, c, MS_R_AUDIO_SIZE) + 4 * c->audio_page_entries, size);
  c->audio_page_entries++;
  c->audio_frames++;
  c->audio_frames_taken++;
  st->now.achunk_frames++;
  // At 48000 Hz a frame lasts 1920 ticks of 90 kHz.
  c->audio_dts = uint64_t(double(c->audio_frames) * c->audio_frame_dur) + c->audio_start_offset;
  return 1;
}

// The chunks that end behind the frame just written.
void end_chunks(ctx_fmt_isomux_t *in, ctx_format_t *c, bool was_video)
{
  // Runs after the step has moved the times on. A video chunk ends with its GOP or the stream, a
  // sound chunk when video takes over or the sound ends, so an incomplete last GOP still becomes a
  // chunk.
  msmp4_state_t *st = msmp4_state(in);
  bool vnext = video_next(c);
  bool gop_done = (c->video_frames + lead(c)) % gop_n(c) == 0;
  if (st->now.vchunk_frames && (c->video_dts == FMT_DTS_END || (was_video && gop_done)))
    end_video_chunk(in, c);
  if (st->now.achunk_frames && (c->audio_dts == FMT_DTS_END || (!was_video && vnext)))
    end_audio_chunk(in, c);
}

uint32_t rd2k(uint64_t x) { return uint32_t(x) & ~2047u; }

ctx_fmt_isomux_t *inst_of(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  return fh ? static_cast<ctx_fmt_isomux_t *>(fh->instance) : nullptr;
}

// Undoes a failed open and hands back `rc`. The instance goes last, because the silent sound's
// state lies in it. An open media stream is closed by the caller beforehand.
int open_fail(ctx_fmt_isomux_t *in, ctx_format_t *c, bool index_open, int rc)
{
  if (index_open)
    fmt_mux_close_index(c);
  if (in->own_index_buf && c->index_buf) {
    (void)mw_mpl_rel(MW_POOL_HEAP, c->index_buf);
    c->index_buf = nullptr;
  }
  msmp4_drop_silent(in);
  isomux_give_back(in);
  return rc;
}

}  // namespace

// The pages lie back to back in the index buffer in region order, so the place of one depends on
// the capacities of those before it. open has to set `cap_a` and `cap_v` first.
uint8_t *msmp4_page(ctx_fmt_isomux_t *in, ctx_format_t *c, int i)
{
  const msmp4_state_t *st = msmp4_state(in);
  uint32_t off = 0;
  for (int k = 0; k < i; k++)
    off += ENTRY[k] * (k == MS_R_AUDIO_OFF || k == MS_R_AUDIO_TAB   ? st->cap_a
                       : k == MS_R_VIDEO_OFF || k == MS_R_VIDEO_TAB ? st->cap_v
                                                                    : PAGE);
  return static_cast<uint8_t *>(c->index_buf) + off;
}

int msmp4_has_audio(const ctx_format_t *c) { return c->audio_type == ISOMUX_AUDIO_AAC && c->audio_rate != 0; }

// Rounds up to whole clusters and always beyond the bytes needed: with sound a cluster of 512
// gives 1024, one of 32768 gives 32768.
uint32_t msmp4_reserve(uint32_t cs, int audio)
{
  uint32_t h = audio ? 512 : 468;
  return cs ? cs * (h / cs + 1) : 0;
}

uint32_t msmp4_first_chunk(const ctx_format_t *c) { return gop_n(c) - lead(c); }

// Counts a partial GOP as a chunk: 30 frames with 15 a GOP and 2 missing make 3 chunks of 13, 15
// and 2.
uint32_t msmp4_video_chunks(const ctx_format_t *c, uint32_t frames)
{
  return frames ? (frames + lead(c) + gop_n(c) - 1) / gop_n(c) : 0;
}

// Takes an instance, then opens the index file and the media file and writes the head. Each
// failure undoes the steps before it. The handle gets its instance only at the end, so process
// refuses a handle that was never opened successfully.
int fmt_msmp4mux_open(fmt_handle_t *h)
{
  printk("fmt_msmp4mux_open() ...");
  if (h == nullptr || h->context == nullptr || !isomux_desc.inited)
    return -1;
  ctx_format_t *c = h->context;
  ctx_fmt_isomux_t *in = isomux_take_instance(ISOMUX_MSMP4);
  if (in == nullptr) {
    printk("VEXA msmp4mux has too many instances");
    return -1;
  }
  msmp4_state_t *st = msmp4_state(in);
  st->pano_flag = isomux_desc.pano_flag;
  st->pano_value = isomux_desc.pano_value;
  if (c->audio_type && !msmp4_has_audio(c)) {
    printk("fmt_msmp4mux_open(): audio type 0x%x is not AAC", unsigned(c->audio_type));
    return open_fail(in, c, false, -1);
  }
  if (c->time_scale == 0 || c->frame_tick == 0) {
    printk("MSMP4MUX: max_vcfno=%d", 0);
    return open_fail(in, c, false, -1);
  }
  uint32_t t0 = now_ms();
  bool audio = msmp4_has_audio(c) != 0;
  if (audio)
    c->audio_spf = 1024;
  if (c->gop_m == 0)
    c->gop_m = 1;
  if (c->rate_factor == 0.0)
    c->rate_factor = 1.0;
  double vdelta = isomux_vdelta(c);
  double adelta = audio ? 92160000.0 / c->audio_rate : 1.0;
  c->video_frame_dur = vdelta;
  c->audio_frame_dur = adelta;
  uint32_t n = gop_n(c);
  // 15 frames of 3003 ticks against sound frames of 1920 give about 23.5.
  double per_chunk = n * vdelta / adelta;  // audio frames a GOP lasts
  st->cap_v = uint16_t(PAGE / n);
  uint32_t cap_a = audio ? uint32_t(PAGE / per_chunk) : 1;
  st->cap_a = uint16_t(cap_a < 1 ? 1 : cap_a > PAGE ? PAGE : cap_a);
  // The seven pages together take 16 bytes for each of these entries, so the limit stands for
  // 0x9000 bytes.
  if ((PAGE + st->cap_v + st->cap_a) * 4 > 0x2400 || st->cap_v == 0) {
    printk("VEXA msmp4mux does not have enough index buffer");
    return open_fail(in, c, false, -1);
  }
  (void)fmt_mux_reset_context(c);
  c->movie_time_scale = c->frame_tick == 6006 ? 30000 : 60000;
  if (isomux_open_index_and_clock(in, c) != 0)
    return open_fail(in, c, false, -1);

  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  int32_t free_kb = slot <= 0 ? 0 : VXP_system_cmd(MW_SYS_GET_FREE_SPACE, 'A' + slot, 0);
  if (slot <= 0 || free_kb <= 0) {
    printk("No card?");
    return open_fail(in, c, false, -1);
  }
  // Per second: frames, GOPs (chunks), audio frames and audio chunks; the
  // chunk counts round up, so that no region runs into the next.
  uint32_t fps = (c->time_scale + c->frame_tick / 2) / c->frame_tick;
  uint32_t gps = (fps + n - 1) / n;
  uint32_t afps = audio ? (c->audio_rate + 512) / 1024 : 0;
  uint32_t aps = audio ? uint32_t(ceil(afps / per_chunk)) : 0;
  uint32_t D = fmt_mux_duration_estimate(c, uint32_t(free_kb), "fmt_msmp4mux_open");
  uint32_t B = 4 * (afps + 4 * aps + 3 * fps + 4 * gps);
  uint64_t want = uint64_t(D + D / 8) * B + 0x3800;
  if (want > ISOMUX_IDX_MAX_SIZE)
    want = ISOMUX_IDX_MAX_SIZE;
  if (c->index_ops == nullptr || c->index_handle == nullptr) {
    printk("MSMP4MUX: Index buffer too small: %d", 0);
    return open_fail(in, c, false, -1);
  }
  int32_t G = c->index_ops->open(c->index_handle, c->index_name, int32_t(want));
  // The file may be granted another size than asked for, so all that follows counts with `G`. The
  // test also catches errors and keeps the subtraction below from wrapping.
  if (G < 0x3801) {
    printk("MSMP4MUX: Index buffer too small: %d", int(G));
    return open_fail(in, c, true, -1);
  }
  uint32_t S = (uint32_t(G) - 0x3800) / B;
  if (S < 5) {
    printk("MSMP4MUX: Duration too small: %d", int(S));
    return open_fail(in, c, true, -1);
  }
  // Five seconds of index space are held back: 600 seconds at 29.97 frames allow 17832 frames.
  auto max_frames = uint32_t(double(S - 5) * c->time_scale / c->frame_tick);
  if (max_frames == 0) {
    printk("MSMP4MUX: max_vcfno=%d", int(max_frames));
    return open_fail(in, c, true, -1);
  }
  c->max_video_frames = max_frames;
  static const uint16_t MODE_W[] = {'w', 0};
  if (c->stream_ops == nullptr || c->stream_ops->open(c->stream, c->file_name, MODE_W) < 0) {
    char name[129];
    printk("fmt_msmp4mux_open() cannot open file %s", mw_wcs_to_str(name, c->file_name));
    return open_fail(in, c, true, -1);
  }
  printk("fmt_msmp4mux_open(): sizeof p_movie %d, sizeof ctx_fmt_isomux_t %d", int(sizeof(ctx_format_t)),
         int(sizeof(ctx_fmt_isomux_t)));
  const uint32_t per_s[MS_REGIONS] = {4 * afps, 4 * aps, 4 * fps, 4 * gps, 8 * fps, 12 * aps, 12 * gps};
  uint32_t at = ISOMUX_IDX_REGIONS;
  // Each region gets room for `S` seconds plus 2048 bytes, and the next start is rounded down to
  // 2048. The extra is more than the rounding takes away: 112800 bytes from an aligned start get
  // 114688.
  for (int i = 0; i < MS_REGIONS; i++) {
    *msmp4_region(in, i) = *msmp4_wpos(in, i) = at;
    at = rd2k(uint64_t(at) + uint64_t(per_s[i]) * S + 0x800);
  }
  c->reserve = 5 * (c->video_bitrate[1] >> 13) + uint32_t(want < at ? want : at) / 1024;
  c->msmp4_mark = 1;
  printk("MSMP4 muxer takes %d ms to open the index file (size=%d duration=%d) %d %d", int(now_ms() - t0),
         int(G), int(S), int(fps), int(afps));
  if (fmt_mux_take_copy_buf(c) != 0) {
    (void)c->stream_ops->close(c->stream);
    return open_fail(in, c, true, -1);
  }
  // Negative by the frames that are missing at the start, so video_step(), which subtracts it,
  // moves the times later: 6006 ticks for `gop_m` 3 at 3003.
  if (!c->no_lead && !c->start_offset_off)
    c->start_offset = -int64_t(double(gop_m(c) - 1) * vdelta);
  st->reserve = msmp4_reserve(isomux_cluster_size(), audio);
  int rc = fmt_msmp4mux_put_header(c, c->stream_ops, c->stream);
  if (rc < 0) {
    printk("fmt_msmp4mux_open(): Detect write error.");
    c->error = 1;
    (void)c->stream_ops->close(c->stream);
    return open_fail(in, c, true, rc);
  }
  isomux_start_file(in, st->reserve + 4);
  if (audio)
    take_silent(in, c);
  h->instance = in;
  return 0;
}

// Alternates video and sound steps until the budget is used and returns the video frames written.
// -6 means that both streams have ended; other negative values come from the failing step.
int fmt_msmp4mux_process(void *h, uint32_t op, uint32_t budget, uint32_t)
{
  if (op != FMT_OP_FORWARD) {
    printk("fmt_msmp4mux_process(): mode != FMT_OP_FORWARD");
    return -1;
  }
  ctx_fmt_isomux_t *in = inst_of(h);
  ctx_format_t *c = h ? static_cast<fmt_handle_t *>(h)->context : nullptr;
  if (in == nullptr || c == nullptr)
    return -1;
  if (c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END)
    return -6;
  // The budget is stretched by half, 10 becoming 15, and 0 means no limit.
  uint32_t allow = budget == 0 ? 0x7fffffffu : (3 * budget) / 2;
  uint32_t look = allow > 4095 ? 4095 : allow;
  uint32_t kv = 0, ka = 0, taken = 0;
  int written = 0;
  while (taken <= allow) {
    // The flush comes before the step, which writes into the pages without testing for room.
    if (page_full(in, c) && msmp4_flush(in, c) < 0) {
      printk("fmt_msmp4mux_process(): Detect index write error.");
      c->error = 1;
      return -1;
    }
    bool video = video_next(c);
    uint32_t before = kv;
    int rc = video ? video_step(in, c, &kv, look) : audio_step(in, c, &ka, look);
    if (rc < 0)
      return rc;
    if (video) {
      // Counts descriptors, so a frame of two fields takes two. Sound counts against the budget
      // only when there is no video.
      taken += kv - before;
      written += rc;
    } else if (c->video_type == 0) {
      taken += uint32_t(rc);
    }
    // Needed after every step, also one that only met the end of a stream, since that closes the
    // last chunk.
    end_chunks(in, c, video);
    if (c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END)
      return -6;
  }
  return written;
}

int fmt_msmp4mux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *e = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    return e && fmt_ext_equal(e, "MP4") ? 0 : -1;
  }
  case MW_FMT_NEED_TMP_FILE: return 0;
  case MW_FMT_NEED_COR_FILE: return -1;
  case MW_FMT_GET_CAPABILITY: return 1;
  case MW_FMT_RESERVE_ESTIMATE:
    return int(fmt_isomux_space_estimate(reinterpret_cast<const uint32_t *>(uintptr_t(arg))));
  default: break;
  }
  printk("MSMP4MUX fmt_msmp4mux_func() no such command 0x%x", unsigned(cmd));
  return -1;
}

namespace {

int msmp4_init() { return fmt_isomux_init(ISOMUX_MSMP4); }
int msmp4_open(void *h) { return fmt_msmp4mux_open(static_cast<fmt_handle_t *>(h)); }
int msmp4_close(void *h) { return fmt_msmp4mux_close(static_cast<fmt_handle_t *>(h)); }

}  // namespace

// Only set and get come from the shared core unchanged; the other entries are this muxer's own.
const fmt_ops_t fmt_msmp4mux_ops = {msmp4_init,  fmt_isomux_set,       fmt_isomux_get,   msmp4_open,
                                    msmp4_close, fmt_msmp4mux_process, fmt_msmp4mux_func};
