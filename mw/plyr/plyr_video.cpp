// Video pipe, flow side: the pipe states (idle, play), the open of a movie
// with the bit-stream objects sized from the free DSP memory, the play
// commands (play, pause, step, stop), the end-of-stream target and the
// error stop. Runs in the FLOW CTRL task with token 0x1 held; every change
// of what is fed is bracketed by suspending and re-arming the demultiplexer.
#include "mw/plyr/plyr_video.h"

#include <string.h>

#include "audio/adec.h"
#include "audio/audio_codec.h"
#include "audio/audio_play.h"
#include "audio/audio_rec.h"
#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/dec/plyr_cavld.h"
#include "iav/iav_pts_log.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_util.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/plyr/plyr_fmt.h"
#include "mw/plyr/plyr_slots.h"
#include "mw/plyr/plyr_thumb.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t NORMAL = 0x100;
constexpr uint32_t SEEK_PREFEED = 16;  // pictures fed from a seek's key frame first
constexpr uint32_t RESERVE[4] = {0xc0000, 0x80000, 0x80000, 0x100000};
constexpr uint32_t CAVLC_OBJECT_SIZE = 0x100000;  // the codec glue's ring the DSP reads

plyr_video_rec *slots[4];
plyr_video_rec records[4];  // the instance records, one per slot

plyr_video_rec *rec_of(void *p) { return static_cast<plyr_video_rec *>(p); }

void app_event(uint32_t e)
{
  if (mw_ctx.event_cb)
    (void)mw_ctx.event_cb(e);
}

void take(uint32_t token) { (void)plyr_wait_evt(token); }
void give(uint32_t token) { (void)plyr_set_evt(token); }

uint32_t play_state(plyr_video_rec *r)
{
  take(PLYR_TOKEN_VSTATE);
  uint32_t s = r->play.state;
  give(PLYR_TOKEN_VSTATE);
  return s;
}

void set_play_state(plyr_video_rec *r, uint32_t s)
{
  take(PLYR_TOKEN_VSTATE);
  r->play.state = s;
  give(PLYR_TOKEN_VSTATE);
}

uint32_t dsp_pts()
{
  uint32_t pts = 0, clock = 0;
  iav_get_dec_pts_clock(&pts, &clock);
  return pts;
}

uint32_t frame_dur(const plyr_video_rec *r)
{
  const ctx_format_t *c = r->info;
  if (c && c->time_scale && c->frame_tick)
    return uint32_t(uint64_t(c->frame_tick) * 90000u / c->time_scale);
  return 3003;
}

// The codec glue's path ends: its feeding stopped, its decode ended and
// its object and buffers given back.
void cavlc_end(plyr_video_rec *r)
{
  if (!r->cavlc_path[1])
    return;
  (void)plyr_cavld_task_stop();
  plyr_cavld_video_end();
  plyr_cavld_video_free();
  r->cavlc_path[1] = 0;
}

void delete_objects(plyr_video_rec *r)
{
  cavlc_end(r);
  if (r->vobj > 0) {
    (void)iavobj_clear_frame_thres(uint32_t(r->vobj));
    (void)iavobj_clear_mem_runout(uint32_t(r->vobj));
    (void)iav_set_stream_obj(IAV_SLOT_VDEC, 0);
    (void)iavobj_delete(uint32_t(r->vobj));
  }
  if (r->aobj > 0) {
    if (iav_slot_obj(IAV_SLOT_ADEC) == uint32_t(r->aobj))
      (void)iav_set_stream_obj(IAV_SLOT_ADEC, 0);
    (void)iavobj_delete(uint32_t(r->aobj));
  }
  r->vobj = r->aobj = -1;
}

// The bit-stream objects from what the DSP memory leaves: about 15 Mbit/s
// for the FIFO delay in video, 768 audio frames a second.
int size_objects(plyr_video_rec *r)
{
  uint32_t avail = uint32_t(mw_mpl_chk(MW_POOL_DSP));
  if (r->mem_limit < avail)
    avail = r->mem_limit;
  uint32_t need = 0x400 + r->extra_reserve;
  for (int i = 0; i < 4; i++)
    need += r->reserve[i] ? RESERVE[i] : 0;
  if (avail <= need) {
    printk("PLYR_VIDEO: %u bytes of DSP memory, %u reserved: no room for the bit-stream buffers",
           unsigned(avail), unsigned(need));
    return -1;
  }
  avail -= need;
  uint32_t delay = uint32_t((uint64_t(avail) * 10 / 2072376) * 100);
  if (delay > 2500)
    delay = 2500;
  printk("player FIFO delay %d ms", int(delay));
  r->vbits = delay * 1875 / 8192 * 8192;
  r->vrunout = r->vbits / 10 * 9;
  r->vdesc = 1024;
  r->adesc = (delay * 768 / 1000 + 15) / 16 * 16;
  r->abits = 256 * r->adesc;
  if (r->vbits == 0 || r->adesc == 0) {
    printk("PLYR_VIDEO: FIFO delay %d ms leaves no bit-stream buffer", int(delay));
    return -1;
  }
  uint32_t v = iavobj_create(r->vbits, r->vdesc * 16);
  uint32_t a = v ? iavobj_create(r->abits, r->adesc * 16) : 0;
  r->vobj = v ? int32_t(v) : -1;
  r->aobj = a ? int32_t(a) : -1;
  if (!v || !a) {
    printk("PLYR_VIDEO: cannot create the bit-stream objects");
    delete_objects(r);
    return -1;
  }
  return 0;
}

// A CAVLC movie: the codec glue's object and buffers, its decode started
// on the video object.
int cavlc_begin(plyr_video_rec *r)
{
  if (r->cavlc_path[1])
    cavlc_end(r);
  int res = plyr_cavld_video_object(CAVLC_OBJECT_SIZE) < 0 ? -1 : plyr_cavld_video_alloc();
  if (res == 0)
    res = plyr_cavld_video_setup(uint32_t(r->vobj));
  if (res != 0) {
    printk("PLYR_VIDEO: the CAVLC movie cannot be decoded (codec glue %d)", res);
    plyr_cavld_video_free();
    return -1;
  }
  r->cavlc_path[1] = 1;
  return 0;
}

// The video object emptied for a fresh decode; on the CAVLC path the
// glue's feeding stops and its log and object are emptied too.
void flush_video(plyr_video_rec *r)
{
  if (r->cavlc_path[1]) {
    (void)plyr_cavld_task_stop();
    iav_pts_log_reset();
    (void)iavobj_flush(uint32_t(plyr_cavld_glue()->obj));
  }
  (void)iavobj_flush(uint32_t(r->vobj));
}

// The opened file: decode set-up, the rings handed to the format, the
// demultiplexer's open.
int video_open(plyr_video_rec *r, const VXP_play_open_rec_t *o)
{
  ctx_format_t *c = static_cast<ctx_format_t *>(o->info);
  if (c == nullptr || c->kind != FMT_KIND_MOVIE) {
    printk("PLYR_VIDEO: open without the movie's media information");
    return -1;
  }
  r->info = c;
  r->width = c->width;
  r->height = c->height;
  flush_video(r);
  (void)iavobj_flush(uint32_t(r->aobj));
  c->video_bits = uint32_t(r->vobj);
  c->video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(uint32_t(r->vobj))));
  c->video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(uint32_t(r->vobj))) + 1);
  c->audio_bits = uint32_t(r->aobj);
  (void)iav_set_stream_obj(IAV_SLOT_ADEC, uint32_t(r->aobj));
  c->audio_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(uint32_t(r->aobj))));
  c->audio_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(uint32_t(r->aobj))) + 1);
  memset(r->dec_setup, 0, sizeof r->dec_setup);
  put_le32(r->dec_setup + 40, uint32_t(r->vobj));
  put_le32(r->dec_setup + 48, 1);
  // A CAVLC movie (entropy word 0 from its demuxer's parameter set) goes
  // through the codec glue.
  const bool cavlc = c->entropy_mode == 0;
  if (cavlc && cavlc_begin(r) == 0) {
    // The DSP reads the glue's object; the demultiplexer fills the video
    // object, whose pictures the glue converts.
    put_le32(r->dec_setup + 44, uint32_t(plyr_cavld_glue()->obj));
    put_le32(r->dec_setup + 48, 0);
  } else if (cavlc) {
    return -1;
  }
  if (start_h264_decode_setup(r->dec_setup) < 0) {
    printk("PLYR_VIDEO: the DSP refused the decode set-up");
    return -1;
  }
  memset(r->dec_start, 0, sizeof r->dec_start);
  r->play.frame_dur = frame_dur(r);
  r->stream_id = o->stream_id;
  plyr_video_demux_suspend(r);
  plyr_video_demux_request(r, MW_PLYR_DMX_OPEN, mw_cmd_arg(r->path));
  plyr_video_demux_rearm(r);
  if (r->dmx.handle == nullptr)
    return -1;
  set_play_state(r, PV_OPENED);
  return 0;
}

// A new open starts its movie from the beginning, forward at normal
// speed: the position, direction, speed and target that the movie before
// left (a stop that keeps the picture leaves them at its end) stay behind,
// and so does the state a halt came from. The play state stays until the
// open has succeeded.
void forget_movie(plyr_video_rec *r)
{
  take(PLYR_TOKEN_VSTATE);
  const uint32_t s = r->play.state;
  memset(&r->play, 0, sizeof r->play);
  memset(&r->saved, 0, sizeof r->saved);
  r->play.state = s;
  give(PLYR_TOKEN_VSTATE);
  r->target = 0;
  r->target_window = 0;
  r->restart = 0;
  r->same_speed = r->fast_to_normal = 0;
  r->halted_from = 0;
}

void open_cmd(plyr_video_rec *r, const VXP_play_open_rec_t *o)
{
  uint32_t s = play_state(r);
  if (s == PV_NONE || o == nullptr || o->path == nullptr) {
    (void)dly_tsk(100);
    return;
  }
  r->open_in_progress = 1;
  if (s == PV_STOPPED) {
    (void)plyr_stop_decode_wait_idle();
    if (size_objects(r) < 0) {
      r->last_result = -1;
      return;
    }
    memset(&r->play, 0, sizeof r->play);
  }
  forget_movie(r);
  // A play list is opened by the demultiplexer as such: its entries play
  // one after the other.
  const uint16_t *path = o->list ? o->list : o->path;
  if (mw_wcslen(path) >= sizeof r->path / 2) {
    printk("PLYR_VIDEO: the file name is too long");
    r->last_result = -1;
    return;
  }
  (void)mw_wcscpy(r->path, path);
  r->last_result = video_open(r, o);
  r->open_in_progress = 0;
}

void wait_dsp_state(uint32_t want, const char *fail)
{
  for (int i = 0; i < 5000; i++) {
    if (iav_get_dec_state() == want)
      return;
    (void)dly_tsk(1);
  }
  printk("%s", fail);
}

// Stops decoding: mode 0 back to idle, 1 keeping the picture.
void stop_decode(plyr_video_rec *r, uint32_t mode)
{
  uint32_t s = play_state(r);
  if (s == PV_NONE || s == PV_OPENED)
    return;
  plyr_video_demux_suspend(r);
  if (r->cavlc_path[1])
    (void)plyr_cavld_task_stop();
  if (stop_h264_decode(mode) == 0) {
    if (mode == 0)
      (void)plyr_wait_dsp_idle();
    else
      (void)plyr_wait_dec_idle();
  }
  plyr_video_demux_rearm(r);
}

// The factor by which the demultiplexer advances per shown picture.
uint32_t demux_factor(uint32_t speed) { return speed <= NORMAL ? 1 : speed / NORMAL; }

uint64_t list_start(const plyr_video_rec *r)
{
  return r->info ? fmt_video_frames_to_ticks(r->info, 0) : r->play.frame_dur;
}

// The position on screen: the DSP's picture while it decodes, else the
// position the pipe noted last (a seek target, the end of the stream).
uint64_t cur_pos(plyr_video_rec *r)
{
  uint32_t s = play_state(r);
  if (s == PV_HALTED || s == PV_OPENED || iav_get_dec_state() != DEC_H264DEC_STATE)
    return r->play.pos;
  uint32_t now = dsp_pts() & 0x7fffffffu;
  return now ? now : r->play.pos;
}

// Waits until the DSP shows a picture in the target's range (any new one
// when the range reaches below 0), the range widened by the scan factor
// on the side the scan moves to. A picture of the time t0 shown before
// counts only after a fresh decode (restart), whose times start over.
uint32_t wait_target(plyr_video_rec *r, uint32_t t0, uint64_t target, bool restart)
{
  const uint32_t half = r->play.frame_dur / 2;
  const uint64_t window = uint64_t(r->play.frame_dur) * demux_factor(r->play.speed);
  const bool back = r->play.dir == 1;
  int64_t ex = restart || (t0 + uint64_t(half) >= target && t0 <= target + half) ? -1
                                                                                 : int64_t(t0 & 0x1fffffffu);
  uint64_t lo = back ? (target > window + half ? target - window - half : 0)
                     : (target > half ? target - half : 0);
  uint64_t hi = back ? target + half : target + window + half;
  bool any = back ? window + half > target : half > target;
  uint32_t now = 0;
  for (int i = 0; i < 5000; i++) {
    now = dsp_pts() & 0x7fffffffu;
    bool fresh = iav_get_decoded_pic_number() > 0 && now != 0 && int64_t(now & 0x1fffffffu) != ex;
    bool above = now >= lo || (back && r->play.frame_dur < 1501);
    bool below = now <= hi || (!back && r->play.frame_dur < 1501);
    bool in = any || (above && below);
    if (fresh && in) {
      printk("PLYR_VIDEO: hit target vpts %lld (range is %lld ~ %lld), cur vpts is %lld. ex %d",
             static_cast<long long>(target), static_cast<long long>(lo), static_cast<long long>(hi),
             static_cast<long long>(now), int(ex));
      return now;
    }
    (void)dly_tsk(1);
  }
  printk("PLYR_VIDEO: miss target vpts %lld (range is %lld ~ %lld), cur vpts is %lld. ex %d",
         static_cast<long long>(target), static_cast<long long>(lo), static_cast<long long>(hi),
         static_cast<long long>(now), int(ex));
  (void)plyr_stmgr_post(MW_PLYR_ERROR_STOP, uint32_t(r->hdr.player_id), 0);
  return now;
}

// Waits until the DSP shows the resume time r of a sound resume (up to 32
// pictures later counts); when it does not come within 200 ms, 24 more
// pictures are asked of the demultiplexer and the wait goes on as a target
// wait with a window as wide as a scan's at 16 times the speed.
uint32_t wait_resume(plyr_video_rec *r, uint32_t t0, uint64_t resume)
{
  const int64_t ex = t0 + 100ull >= resume && t0 <= resume + 100 ? -1 : int64_t(t0 & 0x1fffffffu);
  const uint64_t lo = resume > 100 ? resume - 100 : 0, hi = resume + 32ull * r->play.frame_dur + 100;
  uint32_t now = 0;
  for (int i = 0; i < 200; i++) {
    now = dsp_pts() & 0x7fffffffu;
    if (iav_get_decoded_pic_number() > 0 && now != 0 && int64_t(now & 0x1fffffffu) != ex && now >= lo &&
        now <= hi) {
      printk("PLYR_VIDEO: hit resume vpts %lld (range is %lld ~ %lld), cur vpts is %lld.",
             static_cast<long long>(resume), static_cast<long long>(lo), static_cast<long long>(hi),
             static_cast<long long>(now));
      return now;
    }
    (void)dly_tsk(1);
  }
  printk("PLYR_VIDEO: miss resume vpts %lld (range is %lld ~ %lld), cur vpts is %lld. feed video",
         static_cast<long long>(resume), static_cast<long long>(lo), static_cast<long long>(hi),
         static_cast<long long>(now));
  (void)plyr_dmgr_post(IAV_MSG_FRAMES, uint32_t(r->hdr.player_id), 24);
  const uint32_t speed = r->play.speed;
  r->play.speed = 4096;
  now = wait_target(r, t0, resume, false);
  r->play.speed = speed;
  return now;
}

// A DeMux request with a time block {high, low}.
void demux_time(plyr_video_rec *r, uint32_t code, uint64_t t)
{
  auto *b = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(8));
  if (b == nullptr)
    return;
  b[0] = uint32_t(t >> 32);
  b[1] = uint32_t(t);
  plyr_video_demux_request(r, code, mw_cmd_arg(b));
}

void send_speed(plyr_video_rec *r, uint32_t speed, uint32_t dir)
{
  put_le16(r->speed_rec, uint16_t(speed));
  r->speed_rec[2] = 0;
  r->speed_rec[3] = uint8_t(dir);
  (void)set_playback_speed(r->speed_rec);
}

// Decode start on what the prefeed put in the ring: frames fed, the first
// picture to show.
int decode_start(plyr_video_rec *r, uint32_t frames, uint64_t target)
{
  uint32_t v = uint32_t(r->vobj);
  put_le32(r->dec_start + 0, iavobj_get_bits_base(v));
  put_le32(r->dec_start + 4, iavobj_get_bits_wp(v) + 1);
  put_le32(r->dec_start + 8, frames);
  if (r->cavlc_path[1]) {
    // The glue converts the first pictures; its feed step the rest.
    plyr_cavld_set_skip(r->play.speed / NORMAL);
    plyr_cavld_range_t range = {iavobj_get_bits_base(v), 0, 0, frames};
    (void)plyr_cavld_prefeed(&range);
    put_le32(r->dec_start + 0, range.out_start);
    put_le32(r->dec_start + 4, range.out_end);
    put_le32(r->dec_start + 8, range.count);
  }
  put_le32(r->dec_start + 12, 0xffffffffu);
  // The first picture shown: the first within half a frame of the target.
  uint32_t half = r->play.frame_dur / 2;
  uint64_t first = r->play.dir == 1 ? target + half : target > half ? target - half : 0;
  put_le32(r->dec_start + 16, uint32_t(first) & 0x7fffffffu);
  int res = start_h264_decode(r->dec_start);
  if (res == 0 && r->cavlc_path[1])
    (void)plyr_cavld_task_start();
  return res;
}

// Flushes both objects and prefeeds n frames with the request code (the
// feed runs from a seek to P first when P is not 0): the frames fed, or -1.
int32_t refeed(plyr_video_rec *r, uint64_t p, uint32_t mode, uint32_t code, uint32_t n)
{
  flush_video(r);
  (void)iavobj_flush(uint32_t(r->aobj));
  plyr_video_demux_request(r, MW_PLYR_DMX_MODE, mode);
  if (p != 0)
    demux_time(r, code == MW_PLYR_DMX_FEED_BWD ? MW_PLYR_DMX_SEEK_BWD : MW_PLYR_DMX_SEEK_FWD, p);
  plyr_video_demux_request(r, code, n);
  return plyr_video_prefeed_result;
}

// Whether a movie is a transport stream, whose PCM sound (audio code 1)
// is LPCM with big-endian samples.
bool transport_stream(const ctx_format_t *c)
{
  static const uint16_t TS[] = {'T', 'S', 0}, MTS[] = {'M', 'T', 'S', 0}, M2TS[] = {'M', '2', 'T', 'S', 0};
  const uint16_t *e = fmt_get_extension(c->file_name);
  return e && (mw_wcsicmp(e, TS) == 0 || mw_wcsicmp(e, MTS) == 0 || mw_wcsicmp(e, M2TS) == 0);
}

// The sound of the entry that holds time t as the audio decoder takes it:
// AAC frames as the file holds them (raw), one a descriptor; a transport
// stream's LPCM frames as their samples. 0 when there is none to play.
uint8_t sound_type(const plyr_video_rec *r, uint64_t t)
{
  const ctx_format_t *c = plyr_video_entry_info(r, t);
  if (c == nullptr || c->audio_frames == 0 || c->audio_rate == 0 || r->aobj <= 0)
    return 0;
  // The context's audio codes: 0xff AAC, 0x2000 AC-3, 1 PCM.
  return c->audio_type == 0xff                       ? uint8_t(AUDIO_TYPE_AAC)
         : c->audio_type == 0x2000                   ? uint8_t(AUDIO_TYPE_AC3)
         : c->audio_type == 1 && transport_stream(c) ? uint8_t(AUDIO_TYPE_PCM_BE)
                                                     : 0;
}

// Sound from time t on, started by the DSP with the picture of that time.
int plyr_audio_start(plyr_video_rec *r, uint64_t t)
{
  printk("plyr_audio_start() begin...");
  const ctx_format_t *c = plyr_video_entry_info(r, t);
  audio_dec_cfg_t cfg{};
  cfg.type = sound_type(r, t);
  cfg.bs_id = uint8_t(r->aobj);
  cfg.mode = 0;        // frame mode: descriptors in step with the picture
  cfg.aac_format = 0;  // raw frames
  cfg.sample_rate = c->audio_rate;
  cfg.channels = uint8_t(c->audio_channels ? c->audio_channels : 2);
  cfg.prefill_ms = 2000;
  (void)iav_set_mode_bits_obj(1, adec_get_frame_size(cfg.type, 0));
  if (audio_play_setup(&cfg) < 0 || audio_decode_chksta_rdy() != 0) {
    printk("PLYR_VIDEO: the audio decoder is not ready, the movie plays without sound");
    (void)audio_decode_exit();
    return -1;
  }
  adec_set_start_point(int32_t(uint32_t(t) & 0x7fffffffu));
  if (audio_decode_start() < 0) {
    (void)audio_decode_exit();
    return -1;
  }
  r->audio_active = 1;
  r->sound_running = 1;
  printk("ply_audio_start() end!");
  return 0;
}

void plyr_audio_stop(plyr_video_rec *r)
{
  r->audio_active = 0;
  if (!r->sound_running)
    return;
  printk("plyr_audio_stop(this_plyr_pt) begin...");
  (void)audio_decode_stop();
  (void)audio_decode_chksta_rdy();
  (void)audio_decode_exit();
  r->sound_running = 0;
  printk("plyr_audio_stop(this_plyr_pt) end!");
}

// Normal play from position p (0: the start of the list), with restart a
// fresh decode from a flushed, refed ring, else a resume of the paused
// decoder: the sound is fed again from p and starts with the picture
// after it.
int start_play(plyr_video_rec *r, uint64_t p, bool restart)
{
  uint32_t t0 = dsp_pts();
  plyr_video_demux_suspend(r);
  r->play.dir = 0;
  r->play.speed = NORMAL;
  uint64_t end = plyr_video_end_of_list(r);
  uint64_t target = p ? p + r->play.frame_dur : list_start(r);
  if (target > end)
    target = end;
  const uint64_t next = plyr_video_next_entry_start(r, target);
  // Sound goes with the picture far enough from the end and from the next
  // entry.
  const bool has_sound = sound_type(r, target) != 0;
  const bool sound = has_sound && end > target && end - target > 76800 && next > target &&
                     next - target > 76800;
  if (!sound && has_sound)
    printk("PLYR_VIDEO: too close to next plist, skip start audio...next vpts %lld, plst nxt vpts %lld, last "
           "vpts %lld",
           static_cast<long long>(target), static_cast<long long>(next), static_cast<long long>(end));
  int32_t frames = 0;
  plyr_audio_stop(r);
  if (restart) {
    // From P: its group's pictures first, then its sound, then a second of
    // picture and sound.
    r->restart = 0;
    flush_video(r);
    (void)iavobj_flush(uint32_t(r->aobj));
    plyr_video_demux_request(r, MW_PLYR_DMX_MODE, 1);
    if (p != 0) {
      demux_time(r, MW_PLYR_DMX_SEEK_FWD, p);
      plyr_video_demux_request(r, MW_PLYR_DMX_FEED_FWD, SEEK_PREFEED);
      frames = plyr_video_prefeed_result;
      if (frames >= 0 && sound)
        demux_time(r, MW_PLYR_DMX_SOUND_RESUME, p);
    }
    uint32_t n = 90000 / r->play.frame_dur;
    printk("PLYR_VIDEO: prefeed %d frames to maintain at least 1 sec bitstreams in buffer", int(n));
    if (frames >= 0) {
      plyr_video_demux_request(r, sound ? MW_PLYR_DMX_FEED : MW_PLYR_DMX_FEED_FWD, n);
      frames = plyr_video_prefeed_result < 0 ? -1 : frames + plyr_video_prefeed_result;
    }
    if (frames < 0) {
      plyr_video_demux_rearm(r);
      return -1;
    }
  } else {
    (void)iavobj_flush(uint32_t(r->aobj));
    plyr_video_demux_request(r, MW_PLYR_DMX_MODE, 1);
    if (sound) {
      demux_time(r, MW_PLYR_DMX_SOUND_RESUME, p);
      if (!r->dmx.sound_back) {
        printk("PLYR_VIDEO: the sound cannot be taken back to %lld: play starts afresh from there",
               static_cast<long long>(p));
        plyr_video_demux_rearm(r);
        stop_decode(r, 1);
        return start_play(r, p, true);
      }
    }
  }
  if (sound && plyr_audio_start(r, target) == 0)
    iav_arm_av_start_at(uint32_t(target) & 0x7fffffffu, r->play.frame_dur);
  send_speed(r, NORMAL, 0);
  if (restart) {
    if (decode_start(r, uint32_t(frames), target) < 0) {
      plyr_video_demux_rearm(r);
      return -1;
    }
    wait_dsp_state(DEC_H264DEC_STATE, "PLYR_VIDEO: Cannot wait dsp start!!");
  } else {
    (void)set_video_trick_play(3);
  }
  uint32_t s = play_state(r);
  if (s == PV_TARGET && r->dmx.state == 1)
    r->saved.state = PV_PLAY;
  else
    set_play_state(r, PV_PLAY);
  plyr_video_demux_rearm(r);
  (void)wait_target(r, t0, target, restart);
  return 0;
}

// The pictures a forward pause feeds from the key before its target: 16,
// or, for a long group, the whole group and the next key with the
// pictures that follow it in decoding order but show before it (M - 1),
// and one anchor more for the decoder's reordering, so that the last
// pictures of a group come out too.
constexpr uint32_t PAUSE_PREFEED = 16;
uint32_t pause_prefeed(const plyr_video_rec *r)
{
  const ctx_format_t *c = r->info;
  uint32_t m = c && c->gop_m ? c->gop_m : 1, n = c ? c->gop_n : 0;
  uint32_t group = n + 2 * m;
  return group > PAUSE_PREFEED && group < 0x1000 ? group : PAUSE_PREFEED;
}

// Pauses on the picture after position p in the direction of play (p 0:
// the first picture going forward, the last going backward), the picture
// a step from p shows.
int start_pause(plyr_video_rec *r, uint64_t p)
{
  uint32_t t0 = dsp_pts();
  plyr_video_demux_suspend(r);
  if (p == 0)
    r->play.dir = 0;
  r->play.speed = NORMAL;
  r->restart = 0;
  const bool back = r->play.dir == 1;
  const uint32_t dur = r->play.frame_dur;
  uint64_t first = list_start(r), end = plyr_video_end_of_list(r);
  uint64_t target = p == 0 ? (back ? end : first) : back ? (p > dur ? p - dur : 0) : p + dur;
  if (target > end)
    target = end;
  if (target < first)
    target = first;
  int32_t frames = refeed(r, p ? p : target, 1, back ? MW_PLYR_DMX_FEED_BWD : MW_PLYR_DMX_FEED_FWD,
                          back ? PAUSE_PREFEED : pause_prefeed(r));
  if (frames < 0) {
    plyr_video_demux_rearm(r);
    return -1;
  }
  send_speed(r, NORMAL, r->play.dir);
  if (decode_start(r, uint32_t(frames), target) < 0) {
    plyr_video_demux_rearm(r);
    return -1;
  }
  (void)set_video_trick_play(2);
  wait_dsp_state(DEC_H264DEC_STATE, "PLYR_VIDEO: Cannot wait dsp start!!");
  // The pause reached the DSP before its first picture: a step shows it.
  if ((dsp_pts() & 0x7fffffffu) == 0)
    (void)set_video_trick_play(4);
  set_play_state(r, PV_PAUSE);
  plyr_video_demux_rearm(r);
  (void)wait_target(r, t0, target, true);
  return 0;
}

// Forward (back false) or backward scan at speed sp from position p.
int start_scan(plyr_video_rec *r, uint64_t p, uint32_t sp, bool restart, bool back)
{
  uint32_t t0 = dsp_pts();
  plyr_video_demux_suspend(r);
  r->restart = sp > NORMAL;
  r->play.dir = back ? 1 : 0;
  r->play.speed = sp;
  const uint32_t dur = r->play.frame_dur;
  uint64_t first = list_start(r), end = plyr_video_end_of_list(r);
  uint64_t target = back ? (p ? (p > dur ? p - dur : 0) : end) : (p ? p + dur : first);
  if (target > end)
    target = end;
  if (target < first)
    target = first;
  int32_t frames = 0;
  if (restart) {
    frames = refeed(r, p, demux_factor(sp), back ? MW_PLYR_DMX_FEED_BWD : MW_PLYR_DMX_FEED_FWD, 16);
    if (frames < 0) {
      plyr_video_demux_rearm(r);
      return -1;
    }
  }
  send_speed(r, sp, r->play.dir);
  if (restart) {
    if (decode_start(r, uint32_t(frames), target) < 0) {
      plyr_video_demux_rearm(r);
      return -1;
    }
    wait_dsp_state(DEC_H264DEC_STATE, "PLYR_VIDEO: Cannot wait dsp start!!");
  } else {
    (void)set_video_trick_play(3);
  }
  uint32_t want = back ? PV_BWD_SCAN : PV_FWD_SCAN;
  if (play_state(r) == PV_TARGET)
    r->saved.state = want;
  else
    set_play_state(r, want);
  plyr_video_demux_rearm(r);
  if (restart && r->dmx.state == 1 && frames <= (r->info && r->info->scan_type == 2 ? 2 : 1)) {
    printk(back ? "PLYR_VIDEO: BWD scan vno = 1 after flushed, skip wait target vpts"
                : "PLYR_VIDEO: FWD scan vno = 1 after flushed, skip wait target vpts");
    return 0;
  }
  (void)wait_target(r, t0, target, restart);
  return 0;
}

// Pauses the DSP and waits until its picture time holds still.
void pause_and_hold(plyr_video_rec *r)
{
  (void)r;
  (void)set_video_trick_play(2);
  uint32_t prev = dsp_pts(), same = 0;
  for (int i = 0; i < 5000; i++) {
    (void)dly_tsk(17);
    uint32_t now = dsp_pts();
    same = now == prev ? same + 1 : 0;
    prev = now;
    if (same >= 2)
      return;
  }
  printk("PLYR_VIDEO: Cannot wait dsp pause!!");
}

void bind_notifications(plyr_video_rec *r)
{
  int q = plyr_dmgr_queue_id();
  (void)iavobj_set_frame_thres(q, uint32_t(r->vobj), 4);
  (void)iavobj_set_mem_runout(q, uint32_t(r->vobj), 1, r->vrunout);
}

// The movie is closed: the demultiplexer closes its files.
void video_close(plyr_video_rec *r)
{
  uint32_t s = play_state(r);
  if (s == PV_NONE || s == PV_STOPPED || s == PV_CLOSED)
    return;
  if (s != PV_OPENED && s != PV_HALTED && s != PV_SUSPENDED)
    printk("PLYR_VIDEO: Close at error state %d", int(s));
  if (r->vobj > 0) {
    (void)iavobj_clear_frame_thres(uint32_t(r->vobj));
    (void)iavobj_clear_mem_runout(uint32_t(r->vobj));
  }
  r->cavlc_path[0] = r->cavlc_path[1];
  cavlc_end(r);
  plyr_video_demux_suspend(r);
  plyr_video_demux_request(r, MW_PLYR_DMX_CLOSE, 0);
  plyr_video_demux_rearm(r);
  set_play_state(r, PV_CLOSED);
}

void halt(plyr_video_rec *r)
{
  plyr_audio_stop(r);
  stop_decode(r, 1);
  r->restart = 1;  // the decoder is stopped: the next start refeeds it
  set_play_state(r, PV_HALTED);
}

// 0xc0000421: t = -1 cancels, 0 the DSP reached the armed window, else
// the demultiplexer's end of stream at t, fed in the direction and at the
// factor of the speed word.
void set_target(plyr_video_rec *r, uint64_t t, uint32_t speed_word)
{
  uint32_t s = play_state(r);
  if (t == UINT64_MAX) {
    if (s == PV_PLAY || s == PV_PAUSE || s == PV_FWD_SCAN || s == PV_BWD_SCAN || s == PV_TARGET) {
      r->halted_from = s == PV_TARGET ? r->saved.state : s;
      halt(r);
    }
    return;
  }
  if (t == 0) {
    if (s != PV_TARGET)
      return;
    r->halted_from = r->saved.state;
    halt(r);
    app_event(PV_EVT_TARGET_REACHED);
    app_event(PV_EVT_HALTED);
    return;
  }
  // An end posted before a seek or restart moved the feed is stale: the
  // demultiplexer feeds on and reports its end again when it gets there.
  // Taken, it would leave the pipe waiting on a target with nothing fed.
  if (r->dmx.state != 1) {
    printk("PLYR_VIDEO: end of stream %lld from before the feed moved, dropped", static_cast<long long>(t));
    return;
  }
  bool forward = speed_word == 5 || (speed_word >> 16) == 1;
  uint32_t factor = speed_word == 5 ? 1 : speed_word & 0xffffu;
  uint32_t now_factor = s == PV_PLAY || s == PV_PAUSE ? 1 : demux_factor(r->play.speed);
  if (forward != (r->play.dir == 0) || factor != now_factor || s == PV_NONE || s == PV_STOPPED ||
      s == PV_TARGET || s == PV_SUSPENDED)
    return;
  r->play.pos = t;
  r->target = t & 0x7fffffffu;
  // Up to the key before the end in a scan, not the one before it, and
  // never down to 0, the time before a fresh decode's first picture.
  r->target_window = r->play.frame_dur * factor - 1;
  if (r->target_window >= r->target)
    r->target_window = uint32_t(r->target) - 1;
  (void)iav_set_dec_window(uint32_t(r->target), r->target_window, 1);
  r->saved.state = s;
  set_play_state(r, PV_TARGET);
  // The end may already be on screen.
  uint32_t now = dsp_pts() & 0x7fffffffu;
  bool reached = forward ? now + r->target_window >= r->target : now <= r->target + r->target_window;
  if (reached && iav_get_dec_state() == DEC_H264DEC_STATE && iav_get_decoded_pic_number() > 0 && now != 0)
    (void)plyr_stmgr_post(MW_PLYR_TARGET, uint32_t(r->hdr.player_id), 0);
}

// A sound resume takes the feed back before an end it had reached: the
// pending end target is dropped (the feed reports the end again when it
// gets there once more).
void leave_target(plyr_video_rec *r)
{
  if (play_state(r) == PV_TARGET)
    set_play_state(r, r->saved.state);
}

// The sound at a play-list entry boundary: with sound playing and the
// next entry far enough, the sound is fed again from 0.6 s on and started
// with the picture of that time; else the sound of the new entry is left
// out.
void plyr_video_resume_audio(plyr_video_rec *r)
{
  const uint32_t t0 = dsp_pts();
  uint64_t p = cur_pos(r), end = plyr_video_end_of_list(r), resume = p + 54000;
  uint64_t next = plyr_video_next_entry_start(r, resume);
  if (r->audio_active && p + 144000 < next) {
    printk("PLYR_VIDEO: force pause resume audio start. resume pts %lld, nxt_vpts %lld",
           static_cast<long long>(resume), static_cast<long long>(next));
    plyr_audio_stop(r);
    plyr_video_demux_suspend(r);
    (void)iavobj_flush(uint32_t(r->aobj));
    demux_time(r, MW_PLYR_DMX_SOUND_RESUME, resume);
    leave_target(r);
    plyr_video_demux_rearm(r);
    (void)plyr_dmgr_post(IAV_MSG_FRAMES, uint32_t(r->hdr.player_id), 8);
    uint64_t q = cur_pos(r) + 27000;
    if (resume < q) {
      if (q + 90000 >= next) {
        printk("PLYR_VIDEO: Skip audio in second check... cut vpts %lld, nxt vpts %lld",
               static_cast<long long>(q), static_cast<long long>(next));
        (void)iavobj_flush(uint32_t(r->aobj));
        printk("PLYR_VIDEO: force pause resume audio end ...");
        return;
      }
      printk("PLYR_VIDEO: Change resume vpts from %lld to %lld. (cur %lld)", static_cast<long long>(resume),
             static_cast<long long>(q), static_cast<long long>(cur_pos(r)));
      resume = q;
    }
    next = plyr_video_next_entry_start(r, resume);
    if (end <= resume || end - resume <= 90000 || resume + 90000 >= next) {
      printk("PLYR_VIDEO: Skip audio in second check... cut vpts %lld, nxt vpts %lld",
             static_cast<long long>(resume), static_cast<long long>(next));
      (void)iavobj_flush(uint32_t(r->aobj));
    } else if (plyr_audio_start(r, resume) == 0) {
      uint64_t now = cur_pos(r);
      printk("PLYR_VIDEO: audio resume pts %lld, cur vpts %lld", static_cast<long long>(resume),
             static_cast<long long>(now));
      uint64_t at = resume > now ? resume : now + 9000;
      iav_arm_av_start_at(uint32_t(at) & 0x7fffffffu, r->play.frame_dur);
      (void)wait_resume(r, t0, at);
    }
    // The sound is fed on only while a decoder takes it (a skipped resume
    // would fill the audio ring and hold the picture's feed).
    r->audio_active = r->sound_running;
    printk("PLYR_VIDEO: force pause resume audio end ...");
    return;
  }
  plyr_video_demux_suspend(r);
  if (r->play.dir == 0) {
    (void)iavobj_flush(uint32_t(r->aobj));
    printk("PLYR_VIDEO: Start fake resume a...");
    demux_time(r, MW_PLYR_DMX_FAKE_RESUME, resume);
  }
  (void)iavobj_flush(uint32_t(r->aobj));
  plyr_video_demux_rearm(r);
  leave_target(r);
  printk("PLYR_VIDEO: No audio, do not need to force pause and resume audio...");
  printk("audio %d, resume pts %lld, nxt pts %lld", int(r->audio_active), static_cast<long long>(resume),
         static_cast<long long>(next));
}

// 0xc0000422: t not 0, the demultiplexer crossed into the next entry at t
// (the DSP is armed to report when the picture gets there); t 0, the
// picture got there: the sound of the new entry.
void plyr_video_entry_end(plyr_video_rec *r, uint64_t t, uint32_t speed_word)
{
  uint32_t s = play_state(r);
  if (t != 0) {
    uint64_t next = plyr_video_next_entry_start(r, cur_pos(r));
    if (speed_word == 5 && next != UINT64_MAX && t <= next + 100) {
      r->play.pos = t;
      (void)iav_set_dec_window_lead(uint32_t(t) & 0x7fffffffu, r->play.frame_dur, 1);
    }
    return;
  }
  if (s == PV_NONE) {
    printk("PLYR_VIDEO: state is IDLE, skip IAV PLIST EOS.");
    return;
  }
  if (s == PV_PLAY)
    r->audio_active = sound_type(r, cur_pos(r)) != 0;
  plyr_video_resume_audio(r);
}

void error_force_stop(plyr_video_rec *r)
{
  uint32_t s = play_state(r);
  if (s == PV_HALTED) {
    printk("PLYR_VIDEO: Already force stop, please wait.");
    return;
  }
  printk("PLYR_VIDEO: plyr_video_error_force_stop. Current state %d", int(s));
  plyr_audio_stop(r);
  stop_decode(r, 0);
  set_play_state(r, PV_HALTED);
  app_event(PV_EVT_HALTED);
  app_event(PV_EVT_ERROR_STOP_DONE);
}

// Stops sound and decoding before a fresh start elsewhere.
void stop_for_restart(plyr_video_rec *r)
{
  plyr_audio_stop(r);
  stop_decode(r, 1);
}

// The seek target of 0x140: milliseconds as 90 kHz ticks, from one frame
// on and up to the end of the list.
uint64_t seek_target(const plyr_video_rec *r, int32_t ms)
{
  uint64_t t = ms > 0 ? uint64_t(ms) * 90 : 0;
  if (t < r->play.frame_dur)
    t = r->play.frame_dur;
  uint64_t end = plyr_video_end_of_list(r);
  return t > end ? end : t;
}

// 0x136 at a speed: from the opened, play, pause or scan state.
int play_forward(plyr_video_rec *r, uint32_t s, uint32_t sp)
{
  bool normal = sp == NORMAL;
  switch (s) {
  case PV_OPENED:
    return normal ? start_play(r, r->play.pos, true) : start_scan(r, r->play.pos, sp, true, false);
  case PV_PLAY:
    if (normal)
      return 0;
    if (sp <= NORMAL) {
      pause_and_hold(r);
      return start_scan(r, cur_pos(r), sp, false, false);
    } else {
      uint64_t p = cur_pos(r);
      stop_decode(r, 1);
      return start_scan(r, p, sp, true, false);
    }
  case PV_PAUSE: {
    bool restart = r->play.dir == 1 || r->restart != 0 || (!normal && r->same_speed == 0);
    uint64_t p = cur_pos(r);
    if (restart)
      stop_for_restart(r);
    return normal ? start_play(r, p, restart) : start_scan(r, p, sp, restart, false);
  }
  case PV_FWD_SCAN: {
    if (!normal && r->same_speed) {
      printk("PLYR_VIDEO: FWD scan 0x%x to FWD scan 0x%x, same speed, do nothing.", unsigned(sp),
             unsigned(sp));
      return 0;
    }
    uint64_t p = cur_pos(r);
    stop_for_restart(r);
    r->fast_to_normal = 0;
    return normal ? start_play(r, p, true) : start_scan(r, p, sp, true, false);
  }
  case PV_BWD_SCAN: {
    uint64_t p = cur_pos(r);
    stop_for_restart(r);
    return normal ? start_play(r, p, true) : start_scan(r, p, sp, true, false);
  }
  default: (void)dly_tsk(50); return 0;
  }
}

// 0x137 at a speed.
int play_backward(plyr_video_rec *r, uint32_t s, uint32_t sp)
{
  switch (s) {
  case PV_OPENED: return start_scan(r, r->play.pos, sp, true, true);
  case PV_PAUSE: {
    uint64_t p = cur_pos(r);
    if (p <= list_start(r) + 100) {
      // At the start already: the backward scan ends where it begins.
      r->play.dir = 1;
      r->saved.state = PV_PAUSE;
      set_play_state(r, PV_TARGET);
      r->halted_from = PV_PAUSE;
      halt(r);
      app_event(PV_EVT_TARGET_REACHED);
      app_event(PV_EVT_HALTED);
      return 0;
    }
    stop_for_restart(r);
    return start_scan(r, p, sp, true, true);
  }
  case PV_BWD_SCAN:
    if (r->same_speed) {
      printk("PLYR_VIDEO: BWD scan 0x%x to BWD scan 0x%x, same speed, do nothing.", unsigned(sp),
             unsigned(sp));
      return 0;
    }
    [[fallthrough]];
  case PV_PLAY:
  case PV_FWD_SCAN: {
    uint64_t p = cur_pos(r);
    stop_for_restart(r);
    return start_scan(r, p, sp, true, true);
  }
  default: (void)dly_tsk(50); return 0;
  }
}

// 0x140: a seek to position t.
int seek(plyr_video_rec *r, uint32_t s, uint64_t t)
{
  switch (s) {
  case PV_OPENED: r->play.pos = t; return 0;
  case PV_PLAY: stop_for_restart(r); return start_play(r, t, true);
  case PV_PAUSE: stop_for_restart(r); return start_pause(r, t);
  case PV_FWD_SCAN: stop_for_restart(r); return start_scan(r, t, r->play.speed, true, false);
  case PV_BWD_SCAN: stop_for_restart(r); return start_scan(r, t, r->play.speed, true, true);
  default: (void)dly_tsk(50); return 0;
  }
}

// The state to act in: a pending target acts as the state it enters; a
// halted pipe takes what continues from its end.
int play_cmd(plyr_video_rec *r, uint32_t code, int32_t param)
{
  uint32_t s = play_state(r);
  if (code == 0x136 || code == 0x137) {
    uint32_t sp = uint32_t(param);
    if (r->play.speed > NORMAL && sp <= NORMAL)
      r->fast_to_normal = 1;
    r->same_speed = sp == r->play.speed && (code == 0x137) == (r->play.dir == 1);
  }
  if (s == PV_TARGET)
    s = r->saved.state;
  if (s == PV_HALTED) {
    bool from_fwd = r->play.dir == 0;
    if ((code == 0x137 && from_fwd) || (code == 0x136 && !from_fwd)) {
      s = PV_PAUSE;  // continues from the end with a fresh decode
      r->same_speed = 0;
    } else if (code == 0x140 || code == 0x142 || code == 0x12f) {
      s = PV_PAUSE;
    } else if (code == 0x138) {
      return -1;
    } else if (code != 0x130) {
      (void)dly_tsk(50);
      return 0;
    }
  }
  if (s == PV_OPENED) {
    bind_notifications(r);
    r->restart = 0;
  }
  int rc = 0;
  switch (code) {
  case 0x136: rc = play_forward(r, s, uint32_t(param)); break;
  case 0x137: rc = play_backward(r, s, uint32_t(param)); break;
  case 0x140: rc = seek(r, s, seek_target(r, param)); break;
  case 0x142: {
    // The entry's first frame: a seek takes the time of the frame before
    // it, as 0x140 does (0: the start of the list).
    uint64_t t = 0;
    if (plyr_video_entry_start(r, param, &t) < 0) {
      printk("PLYR_VIDEO: no play-list entry %d", int(param));
      rc = -1;
      break;
    }
    uint64_t end = plyr_video_end_of_list(r);
    rc = seek(r, s, t > end ? end : t);
    break;
  }
  case 0x138:  // pause
    if (s == PV_PLAY || s == PV_FWD_SCAN || s == PV_BWD_SCAN) {
      rc = set_video_trick_play(2);
      // Pausing play: one DSP pulse (at most 50 ms) for the pause to take.
      if (s == PV_PLAY)
        (void)VXP_system_cmd(MW_SYS_VDSP_WAIT_MODE, 1, 50);
      // The sound stops with the picture; play feeds it again from the
      // paused picture on.
      plyr_audio_stop(r);
      if (play_state(r) == PV_TARGET)
        r->saved.state = PV_PAUSE;
      else
        set_play_state(r, PV_PAUSE);
    } else if (s == PV_OPENED) {
      rc = start_pause(r, r->play.pos);
    } else {
      (void)dly_tsk(50);
    }
    break;
  case 0x12f:  // one frame on
    if (s == PV_OPENED) {
      rc = start_pause(r, r->play.pos);
    } else if (s == PV_PAUSE) {
      if (uint32_t(param) != r->play.dir) {
        r->restart = 1;
        r->play.dir = uint32_t(param) ? 1 : 0;
      }
      if (r->restart) {
        // A fresh decode from here: its first picture is the step.
        uint64_t p = cur_pos(r);
        stop_for_restart(r);
        rc = start_pause(r, p);
      } else {
        rc = set_video_trick_play(4);
      }
      if (play_state(r) == PV_TARGET)
        r->saved.state = PV_PAUSE;
      else
        set_play_state(r, PV_PAUSE);
    }
    break;
  case 0x130:  // stop
    if (s == PV_PLAY || s == PV_PAUSE || s == PV_FWD_SCAN || s == PV_BWD_SCAN)
      set_target(r, UINT64_MAX, 0);
    plyr_audio_stop(r);
    video_close(r);
    if (param == 0) {
      (void)plyr_stop_decode_wait_idle();
      delete_objects(r);
      set_play_state(r, PV_STOPPED);
    }
    break;
  default: (void)dly_tsk(50); break;
  }
  if (s == PV_OPENED)
    app_event(PV_EVT_OPENED_CMD);
  return rc;
}

int pipe_control(plyr_video_rec *r, uint32_t code, uint32_t flags)
{
  take(PLYR_TOKEN_DISPLAY);
  uint32_t want = 0;
  if (code == 0xc0000102u)
    want = 7;
  else if (code != 0xc0000100u)
    printk("plyr_video_pipe_control(): Cannot handle cmd 0x%x", unsigned(code));
  uint8_t cur = r->pipe_state;
  if (cur == 0 && want == 7) {
    if (mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(MW_RES_VIDEO_PLAYER), -1) == -1)
      printk("PLYR_STMGR: Resource not available!");
    (void)mw_resource_cmd(MW_RES_DSP_MODE, 1, 0);
    (void)plyr_wait_dsp_idle_once();
    r->pipe_state = 7;
    set_play_state(r, PV_STOPPED);
  } else if (cur == 7 && want == 0) {
    uint32_t s = play_state(r);
    if (s != PV_NONE && s != PV_STOPPED) {
      (void)play_cmd(r, 0x130, 0);
      (void)plyr_stop_decode_wait_idle();
      delete_objects(r);
    }
    (void)plyr_reset_dsp_idle_once();
    (void)mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(MW_RES_VIDEO_PLAYER), 0);
    r->pipe_state = 0;
    set_play_state(r, PV_NONE);
  } else if (cur == 0 && want != 0) {
    printk("plyr_video_stm_idle_transit_to(): Cannot do idle to %d", int(want));
  } else if (cur == 7 && want != 7) {
    printk("plyr_video_stm_play_transit_to(): Cannot do play to %d", int(want));
  }
  if (!(flags & 0x80000u))
    app_event(r->pipe_state);
  give(PLYR_TOKEN_DISPLAY);
  return 0;
}

int flow_cmd(plyr_video_rec *r, uint32_t code, int32_t param)
{
  take(PLYR_TOKEN_DISPLAY);
  switch (code) {
  case 0xc000042du:
  case 0xc0000415u: open_cmd(r, mw_cmd_ptr<const VXP_play_open_rec_t>(uint32_t(param))); break;
  case 0xc0000418u: r->last_result = play_cmd(r, 0x12d, param); break;
  case 0xc0000419u: r->last_result = play_cmd(r, 0x136, param); break;
  case 0xc000041au: r->last_result = play_cmd(r, 0x137, param); break;
  case 0xc000041bu: r->last_result = play_cmd(r, 0x138, param); break;
  case 0xc000041cu: r->last_result = play_cmd(r, 0x12f, param); break;
  case 0xc000041du: r->last_result = play_cmd(r, 0x130, param); break;
  case 0xc000041eu: r->last_result = play_cmd(r, 0x140, param); break;
  case 0xc000041fu: r->last_result = play_cmd(r, 0x142, param); break;
  case MW_PLYR_TARGET:
  case MW_PLYR_ENTRY_END: {
    // {time high, low, speed word} from the pool, or none: time 0.
    auto b = mw_cmd_ptr<uint32_t>(uint32_t(param));
    uint64_t t = 0;
    uint32_t speed = 0;
    if (b) {
      t = uint64_t(b[0]) << 32 | b[1];
      speed = b[2];
      (void)plyr_mpl_rel(b);
    }
    if (code == MW_PLYR_TARGET)
      set_target(r, t, speed);
    else
      plyr_video_entry_end(r, t, speed);
    break;
  }
  case MW_PLYR_ERROR_STOP:
  case 0xc0000424u: error_force_stop(r); break;
  default: break;
  }
  give(PLYR_TOKEN_DISPLAY);
  return 0;
}

int video_init(void *p)
{
  plyr_video_rec *r = rec_of(p);
  r->pipe_state = 0;
  r->pending_resets = 0;
  r->open_in_progress = 0;
  printk("Player video pipeline controller ready");
  printk("Playback video manager ready");
  r->vobj = r->aobj = -1;
  (void)plyr_cavld_video_init();
  r->mem_limit = 0xffffffffu;
  for (uint8_t &f : r->reserve)
    f = 1;
  r->extra_reserve = 0;
  give(0x2d);
  return 0;
}

int ret_m1(uint32_t, int32_t, void *) { return -1; }

int video_flow(uint32_t code, int32_t param, void *p)
{
  code &= ~0x00ff0000u;
  plyr_video_rec *r = rec_of(p);
  if (code & 0x100u)
    (void)pipe_control(r, code, uint32_t(param));
  else
    (void)flow_cmd(r, code, param);
  return 0;
}

int video_func(uint32_t code, int32_t arg, void *p)
{
  plyr_video_rec *r = rec_of(p);
  switch (code) {
  case 0xc0000201u: {
    int rc = r->last_result;
    give(PLYR_EVT_PIPE_DONE);
    return rc;
  }
  case 0xc0000203u: {
    uint32_t s = play_state(r);
    return s == PV_PAUSE || (s == PV_TARGET && r->saved.state == PV_PAUSE) ? 1 : 0;
  }
  case 0xc0000205u: {
    uint32_t s = play_state(r);
    if (s == PV_HALTED)
      return int(plyr_video_end_of_list(r) / 90);
    if (iav_get_dec_state() == DEC_IDLE_STATE || s == PV_OPENED || s == PV_NONE)
      return 0;
    return int((dsp_pts() & 0x7fffffffu) / 90);
  }
  case 0xc0000208u: return r->pipe_state;
  case 0xc0000209u: return int(play_state(r));
  case 0xc000020au: return 0xc0000;
  case 0xc0000219u:
    for (uint32_t &f : r->formats)
      if (f == 0) {
        f = uint32_t(arg);
        return 1;
      }
    return 0;
  case MW_PLYR_GET_MAKERNOTE: {
    // The movie's stream, or the file stream before the first open.
    int32_t media = r->stream_id ? r->stream_id : mw_impl_ids.stream_file;
    return plyr_makernote_func(arg, PLYR_VIDEO_FORMATS, r->formats, media);
  }
  case MW_PLYR_FIND_FORMAT: return plyr_find_format_func(arg, PLYR_VIDEO_FORMATS, r->formats);
  case 0xc000021cu: {
    auto b = mw_cmd_ptr<const uint8_t>(uint32_t(arg));
    if (b == nullptr)
      return -1;
    uint32_t limit = get_le32(b), extra = get_le32(b + 8);
    uint32_t min = extra + 0x400;
    for (int i = 0; i < 4; i++)
      min += b[4 + i] ? RESERVE[i] : 0;
    if (limit <= min) {
      printk("PLYR_VIDEO_FUNC: iav max sz %d is smaller than min sz %d Bytes", int(limit), int(min));
      return -1;
    }
    r->mem_limit = limit;
    memcpy(r->reserve, b + 4, 4);
    r->extra_reserve = extra;
    return 0;
  }
  case 0xc000021fu: {
    auto out = mw_cmd_ptr<uint8_t>(uint32_t(arg));
    if (out == nullptr || r->info == nullptr)
      return -1;
    memcpy(out, reinterpret_cast<const uint8_t *>(r->info) + 36, 128);
    return 0;
  }
  case 0xc0000224u: {
    auto w = mw_cmd_ptr<const uint32_t>(uint32_t(arg));
    if (w == nullptr || w[0] == 0 || w[1] == 0)
      return -1;
    uint32_t m = 800 * r->width / w[0];
    const uint32_t other[3] = {800 * r->height / w[1], 100 * r->width / 136, 100 * r->height / 136};
    for (uint32_t v : other)
      m = v < m ? v : m;
    return int(m);
  }
  default: return 0;
  }
}

// The pipe type: four instance slots.
int type_init(int32_t player)
{
  return plyr_slot_take(records, slots, "mw_plyr_video_init", player, &plyr_video_pipe_ops,
                        &plyr_video_demux_ops);
}

plyr_video_rec *inst(int32_t i) { return plyr_slot_inst(slots, i); }

int type_enable(int32_t) { return 0; }
int type_disable(int32_t) { return 0; }

int type_set(uint32_t code, int32_t value, int32_t i)
{
  plyr_video_rec *r = inst(i);
  if (r == nullptr)
    return -1;
  (void)loc_mtx(r->hdr.mutex);
  if (code == 0xc0008101u)
    r->dmx.report_limit = uint8_t(value);
  else if (code == 0xc0008102u)
    r->dmx.err_limit = uint32_t(value);
  (void)unl_mtx(r->hdr.mutex);
  return -1;
}

int type_get(uint32_t, int32_t, int32_t) { return -1; }

bool forwarded(uint32_t c)
{
  uint32_t low = c & 0xfffu;
  return (low >= 0x200 && low <= 0x203) || low == 0x205 || (low >= 0x208 && low <= 0x20a) ||
         (low >= 0x20c && low <= 0x211) || low == 0x215 || (low >= 0x219 && low <= 0x21f) || low == 0x224 ||
         low == 0x225 || low == 0x229 || low == 0x22a || low == 0x438;
}

int type_func(uint32_t cmd, int32_t arg, int32_t i)
{
  plyr_video_rec *r = inst(i);
  if (r == nullptr)
    return -1;
  if (cmd == 0xc0000206u || cmd == 0xc0000207u)
    return r->hdr.demux->func ? r->hdr.demux->func(cmd, arg, r) : -1;
  if (!forwarded(cmd))
    return -1;
  return r->hdr.pipe->func(cmd, arg, r);
}

int type_spare(int32_t) { return -1; }


}  // namespace

const plyr_pipe_ops_t plyr_video_pipe_ops = {video_init, ret_m1, ret_m1, video_flow, video_func};

const mw_plyr_pipe_type_ops_t plyr_video_ops = {type_init,
                                                type_enable,
                                                type_disable,
                                                type_set,
                                                type_get,
                                                type_func,
                                                type_spare,
                                                plyr_slot_flow<plyr_video_rec, inst>,
                                                plyr_slot_demux<plyr_video_rec, inst>};
