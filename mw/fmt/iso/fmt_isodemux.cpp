// ISO demuxer: the format-wide descriptor with its 64 local contexts (a
// movie's parsed header found again by file name), the user-data info
// slots, open, close, the process dispatcher and the format's func.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

// Values sit by position in the field order of isodemux_desc_t, so a field moved there must move
// here too. inited stays 0 until init() has the mutex and both tables, and set() and open() refuse
// to work before that.
isodemux_desc_t isodemux_desc = {0, ISODEMUX_LOCALS, 0, nullptr, iso_fourcc("free"), 0, 0, nullptr, 1, 2, 0,
                                 0};

namespace {

// Value that open() puts in the GOP, aspect and scan fields until a parse fills them.
constexpr uint32_t FF = 0xff;
const uint16_t MODE_R[] = {'r', 0};

// inited is set last, so a failure part way leaves the format closed to callers. A second call
// returns -1 and leaves the live tables alone.
int init()
{
  isodemux_desc_t &d = isodemux_desc;
  if (d.inited) {
    printk("VEXA isodemux fmt was inited before");
    return -1;
  }
  // Priority inheritance: a low-priority task holding the lock is raised while a more urgent one
  // waits for it.
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("VEXA isodemux fmt can't create mutex");
    return -1;
  }
  d.mutex = int16_t(m);
  void *p = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &p, nullptr, ISODEMUX_LOCALS * sizeof(isodemux_local_ctx_t)) != 0 || !p) {
    printk("FMT: allocate isodemux fmt contex fail");
    return -1;
  }
  // The zeros matter: an empty name marks a context that bind_local() passes over.
  memset(p, 0, ISODEMUX_LOCALS * sizeof(isodemux_local_ctx_t));
  d.locals = static_cast<isodemux_local_ctx_t *>(p);
  p = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &p, nullptr, ISODEMUX_UDTA_SLOTS * sizeof(iso_udta_info_t)) != 0 || !p) {
    printk("FMT: allocate isodemux fmt udta_info fail");
    return -1;
  }
  memset(p, 0, ISODEMUX_UDTA_SLOTS * sizeof(iso_udta_info_t));
  d.udta_info = static_cast<iso_udta_info_t *>(p);
  d.next_local = 0;
  d.wide_1440 = 1;
  d.thumb_mode = 2;
  d.inited = 1;
  return 0;
}

// Settings are format-wide, so a call with a handle is refused. value is a plain number or, for
// the user-data record, a 32-bit address.
int set(void *h, uint32_t param, uint32_t value)
{
  isodemux_desc_t &d = isodemux_desc;
  if (h != nullptr || !d.inited)
    return -1;
  mtx_guard g(ID(d.mutex));
  switch (param) {
  case MW_FMT_SET_ISO_UDTA_INFO_PARAM: {
    auto rec = reinterpret_cast<const iso_udta_rec_t *>(uintptr_t(value));
    // A null record skips the loop and ends in the failure below. Taken slots are not overwritten,
    // so with five slots a sixth record is refused.
    for (uint32_t i = 0; rec && i < ISODEMUX_UDTA_SLOTS; i++)
      if (!d.udta_info[i].in_use) {
        memcpy(&d.udta_info[i].rec, rec, sizeof *rec);
        d.udta_info[i].in_use = 1;
        return 0;
      }
    printk("fmt_isodemux_set(): MW_FMT_SET_ISO_UDTA_INFO_PARAM failed!!!");
    return -1;
  }
  case MW_FMT_SET_ISO_NOTE_BOX: d.note_box = value; return 0;
  case MW_FMT_SET_ISO_WIDE_1440: d.wide_1440 = uint8_t(value); return 0;
  case MW_FMT_SET_ISO_THUMB_MODE:
    // Other values are ignored, yet the call still returns 0.
    if (value == 1 || value == 2)
      d.thumb_mode = uint8_t(value);
    return 0;
  default: return -1;
  }
}

// No parameter can be read back: the result is -1 and the output stays untouched.
int get(void *h, uint32_t, uint32_t *)
{
  if (h != nullptr && isodemux_desc.inited)
    mtx_guard g(ID(isodemux_desc.mutex));
  return -1;
}

ctx_format_t *movie(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  return fh ? fh->context : nullptr;
}

// Needs a handle whose instance open() has set; process() checks this first.
isodemux_local_ctx_t *local_of(void *h)
{
  return static_cast<isodemux_local_ctx_t *>(static_cast<fmt_handle_t *>(h)->instance);
}

// The local context of a file name: found again (parsed anew when the file's
// size changed) or the next one round robin, cleared.
isodemux_local_ctx_t *bind_local(const uint16_t *name)
{
  isodemux_desc_t &d = isodemux_desc;
  mtx_guard g(ID(d.mutex));
  for (uint32_t i = 0; i < ISODEMUX_LOCALS; i++) {
    isodemux_local_ctx_t *l = &d.locals[i];
    if (l->name[0] == 0 || mw_wcsncmp(l->name, name, 64) != 0)
      continue;
    // The file size alone decides whether the cached header still counts; clearing parsed makes
    // process() read it again.
    if (uint32_t(mw_sys_cmd_get_file_size(name)) != l->size_at_parse)
      l->parsed = 0;
    l->slot = i;
    return l;
  }
  isodemux_local_ctx_t *l = &d.locals[d.next_local];
  memset(l, 0, sizeof *l);
  // The whole field is copied wherever the string ends, so name must point to at least 64 units.
  // The line after it ends an overlong name.
  memcpy(l->name, name, sizeof l->name);
  l->name[63] = 0;
  l->slot = d.next_local;
  // Wraps at the table's end: after slot 63 comes (63 + 1) % 64 = 0.
  d.next_local = (d.next_local + 1) % ISODEMUX_LOCALS;
  return l;
}

// Binds the cached header and opens the stream, but leaves parsing to the first process() call.
int open(void *h)
{
  ctx_format_t *c = movie(h);
  if (c == nullptr || c->stream_ops == nullptr || c->stream == nullptr || !isodemux_desc.inited)
    return -1;
  isodemux_local_ctx_t *l = bind_local(c->file_name);
  static_cast<fmt_handle_t *>(h)->instance = l;
  if (c->stream_ops->open(c->stream, c->file_name, MODE_R) < 0) {
    char name[129];
    (void)mw_wcs_to_str(name, c->file_name);
    printk("ISODEMUX open(): cannot open real file %s", name);
    c->invalid = 1;
    return -1;
  }
  // A non-zero time scale means this context already has header facts, so only the play position
  // is rewound.
  if (c->time_scale) {
    // One frame in 90 kHz ticks: a frame_tick of 1001 at scale 30000 gives 3003. The 1.0 makes the
    // product a double, which keeps it from wrapping at 32 bits.
    uint32_t tick = iso_u32(c->frame_tick * 1.0 * 90000.0 / c->time_scale);
    c->vno = c->ano = 0;
    // A null index_mem is what makes process() load the index windows again.
    c->index_mem = c->index_raw = nullptr;
    l->k = 0;
    l->v_n = l->a_n = 0;
    c->video_dts = c->video_base_ts;
    // Audio starts half a frame after its base, 1501 ticks for a frame of 3003.
    c->audio_dts = c->audio_base_ts + (tick >> 1);
    l->off_v = l->off_a = 0;
    for (uint32_t i = 0; i < FMT_EXTRA_TRACK_MAX; i++)
      l->off_m[i] = 0;
    c->gop_state = 0;
    if (c->video_base_ts == 0)
      isodemux_desc.audio_ended = 0;
    memset(l->msmp4_points, 0, sizeof l->msmp4_points);
    c->invalid = 0;
  }
  // Header facts are split between the movie and the local context, so if either half is missing
  // both are dropped and parsed together.
  if (!c->parsed || !l->parsed) {
    c->parsed = 0;
    l->parsed = 0;
    c->msmp4_mark = 0;
    c->idr_interval = FF;
    c->aspect_x = c->aspect_y = FF;
    c->scan_type = c->gop_m = c->gop_n = c->hierarchy = FF;
    c->time_scale = c->frame_tick = 0;
    c->invalid = 0;
  }
  return 0;
}

// If the stream fails to close, the index memory is kept and the error returned. The local context
// stays for the next open of the same name.
int close(void *h)
{
  ctx_format_t *c = movie(h);
  if (c == nullptr) {
    printk("fmt_isodemux_close(): p_movie = 0, might has been closed before.");
    return -1;
  }
  mtx_guard g(ID(isodemux_desc.mutex));
  int rc = c->stream_ops->close(c->stream);
  if (rc < 0) {
    printk("fmt_isodemux_close(): stream_io_close() failed.");
    return rc;
  }
  fmt_isodemux_release_mem(c);
  return 0;
}

int process(void *h, uint32_t op, uint32_t a1, uint32_t a2)
{
  ctx_format_t *c = movie(h);
  if (c == nullptr || static_cast<fmt_handle_t *>(h)->instance == nullptr)
    return -1;
  isodemux_local_ctx_t *l = local_of(h);
  int rc = 0;
  if (!c->parsed || !l->parsed)
    rc = fmt_isodemux_parse(l, c, c->stream_ops, c->stream);
  // End marks on both time stamps keep the feeds from taking further frames.
  auto stop = [c] {
    c->video_dts = FMT_DTS_END;
    c->audio_dts = FMT_DTS_END;
    return -1;
  };
  if (!c->valid || c->invalid)
    return stop();
  // Index tables are read through the second stream, so the main one keeps its place in the media
  // data.
  const mw_stream_ops_t *io = c->stream2_ops;
  ctx_stream_t *ih = c->stream2;
  // a1 is the low word and a2 the high one: a1 = 0x10 with a2 = 1 gives 0x100000010.
  const uint64_t arg = uint64_t(a2) << 32 | a1;
  int result = rc;
  if (op == 13 || op == 14) {
    int dir = op == 13 ? 1 : 2;
    if (c->index_mem == nullptr) {
      // Estimates the frame so that the first window loads near the target: 90090 ticks past the
      // base at 3003 per frame is frame 30. The signed difference sends a target before the base
      // to frame 0.
      double v = c->video_frame_dur > 0 ? double(int64_t(arg - c->video_base_ts)) / c->video_frame_dur : 0;
      c->vno = v <= 0 ? 0 : uint32_t(v);
      if (c->video_frames && c->vno > c->video_frames - 1)
        c->vno = c->video_frames - 1;
      if (fmt_isodemux_init_mem(l, c, io, ih, dir) < 0)
        return c->invalid ? stop() : rc;
    }
    result = fmt_isodemux_time_search(l, c, io, ih, arg, dir);
  } else if (op == 11 || op == 12) {
    if (c->index_mem == nullptr && fmt_isodemux_init_mem(l, c, io, ih, 1) < 0)
      return c->invalid ? stop() : rc;
    uint32_t speed = a1, n = c->gop_n;
    uint32_t type = speed == 1 || speed <= n ? 2 : speed >= n * c->idr_interval ? 1 : 0;
    (void)fmt_isodemux_point_to_prev_frm_typ(l, c, type);
    // State 0 makes the next key frame go out with its GOP header and parameter sets.
    c->gop_state = 0;
  } else if (op == 16) {
    printk("==>Isodemux does not need to assign split.");
  } else if (op == 3) {
    // All ones in both words selects the movie's thumb feed; other values are a time, with 0 for
    // the first picture.
    result = arg == UINT64_MAX ? fmt_demux_feed_thumb(c, c->stream_ops, c->stream)
                               : fmt_isodemux_idr_thumb(l, c, c->stream_ops, c->stream, io, ih, arg,
                                                        isodemux_desc.thumb_mode);
  } else if (op == 15) {
    result = fmt_isodemux_feed_eos(l, c, c->stream_ops, c->stream);
  } else if (op != 1) {
    // Op 1 does no more than the parse above.
    if (c->index_mem == nullptr && fmt_isodemux_init_mem(l, c, io, ih, 1) < 0)
      return c->invalid ? stop() : rc;
    // Play ops pack direction above speed: 0x10008 is forward at 8, 0x2000f backward at 15.
    uint32_t dir = op >> 16, speed = op & 0xffff;
    bool audio = c->audio_type != 0 && c->audio_frames != 0;
    if (op == 10) {
      result = fmt_isodemux_resume_a(l, c, c->stream_ops, c->stream, io, ih, arg);
    } else if (op == 5 && !(c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END)) {
      int mode = audio && !isodemux_desc.audio_ended ? 1 : 2;
      result = fmt_isodemux_forward(l, c, c->stream_ops, c->stream, io, ih, a1, mode, 1);
    } else if (dir == 1 && c->video_dts != FMT_DTS_END) {
      // Below one IDR distance frames are picked within each GOP; from there on only IDRs are fed.
      // With 15 and 4, speed 59 takes the first path and 60 the second.
      result = speed < uint32_t(c->gop_n) * c->idr_interval
                   ? fmt_isodemux_forward(l, c, c->stream_ops, c->stream, io, ih, a1, 2, speed)
                   : fmt_isodemux_forward_idr(l, c, c->stream_ops, c->stream, io, ih, a1, speed);
    } else if (dir == 2 && c->video_dts != FMT_DTS_END) {
      if (speed == c->gop_n) {
        result = fmt_isodemux_bw_i_idr(l, c, c->stream_ops, c->stream, io, ih, a1);
      } else if (speed > c->gop_n) {
        result = fmt_isodemux_bw_idr(l, c, c->stream_ops, c->stream, io, ih, a1, speed);
      } else {
        printk("ISODEMUX backward(): backward play below speed %d is not available", int(c->gop_n));
        result = -1;
      }
    }
  }
  // A feed can return 0 after a failed seek and only mark the movie invalid; this turns that into
  // an end of play and -1.
  if (c->invalid)
    return stop();
  return result;
}

int func(uint32_t cmd, uint32_t arg)
{
  if (cmd == MW_FMT_CHECK_FILE_NAME) {
    // arg is the address of a 16-bit string; a name without an extension gives -1.
    const uint16_t *ext = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    static const uint16_t MP4[] = {'M', 'P', '4', 0}, MOV[] = {'M', 'O', 'V', 0};
    return ext && (mw_wcsicmp(ext, MP4) == 0 || mw_wcsicmp(ext, MOV) == 0) ? 0 : -1;
  }
  if (cmd == MW_FMT_GET_CAPABILITY)
    return 2;
  printk("ISODEMUX fmt_isodemux_func() no such command 0x%x", unsigned(cmd));
  return -1;
}

}  // namespace

// Entries go by position in fmt_ops_t. The functions are local to this unit, so callers reach them
// through this table.
const fmt_ops_t fmt_isodemux_ops = {init, set, get, open, close, process, func};
