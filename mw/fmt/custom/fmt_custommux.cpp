// The custom muxer: video, audio and still frames handed raw to a stream
// that does its own packaging. Before each frame the stream gets the
// frame's information record; the context's counters and time stamps are
// kept as a real muxer keeps them, so that the engines can run it in place
// of one.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/custom/fmt_custommux.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/fmt_sound.h"

namespace {

// One record per open handle, taken by open and zeroed by close. Its flags cover one movie
// recording; movie_video() reads video_written to decide which end markers apply to it.
struct custommux_inst_t {
  uint16_t index;
  uint16_t in_use;
  uint8_t picture_written;  // a frame of type 5 was sent
  uint8_t video_written;    // a video frame was sent
  uint8_t pad[2];
};

// The mutex guards the instance table and the handles' instance pointers, not the sending of
// frames. The table is null until fmt_custommux_init() has run.
struct {
  uint8_t inited, max_instances;
  int16_t mutex;
  custommux_inst_t *instances;
} g = {0, 2, 0, nullptr};

constexpr uint32_t SECOND_FIELD = 0x80;  // size_type bit: a second field follows

// The error flag is held by pointer because the sound context and the movie context keep theirs in
// different places.
struct sink {
  const mw_stream_ops_t *ops;
  ctx_stream_t *stream;
  uint32_t *error;
};

// The record, then the frame's bytes from its bits address.
void send(const sink &s, const bits_info_t *d, uint32_t kind, uint32_t ts, uintptr_t base, uintptr_t limit)
{
  // The record lives on this stack frame, so the address given to the stream is good only until
  // send() returns.
  custommux_frame_info_t info = {kind, d->info0, ts, d->size_type, d->addr, uint32_t(base), uint32_t(limit)};
  if (s.ops->set)
    (void)s.ops->set(s.stream, MW_STREAM_IO_DESC, uint32_t(uintptr_t(&info)));
  // The upper 24 bits of size_type are the byte count; the low byte holds the type and flags. A
  // stream without a write function counts as a failed write.
  int32_t n = s.ops->write ? s.ops->write(s.stream, int32_t(d->size_type >> 8),
                                          reinterpret_cast<const void *>(uintptr_t(d->addr)))
                           : -1;
  // A failed write shows only in the context's error flag: the callers still take the frame and
  // return their usual code.
  if (n < 0) {
    printk("fmt_custommux_process(): p_sink->write() fail.");
    *s.error = 1;
  }
}

uint32_t size_of(const bits_info_t *d) { return d->size_type >> 8; }

// Returns -2 when the queue runs dry, -6 at the end marker, which stays queued, and 0 when the
// budget is used up.
int sound_frames(fmt_sound_ctx_t *c, uint32_t budget)
{
  sink s{c->stream_ops, c->stream, &c->feed.error};
  // The loop includes the limit itself: a budget of 10 gives 15, so up to 16 frames go out. Zero
  // means practically no bound.
  uint32_t limit = budget == 0 ? 0x7fffffffu : uint32_t(uint64_t(budget) * 3 / 2);
  for (uint32_t sent = 0; sent <= limit; sent++) {
    if (s.ops->getpos)
      (void)s.ops->getpos(s.stream);
    bits_info_t *d = iavobj_peek_next_frame(c->feed.audio_bits, 1);
    if (d == nullptr || size_of(d) == 0)
      return -2;
    if (size_of(d) == IAVOBJ_EOS_SIZE)
      return -6;
    send(s, d, CUSTOMMUX_KIND_AUDIO, 0, uintptr_t(c->feed.ring_base), uintptr_t(c->feed.ring_limit));
    (void)iavobj_remove_next_frame(c->feed.audio_bits);
  }
  return 0;
}

// Returns 0 once sent, 1 at an end marker and -1 when nothing fits the request. Entries are
// removed only after they were sent.
int picture(ctx_format_t *c, uint32_t op)
{
  sink s{c->stream_ops, c->stream, &c->error};
  uint32_t obj = c->video_bits;
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  bits_info_t *d = iavobj_peek_next_frame(obj, 1);
  if (d == nullptr || size_of(d) == 0)
    return -1;
  if (size_of(d) == IAVOBJ_EOS_SIZE)
    return 1;
  switch (op) {
  case 2: send(s, d, CUSTOMMUX_KIND_PICTURE, 0, base, limit); break;
  case 3: send(s, d, CUSTOMMUX_KIND_SECOND, 0, base, limit); break;
  // Both entries must be present before either is sent; otherwise the queue is left untouched and
  // the call can be repeated.
  case 9: {
    bits_info_t *e = iavobj_peek_next_frame(obj, 2);
    if (e == nullptr || size_of(e) == 0 || size_of(e) == IAVOBJ_EOS_SIZE)
      return -1;
    // The type-6 frame (the second picture) goes first.
    bool first_six = (d->size_type & 7) == 6;
    send(s, first_six ? d : e, CUSTOMMUX_KIND_SECOND, 0, base, limit);
    send(s, first_six ? e : d, CUSTOMMUX_KIND_PICTURE, 0, base, limit);
    (void)iavobj_remove_next_frame(obj);
    // Only one entry of the pair is gone here; the removal after the switch takes the other.
    break;
  }
  default: return -1;
  }
  (void)iavobj_remove_next_frame(obj);
  return 0;
}

uint32_t samples_per_frame(const ctx_format_t *c)
{
  if (c->audio_type == 0xff)
    return 1024;
  if (c->audio_type == 0x2000)
    return 1536;
  // Two channels give 1152 samples, one gives 576.
  return 576 * c->audio_channels;
}

// Audio frames of a movie: peeked past those taken, not removed here.
int movie_audio(ctx_format_t *c, const sink &s, uint32_t limit)
{
  uint32_t count = 0;
  while (count <= limit) {
    // The index counts from the front of the queue, where frames already sent still lie, hence the
    // offset by audio_frames_taken.
    bits_info_t *d = iavobj_peek_next_frame(c->audio_bits, c->audio_frames_taken + 1);
    if (d == nullptr || size_of(d) == 0)
      return -2;
    if (size_of(d) == IAVOBJ_EOS_SIZE) {
      c->audio_dts = FMT_DTS_END;
      break;
    }
    // The frame gets its own start time, so this must come before audio_dts moves on to the next
    // frame.
    d->info1 = uint32_t(c->audio_dts);
    send(s, d, CUSTOMMUX_KIND_AUDIO, uint32_t(c->audio_dts), uintptr_t(c->audio_ring_base),
         uintptr_t(c->audio_ring_limit));
    c->audio_frames_taken++;
    c->audio_page_entries++;
    c->audio_frames++;
    // Computed from the total count so that rounding does not add up: 1024 samples at 44100 Hz
    // give 2089 after one frame and 4179 after two, not 4178. A zero rate keeps the time at the
    // offset.
    uint64_t t = c->audio_rate ? uint64_t(c->audio_frames) * samples_per_frame(c) * 90000 / c->audio_rate : 0;
    c->audio_dts = c->audio_pts_offset + t;
    // The limit binds only without video. With video the loop runs until the queue is empty or
    // ends.
    if (c->video_type == 0)
      count++;
  }
  return 0;
}

// The next entry from k on that no muxer has consumed, within limit + 1.
bits_info_t *next_unconsumed(uint32_t obj, uint32_t *k, uint32_t limit)
{
  // An empty entry is returned too, so callers must test the size. *k stays at the entry found,
  // which lets the caller go on behind it for a second field.
  for (; *k <= limit + 1; (*k)++) {
    bits_info_t *d = iavobj_peek_next_frame(obj, *k);
    if (d == nullptr || size_of(d) == 0 || d->info1 != FMT_FRAME_TAKEN)
      return d;
  }
  return nullptr;
}

// Sent entries stay queued and are marked through info1. The limit is also a window of queue
// positions: with 9, only positions 1 to 10 are searched, including entries marked by earlier
// calls.
int movie_video(ctx_format_t *c, custommux_inst_t *in, const sink &s, uint32_t limit)
{
  uint32_t obj = c->video_bits;
  uintptr_t base = uintptr_t(c->video_ring_base), rl = uintptr_t(c->video_ring_limit);
  uint32_t count = 0;
  while (count <= limit) {
    uint32_t k = count + 1;
    bits_info_t *d = next_unconsumed(obj, &k, limit);
    if (d == nullptr || size_of(d) == 0)
      return -2;
    bits_info_t *f2 = nullptr;
    bool eos = size_of(d) == IAVOBJ_EOS_SIZE;
    // The second field is looked up before the first is sent. If it is not there yet, -2 leaves
    // both unmarked and a later call finds the pair again.
    if (!eos && (d->size_type & SECOND_FIELD)) {
      uint32_t k2 = k + 1;
      f2 = next_unconsumed(obj, &k2, limit);
      if (f2 == nullptr || size_of(f2) == 0)
        return -2;
      eos = size_of(f2) == IAVOBJ_EOS_SIZE;
    }
    uint32_t type = d->size_type & 7;
    if (eos) {
      // A marker of a class nothing was sent of is not this recording's end.
      if ((type != 5 && !in->video_written) || (type == 5 && in->video_written)) {
        // Without the mark, the next pass would find this same marker again and never get past it.
        d->info1 = FMT_FRAME_TAKEN;
        continue;
      }
      c->video_dts = FMT_DTS_END;
      printk("muxer EOS %x %d", unsigned(size_of(d)), int(type));
      break;
    }
    uint32_t pts;
    if (type == 5) {
      // A type 5 frame borrows the time of the last video frame and advances neither the counters
      // nor video_dts.
      pts = uint32_t(c->last_video_pts);
      send(s, d, CUSTOMMUX_KIND_PICTURE, pts, base, rl);
      in->picture_written = 1;
    } else {
      in->video_written = 1;
      // info1 still holds the incoming time here; the mark set below overwrites it, so the order
      // matters.
      pts = uint32_t(int64_t(fmt_mux_update_pts(c, d->info1)) - c->start_offset);
      c->last_video_pts = pts;
      send(s, d, CUSTOMMUX_KIND_VIDEO, pts, base, rl);
    }
    d->info1 = FMT_FRAME_TAKEN;
    count++;
    if (f2) {
      // With a frame_tick of 6006 the second field is stamped 1501 after the first.
      send(s, f2, CUSTOMMUX_KIND_VIDEO, pts + c->frame_tick / 4, base, rl);
      f2->info1 = FMT_FRAME_TAKEN;
      count++;
    }
    // A field pair counts as one frame here, though it used two entries of the limit.
    if (type != 5) {
      c->video_page_entries++;
      c->video_frames++;
      c->frames_written++;
      // Taken from the total, as for audio: a frame_tick of 1001 at a time_scale of 30000 gives
      // 3003 per frame.
      uint64_t t = c->time_scale ? uint64_t(c->video_frames) * c->frame_tick * 90000 / c->time_scale : 0;
      c->video_dts = t + c->video_pts_offset;
    }
  }
  return 0;
}

}  // namespace

int fmt_custommux_init(void)
{
  void *block = nullptr;
  if (fmt_impl_start(g.inited != 0, "Custommux", "FMT_CUSTOM: allocate context fail",
                     g.max_instances * uint32_t(sizeof(custommux_inst_t)), &g.mutex, &block) != 0)
    return -1;
  g.instances = static_cast<custommux_inst_t *>(block);
  // Set last, because open tests it without the lock and then relies on the table.
  g.inited = 1;
  return 0;
}

// No setting is accepted: the result is -1 with or without a handle.
int fmt_custommux_set(void *h, uint32_t, uint32_t)
{
  if (h) {
    mtx_guard lock(g.mutex);
  }
  return -1;
}

// Nothing can be queried; the output argument is left unwritten.
int fmt_custommux_get(void *h, uint32_t, uint32_t *)
{
  if (h) {
    mtx_guard lock(g.mutex);
  }
  return -1;
}

int fmt_custommux_open(void *hp)
{
  auto h = static_cast<fmt_handle_t *>(hp);
  if (!g.inited || h == nullptr)
    return -1;
  custommux_inst_t *in = nullptr;
  {
    mtx_guard lock(g.mutex);
    in = fmt_impl_take(g.instances, g.max_instances, "custommux");
    if (in == nullptr)
      return -1;
  }
  h->instance = in;
  // Other kinds stop here: a sound handle's context is a fmt_sound_ctx_t, which must not be reset
  // as a movie context.
  if (h->kind != FMT_KIND_MOVIE)
    return 0;
  ctx_format_t *c = h->context;
  (void)fmt_mux_reset_context(c);
  char name[64];
  if (fmt_impl_open_for_write(c, "fmt_custommux_open", name) != 0)
    return -1;
  in->picture_written = in->video_written = 0;
  return 0;
}

// Zeroing the record clears in_use along with the flags. The stream is not closed here, and a
// second close returns -1.
int fmt_custommux_close(void *hp)
{
  auto h = static_cast<fmt_handle_t *>(hp);
  if (h == nullptr || h->instance == nullptr)
    return -1;
  mtx_guard lock(g.mutex);
  *static_cast<custommux_inst_t *>(h->instance) = {};
  h->instance = nullptr;
  return 0;
}

// For movies the top bit of budget selects audio and the low 31 bits give the amount: 0x80000002
// means audio with a limit of 6.
int fmt_custommux_process(void *hp, uint32_t op, uint32_t budget, uint32_t)
{
  auto h = static_cast<fmt_handle_t *>(hp);
  custommux_inst_t *in = nullptr;
  // The lock covers only the fetch of the instance; frames are sent without it. A null handle
  // leaves the instance null, so the next test returns before using it.
  if (h) {
    mtx_guard lock(g.mutex);
    in = static_cast<custommux_inst_t *>(h->instance);
  }
  if (in == nullptr || h->context == nullptr)
    return -1;
  if (h->kind == FMT_KIND_SOUND)
    return sound_frames(reinterpret_cast<fmt_sound_ctx_t *>(h->context), budget);
  if (h->kind == FMT_KIND_PICTURE)
    return picture(h->context, op);
  if (h->kind != FMT_KIND_MOVIE)
    return -1;
  ctx_format_t *c = h->context;
  sink s{c->stream_ops, c->stream, &c->error};
  uint32_t n = budget & 0x7fffffffu;
  // The cap keeps 3 * n from overflowing and limit + 1 from wrapping in next_unconsumed().
  uint32_t limit = n == 0 ? 0x7fffffffu : (n > 0x7fffffffu / 3 ? 0x7fffffffu : 3 * n);
  int rc = budget & 0x80000000u ? movie_audio(c, s, limit) : movie_video(c, in, s, limit);
  // A movie reports -6 only when both time stamps are at the end; until then the code of the class
  // just fed is returned.
  if (c->video_dts != FMT_DTS_END)
    return rc;
  return c->audio_dts == FMT_DTS_END ? -6 : rc;
}

int fmt_custommux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME:  // an extension in the name's last part
    return fmt_impl_name_has_ext(reinterpret_cast<const uint16_t *>(uintptr_t(arg))) ? 0 : -1;
  case MW_FMT_NEED_TMP_FILE:
  case MW_FMT_NEED_COR_FILE: return -1;
  case MW_FMT_GET_CAPABILITY: return MW_FMT_CAP_MUXER;
  case MW_FMT_RESERVE_ESTIMATE: return 0;
  default: printk("CUSTOMMUX fmt_custommux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

// The initialisers are positional and must keep the member order of fmt_ops_t. extern "C" also
// gives the const table external linkage.
extern "C" const fmt_ops_t fmt_custommux_ops = {
    fmt_custommux_init,  fmt_custommux_set,     fmt_custommux_get, fmt_custommux_open,
    fmt_custommux_close, fmt_custommux_process, fmt_custommux_func};
