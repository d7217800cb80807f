// The dummy muxer: encoded frames written to the output as they are, with
// no container (a raw elementary stream), from movie and sound contexts.
// Each muxer that reads one bit-stream object takes only frames of its own
// class and marks what it wrote as consumed; the frames stay in the object.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/fmt_sound.h"
#include "mw/fmt/still/fmt_still.h"
#include "iav/iav_state.h"

namespace {

// Copies encoded frames from a bit-stream object to an output stream with no container around
// them. Init obtains a small pool of instances and its mutex, open ties one to a handle, and close
// clears it again. In between, process sends movie and sound handles through a loop that writes
// many frames per call, and picture handles to one of three single-picture paths. In the loop and
// most picture paths, overwriting info1 with the taken mark keeps a frame from being written
// twice.
struct dummymux_inst_t {
  uint16_t index;
  uint16_t in_use;
  uint32_t toggle;  // 1: the next entry is the second field of a picture
};

struct {
  uint8_t inited, max_instances;
  int16_t mutex;
  dummymux_inst_t *instances;
} g = {0, 2, 0, nullptr};

// Compared with the position in whole MiB; 1850 MiB is 1,939,865,600 bytes, which still fits a
// signed 32-bit offset.
constexpr uint32_t FULL_MIB = 1850;
constexpr uint8_t PIC_MODE_PIV = 2;
constexpr uint8_t PIC_TYPE_CFA = 11;
constexpr uint8_t PIC_TWO_FIELDS = 2;
constexpr uint32_t CLASS_PICTURE = 2;
// Where the DSP keeps its raw pictures.
constexpr uint32_t RAW_LOW = 0xC0570000u, RAW_HIGH = 0xC3FFFFFFu;

// What the frame flow reads of a movie or a sound context.
struct flow {
  const mw_stream_ops_t *ops;
  ctx_stream_t *stream;
  uint32_t obj;
  uintptr_t base, limit;
  uint32_t *error;
  ctx_format_t *movie;  // null for a sound context
};

// Lets one loop serve both context layouts. For any other kind it returns false and leaves *f
// unset, so the result must be tested first.
bool flow_of(fmt_handle_t *h, flow *f)
{
  if (h->kind == FMT_KIND_MOVIE) {
    ctx_format_t *c = h->context;
    *f = {c->stream_ops,
          c->stream,
          c->video_bits,
          uintptr_t(c->video_ring_base),
          uintptr_t(c->video_ring_limit),
          &c->error,
          c};
    return true;
  }
  if (h->kind == FMT_KIND_SOUND) {
    auto s = reinterpret_cast<fmt_sound_ctx_t *>(h->context);
    *f = {s->stream_ops,
          s->stream,
          s->feed.audio_bits,
          uintptr_t(s->feed.ring_base),
          uintptr_t(s->feed.ring_limit),
          &s->feed.error,
          nullptr};
    return true;
  }
  return false;
}

// The frame flow of movie and sound handles.
int process_frames(fmt_handle_t *h, dummymux_inst_t *in, uint32_t budget)
{
  flow f;
  if (!flow_of(h, &f) || f.ops == nullptr)
    return -1;
  // Half as many again as the budget, so 10 allows 15; the product is formed in 64 bits so that it
  // cannot wrap. Budget 0 means practically no limit. The value bounds both the frames written and
  // how deep the search goes.
  uint32_t limit = budget == 0 ? 0x7fffffffu : uint32_t(uint64_t(budget) * 3 / 2);
  uint32_t muxer = f.movie ? f.movie->muxer_number : 0;
  for (uint32_t count = 0; count < limit; count++) {
    // Tested before each frame, so the output can pass the mark by the last frame written. A
    // stream without getpos, or one that reports a negative position, is not limited.
    int64_t pos = f.ops->getpos ? f.ops->getpos(f.stream) : 0;
    if (pos >= 0 && uint64_t(pos) >> 20 >= FULL_MIB)
      return -3;
    bits_info_t *d = nullptr;
    // Peek positions count from 1. Taken frames stay in the object, so pass n can skip the first n
    // entries: earlier passes left each of them either taken or of another class.
    for (uint32_t k = count; k < limit; k++) {
      bits_info_t *e = iavobj_peek_next_frame(f.obj, k + 1);
      if (e == nullptr || (e->size_type >> 8) == 0)
        return -2;
      if (uint32_t(fmt_check_frame_end(e)) == muxer && e->info1 != FMT_FRAME_TAKEN) {
        d = e;
        break;
      }
    }
    if (d == nullptr)
      return -2;
    uint32_t size = d->size_type >> 8, type = d->size_type & 7;
    // The end entry is left unmarked, so a later call finds it again and also returns -6.
    if (size == IAVOBJ_EOS_SIZE)
      return -6;
    ctx_format_t *c = f.movie;
    // Must run before the taken mark below, which overwrites the PTS in info1. Only the first
    // field of a picture updates the times, and a first_pts of 0 counts as not yet set.
    if (c && in->toggle == 0 && type < 5) {
      if (c->first_pts == 0)
        c->first_pts = d->info1;
      (void)fmt_mux_update_pts(c, d->info1);
    }
    int rc = 0;
    if (fmt_write_stream(f.ops, f.stream, size, d->addr, f.base, f.limit) != 0) {
      printk("dummymux_process(): fmt_write_stream() fail.");
      *f.error = 1;
      rc = -1;
    }
    // Marked even after a failed write, so the frame is not tried again. The counters and the
    // field toggle also advance before the error is returned, which keeps the toggle in step with
    // the entries.
    d->info1 = FMT_FRAME_TAKEN;
    if (c && c->video_type != 0 && in->toggle == 0) {
      c->video_frames++;
      c->frames_written++;
    }
    // Interlaced pictures arrive as two entries, so four fields count as two video frames. The
    // toggle lives in the instance, so a picture split between two calls still counts once.
    if (c && c->scan_type == 2)
      in->toggle ^= 1;

    if (rc != 0)
      return rc;
  }
  return 0;
}

int write_failed(uint32_t *error)
{
  printk("dummymux_process(): fmt_write_stream() fail.");
  *error = 1;
  return -1;
}

// A picture taken while recording: the first picture-class entry within
// budget + 1 that no muxer took; 1 once written.
int picture_in_video(ctx_format_t *c, uint32_t budget)
{
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  // Budget 0 looks at entry 1 only, budget 3 at entries 1 to 4.
  for (uint32_t k = 1; k <= budget + 1; k++) {
    bits_info_t *d = iavobj_peek_next_frame(c->video_bits, k);
    if (d == nullptr || (d->size_type >> 8) == 0)
      return -2;
    if (uint32_t(fmt_check_frame_end(d)) != CLASS_PICTURE || d->info1 == FMT_FRAME_TAKEN)
      continue;
    uint32_t size = d->size_type >> 8;
    printk(" dummy piv mux %d peek->pic_size=%d", int(d->info0), int(size));
    if (size == IAVOBJ_EOS_SIZE) {
      d->info1 = FMT_FRAME_TAKEN;
      return -6;
    }
    // Unlike the frame loop, a failed write returns before the mark, so the entry stays eligible
    // for the next call.
    if (fmt_write_stream(c->stream_ops, c->stream, size, d->addr, base, limit) != 0)
      return write_failed(&c->error);
    d->info1 = FMT_FRAME_TAKEN;
    return 1;
  }
  return -2;
}

// A raw sensor picture: width x height x 2 bytes from the DSP's raw buffer;
// the capture's entry leaves the object.
int cfa_capture(ctx_format_t *c)
{
  uint32_t raw = iav_get_raw_pic_addr();
  printk("CFA capture, rawaddr = %x", unsigned(raw));
  uint64_t size = uint64_t(c->width) * c->height * 2;
  int rc = 0;
  // RAW_HIGH is the last valid byte, hence the - 1. The sum is 64-bit and cannot wrap past the
  // end, and an empty picture needs its own test because it would pass the range check. A size
  // that passes is at most 61,407,232 bytes, so the int32_t casts below keep its value.
  if (raw < RAW_LOW || raw > RAW_HIGH || size == 0 || raw + size - 1 > RAW_HIGH) {
    printk("dummymux_process(): raw picture 0x%x of %u bytes outside the raw buffer", unsigned(raw),
           unsigned(size));
    c->error = 1;
    rc = -1;
  } else {
    int32_t w = c->stream_ops->write(c->stream, int32_t(size),
                                     reinterpret_cast<const void *>(uintptr_t(raw)));
    // A short write counts as a failure too.
    if (w != int32_t(size))
      rc = write_failed(&c->error);
  }
  (void)iavobj_remove_next_frame(c->video_bits);
  return rc;
}

// Any other still picture: entry 2 for operation 3, else entry 1.
int still_picture(ctx_format_t *c, uint32_t op, bool two_fields)
{
  bits_info_t *d = iavobj_peek_next_frame(c->video_bits, op == 3 ? 2 : 1);
  if (d == nullptr || (d->size_type >> 8) == 0) {
    printk("MUXER_DATA_EMPTY");
    return -2;
  }
  uint32_t size = d->size_type >> 8;
  // Compared before the doubling below, which would hide the end marker.
  if (size == IAVOBJ_EOS_SIZE) {
    d->info1 = FMT_FRAME_TAKEN;
    return -6;
  }
  // The entry's size covers one field; 1000 becomes one write of 2000 bytes from the same address.
  if (two_fields)
    size *= 2;
  int rc = 0;
  if (fmt_write_stream(c->stream_ops, c->stream, size, d->addr, uintptr_t(c->video_ring_base),
                       uintptr_t(c->video_ring_limit)) != 0)
    rc = write_failed(&c->error);
  d->info1 = FMT_FRAME_TAKEN;
  return rc;
}

int process_picture(ctx_format_t *c, uint32_t op, uint32_t budget)
{
  if (c->stream_ops == nullptr)
    return -1;
  const fmt_still_ctx_t *s = fmt_still_ctx(c);
  // The mode is tested before the type, so a CFA picture in this mode still goes through the
  // bit-stream search. That path returns 1 when written, the other two return 0.
  if (s->pic_mode == PIC_MODE_PIV)
    return picture_in_video(c, budget);
  if (s->pic_type == PIC_TYPE_CFA)
    return cfa_capture(c);
  return still_picture(c, op, s->field_byte == PIC_TWO_FIELDS);
}

}  // namespace

int fmt_dummymux_init(void)
{
  void *block = nullptr;
  if (fmt_impl_start(g.inited != 0, "Dummymux", "FMT_DUMMY: allocate context fail",
                     g.max_instances * uint32_t(sizeof(dummymux_inst_t)), &g.mutex, &block) != 0)
    return -1;
  g.instances = static_cast<dummymux_inst_t *>(block);
  g.inited = 1;
  return 0;
}

// No parameter is accepted: the result is -1 with or without a handle, though a handle makes the
// call wait for the mutex first.
int fmt_dummymux_set(void *h, uint32_t, uint32_t)
{
  if (h) {
    mtx_guard lock(g.mutex);
  }
  return -1;
}

int fmt_dummymux_get(void *h, uint32_t, uint32_t *)
{
  if (h) {
    mtx_guard lock(g.mutex);
  }
  return -1;
}

int fmt_dummymux_open(void *hp)
{
  auto h = static_cast<fmt_handle_t *>(hp);
  if (!g.inited || h == nullptr)
    return -1;
  mtx_guard lock(g.mutex);
  dummymux_inst_t *in = fmt_impl_take(g.instances, g.max_instances, "dummymux");
  if (in == nullptr)
    return -1;
  in->toggle = 0;
  if (h->kind == FMT_KIND_MOVIE) {
    // Attached before the output is opened, so after a failed open the handle still holds the
    // entry and close can give it back.
    h->instance = in;
    ctx_format_t *c = h->context;
    (void)fmt_mux_reset_context(c);
    char name[64];
    if (fmt_impl_open_for_write(c, "dummymux_open", name) != 0)
      return -1;
    printk("DUMMYMUX: %s opened", name);
    return 0;
  }
  // These kinds only need the instance; their context is not reset and no output is opened here.
  // For an unknown kind the entry is cleared, which returns it to the pool.
  if (h->kind == FMT_KIND_SOUND || h->kind == FMT_KIND_PICTURE)
    h->instance = in;
  else
    *in = {};
  return 0;
}

int fmt_dummymux_close(void *hp)
{
  auto h = static_cast<fmt_handle_t *>(hp);
  if (h == nullptr || h->instance == nullptr)
    return -1;
  // Open searches the same pool under this mutex. Clearing the entry also clears in_use, and the
  // null instance makes a second close return -1. The output stream is not closed here.
  mtx_guard lock(g.mutex);
  *static_cast<dummymux_inst_t *>(h->instance) = {};
  h->instance = nullptr;
  return 0;
}

int fmt_dummymux_process(void *hp, uint32_t op, uint32_t budget, uint32_t)
{
  auto h = static_cast<fmt_handle_t *>(hp);
  auto in = h ? static_cast<dummymux_inst_t *>(h->instance) : nullptr;
  if (in == nullptr || h->context == nullptr)
    return -1;
  if (h->kind == FMT_KIND_PICTURE)
    return process_picture(h->context, op, budget);
  // Runs without the mutex, as it touches only the handle's own instance and context.
  return process_frames(h, in, budget);
}

int fmt_dummymux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME:  // an extension in the name's last part
    return fmt_impl_name_has_ext(reinterpret_cast<const uint16_t *>(uintptr_t(arg))) ? 0 : -1;
  case MW_FMT_GET_CAPABILITY: return MW_FMT_CAP_MUXER;
  case MW_FMT_RESERVE_ESTIMATE: return 1024;
  default: printk("DUMMYMUX fmt_dummymux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

// The initialisers are positional and must follow the member order of fmt_ops_t; set and get share
// a similar shape and are easy to swap.
extern "C" const fmt_ops_t fmt_dummymux_ops = {fmt_dummymux_init, fmt_dummymux_set,   fmt_dummymux_get,
                                               fmt_dummymux_open, fmt_dummymux_close, fmt_dummymux_process,
                                               fmt_dummymux_func};
