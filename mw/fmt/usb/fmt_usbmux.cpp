// The USB muxer of the webcam road: every encoded frame is handed on to the
// output stream (the USB video or PC-camera stream) as a note with the
// address of its bits, and removed from its bit-stream object.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/fmt_sound.h"
#include "mw/fmt/usb/fmt_usbmux.h"

namespace {

// Passes encoded audio and video frames from their bit-stream objects to an output stream without
// building a file format. Init allocates a small pool of instances, open claims one under the
// mutex and hangs it on the handle, and close clears it for reuse. Each process call resets the
// instance's note and then runs the sound or the movie loop, which peeks a frame, sends it and
// removes it. The result tells whether the budget was used, the stream ended or no frame was
// ready.
struct usbmux_inst_t {
  uint16_t index;
  uint16_t in_use;
  usbmux_note_t note;
};

// State shared by all handles. The mutex guards the claiming and freeing of instances, and
// max_instances limits the pool to two.
struct {
  uint8_t inited, max_instances;
  int16_t mutex;
  usbmux_inst_t *instances;
} g = {0, 2, 0, nullptr};

// DONE means the budget was used up or there was nothing to do, END that an end-of-stream entry
// was met, and EMPTY that no frame was ready.
constexpr int DONE = 0, END = 1, EMPTY = 2;

// The size sits in the upper 24 bits above an 8-bit type: 0x00123405 gives 0x1234, or 4660 bytes.
// A null descriptor counts as size 0, which the loops take as empty.
uint32_t size_of(const bits_info_t *d) { return d ? d->size_type >> 8 : 0; }

// A stream that takes frame descriptions (the PC-camera and external
// streams) is handed the frame's kind, time and ring before a write of the
// frame itself, which it takes whole even where it wraps in the ring.
bool describe(const mw_stream_ops_t *ops, ctx_stream_t *s, uint32_t obj, const bits_info_t *d, uint32_t kind)
{
  if (ops->set == nullptr)
    return false;
  // The array lives on the stack, so the stream may use it only during the set call. The object's
  // ring limit is the last address inside the ring, hence the 1 added to pass the end.
  const uint32_t desc[7] = {kind == USBMUX_KIND_VIDEO ? USBMUX_DESC_VIDEO : USBMUX_DESC_AUDIO,
                            0,
                            d->info1,
                            d->size_type & 0xffu,
                            d->addr,
                            iavobj_get_bits_base(obj),
                            iavobj_get_bits_limit(obj) + 1};
  return ops->set(s, MW_STREAM_IO_DESC, uint32_t(uintptr_t(desc))) == 0;
}

// The note of one frame through the write slot (or the frame itself to a
// stream that took its description), the frame removed.
void send(usbmux_inst_t *in, const mw_stream_ops_t *ops, ctx_stream_t *s, uint32_t obj, const bits_info_t *d,
          uint32_t kind, uint32_t *error)
{
  // One note per instance is reused for each frame, so its contents hold only until the next send.
  // On the fallback path the address passed is that of the note while the size is that of the
  // frame, so the receiver has to follow note.bits to reach the data.
  in->note.kind = kind;
  in->note.bits = d->addr;
  if (describe(ops, s, obj, d, kind)) {
    if (ops->write(s, int32_t(size_of(d)), reinterpret_cast<const void *>(uintptr_t(d->addr))) < 0) {
      printk("usbmux_process(): the stream refused a frame.");
      *error = 1;
    }
  } else if (fmt_write_stream(ops, s, size_of(d), uintptr_t(&in->note), 0, 0xffffffffu) != 0) {
    printk("usbmux_process(): fmt_write_stream() fail.");
    *error = 1;
  }
  (void)iavobj_remove_next_frame(obj);
}

// Sends ready audio frames until the object is empty, the end entry appears or the limit is
// passed. The end entry is only peeked and stays in place.
int sound_frames(usbmux_inst_t *in, fmt_sound_ctx_t *c, uint32_t budget)
{
  // The limit is one and a half times the budget, so 4 gives 6; the product is formed in 64 bits
  // so that a large budget cannot overflow. Zero means practically no limit.
  uint32_t limit = budget == 0 ? 0x7fffffffu : uint32_t(uint64_t(budget) * 3 / 2);
  for (uint32_t n = 0; n <= limit; n++) {
    if (c->stream_ops->getpos)
      (void)c->stream_ops->getpos(c->stream);
    bits_info_t *d = iavobj_peek_next_frame(c->feed.audio_bits, 1);
    if (size_of(d) == 0)
      return EMPTY;
    if (size_of(d) == IAVOBJ_EOS_SIZE)
      return END;
    send(in, c->stream_ops, c->stream, c->feed.audio_bits, d, USBMUX_KIND_AUDIO, &c->feed.error);
  }
  return DONE;
}

int movie_frames(usbmux_inst_t *in, ctx_format_t *c, uint32_t budget)
{
  if (c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END) {
    printk("end of data");
    return DONE;
  }
  // The flag in the budget selects audio. This loop is left only by a return, so a call with the
  // flag never reaches the video part below.
  if (budget & USBMUX_AUDIO) {
    // Every ready audio frame, whatever the budget.
    for (;;) {
      bits_info_t *d = iavobj_peek_next_frame(c->audio_bits, 1);
      if (size_of(d) == 0)
        return EMPTY;
      if (size_of(d) == IAVOBJ_EOS_SIZE) {
        // Marks this side as ended. Once the video side is marked too, later calls stop at the
        // check on top.
        c->audio_dts = FMT_DTS_END;
        return END;
      }
      send(in, c->stream_ops, c->stream, c->audio_bits, d, USBMUX_KIND_AUDIO, &c->error);
    }
  }
  uint32_t n = budget == 0 ? 0x7fffffffu : budget;
  for (uint32_t k = 0; k <= n; k++) {
    bits_info_t *d = iavobj_peek_next_frame(c->video_bits, 1);
    if (size_of(d) == 0)
      return EMPTY;
    if (size_of(d) == IAVOBJ_EOS_SIZE) {
      c->video_dts = FMT_DTS_END;
      return END;
    }
    // In field mode the second entry of each pair goes unsent.
    if (c->scan_type == 2 && in->note.toggle == 1) {
      (void)iavobj_remove_next_frame(c->video_bits);
    } else {
      send(in, c->stream_ops, c->stream, c->video_bits, d, USBMUX_KIND_VIDEO, &c->error);
    }
    // Flips for removed frames as well as sent ones, to keep the pairs in step. It starts from 0
    // in each process call, so the first entry of a call counts as the first of its pair.
    in->note.toggle ^= 1;
  }
  return DONE;
}

}  // namespace

// The pool pointer is stored before inited is set, and open refuses to work until then.
int fmt_usbmux_init(void)
{
  void *block = nullptr;
  if (fmt_impl_start(g.inited != 0, "Usbmux", "FMT_USB: allocate context fail",
                     g.max_instances * uint32_t(sizeof(usbmux_inst_t)), &g.mutex, &block) != 0)
    return -1;
  g.instances = static_cast<usbmux_inst_t *>(block);
  g.inited = 1;
  return 0;
}

// No parameter can be set: the lock is taken and dropped again, and the answer is -1 in every
// case.
int fmt_usbmux_set(void *h, uint32_t, uint32_t)
{
  if (h) {
    mtx_guard lock(g.mutex);
  }
  return -1;
}

int fmt_usbmux_get(void *h, uint32_t, uint32_t *)
{
  if (h) {
    mtx_guard lock(g.mutex);
  }
  return -1;
}

int fmt_usbmux_open(void *hp)
{
  auto h = static_cast<fmt_handle_t *>(hp);
  if (h == nullptr) {
    printk("ctx_format_t is NULL");
    return -1;
  }
  if (!g.inited)
    return -1;
  usbmux_inst_t *in = nullptr;
  {
    // Search and claim happen under one lock, so two opens cannot take the same instance.
    mtx_guard lock(g.mutex);
    for (uint32_t i = 0; i < g.max_instances && !in; i++)
      if (!g.instances[i].in_use)
        in = &g.instances[i];
    if (in == nullptr) {
      printk("VEXA usbmux has too many instances");
      return -1;
    }
    in->index = uint16_t(in - g.instances);
    in->in_use = 1;
  }
  // Sound and picture handles only get their instance; their stream is not opened here.
  if (h->kind == FMT_KIND_SOUND || h->kind == FMT_KIND_PICTURE) {
    h->instance = in;
    return 0;
  }
  if (h->kind != FMT_KIND_MOVIE)
    return 0;
  // Attached before the stream is opened, so that after a failed open fmt_usbmux_close still finds
  // the instance and frees it.
  h->instance = in;
  ctx_format_t *c = h->context;
  (void)fmt_mux_reset_context(c);
  // The name is for printing only. The zeroed array supplies the terminator after at most 63
  // characters, and non-ASCII characters become question marks.
  char name[64] = {};
  for (uint32_t i = 0; i + 1 < sizeof name && c->file_name[i]; i++)
    name[i] = c->file_name[i] < 0x80 ? char(c->file_name[i]) : '?';
  static const uint16_t mode[2] = {'w', 0};
  int rc = c->stream_ops && c->stream_ops->open ? c->stream_ops->open(c->stream, c->file_name, mode) : -1;
  if (rc < 0) {
    printk("usbmux : %s open fail", name);
    return rc;
  }
  printk("USBMUX: %s opened", name);
  return rc;
}

int fmt_usbmux_close(void *hp)
{
  auto h = static_cast<fmt_handle_t *>(hp);
  if (h == nullptr) {
    printk("ctx_format_t is NULL");
    return -1;
  }
  if (h->instance == nullptr)
    return -1;
  // Assigning an empty value clears in_use along with the note, which frees the instance. The
  // handle's pointer is cleared as well, so a second close returns -1.
  mtx_guard lock(g.mutex);
  *static_cast<usbmux_inst_t *>(h->instance) = {};
  h->instance = nullptr;
  return 0;
}

int fmt_usbmux_process(void *hp, uint32_t, uint32_t budget, uint32_t)
{
  auto h = static_cast<fmt_handle_t *>(hp);
  if (h == nullptr) {
    printk("ctx_format_t is NULL");
    return 0;
  }
  auto in = static_cast<usbmux_inst_t *>(h->instance);
  if (in == nullptr || h->context == nullptr)
    return -1;
  in->note.tag = USBMUX_NOTE_TAG;
  in->note.toggle = 0;
  // The handle's kind decides which structure the context pointer really refers to, so it must be
  // tested before the cast.
  if (h->kind == FMT_KIND_SOUND)
    return sound_frames(in, reinterpret_cast<fmt_sound_ctx_t *>(h->context), budget);
  if (h->kind == FMT_KIND_MOVIE)
    return movie_frames(in, h->context, budget);
  return DONE;
}

int fmt_usbmux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    // An extension in the name's last part.
    auto name = reinterpret_cast<const uint16_t *>(uintptr_t(arg));
    // A path separator resets the flag, so a dot in a directory name does not count: \DIR.X\FILE
    // gives -1 and \DIR\FILE.MOV gives 0. A null name also gives -1.
    bool dot = false;
    for (; name && *name; name++)
      dot = *name == '.' ? true : *name == '\\' || *name == '/' ? false : dot;
    return dot ? 0 : -1;
  }
  case MW_FMT_GET_CAPABILITY: return MW_FMT_CAP_MUXER;
  case MW_FMT_RESERVE_ESTIMATE: return 0;
  default: printk("USBMUX fmt_usbmux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

// Filled by position, so the order has to follow fmt_ops_t: init, set, get, open, close, process,
// func.
extern "C" const fmt_ops_t fmt_usbmux_ops = {fmt_usbmux_init, fmt_usbmux_set,   fmt_usbmux_get,
                                             fmt_usbmux_open, fmt_usbmux_close, fmt_usbmux_process,
                                             fmt_usbmux_func};
