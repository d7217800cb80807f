// Video pipe, flow side: the pipe states (idle, play), the open of a movie
// with the bit-stream objects sized from the free DSP memory, the play
// commands (play, pause, step, stop), the end-of-stream target and the
// error stop. Runs in the FLOW CTRL task with token 0x1 held; every change
// of what is fed is bracketed by suspending and re-arming the demultiplexer.
#include "mw/plyr/plyr_video.h"

#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/mw_util.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr_evt.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t NORMAL = 0x100;
constexpr uint32_t RESERVE[4] = {0xc0000, 0x80000, 0x80000, 0x100000};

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

void delete_objects(plyr_video_rec *r)
{
  if (r->vobj > 0) {
    (void)iavobj_clear_frame_thres(uint32_t(r->vobj));
    (void)iavobj_clear_mem_runout(uint32_t(r->vobj));
    (void)iav_set_stream_obj(IAV_SLOT_VDEC, 0);
    (void)iavobj_delete(uint32_t(r->vobj));
  }
  if (r->aobj > 0)
    (void)iavobj_delete(uint32_t(r->aobj));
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
  (void)iavobj_flush(uint32_t(r->vobj));
  (void)iavobj_flush(uint32_t(r->aobj));
  c->video_bits = uint32_t(r->vobj);
  c->video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(uint32_t(r->vobj))));
  c->video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(uint32_t(r->vobj))) + 1);
  c->audio_bits = uint32_t(r->aobj);
  c->audio_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(uint32_t(r->aobj))));
  c->audio_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(uint32_t(r->aobj))) + 1);
  memset(r->dec_setup, 0, sizeof r->dec_setup);
  put_le32(r->dec_setup + 40, uint32_t(r->vobj));
  put_le32(r->dec_setup + 48, 1);
  if (start_h264_decode_setup(r->dec_setup) < 0) {
    printk("PLYR_VIDEO: the DSP refused the decode set-up");
    return -1;
  }
  memset(r->dec_start, 0, sizeof r->dec_start);
  r->play.frame_dur = frame_dur(r);
  r->stream_id = o->stream_id;
  plyr_video_demux_suspend(r);
  plyr_video_demux_request(r, 0xc0000808u, mw_cmd_arg(r->path));
  plyr_video_demux_rearm(r);
  if (r->dmx.handle == nullptr)
    return -1;
  set_play_state(r, PV_OPENED);
  return 0;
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
  if (mw_wcslen(o->path) >= sizeof r->path / 2) {
    printk("PLYR_VIDEO: the file name is too long");
    r->last_result = -1;
    return;
  }
  (void)mw_wcscpy(r->path, o->path);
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
  if (stop_h264_decode(mode) == 0) {
    if (mode == 0)
      (void)plyr_wait_dsp_idle();
    else
      (void)plyr_wait_dec_idle();
  }
  plyr_video_demux_rearm(r);
}

// Waits until the DSP shows a picture of the target's time (or any new
// one when the target lies within half a frame of the start).
void wait_target(plyr_video_rec *r, uint32_t t0, uint64_t target)
{
  uint32_t half = r->play.frame_dur / 2;
  uint64_t lo = target > half ? target - half : 0;
  uint64_t hi = target + r->play.frame_dur + half;
  uint32_t now = 0;
  for (int i = 0; i < 5000; i++) {
    now = dsp_pts() & 0x7fffffffu;
    bool fresh = iav_get_decoded_pic_number() > 0 && (now != t0 || target <= half);
    if (fresh && now >= lo && (now <= hi || r->play.frame_dur < 1501)) {
      printk("PLYR_VIDEO: hit target vpts %lld (range is %lld ~ %lld), cur vpts is %lld.",
             static_cast<long long>(target), static_cast<long long>(lo), static_cast<long long>(hi),
             static_cast<long long>(now));
      return;
    }
    (void)dly_tsk(1);
  }
  printk("PLYR_VIDEO: miss target vpts %lld (range is %lld ~ %lld), cur vpts is %lld.",
         static_cast<long long>(target), static_cast<long long>(lo), static_cast<long long>(hi),
         static_cast<long long>(now));
  (void)plyr_stmgr_post(0xc0000423u, uint32_t(r->hdr.player_id), 0);
}

// Normal play from the start (restart) or on from a pause.
int start_play(plyr_video_rec *r, bool restart)
{
  uint32_t t0 = dsp_pts();
  plyr_video_demux_suspend(r);
  r->play.dir = 0;
  uint64_t target = 0;
  if (restart) {
    (void)iavobj_flush(uint32_t(r->vobj));
    (void)iavobj_flush(uint32_t(r->aobj));
    r->restart = 0;
    plyr_video_demux_request(r, 0xc0000809u, 1);
    uint32_t n = 90000 / r->play.frame_dur;
    printk("PLYR_VIDEO: prefeed %d frames to maintain at least 1 sec bitstreams in buffer", int(n));
    plyr_video_demux_request(r, 0xc0000802u, n);
    if (plyr_video_prefeed_result < 0) {
      plyr_video_demux_rearm(r);
      return -1;
    }
  }
  r->audio_active = 0;
  put_le16(r->speed_rec, uint16_t(NORMAL));
  r->speed_rec[2] = 0;
  r->speed_rec[3] = 0;
  (void)set_playback_speed(r->speed_rec);
  if (restart) {
    uint32_t v = uint32_t(r->vobj);
    uint32_t base = iavobj_get_bits_base(v), wp = iavobj_get_bits_wp(v);
    put_le32(r->dec_start + 0, base);
    put_le32(r->dec_start + 4, wp + 1);
    put_le32(r->dec_start + 8, uint32_t(plyr_video_prefeed_result));
    put_le32(r->dec_start + 12, 0xffffffffu);
    put_le32(r->dec_start + 16, uint32_t(target) & 0x7fffffffu);
    if (start_h264_decode(r->dec_start) < 0) {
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
  if (restart)
    wait_target(r, t0, target);
  return 0;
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
  plyr_video_demux_suspend(r);
  plyr_video_demux_request(r, 0xc0000800u, 0);
  plyr_video_demux_rearm(r);
  set_play_state(r, PV_CLOSED);
}

void halt(plyr_video_rec *r)
{
  stop_decode(r, 1);
  set_play_state(r, PV_HALTED);
}

// 0xc0000421: t = -1 cancels, 0 the DSP reached the armed window, else
// the demultiplexer's end of stream at t.
void set_target(plyr_video_rec *r, uint64_t t, uint32_t speed_word)
{
  uint32_t s = play_state(r);
  if (t == UINT64_MAX) {
    if (s == PV_PLAY || s == PV_PAUSE || s == PV_FWD_SCAN || s == PV_BWD_SCAN || s == PV_TARGET)
      halt(r);
    return;
  }
  if (t == 0) {
    if (s != PV_TARGET)
      return;
    halt(r);
    app_event(PV_EVT_TARGET_REACHED);
    app_event(PV_EVT_HALTED);
    return;
  }
  bool forward = speed_word == 5 || (speed_word >> 16) == 1;
  if (forward != (r->play.dir == 0) || s == PV_NONE || s == PV_STOPPED || s == PV_TARGET || s == PV_SUSPENDED)
    return;
  r->play.pos = t;
  r->target = t & 0x7fffffffu;
  r->target_window = r->play.frame_dur;
  (void)iav_set_dec_window(uint32_t(r->target), r->target_window, 1);
  r->saved.state = s;
  set_play_state(r, PV_TARGET);
  // The end may already be on screen.
  uint32_t now = dsp_pts() & 0x7fffffffu;
  if (now + r->target_window >= r->target && iav_get_dec_state() == DEC_H264DEC_STATE &&
      iav_get_decoded_pic_number() > 0)
    (void)plyr_stmgr_post(0xc0000421u, uint32_t(r->hdr.player_id), 0);
}

void error_force_stop(plyr_video_rec *r)
{
  uint32_t s = play_state(r);
  if (s == PV_HALTED) {
    printk("PLYR_VIDEO: Already force stop, please wait.");
    return;
  }
  printk("PLYR_VIDEO: plyr_video_error_force_stop. Current state %d", int(s));
  stop_decode(r, 0);
  set_play_state(r, PV_HALTED);
  app_event(PV_EVT_HALTED);
  app_event(PV_EVT_ERROR_STOP_DONE);
}

// The state to act in: a pending target acts as the state it enters.
int play_cmd(plyr_video_rec *r, uint32_t code, int32_t param)
{
  uint32_t s = play_state(r);
  if (s == PV_TARGET)
    s = r->saved.state;
  if (s == PV_OPENED) {
    bind_notifications(r);
    r->restart = 0;
  }
  int rc = 0;
  switch (code) {
  case 0x136:  // play forward at a speed
    if (uint32_t(param) != NORMAL) {
      printk("PLYR_VIDEO: forward scan at 0x%x is not available", unsigned(param));
      return -1;
    }
    if (s == PV_OPENED)
      rc = start_play(r, true);
    else if (s == PV_PAUSE)
      rc = start_play(r, r->restart != 0);
    else if (s == PV_HALTED)
      (void)dly_tsk(50);
    break;
  case 0x138:  // pause
    if (s == PV_PLAY) {
      rc = set_video_trick_play(2);
      if (play_state(r) == PV_TARGET)
        r->saved.state = PV_PAUSE;
      else
        set_play_state(r, PV_PAUSE);
    } else if (s == PV_OPENED) {
      rc = start_play(r, true);
      if (rc == 0) {
        rc = set_video_trick_play(2);
        set_play_state(r, PV_PAUSE);
      }
    } else if (s == PV_HALTED) {
      rc = -1;
    } else {
      (void)dly_tsk(50);
    }
    break;
  case 0x12f:  // one frame on
    if (s == PV_PAUSE) {
      rc = set_video_trick_play(4);
    } else if (s == PV_HALTED) {
      (void)dly_tsk(50);
    }
    break;
  case 0x130:  // stop
    if (s == PV_PLAY || s == PV_PAUSE || s == PV_FWD_SCAN || s == PV_BWD_SCAN)
      set_target(r, UINT64_MAX, 0);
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
  case 0xc0000421u: {
    auto b = mw_cmd_ptr<uint32_t>(uint32_t(param));
    uint64_t t = 0;
    uint32_t speed = 0;
    if (b) {
      t = uint64_t(b[0]) << 32 | b[1];
      speed = b[2];
      (void)plyr_mpl_rel(b);
    }
    set_target(r, t, speed);
    break;
  }
  case 0xc0000423u:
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
    for (int32_t &f : r->formats)
      if (f == 0) {
        f = arg;
        return 1;
      }
    return 0;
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
  int i = 0;
  while (i < 4 && slots[i] != nullptr)
    i++;
  if (i == 4) {
    printk("mw_plyr_video_init(): max pipe num exercising");
    return -1;
  }
  plyr_video_rec *r = &records[i];
  memset(r, 0, sizeof *r);
  r->self = r;
  r->hdr.player_id = player;
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("mw_player_init: can't create mutex");
    return -1;
  }
  r->hdr.mutex = int16_t(m);
  r->hdr.pipe = &plyr_video_pipe_ops;
  (void)plyr_video_pipe_ops.init(r);
  r->hdr.demux = &plyr_video_demux_ops;
  (void)plyr_video_demux_ops.init(r);
  r->hdr.initialised = 1;
  slots[i] = r;
  return i;
}

plyr_video_rec *inst(int32_t i) { return i >= 0 && i < 4 ? slots[i] : nullptr; }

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

int type_flow(uint32_t code, int32_t param, int32_t i)
{
  plyr_video_rec *r = inst(i);
  return r ? r->hdr.pipe->flow(code, param, r) : -1;
}

int type_demux(uint32_t code, int32_t param, int32_t i)
{
  plyr_video_rec *r = inst(i);
  return r ? r->hdr.demux->handler(code, param, r) : -1;
}

}  // namespace

const plyr_pipe_ops_t plyr_video_pipe_ops = {video_init, ret_m1, ret_m1, video_flow, video_func};

const mw_plyr_pipe_type_ops_t plyr_video_ops = {type_init, type_enable, type_disable, type_set,  type_get,
                                                type_func, type_spare,  type_flow,    type_demux};
