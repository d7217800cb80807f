// Video pipe, demultiplexer: runs in the DeMux task. Opens the movie's
// format on its media information (a recording split into several files
// plays as one, each file's times shifted by the files before it), feeds frames into the video bit-stream
// object on the flow side's requests and on the DSP's frames-consumed and
// memory-runout notifications, announces them to the decoder, reports the
// end of stream as a target and read or decode faults as an error stop.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/iav_state.h"
#include "iav/iav_pts_log.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/plyr/plyr_thumb.h"
#include "mw/plyr/plyr_video.h"
#include "platform/kernel/itron.h"

int32_t plyr_video_prefeed_result;

namespace {

uint32_t generation = 1, armed;

plyr_video_rec *rec_of(void *p) { return static_cast<plyr_video_rec *>(p); }

void ack() { (void)plyr_set_evt(PLYR_EVT_DEMUX_DONE); }

// Posts a flow command with a block of three words (time high, low, a
// word) from the player pool.
void post_flow(plyr_video_rec *r, uint32_t code, uint64_t t, uint32_t word)
{
  auto *b = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(12));
  if (b == nullptr)
    return;
  b[0] = uint32_t(t >> 32);
  b[1] = uint32_t(t);
  b[2] = word;
  (void)plyr_stmgr_post(code, uint32_t(r->hdr.player_id), mw_cmd_arg(b));
}

void post_error_stop(plyr_video_rec *r)
{
  (void)plyr_stmgr_post(MW_PLYR_ERROR_STOP, uint32_t(r->hdr.player_id), 0);
}

void close_segment(plyr_video_demux &d)
{
  if (d.handle) {
    if (d.fmt && d.fmt->close)
      (void)d.fmt->close(d.handle);
    (void)fmt_release_format_context(d.handle);
    d.handle = nullptr;
  }
  if (d.stream)
    (void)mw_stream_ctx_release(d.stream);
  if (d.stream2)
    (void)mw_stream_ctx_release(d.stream2);
  d.stream = d.stream2 = nullptr;
  if (d.ops)
    (void)mw_stream_cmd_release_ops(d.stream_id, &d.ops);
  if (d.ops2)
    (void)mw_stream_cmd_release_ops(mw_impl_ids.stream_file, &d.ops2);
  d.ops = d.ops2 = nullptr;
}

// The segment's format opened on its media information, read through the
// file stream (main and index reads each on a context of their own).
int open_segment(plyr_video_rec *r, ctx_format_t *c)
{
  plyr_video_demux &d = r->dmx;
  d.stream_id = mw_impl_ids.stream_file;
  if (mw_stream_cmd_get_ops(d.stream_id, &d.ops) != 0 ||
      mw_stream_cmd_get_ops(mw_impl_ids.stream_file, &d.ops2) != 0 || d.ops == nullptr || d.ops2 == nullptr) {
    printk("plyr_video_demux_open_segment cannot get the stream");
    close_segment(d);
    return -1;
  }
  d.stream = mw_stream_ctx_get();
  d.stream2 = mw_stream_ctx_get();
  d.handle = fmt_alloc_format_context();
  if (d.stream == nullptr || d.stream2 == nullptr || d.handle == nullptr) {
    printk("plyr_video_demux_open_segment cannot open fmt");
    close_segment(d);
    return -1;
  }
  c->stream_ops = d.ops;
  c->stream = d.stream;
  c->stream2_ops = d.ops2;
  c->stream2 = d.stream2;
  d.handle->kind = FMT_KIND_MOVIE;
  d.handle->context = c;
  int rc = d.fmt->open(d.handle);
  if (rc < 0) {
    printk("plyr_video_demux_open_segment cannot open fmt");
    close_segment(d);
    return rc;
  }
  if (!c->parsed)
    (void)d.fmt->process(d.handle, 1, 0, 0);
  d.ctx = c;
  d.state = 0;
  return 0;
}

// The media information of a split file after the first, parsed when
// not yet, bound to the first file's bit-stream objects.
ctx_format_t *split_info(plyr_video_demux &d, const uint16_t *name, const ctx_format_t *first)
{
  auto *c = static_cast<ctx_format_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, name));
  if (c == nullptr) {
    printk("plyr_video_demux_open_list: no media information of a split file");
    return nullptr;
  }
  if (!c->parsed)
    (void)mw_fmt_parse_media_file(d.fmt, c, mw_impl_ids.stream_file, mw_impl_ids.stream_file);
  if (!c->parsed || !c->valid || c->invalid) {
    printk("plyr_video_demux_open_list: a split file cannot be played");
    return nullptr;
  }
  c->video_bits = first->video_bits;
  c->video_ring_base = first->video_ring_base;
  c->video_ring_limit = first->video_ring_limit;
  c->audio_bits = first->audio_bits;
  c->audio_ring_base = first->audio_ring_base;
  c->audio_ring_limit = first->audio_ring_limit;
  return c;
}

// Time of a file's last frame on its own time line.
uint64_t last_frame_time(const ctx_format_t *c)
{
  return c->video_frames ? fmt_video_frames_to_ticks(c, c->video_frames - 1) : 0;
}

// Makes segment k (1-based) current with its offsets and kind: its frames'
// times are shifted onto the play list's time line.
ctx_format_t *make_current(plyr_video_demux &d, int32_t k)
{
  plyr_thumb_segs_t &t = d.segs;
  auto *c = static_cast<ctx_format_t *>(t.rec[k - 1]);
  t.cur = k;
  c->video_base_ts = t.start[k - 1];
  c->audio_base_ts = t.audio_start[k - 1];
  c->play_mode = uint8_t(t.kind[k - 1]);
  return c;
}

// The movie, its split files and, for a play list, the movies of its
// further entries with theirs on one time line; the first is opened.
void open_list(plyr_video_rec *r, const uint16_t *path)
{
  plyr_video_demux &d = r->dmx;
  memset(&d.segs, 0, sizeof d.segs);
  d.fmt = nullptr;
  d.reports = d.error_sent = 0;
  const uint16_t *list = nullptr;
  int32_t entries = 1;
  static uint16_t first_name[FMT_CACHE_NAME_CHARS];
  if (mw_fmt_get_media_type_by_ext(path) == PT_MEDIA_LIST) {
    list = path;
    if (mw_plist_open(list) < 0 || (entries = mw_plist_cmd(MW_PLIST_MARK_COUNT, 0, 0)) < 1 ||
        !plyr_seg_list_entry(0, first_name)) {
      printk("plyr_video_demux_open_list: cannot read the play list");
      if (entries >= 0)
        (void)mw_plist_close(list, 1);
      return;
    }
    path = first_name;
  }
  auto done = [list] {
    if (list)
      (void)mw_plist_close(list, 1);
  };
  if (mw_fmt_find_demuxer(path, &d.fmt) != 1 || d.fmt == nullptr) {
    printk("plyr_video_demux_handler: Can not get registered format");
    return done();
  }
  ctx_format_t *first = r->info;
  // Every entry's split files, counted before the table is begun.
  int32_t n = 0;
  for (int32_t e = 0; e < entries && n <= PLYR_VIDEO_SEGMENTS; e++) {
    uint16_t name[FMT_CACHE_NAME_CHARS];
    if (e > 0 && !plyr_seg_list_entry(e, name)) {
      printk("plyr_video_demux_open_list: cannot take play-list entry %d", int(e));
      return done();
    }
    n += plyr_seg_split_count(e == 0 ? path : name);
  }
  if (n > PLYR_VIDEO_SEGMENTS) {
    printk("plyr_video_demux_open_list: %d split files, the player plays at most %d", int(n),
           PLYR_VIDEO_SEGMENTS);
    return done();
  }
  (void)plyr_thumb_seg_begin(&d.segs, uint32_t(entries), uint32_t(n));
  d.segs.audio_frame = first->audio_type && first->audio_frames
                           ? plyr_thumb_audio_frame(first->audio_type, first->audio_rate)
                           : 0;
  for (int32_t e = 0; e < entries; e++) {
    uint16_t entry[FMT_CACHE_NAME_CHARS];
    if (e > 0 && !plyr_seg_list_entry(e, entry)) {
      memset(&d.segs, 0, sizeof d.segs);
      return done();
    }
    const uint16_t *at = e == 0 ? path : entry;
    const int32_t parts = plyr_seg_split_count(at);
    for (int32_t i = 0; i < parts; i++) {
      uint16_t name[FMT_CACHE_NAME_CHARS] = {};
      ctx_format_t *c = e == 0 && i == 0 ? first : nullptr;
      if (c == nullptr && i == 0)
        c = split_info(d, at, first);
      else if (c == nullptr &&
               dmf_get_split_file(2, int32_t(uintptr_t(at)), name, FMT_CACHE_NAME_CHARS, i) >= 0)
        c = split_info(d, name, first);
      if (c == nullptr) {
        printk("plyr_video_demux_open_list: cannot take split file %d of entry %d", int(i), int(e));
        memset(&d.segs, 0, sizeof d.segs);
        return done();
      }
      (void)plyr_thumb_seg_add(&d.segs, c, last_frame_time(c), i == 0 ? PLYR_SEG_NEXT_ITEM : PLYR_SEG_SPLIT);
    }
  }
  plyr_thumb_seg_finish(&d.segs);
  done();
  (void)open_segment(r, make_current(d, 1));
}

// The context holds nothing more to give, or a fault.
bool failed(const ctx_format_t *c) { return c == nullptr || c->invalid || !c->valid; }

void error_check(plyr_video_rec *r)
{
  if (r->dmx.handle == nullptr || failed(r->dmx.ctx))
    post_error_stop(r);
}

// The start of new bytes after the last write position (the ring wraps).
uint32_t next_start(const plyr_video_rec *r)
{
  uint32_t v = uint32_t(r->vobj);
  uint32_t wp = iavobj_get_bits_wp(v);
  return wp >= iavobj_get_bits_limit(v) ? iavobj_get_bits_base(v) : wp + 1;
}

// A segment the feed crosses into after a sound resume: the picture goes
// on where it stood before the resume moved the feed back, or, when the
// record was taken in another segment, this one's pictures are not fed
// again.
void take_resume(plyr_video_demux &d)
{
  ctx_format_t *c = d.ctx;
  if (d.resume.video_base == c->video_base_ts) {
    printk("DMGR: plyr_video_demux_check_eos, assign vno as %d, cur vdts_off %lld", int(d.resume.vno),
           static_cast<long long>(c->video_base_ts));
    c->vno = d.resume.vno;
    c->gop_state = d.resume.gop_state;
    c->level_run = d.resume.level_run;
    if (c->vno >= c->video_frames) {
      printk("DMGR: vno = vcfno, assign vdts as MAX_TIMESTAMP");
      c->video_dts = FMT_DTS_END;
    } else {
      c->video_dts = fmt_video_frames_to_ticks(c, c->vno) + c->video_base_ts;
    }
  } else {
    printk("DMGR: cur vdts_off %lld != %lld, assign vdts as MAX_TIMESTAMP",
           static_cast<long long>(c->video_base_ts), static_cast<long long>(d.resume.video_base));
    c->video_dts = FMT_DTS_END;
  }
  d.resume = {};
}

// The end of the feed in the direction of the feed mode: the last frame's
// time going forward, the first frame's going backward; a segment with a
// neighbour in that direction hands over to it instead. True when the feed
// goes on in another segment.
bool check_eos(plyr_video_rec *r, uint32_t feed_mode)
{
  plyr_video_demux &d = r->dmx;
  ctx_format_t *c = d.ctx;
  if (c == nullptr || d.state != 0 || c->video_dts != FMT_DTS_END || c->audio_dts != FMT_DTS_END ||
      c->invalid)
    return false;
  plyr_thumb_segs_t &t = d.segs;
  bool forward = feed_mode == 5 || (feed_mode >> 16) == 1;
  int32_t next = forward ? t.cur + 1 : t.cur - 1;
  if (next < 1 || next > t.count) {
    // The feed put the end of sequence behind the last frame.
    d.state = 1;
    uint64_t end = forward ? plyr_video_end_of_list(r) : fmt_video_frames_to_ticks(c, 0) + t.start[0];
    printk("DMGR: demux eos %lld", static_cast<long long>(end));
    post_flow(r, MW_PLYR_TARGET, end, feed_mode);
    return false;
  }
  uint64_t end = last_frame_time(c) + c->video_base_ts;
  printk("DMGR: demux cross split files -- %lld", static_cast<long long>(end));
  if (forward && t.kind[t.cur - 1] == PLYR_SEG_NEXT_ITEM) {
    printk("DMGR: snd PMSG_VIDEO_PLIST_EOS to pbmgr");
    post_flow(r, MW_PLYR_ENTRY_END, end, feed_mode);
  }
  close_segment(d);
  d.ctx = nullptr;
  if (open_segment(r, make_current(d, next)) < 0)
    return false;
  if (forward && d.resume.set)
    take_resume(d);
  if (!forward) {
    // From the end of the earlier segment, backward.
    uint64_t at = last_frame_time(d.ctx) + d.ctx->video_base_ts;
    if (d.fmt->process(d.handle, 0xeu, uint32_t(at), uint32_t(at >> 32)) >= 0)
      (void)d.fmt->process(d.handle, 0xcu, uint32_t(d.mode), 0);
  }
  return !failed(d.ctx);
}

// Feeds n frames in the given step; announces them to a running decoder.
int feed(plyr_video_rec *r, uint32_t step, uint32_t n, bool announce)
{
  plyr_video_demux &d = r->dmx;
  if (d.handle == nullptr || d.ctx == nullptr)
    return -1;
  uint32_t start = next_start(r);
  int got = d.fmt->process(d.handle, step, n, 0);
  if (got > 0) {
    d.fed += uint32_t(got);
    // On the CAVLC path the codec glue announces what it converted.
    if (announce && !r->cavlc_path[1]) {
      if (iav_get_dec_state() != DEC_H264DEC_STATE)
        printk("update bits fifo in wrong dsp state %d", int(iav_get_dec_state()));
      else
        (void)dsp_cmd_h264_bits_fifo_update(start, iavobj_get_bits_wp(uint32_t(r->vobj)) + 1, uint32_t(got));
    }
  }
  d.last_wp = iavobj_get_bits_wp(uint32_t(r->vobj));
  return got;
}

// Feeds up to n frames, on into the next segments as each one ends; the
// end of the last one is reported. Frames fed, or -1.
int feed_across(plyr_video_rec *r, uint32_t step, uint32_t n, bool announce)
{
  uint32_t eos_mode = step == 5 || step == 0x10001u ? 5 : step;
  int total = feed(r, step, n, announce);
  for (int32_t i = 0; i < PLYR_VIDEO_SEGMENTS; i++) {
    error_check(r);
    if (total < 0 || !check_eos(r, eos_mode))
      break;
    if (uint32_t(total) >= n)
      continue;
    int got = feed(r, step, n - uint32_t(total), announce);
    if (got < 0)
      break;
    total += got;
  }
  return total;
}

// Sound and picture while the sound plays, else the picture alone.
uint32_t sound_step(const plyr_video_rec *r) { return r->audio_active ? 5u : 0x10001u; }

void notified_feed(plyr_video_rec *r, uint32_t n)
{
  plyr_video_demux &d = r->dmx;
  if (armed != generation || d.state != 0 || failed(d.ctx))
    return;
  // The codec glue's log takes every picture fed.
  if (r->cavlc_path[1] && iav_pts_log_read() < n)
    return;
  uint32_t step;
  switch (r->play.state) {
  case PV_PLAY: step = sound_step(r); break;
  case PV_PAUSE: step = uint32_t(d.mode) + (r->play.dir ? 0x20000u : 0x10000u); break;
  case PV_FWD_SCAN: step = uint32_t(d.mode) + 0x10000u; break;
  case PV_BWD_SCAN: step = uint32_t(d.mode) + 0x20000u; break;
  default: return;
  }
  (void)feed_across(r, step, n, true);
}

void decoder_error(plyr_video_rec *r, uint32_t status)
{
  plyr_video_demux &d = r->dmx;
  if (status == 0x1c || status == 1) {
    if (d.error_sent)
      return;
    d.reports++;
    uint32_t total = iav_get_dec_error_count();
    const char *what = status == 1 ? "NO_4BYTEHEADER" : "MB";
    if (total <= d.err_limit && d.reports <= d.report_limit) {
      printk("DMGR: Detected %s error from ucode, count %d, total errors %d", what, int(d.reports),
             int(total));
      return;
    }
    printk("DMGR: Detected %s error from ucode, send DSP_RUN_TIME_ERROR msg", what);
    post_error_stop(r);
    d.error_sent = 1;
    return;
  }
  printk("DMGR: Detected run time error status 0x%x from ucode, send DSP_RUN_TIME_ERROR msg",
         unsigned(status));
  post_error_stop(r);
}

// The segment that holds a time becomes the open one.
void select_segment(plyr_video_rec *r, uint32_t lo, uint32_t hi)
{
  plyr_video_demux &d = r->dmx;
  int32_t was = d.segs.cur;
  if (d.segs.count <= 1 || plyr_thumb_select_segment(&d.segs, lo, hi) == was)
    return;
  int32_t k = d.segs.cur;
  close_segment(d);
  d.ctx = nullptr;
  (void)open_segment(r, make_current(d, k));
}

// A request's time block {high, low} from the pool, given back; the
// segment that holds the time becomes the open one, the demux state
// running. False (checked for errors) when nothing is open.
bool take_time(plyr_video_rec *r, uint32_t *b, uint32_t *lo, uint32_t *hi)
{
  plyr_video_demux &d = r->dmx;
  if (b == nullptr)
    return false;
  *hi = b[0];
  *lo = b[1];
  (void)plyr_mpl_rel(b);
  if (d.handle == nullptr || d.ctx == nullptr) {
    error_check(r);
    return false;
  }
  d.state = 0;
  return true;
}

// A seek: the time search in the direction, then the feed steps back to
// the key frame the demux mode's pictures start from.
void seek(plyr_video_rec *r, uint32_t *b, bool back)
{
  plyr_video_demux &d = r->dmx;
  uint32_t lo = 0, hi = 0;
  if (!take_time(r, b, &lo, &hi))
    return;
  select_segment(r, lo, hi);
  if (d.handle == nullptr)
    return error_check(r);
  if (d.fmt->process(d.handle, back ? 0xeu : 0xdu, lo, hi) >= 0)
    (void)d.fmt->process(d.handle, back ? 0xcu : 0xbu, uint32_t(d.mode), 0);
  error_check(r);
}

// Sound resume at time t (0xc0000805), or its fake (0xc0000804) that
// leaves the sound out from there: the sound of the segment of t is fed
// again from t, after the flow side flushed the audio object; the picture
// feed goes on where it was. When t lies in another segment than the one
// being fed, the picture's place is kept for the crossing back.
void sound_resume(plyr_video_rec *r, uint32_t *b, bool fake)
{
  plyr_video_demux &d = r->dmx;
  uint32_t lo = 0, hi = 0;
  if (!take_time(r, b, &lo, &hi))
    return;
  const ctx_format_t *was = d.ctx;
  const uint64_t base = was->video_base_ts;
  const uint32_t vno = was->vno;
  const uint8_t gop = was->gop_state, run = was->level_run;
  select_segment(r, lo, hi);
  if (d.handle == nullptr || d.ctx == nullptr)
    return error_check(r);
  if (d.ctx != was) {
    printk(fake ? "DMGR: Fake RESUNE A, rem vno as %d, vdts off as %lld"
                : "DMGR: RESUNE A, rem vno as %d, vdts off as %lld",
           int(vno), static_cast<long long>(base));
    d.ctx->video_dts = FMT_DTS_END;
    if (!d.resume.set)
      d.resume = {base, vno, gop, run, 1};
  }
  ctx_format_t *c = d.ctx;
  d.sound_back = 0;
  if (fake || c->audio_type == 0 || c->audio_frames == 0) {
    c->audio_dts = FMT_DTS_END;
  } else {
    // A format whose sound comes with its pictures cannot position it on
    // its own and feeds none: the flow side then starts afresh from t.
    const uint32_t wp = iavobj_get_bits_wp(c->audio_bits);
    d.sound_back = d.fmt->process(d.handle, 0xau, lo, hi) >= 0 && iavobj_get_bits_wp(c->audio_bits) != wp;
  }
  error_check(r);
  (void)check_eos(r, 5);
}

int demux_init(void *p)
{
  plyr_video_rec *r = rec_of(p);
  memset(&r->dmx, 0, sizeof r->dmx);
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("plyr_video_demux_init: can't create mutex");
    return -1;
  }
  r->dmx.mutex = int16_t(m);
  r->dmx.err_limit = 100;
  r->dmx.report_limit = 10;
  printk("DeMux manager ready");
  r->dmx.initialised = 1;
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  return 0;
}

int demux_handler(uint32_t code, int32_t param, void *p)
{
  plyr_video_rec *r = rec_of(p);
  plyr_video_demux &d = r->dmx;
  (void)plyr_wait_evt(PLYR_TOKEN_DEMUX);
  switch (code) {
  case MW_PLYR_DMX_CLOSE:
    d.state = 2;
    close_segment(d);
    ack();
    break;
  case MW_PLYR_DMX_FEED:
  case MW_PLYR_DMX_FEED_FWD:
  case MW_PLYR_DMX_FEED_BWD: {
    uint32_t step = code == MW_PLYR_DMX_FEED       ? 5u
                    : code == MW_PLYR_DMX_FEED_FWD ? uint32_t(d.mode) + 0x10000u
                                                   : uint32_t(d.mode) + 0x20000u;
    d.fed = 0;
    int got = feed_across(r, step, uint32_t(param), false);
    plyr_video_prefeed_result = got < 0 ? -1 : got;
    ack();
    break;
  }
  case MW_PLYR_DMX_AUDIO_ERROR:
    printk("DMGR: Detected run time error from audio...");
    (void)plyr_stmgr_post(0xc0000424u, uint32_t(r->hdr.player_id), 0);
    break;
  case MW_PLYR_DMX_ARM:
    armed = generation;
    ack();
    break;
  case MW_PLYR_DMX_OPEN:
    if (d.resume.set) {
      printk("DMGR: Reset resume a related values.");
      d.resume = {};
    }
    open_list(r, mw_cmd_ptr<const uint16_t>(uint32_t(param)));
    error_check(r);
    ack();
    break;
  case MW_PLYR_DMX_MODE:
    d.mode = param;
    ack();
    break;
  case MW_PLYR_DMX_SEEK_FWD:
  case MW_PLYR_DMX_SEEK_BWD:
    d.resume = {};
    seek(r, mw_cmd_ptr<uint32_t>(uint32_t(param)), code == MW_PLYR_DMX_SEEK_BWD);
    ack();
    break;
  case MW_PLYR_DMX_FAKE_RESUME:
  case MW_PLYR_DMX_SOUND_RESUME:
    sound_resume(r, mw_cmd_ptr<uint32_t>(uint32_t(param)), code == MW_PLYR_DMX_FAKE_RESUME);
    ack();
    break;
  case IAV_MSG_FRAMES: notified_feed(r, uint32_t(param)); break;
  case IAV_MSG_DEC_BITS_LOW: notified_feed(r, 4); break;
  case IAV_MSG_WINDOW1: (void)plyr_stmgr_post(MW_PLYR_TARGET, uint32_t(r->hdr.player_id), 0); break;
  case IAV_MSG_WINDOW2: (void)plyr_stmgr_post(MW_PLYR_ENTRY_END, uint32_t(r->hdr.player_id), 0); break;
  case IAV_MSG_DEC_ERROR: decoder_error(r, uint32_t(param)); break;
  default: break;
  }
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  return 0;
}

// 0xc0000206 {entry, address of the u64 start}, 0xc0000207 {entry,
// buffer of the entry's first file name}.
int demux_func(uint32_t code, int32_t arg, void *p)
{
  plyr_video_rec *r = rec_of(p);
  auto w = mw_cmd_ptr<const int32_t>(uint32_t(arg));
  if (w == nullptr || (code != 0xc0000206u && code != 0xc0000207u))
    return -1;
  uint64_t start = 0;
  int rc = plyr_video_entry_start(r, w[0], &start);
  if (code == 0xc0000206u) {
    auto out = mw_cmd_ptr<uint64_t>(uint32_t(w[1]));
    if (out)
      *out = rc < 0 ? UINT64_MAX : start;
    return rc;
  }
  auto name = mw_cmd_ptr<uint16_t>(uint32_t(w[1]));
  if (name == nullptr)
    return -1;
  name[0] = 0;
  if (rc < 0)
    return -1;
  (void)mw_wcscpy(name, static_cast<const ctx_format_t *>(r->dmx.segs.rec[rc])->file_name);
  return 0;
}
int ret_m1(void *) { return -1; }
int lock_m1(void *p)
{
  plyr_video_rec *r = rec_of(p);
  (void)loc_mtx(r->dmx.mutex);
  (void)unl_mtx(r->dmx.mutex);
  return -1;
}

}  // namespace

const plyr_demux_ops_t plyr_video_demux_ops = {demux_init, ret_m1,        ret_m1,     lock_m1,
                                               lock_m1,    demux_handler, demux_func, ret_m1};

void plyr_video_demux_suspend(plyr_video_rec *)
{
  (void)plyr_wait_evt(PLYR_TOKEN_DEMUX);
  generation++;
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  (void)dly_tsk(17);
}

void plyr_video_demux_request(plyr_video_rec *r, uint32_t code, uint32_t param)
{
  plyr_evt_clear(PLYR_EVT_DEMUX_DONE);
  (void)plyr_dmgr_post(code, uint32_t(r->hdr.player_id), param);
  (void)plyr_wait_evt(PLYR_EVT_DEMUX_DONE);
}

void plyr_video_demux_rearm(plyr_video_rec *r) { (void)plyr_demux_sync(r->hdr.player_id); }

int plyr_video_entry_start(const plyr_video_rec *r, int32_t n, uint64_t *start)
{
  const plyr_thumb_segs_t &t = r->dmx.segs;
  if (n < 0 || t.count == 0 || uint32_t(n) + 1 > t.items)
    return -1;
  // The segment after the n-th that ends an entry (from the first to the
  // second-to-last).
  int32_t seg = 0;
  for (int32_t i = 0, seen = 0; i + 1 < t.count && seen < n; i++)
    if (t.kind[i] == PLYR_SEG_NEXT_ITEM) {
      seen++;
      seg = i + 1;
    }
  *start = t.start[seg];
  return seg;
}

uint64_t plyr_video_end_of_list(const plyr_video_rec *r)
{
  const plyr_thumb_segs_t &t = r->dmx.segs;
  if (t.count == 0)
    return r->info ? last_frame_time(r->info) : 0;
  return last_frame_time(static_cast<const ctx_format_t *>(t.rec[t.count - 1])) + t.start[t.count - 1];
}

uint64_t plyr_video_next_entry_start(const plyr_video_rec *r, uint64_t t)
{
  const plyr_thumb_segs_t &s = r->dmx.segs;
  for (int32_t i = 0; i + 1 < s.count; i++)
    if (s.kind[i] == PLYR_SEG_NEXT_ITEM && s.start[i + 1] > t)
      return s.start[i + 1];
  return UINT64_MAX;
}

const ctx_format_t *plyr_video_entry_info(const plyr_video_rec *r, uint64_t t)
{
  const plyr_thumb_segs_t &s = r->dmx.segs;
  if (s.count <= 1)
    return r->info;
  // The entry's first segment: the last entry start at or before t.
  int32_t first = 0;
  for (int32_t i = 0; i + 1 < s.count; i++)
    if (s.kind[i] == PLYR_SEG_NEXT_ITEM && s.start[i + 1] <= t + 100)
      first = i + 1;
  return static_cast<const ctx_format_t *>(s.rec[first]);
}
