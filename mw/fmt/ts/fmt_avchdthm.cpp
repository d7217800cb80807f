// AVCHD thumbnail data files (".TDT"): one 16000-byte block per thumbnail,
// its JPEG stream followed by zeros, block n at n x 16000. The muxer
// appends the block of the recording's thumbnail and registers it with the
// playlist manager; the demuxer copies block n's JPEG stream into the
// decoder's ring.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"

namespace {

// An instance is no more than an occupied slot. All working data of a thumbnail is in the format
// context, so clearing these two fields is enough to release it.
struct thm_inst {
  uint16_t index;
  uint16_t in_use;
};

struct thm_desc {
  uint8_t inited;
  int16_t mutex;
  thm_inst *inst;
};

constexpr uint32_t INSTANCES = 2;
// Each direction has its own mutex and its own two slots, so recording thumbnails never uses up
// the slots for showing them.
thm_desc mux, demux;

const uint16_t MODE_R[] = {'r', 0};

// A name without an extension is not a match. arg carries the address of a UTF-16 name.
bool is_tdt(uint32_t arg)
{
  const uint16_t *e = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
  static const uint16_t TDT[] = {'T', 'D', 'T', 0};
  return e && mw_wcsicmp(e, TDT) == 0;
}

// Shared by both init functions. The record is filled only after mutex and memory both exist, and
// a repeated start is reported to fmt_impl_start through its first argument.
int start(thm_desc &d, const char *name, const char *alloc)
{
  int16_t mutex = 0;
  void *block = nullptr;
  if (fmt_impl_start(d.inited != 0, name, alloc, INSTANCES * sizeof(thm_inst), &mutex, &block) != 0)
    return -1;
  d.mutex = mutex;
  d.inst = static_cast<thm_inst *>(block);
  d.inited = 1;
  return 0;
}

int take(thm_desc &d, void *hv, const char *name)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  // inited is tested before the guard because the mutex number means nothing until start has
  // succeeded.
  if (h == nullptr || h->context == nullptr || !d.inited)
    return -1;
  mtx_guard g(ID(d.mutex));
  thm_inst *in = fmt_impl_take(d.inst, INSTANCES, name);
  if (in == nullptr)
    return -1;
  h->instance = in;
  return 0;
}

// Undoes take. The instance pointer in the handle becomes null, so closing the same handle twice
// returns -1 the second time and cannot free a slot that has since gone to someone else.
int give(thm_desc &d, void *hv)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  if (h == nullptr || h->instance == nullptr)
    return -1;
  mtx_guard g(ID(d.mutex));
  memset(h->instance, 0, sizeof(thm_inst));
  h->instance = nullptr;
  return 0;
}

// The set and get calls of both directions end here: there are no parameters, so the result is -1
// whatever is asked. A null handle skips the lock.
int locked_m1(thm_desc &d, void *h)
{
  if (h) {
    mtx_guard g(ID(d.mutex));
  }
  return -1;
}

// ---- muxer --------------------------------------------------------------

int thmmux_init(void) { return start(mux, "avchdthmmux", "FMT: allocate avchdthmmux fmt context fail"); }
int thmmux_set(void *h, uint32_t, uint32_t) { return locked_m1(mux, h); }
int thmmux_get(void *h, uint32_t, uint32_t *) { return locked_m1(mux, h); }
// Takes a slot but opens no file, and thmmux_close closes none. The stream in the context must
// already be open for writing when thmmux_process is called.
int thmmux_open(void *h) { return take(mux, h, "avchdthmmux"); }
int thmmux_close(void *h) { return give(mux, h); }

// Writes one block per call from the next frame in the video ring. On success the result is the
// clip number the thumbnail was registered for, not a byte count.
int thmmux_process(void *hv, uint32_t, uint32_t, uint32_t)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  if (c == nullptr || h->instance == nullptr)
    return -1;
  // Static, which keeps the 16000 bytes off the task's stack. The contents survive from call to
  // call, so without the clearing below a short picture would be followed by the rest of the
  // previous one.
  static uint8_t block[AVCHD_TDT_BLOCK];
  memset(block, 0, sizeof block);
  // Only looks at the frame. It stays in the ring until the explicit removal, since its bytes and
  // its descriptor are both needed further down.
  bits_info_t *d = iavobj_peek_next_frame(c->video_bits, 2);
  // The size is in the upper 24 bits of the word: 0x00320005 gives 0x3200, or 12800 bytes.
  uint32_t size = d ? d->size_type >> 8 : 0;
  if (d == nullptr || size == 0) {
    printk("avchdthmmux_process(): no thumbnail frame");
    c->error = 1;
    return -1;
  }
  // Blocks are located by number alone, so one that ran past 16000 bytes would shift every block
  // behind it.
  if (size > AVCHD_TDT_BLOCK) {
    printk("avchdthmmux_process(): a thumbnail of %d bytes is cut to the block", int(size));
    size = AVCHD_TDT_BLOCK;
  }
  // The frame in the ring: from its start, wrapping at the ring's end.
  uintptr_t base = iavobj_get_bits_base(c->video_bits),
            limit = uintptr_t(iavobj_get_bits_limit(c->video_bits)) + 1;
  // limit is one past the last ring byte. In a ring from 0x1000 to 0x1FFF the byte after 0x1FFF
  // would be at 0x2000, which equals limit, so reading goes on at 0x1000.
  for (uint32_t i = 0, at = d->addr; i < size; i++) {
    block[i] = *reinterpret_cast<const uint8_t *>(uintptr_t(at));
    at = at + 1 == limit ? uint32_t(base) : at + 1;
  }
  // A short write counts as a failure. The frame is removed on this path too, so the next call
  // does not meet the same picture again.
  if (c->stream_ops->write(c->stream, int32_t(sizeof block), block) != int32_t(sizeof block)) {
    printk("avchdthmmux_process(): fmt_write_stream() fail.");
    c->error = 1;
    (void)iavobj_remove_next_frame(c->video_bits);
    return -1;
  }
  // The thumbnail registered for its clip with the playlist manager.
  uint16_t clip[64] = {}, other[64] = {}, tn[64] = {};
  int clip_no = VXP_dmf_get_cor_file(2, 8, clip, mw_cmd_arg(other), 64);
  // From here on the block is in the file. Trouble with the playlist manager is therefore printed
  // and does not change the result.
  if (mw_plist_cmd(MW_PLIST_REC_PLIST_PATH, mw_cmd_arg(tn), 64) < 0)
    printk("avchdthmmux_process(): no thumbnail name from the playlist manager");
  // The command takes five words by address: name address, clip number, size, width and height.
  // The size is read from the descriptor, so the frame must not be removed before this.
  uint32_t rec[5] = {uint32_t(uintptr_t(tn)), uint32_t(clip_no), d->size_type >> 8, c->thumb_w, c->thumb_h};
  if (mw_plist_cmd(MW_PLIST_SET_THUMB, mw_cmd_arg(rec), 0) < 0)
    printk("avchdthmmux_process(): the playlist manager did not register the thumbnail");
  (void)iavobj_remove_next_frame(c->video_bits);
  return clip_no;
}

int thmmux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: return is_tdt(arg) ? 0 : -1;
  case MW_FMT_GET_CAPABILITY: return 1;
  default: printk("AVCHDTHMMUX fmt_avchdthmmux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

// ---- demuxer ------------------------------------------------------------

int thmdemux_init(void)
{
  return start(demux, "avchdthmdemux", "FMT: allocate avchdthmdemux fmt context fail");
}
int thmdemux_set(void *h, uint32_t, uint32_t) { return locked_m1(demux, h); }
int thmdemux_get(void *h, uint32_t, uint32_t *) { return locked_m1(demux, h); }

// Unlike the muxer, this side opens the file itself. The slot is taken first and given back if the
// file cannot be opened, so a failed open leaves nothing to close.
int thmdemux_open(void *hv)
{
  if (take(demux, hv, "exifdemux fmt") != 0)
    return -1;
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h->context;
  c->error = 0;
  if (c->stream_ops->open(c->stream, c->file_name, MODE_R) < 0) {
    char name[129];
    printk("fmt_exifdemux_open(): p_strio_new->open(%s) fail.", mw_wcs_to_str(name, c->file_name));
    (void)give(demux, hv);
    return -1;
  }
  return 0;
}

// The slot is released even when closing the stream fails; that failure only shows in the result.
int thmdemux_close(void *hv)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  if (h == nullptr || h->context == nullptr)
    return -1;
  int rc = 0;
  if (h->context->stream_ops->close(h->context->stream) < 0) {
    printk("fmt_exifdemux_close(): p_strio_new->close() fail.");
    rc = -1;
  }
  return give(demux, hv) == 0 ? rc : -1;
}

// Loads the block selected by the low 16 bits of thumb_pos into the video ring and returns the
// JPEG size in bytes. Each refusal sets the context's error to 1 and leaves the ring's write
// pointer where it was.
int thmdemux_process(void *hv, uint32_t, uint32_t, uint32_t)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  if (c == nullptr || h->instance == nullptr)
    return -1;
  (void)fmt_demux_align_bits_fifo(c->video_bits, 32);
  // The block's facts from the media-file layer; without them the
  // context's own (set by the caller) stand.
  uint32_t n = c->thumb_pos & 0xffffu, size = c->thumb_size, w = c->thumb_w, ht = c->thumb_h;
  // The query fills local copies, which reach the context only when it succeeds. A failed query
  // therefore cannot leave a mix of old and new values.
  if (dmf_get_thumb_blockinfo(2, int32_t(n), mw_cmd_arg(&size), mw_cmd_arg(&w), mw_cmd_arg(&ht)) >= 0) {
    c->thumb_size = size;
    c->thumb_w = uint16_t(w);
    c->thumb_h = uint16_t(ht);
  }
  // A thumbnail lives in one block, so a larger size would read into the next one. A size of 0
  // means there is nothing to show.
  if (c->thumb_size == 0 || c->thumb_size > AVCHD_TDT_BLOCK) {
    printk("fmt_exifdemux_process(): thumbnail of %d bytes refused", int(c->thumb_size));
    c->error = 1;
    return -1;
  }
  // Checked before the file is touched, because the read goes straight into the ring and would
  // overwrite data the decoder has not used yet.
  int32_t room = iavobj_query_bits_space(c->video_bits);
  if (room < int32_t(c->thumb_size)) {
    printk("fmt_exifdemux_process(): %d bytes of thumbnail do not fit the %d left in the ring",
           int(c->thumb_size), int(room));
    c->error = 1;
    return -1;
  }
  // Block 3, for example, starts at byte 48000.
  if (c->stream_ops->seek(c->stream, int64_t(n) * AVCHD_TDT_BLOCK, 0) < 0) {
    printk("fmt_exifdemux_process(): p_source->seek() fail.");
    c->error = 1;
    return -1;
  }
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  // The ring bounds let the read continue at the base when it reaches the limit. The write pointer
  // advances only after a complete read, so the decoder does not get to see a partial picture.
  if (fmt_read_stream(c->stream_ops, c->stream, c->thumb_size, iavobj_get_bits_wp(c->video_bits), base,
                      limit) == FMT_RING_FAIL) {
    printk("fmt_exifdemux_process(): p_source->read() fail.");
    c->error = 1;
    return -1;
  }
  (void)iavobj_update_bits_wp(c->video_bits, c->thumb_size);
  return int32_t(c->thumb_size);
}

int thmdemux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: return is_tdt(arg) ? 0 : -1;
  case MW_FMT_GET_CAPABILITY: return 2;
  default: printk("AVCHDTHMDEMUX fmt_avchdthmdemux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

}  // namespace

// Positional tables in the order init, set, get, open, close, process, func.
extern "C" const fmt_ops_t fmt_avchdthmmux_ops = {thmmux_init,  thmmux_set,     thmmux_get, thmmux_open,
                                                  thmmux_close, thmmux_process, thmmux_func};
extern "C" const fmt_ops_t fmt_avchdthmdemux_ops = {thmdemux_init, thmdemux_set,   thmdemux_get,
                                                    thmdemux_open, thmdemux_close, thmdemux_process,
                                                    thmdemux_func};
