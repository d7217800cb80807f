// The AVI demuxer: the format-wide descriptor with its 64 local contexts
// (found again by file name, else taken round robin), open, close and the
// format's func, and the process step's requests.
#include "mw/fmt/avi/fmt_avidemux.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"

// Plays AVI files through a pool of 64 per-file contexts shared by the handles. Init allocates the
// pool, open binds a handle to the context of its file name and resets the play state, and process
// parses the file when needed, then hands each operation to the matching feed, search or preview
// function. Close releases the stream and index memory but leaves the context in the pool, so
// reopening the same file can skip the parse. A failed operation marks the format context invalid,
// and process then ends both timelines and returns -1. The pool's mutex is held just while a
// context is looked up or replaced.
avidemux_desc_t avidemux_desc = {0, 0, 0, AVIDEMUX_LOCALS, nullptr};

namespace {

const uint16_t MODE_R[] = {'r', 0};

// Returns the context cached under this name, or takes over the next slot in turn. The name must
// lie in a buffer of at least AVIDEMUX_NAME_LEN characters, because the copy below takes that many
// whatever the string's length.
avidemux_local_t *bind_local(const uint16_t *name)
{
  avidemux_desc_t &d = avidemux_desc;
  mtx_guard g(ID(d.mutex));
  for (uint32_t i = 0; i < d.count; i++) {
    avidemux_local_t *l = &d.locals[i];
    if (l->file_name[0] == 0 || mw_wcsncmp(l->file_name, name, AVIDEMUX_NAME_LEN) != 0)
      continue;
    // A file whose length differs from the recorded one has changed, so its cached parse is
    // dropped while the slot is kept.
    if (uint32_t(mw_sys_cmd_get_file_size(name)) != l->file_length)
      l->parsed = 0;
    return l;
  }
  avidemux_local_t *l = &d.locals[d.next];
  // Clearing the slot also clears parsed, so nothing from the file that held it before is taken
  // for the new one.
  memset(l, 0, sizeof *l);
  memcpy(l->file_name, name, sizeof l->file_name);
  l->file_name[AVIDEMUX_NAME_LEN - 1] = 0;
  l->slot = uint8_t(d.next);
  // Wraps within the pool: after slot 63 comes (63 + 1) % 64 = 0.
  d.next = (d.next + 1) % d.count;
  return l;
}

}  // namespace

int fmt_avidemux_init(void)
{
  // The results go to locals first, so a failed start leaves the descriptor as it was; inited is
  // set last because open relies on it.
  int16_t mutex = 0;
  void *block = nullptr;
  if (fmt_impl_start(avidemux_desc.inited != 0, "avidemux fmt", "FMT: allocate avidemux fmt context failed",
                     AVIDEMUX_LOCALS * sizeof(avidemux_local_t), &mutex, &block) != 0)
    return -1;
  avidemux_desc.mutex = mutex;
  avidemux_desc.locals = static_cast<avidemux_local_t *>(block);
  avidemux_desc.count = AVIDEMUX_LOCALS;
  avidemux_desc.next = 0;
  avidemux_desc.inited = 1;
  return 0;
}

int fmt_avidemux_set(void *, uint32_t, uint32_t) { return -1; }
int fmt_avidemux_get(void *, uint32_t, uint32_t *) { return -1; }

int fmt_avidemux_open(void *hv)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  if (c == nullptr || c->stream_ops == nullptr || c->stream == nullptr || !avidemux_desc.inited)
    return -1;
  avidemux_local_t *l = bind_local(c->file_name);
  if (l == nullptr) {
    printk("VEXA avidemux cannot find local context");
    return -1;
  }
  // The slot is bound before the stream is opened, so it stays bound when that open fails; the
  // invalid mark records the failure.
  h->instance = l;
  if (c->stream_ops->open(c->stream, c->file_name, MODE_R) < 0) {
    char name[129];
    printk("AVIDEMUX open(): cannot open real file %s", mw_wcs_to_str(name, c->file_name));
    c->invalid = 1;
    return -1;
  }
  // One frame's time in 90 kHz units: a tick of 1001 at scale 30000 gives 3003, and sound then
  // starts 1501 after its base. A scale of 0 gives 0.
  auto d = c->time_scale ? uint32_t(c->frame_tick * 1.0 * 90000.0 / c->time_scale) : 0;
  // Cleared without freeing, so close must have released any earlier memory. The null makes
  // ensure_mem() load the windows on the first feed.
  c->index_mem = c->index_raw = nullptr;
  c->vno = c->ano = 0;
  l->cur_key = 0;
  c->video_dts = c->video_base_ts;
  c->audio_dts = c->audio_base_ts + d / 2;
  // The extra tracks start with the video.
  for (fmt_extra_track_t &x : c->extra) {
    x.page_entries = 0;
    x.dts = c->video_base_ts;
  }
  // The slot outlives a close, so with a base other than 0 the ended mark of an earlier play of
  // this file carries over.
  if (c->video_base_ts == 0)
    l->audio_ended = 0;
  c->frames_written = 0;
  c->invalid = 0;
  c->gop_state = c->level_run = 0;
  // Zero counts declare the windows empty, since the cached slot may still hold those of an
  // earlier play.
  l->video_n = l->audio_n = 0;
  l->window_video = l->window_audio = 0;
  for (uint32_t i = 0; i < AVIDEMUX_EXTRA_MAX; i++)
    l->extra_n[i] = l->window_extra[i] = 0;
  // Process parses when either flag is clear; this keeps the context from vouching for a slot that
  // was just replaced or whose file changed length.
  if (!l->parsed)
    c->parsed = 0;
  return 0;
}

// The index memory is released even when the stream fails to close, and that failure is still
// returned. The handle keeps its instance pointer.
int fmt_avidemux_close(void *hv)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  if (c == nullptr) {
    printk("fmt_avidemux_close(): p_movie = 0, might has been closed before.");
    return -1;
  }
  int rc = c->stream_ops->close(c->stream);
  if (rc < 0)
    printk("fmt_avidemux_close(): stream_io_close() failed.");
  fmt_avidemux_release_mem(c);
  return rc;
}

namespace {

// The window memory for a feed or a search: 0, or -1.
int ensure_mem(avidemux_local_t *l, ctx_format_t *c, int direction)
{
  // With memory already present the direction has no effect; it matters for the first window load
  // alone.
  if (c->index_mem)
    return 0;
  return fmt_avidemux_init_mem(l, c, c->stream2_ops, c->stream2, direction);
}

int trick_play(avidemux_local_t *l, ctx_format_t *c, uint32_t op, uint32_t count)
{
  // The operation packs the direction above the speed: 0x10008 is direction 1, forward, at speed
  // 8.
  uint32_t dir = op >> 16, speed = op & 0xffff, n = c->gop_n;
  if (c->video_dts == FMT_DTS_END)
    return 0;
  // With a GOP of 15 and an IDR frame every 2 GOPs, speeds from 30 up feed by IDR frames; slower
  // ones go through the normal forward feed, pictures only.
  if (dir == 1)
    return n * c->idr_interval <= speed ? fmt_avidemux_forward_idr(l, c, count, speed)
                                        : fmt_avidemux_forward(l, c, count, 2, speed);
  // Backward switches at one GOP: with 15 frames, speed 14 steps through the GOPs and speed 15
  // goes by IDR frames.
  if (dir == 2)
    return speed < n ? fmt_avidemux_backward(l, c, count, speed)
                     : fmt_avidemux_backward_idr(l, c, count, speed);
  // Codes below 0x10000 that process does not know end here too, and the -1 makes process end the
  // play.
  printk("AVIDEMUX process(): no such operation 0x%x", unsigned(op));
  return -1;
}

}  // namespace

int fmt_avidemux_process(void *hv, uint32_t op, uint32_t a1, uint32_t a2)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  if (c == nullptr || h->instance == nullptr)
    return -1;
  auto *l = static_cast<avidemux_local_t *>(h->instance);
  int rc = 0;
  // The parse result is returned by operation 1 alone; the others go by the valid and invalid
  // marks tested below.
  if (!c->parsed || !l->parsed)
    rc = fmt_avidemux_parse(l, c, c->stream_ops, c->stream);
  auto stop = [c] {
    c->video_dts = FMT_DTS_END;
    c->audio_dts = FMT_DTS_END;
    return -1;
  };
  if (!c->valid || c->invalid)
    return stop();
  // The two arguments form one 64-bit time, a2 being the high word: a2 = 1 and a1 = 0 give
  // 4294967296.
  const uint64_t t = uint64_t(a2) << 32 | a1;
  int result = 0;
  switch (op) {
  case 1: return rc;
  case 3: result = fmt_avidemux_thumb(l, c, t); break;
  case 5:
    if (ensure_mem(l, c, 1) < 0)
      return stop();
    // With both timelines ended there is nothing to feed, and the result stays 0, which is not an
    // error.
    if (c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END)
      break;
    // Sound is fed along while the file has audio frames and they have not run out; otherwise the
    // feed is pictures only.
    result = fmt_avidemux_forward(l, c, a1, c->audio_type && c->audio_frames && !l->audio_ended ? 1 : 2, 1);
    break;
  case 10:
    if (ensure_mem(l, c, 1) < 0)
      return stop();
    result = fmt_avidemux_resume_a(l, c, t);
    break;
  case 11:
  case 12: {
    if (ensure_mem(l, c, 1) < 0)
      return stop();
    uint32_t speed = a1, n = c->gop_n;
    // Picks the frame type to step back to, by the same GOP limits as trick play. With a GOP of 15
    // and an IDR interval of 4, speed 8 gives 2 (I), speed 60 gives 1 (IDR) and speed 20 gives 0.
    uint32_t type = speed == 1 || speed <= n ? 2 : n * c->idr_interval <= speed ? 1 : 0;
    (void)fmt_avidemux_point_to_prev_target_frame_type(l, c, type);
    c->gop_state = 0;
    break;
  }
  case 13:
  case 14: {
    int dir = op == 13 ? 1 : 2;
    // Without index memory the first window must be loaded near the target, so the frame is
    // estimated from the frame duration: 90090 past the base at 3003 a frame is frame 30. The
    // signed difference turns a time before the base into frame 0, and a late one is held to the
    // last frame.
    if (c->index_mem == nullptr) {
      double v = c->video_frame_dur > 0 ? double(int64_t(t - c->video_base_ts)) / c->video_frame_dur : 0;
      c->vno = v <= 0 ? 0 : uint32_t(v);
      if (c->vno > c->video_frames - 1)
        c->vno = c->video_frames - 1;
      if (fmt_avidemux_init_mem(l, c, c->stream2_ops, c->stream2, dir) < 0)
        return stop();
    }
    result = fmt_avidemux_time_search(l, c, c->stream2_ops, c->stream2, t, dir);
    break;
  }
  case 15: result = fmt_avidemux_feed_eos(l, c); break;
  case 16:  // a split file's parameters, or the media information: the parsed context holds both
    printk("==>Avidemux does not need to assign split.");
    break;
  default:
    if (ensure_mem(l, c, 1) < 0)
      return stop();
    result = trick_play(l, c, op, a1);
    break;
  }
  // A feed or search that failed ends the file's play: the player takes its
  // error stop rather than asking again for the frame that cannot come.
  if (result < 0)
    c->invalid = 1;
  // Tested apart from the result, so a context marked invalid during the operation stops the play
  // even if the result was not negative.
  if (c->invalid)
    return stop();
  return result;
}

int fmt_avidemux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    // The comparison ignores case, so "avi" and "AVI" both match; a name without an extension
    // gives -1.
    const uint16_t *e = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    static const uint16_t AVI[] = {'A', 'V', 'I', 0};
    return e && mw_wcsicmp(e, AVI) == 0 ? 0 : -1;
  }
  case MW_FMT_GET_CAPABILITY: return 2;
  default: printk("AVIDEMUX fmt_avidemux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

extern "C" const fmt_ops_t fmt_avidemux_ops = {fmt_avidemux_init, fmt_avidemux_set,   fmt_avidemux_get,
                                               fmt_avidemux_open, fmt_avidemux_close, fmt_avidemux_process,
                                               fmt_avidemux_func};
