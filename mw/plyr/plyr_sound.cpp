// Sound pipe, flow side: the pipe states (idle, play), the open of a sound
// file with the audio object sized from the memory the DSP pool leaves,
// the play commands (play, pause, resume, stop) through the audio control
// API, the end of the sound and the pause across a video-output change.
// Runs in the FLOW CTRL task with token 0x1 held; every change of what is
// fed is bracketed by suspending and re-arming the demultiplexer.
#include "mw/plyr/plyr_sound.h"

#include <string.h>

#include "audio/adec.h"
#include "audio/aout_beep.h"
#include "audio/audio.h"
#include "audio/audio_rec.h"
#include "audio/audio_silent.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_audio.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/mw_util.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/plyr/plyr_fmt.h"
#include "mw/plyr/plyr_slots.h"
#include "platform/kernel/itron.h"

namespace {

// A null entry is a free slot. A filled one points to the entry of `records` with the same index,
// and that index is the instance number the pipe type's entries receive.
plyr_sound_rec *slots[4];
plyr_sound_rec records[4];  // the instance records, one per slot

plyr_sound_rec *rec_of(void *p) { return static_cast<plyr_sound_rec *>(p); }

void app_event(uint32_t e)
{
  // The callback is optional, so an event with no callback set is dropped; its answer is ignored.
  if (mw_ctx.event_cb)
    (void)mw_ctx.event_cb(e);
}

void take(uint32_t token) { (void)plyr_wait_evt(token); }
void give(uint32_t token) { (void)plyr_set_evt(token); }

// The play state is read and written through token 0x20, not token 0x1, because sound_func also
// reads and changes it from outside the FLOW CTRL task.
int32_t play_state(plyr_sound_rec *r) { return plyr_token_read(PLYR_TOKEN_SOUND, r->play_state); }

void set_play_state(plyr_sound_rec *r, int32_t s) { plyr_token_write(PLYR_TOKEN_SOUND, r->play_state, s); }

bool on_hdmi()
{
  display_dev_rec_t dev{};
  // A failed device query counts as "not HDMI", so the file's own rate is then kept.
  return mw_display_cmd(MW_DISP_GET_DEVICE, 0, mw_cmd_arg(&dev)) >= 0 && dev.cfg.type == VOUT_DEV_HDMI;
}

// The HDMI sink's audio rate: mode 11 carries six channels.
void hdmi_audio(plyr_sound_rec *r, uint32_t rate, uint32_t mode)
{
  r->hdmi_rate = rate;
  printk("PLYR_SOUND: HDMI audio %d Hz, mode %d", int(rate), int(mode));
}

uint32_t hdmi_mode(const plyr_sound_rec *r) { return r->aout.channels == 7 ? 11 : 0; }

void wait_beep()
{
  // The decoder is set up or started only after a running beep has finished, so callers put this
  // before any decoder step.
  if (audio_beep_is_active())
    (void)audio_beep_wait_done();
}

// A decoder still busy from before is brought to its end.
void end_decoder()
{
  if (audio_decode_is_busy()) {
    (void)audio_decode_chksta_rdy();
    (void)audio_decode_exit();
  }
}

void wait_started()
{
  // Callers clear PLYR_EVT_AUDIO_ONLY before they start the decoder; otherwise an event left from
  // an earlier start would end this wait at once. A time-out is only printed, and the caller goes
  // on as if the sound played.
  if ((plyr_evt_wait(PLYR_EVT_AUDIO_ONLY, 3000) & PLYR_EVT_AUDIO_ONLY) == 0)
    printk("PLYR_SOUND: the audio decoder did not start in time");
}

// Cyclic handler behind `cyc`: it has the descriptor check run every PLYR_SOUND_TICK_MS while the
// sound plays.
void tick(intptr_t) { iav_desc_avail_cb(); }

void delete_object(plyr_sound_rec *r)
{
  // The low-descriptor notice and the decoder's stream slot are detached first, so that neither
  // still refers to the object when it is deleted. The -1 set afterwards makes a second call
  // harmless, which open_failed needs when no object was made.
  if (r->aobj > 0) {
    (void)iavobj_clear_mem_runout(uint32_t(r->aobj));
    (void)iav_set_stream_obj(IAV_SLOT_ADEC, 0);
    (void)iavobj_delete(uint32_t(r->aobj));
  }
  r->aobj = -1;
}

// Feed and prefeed counts of an audio type.
void feed_counts(plyr_sound_rec *r, uint32_t type)
{
  // Both counts go to the DeMux task as the request's word: the feed count with the open, the
  // larger prefeed count when the object is filled before a start or a resume.
  switch (type) {
  case FMT_ADEC_PCM: r->feed_count = 32, r->prefeed_count = 64; break;
  case FMT_ADEC_MPA: r->feed_count = 8, r->prefeed_count = 64; break;
  case FMT_ADEC_AC3: r->feed_count = 16, r->prefeed_count = 32; break;
  case FMT_ADEC_IMA: r->feed_count = 32, r->prefeed_count = 64; break;
  default: r->feed_count = 8, r->prefeed_count = 16; break;
  }
}

// The decoder's set-up of the open file, stream mode.
void fill_setup(plyr_sound_rec *r, const fmt_sound_ctx_t *c)
{
  // Needs r->aobj, so size_object must have run. The result stays in the record because
  // first_start sets the decoder up with it a second time.
  audio_dec_cfg_t &s = r->setup;
  memset(&s, 0, sizeof s);
  s.type = uint8_t(c->audio_type);
  s.bs_id = uint8_t(r->aobj);
  s.mode = 1;
  if (c->audio_type == FMT_ADEC_AAC)
    s.aac_format = c->aac_kind;
  s.sample_rate = c->sample_rate;
  // An ADIF header leaves the channels to its program configuration,
  // which the decoder reads: stereo out.
  uint32_t ch = c->channels ? c->channels : 2;
  if (c->audio_type == FMT_ADEC_AC3) {
    // For AC-3 the output setting replaces the file's channel count: setting 7 with the
    // low-frequency channel gives 5 + 1 = 6, setting 1 without it gives 1, and setting 0 without
    // it gives 2.
    ch = r->aout.channels == 1 ? 1 : r->aout.channels == 7 ? 5 : 2;
    ch += r->aout.lfe ? 1 : 0;
  }
  s.channels = uint8_t(ch);
  if (c->audio_type == FMT_ADEC_IMA)
    s.adpcm_frame_len = c->samples_per_block;
  s.prefill_ms = r->report_interval;
}

// The cached record of the file, parsed by its registered format if it
// was not yet.
fmt_sound_ctx_t *media_info(plyr_sound_rec *r)
{
  // The lookup goes by r->path, so open_path must have copied the name before this runs.
  auto c = static_cast<fmt_sound_ctx_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_AUDIO, r->path));
  if (c == nullptr) {
    printk("PLYR_SOUND: no media information for the file");
    return nullptr;
  }
  if (!c->head.parsed) {
    const fmt_ops_t *t = nullptr;
    // Parsing needs one of the tables that fetch_tables got on entering the play state. A record
    // already parsed skips this step, so opening the same file again costs no second parse.
    if (!plyr_find_format_ops(r->path, PLYR_SOUND_FORMATS, r->tables, &t)) {
      printk("plyr_sound_open: Can not get registered format");
      return nullptr;
    }
    (void)mw_fmt_parse_media_file(t, c, mw_impl_ids.stream_file, mw_impl_ids.stream_file);
  }
  if (!c->head.valid || c->sample_rate == 0) {
    printk("PLYR_SOUND: the sound file cannot be played");
    return nullptr;
  }
  // Types the decoder set-up does not handle are turned away here, before any memory is taken for
  // them.
  switch (c->audio_type) {
  case FMT_ADEC_PCM:
  case FMT_ADEC_AAC:
  case FMT_ADEC_MPA:
  case FMT_ADEC_AC3:
  case FMT_ADEC_IMA: return c;
  default: printk("PLYR_SOUND: audio type 0x%x cannot be decoded", unsigned(c->audio_type)); return nullptr;
  }
}

// The audio object from the memory the limit and the DSP pool leave.
int size_object(plyr_sound_rec *r, uint32_t type)
{
  uint32_t avail = uint32_t(mw_mpl_chk(MW_POOL_DSP));
  // A negative limit means none. Otherwise the smaller of the limit and the pool's free memory
  // counts.
  if (r->mem_limit >= 0 && uint32_t(r->mem_limit) < avail)
    avail = uint32_t(r->mem_limit);
  // The floor is memory to be left over. The comparison keeps the unsigned subtraction from
  // wrapping: 60000 available with a floor of 10000 gives 50000, and a floor of 70000 gives 0,
  // which ends in the "no room" message.
  avail = avail > r->mem_floor ? avail - r->mem_floor : 0;
  uint32_t fs = adec_get_frame_size(uint8_t(type), 1);
  uint32_t n = plyr_sound_frame_count(avail, fs);
  if (n == 0) {
    printk("PLYR_SOUND: %u bytes of DSP memory leave no room for one frame of %u bytes", unsigned(avail),
           unsigned(fs));
    return -1;
  }
  r->descs = 16 * n;
  r->bits = fs * n;
  uint32_t o = iavobj_create(r->bits, r->descs * 16);
  if (o == 0) {
    printk("PLYR_SOUND: cannot create the audio object");
    return -1;
  }
  r->aobj = int32_t(o);
  return 0;
}

int open_file(plyr_sound_rec *r)
{
  fmt_sound_ctx_t *c = media_info(r);
  // The media information comes first because its audio type decides the frame size and so the
  // size of the object.
  if (c == nullptr || size_object(r, c->audio_type) < 0)
    return -1;
  r->info = c;
  feed_counts(r, c->audio_type);
  bool hdmi = on_hdmi();
  r->out_rate = plyr_sound_out_rate(c->sample_rate, hdmi);
  fill_setup(r, c);
  uint32_t o = uint32_t(r->aobj);
  (void)iavobj_flush(o);
  // The DeMux side writes the file's data straight into the object's ring, so these three fields
  // must be set before PS_DMX_OPEN is sent. The + 1 puts ring_limit one byte past the address the
  // object reports as its limit.
  c->feed.audio_bits = o;
  c->feed.ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(o)));
  c->feed.ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(o)) + 1);
  wait_beep();
  end_decoder();
  if (setup_audio_decode(&r->setup) < 0 || audio_decode_chksta_rdy() != 0) {
    printk("PLYR_SOUND: the audio decoder refused the set-up");
    return -1;
  }
  if (hdmi)
    hdmi_audio(r, r->out_rate, hdmi_mode(r));
  // Suspend, request, re-arm is the fixed bracket around each feed change. The request returns
  // only when the DeMux task has handled it, so dmx.failed below already holds the result of this
  // open.
  plyr_sound_demux_suspend(r);
  plyr_sound_demux_request(r, PS_DMX_OPEN, r->feed_count);
  plyr_sound_demux_rearm(r);
  if (r->dmx.failed)
    return -1;
  (void)iavobj_set_mem_runout(plyr_dmgr_queue_id(), o, 2, PLYR_SOUND_DESC_LOW);
  // Without TA_STA in its attributes the cyclic handler is created stopped; tick_on starts it with
  // the decoder.
  T_CCYC cc = {TA_HLNG, 0, reinterpret_cast<FP>(tick), PLYR_SOUND_TICK_MS, 0};
  ER_ID cyc = acre_cyc(&cc);
  // A failed creation does not fail the open: cyc 0 makes tick_on and tick_off do nothing.
  r->cyc = cyc > 0 ? int32_t(cyc) : 0;
  if (r->cyc == 0)
    printk("PLYR_SOUND: cannot create the descriptor check");
  // Set as the last step, so an open that fails anywhere above leaves the state at PS_STOPPED and
  // another file can be opened.
  set_play_state(r, PS_OPENED);
  return 0;
}

// A failed open leaves nothing behind; the application hears of it.
void open_failed(plyr_sound_rec *r)
{
  if (audio_decode_is_busy())
    (void)audio_decode_exit();
  // The demultiplexer is closed before the object is deleted, since it feeds into that object's
  // memory.
  plyr_sound_demux_suspend(r);
  plyr_sound_demux_request(r, PS_DMX_CLOSE, 0);
  plyr_sound_demux_rearm(r);
  delete_object(r);
  r->info = nullptr;
  app_event(PS_EVT_HALTED);
}

void open_path(plyr_sound_rec *r, const uint16_t *path, uint32_t word, uint32_t arg)
{
  // A file is opened only from PS_STOPPED. In any other state, or without a name, the request is
  // dropped after a short delay and no event is sent.
  if (play_state(r) != PS_STOPPED || path == nullptr) {
    (void)dly_tsk(100);
    return;
  }
  // While this is set, PS_CMD_VOUT_DONE does not restore a suspended state.
  r->open_in_progress = 1;
  r->dmx.open_word = word;
  r->open_arg = arg;
  // The comparison is strict to leave room for the terminator: of the 128 units, a name may use
  // 127.
  bool fits = mw_wcslen(path) < sizeof r->path / 2;
  if (fits)
    (void)mw_wcscpy(r->path, path);
  if (!fits) {
    printk("PLYR_SOUND: the file name is too long");
    app_event(PS_EVT_HALTED);
  } else if (open_file(r) < 0) {
    open_failed(r);
  }
  r->open_in_progress = 0;
}

// The open request: a player-pool block of three words, given back.
void open_cmd(plyr_sound_rec *r, uint32_t *block)
{
  // The name and both words are copied out before the block goes back to the pool, as it must not
  // be read after that.
  uint16_t path[128] = {};
  uint32_t word = 0, arg = 0;
  if (block) {
    auto p = mw_cmd_ptr<const uint16_t>(block[0]);
    if (p && mw_wcslen(p) < sizeof path / 2)
      (void)mw_wcscpy(path, p);
    word = block[1];
    arg = block[2];
    (void)plyr_mpl_rel(block);
  }
  // A missing or too long name leaves the local path empty and is passed on as null, which
  // open_path drops.
  open_path(r, path[0] ? path : nullptr, word, arg);
}

void tick_on(plyr_sound_rec *r)
{
  if (r->cyc)
    (void)sta_cyc(r->cyc);
}

void tick_off(plyr_sound_rec *r)
{
  if (r->cyc)
    (void)stp_cyc(r->cyc);
}

// From the opened file: the object filled, the decoder started.
void first_start(plyr_sound_rec *r)
{
  // The decoder's notices go to the player's queue from here until close_file sets the queue to 0.
  // The play state is left to the caller, unlike in resume.
  adec_set_notify(plyr_dmgr_queue_id());
  plyr_sound_demux_suspend(r);
  (void)iavobj_flush(uint32_t(r->aobj));
  // The object is emptied while the demultiplexer is suspended and then prefed, so the decoder
  // starts with data from the file's beginning already waiting.
  plyr_sound_demux_request(r, PS_DMX_FEED, r->prefeed_count);
  plyr_sound_demux_rearm(r);
  wait_beep();
  (void)setup_audio_decode(&r->setup);
  tick_on(r);
  plyr_evt_clear(PLYR_EVT_AUDIO_ONLY);
  (void)audio_decode_start();
  wait_started();
}

int pause_playing(plyr_sound_rec *r)
{
  // A nonzero check means the decoder is not running. The state then stays PS_PLAY and the caller
  // gets -1.
  if (audio_decode_chksta_run() != 0) {
    printk("PLYR_SOUND: plyr_sound_pause() fail!");
    return -1;
  }
  (void)audio_decode_pause();
  // If the decoder does not reach its pause state, a soft stop halts it instead; the state becomes
  // PS_PAUSE either way.
  if (audio_decode_chksta_pause() != 0)
    (void)audio_decode_stop_soft();
  tick_off(r);
  set_play_state(r, PS_PAUSE);
  return 0;
}

void resume(plyr_sound_rec *r)
{
  // Unlike first_start, this neither flushes the object nor sets the decoder up again, so what was
  // buffered at the pause is still played.
  plyr_sound_demux_suspend(r);
  plyr_sound_demux_request(r, PS_DMX_STEP, r->prefeed_count);
  plyr_sound_demux_rearm(r);
  wait_beep();
  tick_on(r);
  plyr_evt_clear(PLYR_EVT_AUDIO_ONLY);
  (void)audio_decode_start_resume();
  wait_started();
  set_play_state(r, PS_PLAY);
}

void close_file(plyr_sound_rec *r)
{
  // Calling this with nothing open does nothing, so a stop command and the change to idle can both
  // call it.
  int32_t s = play_state(r);
  if (s == PS_NONE || s == PS_STOPPED)
    return;
  wait_beep();
  // The decoder is already halted here, either by a pause command or because sound_func paused it
  // for the video-output change, so it must not be stopped again.
  if (s == PS_PAUSE || (s == PS_SUSPENDED && (r->saved_state == PS_PLAY || r->saved_state == PS_PAUSE))) {
    printk("plyr_sound_close: Already paused. No need to stop anymore");
  } else {
    // A full stop is tried first; the soft stop follows only if the decoder did not come back to
    // ready.
    if (audio_decode_chksta_run() == 0) {
      (void)audio_decode_stop();
      if (audio_decode_chksta_rdy() != 0)
        (void)audio_decode_stop_soft();
    }
    (void)iavobj_flush(uint32_t(r->aobj));
    tick_off(r);
  }
  (void)audio_decode_exit();
  if (r->cyc) {
    (void)stp_cyc(r->cyc);
    (void)del_cyc(r->cyc);
    r->cyc = 0;
  }
  // The order matters from here on: notices off, low-descriptor request cleared, demultiplexer
  // closed, and only then the object it fed deleted.
  adec_set_notify(0);
  if (r->aobj > 0)
    (void)iavobj_clear_mem_runout(uint32_t(r->aobj));
  plyr_sound_demux_suspend(r);
  plyr_sound_demux_request(r, PS_DMX_CLOSE, 0);
  plyr_sound_demux_rearm(r);
  delete_object(r);
  r->info = nullptr;
  set_play_state(r, PS_STOPPED);
  if (on_hdmi())
    hdmi_audio(r, 48000, 0);
}

void play_cmd(plyr_sound_rec *r, uint32_t op, int32_t *result)
{
  int32_t s = play_state(r);
  // Stop is handled before the state switch, so it also works while paused or suspended. Of the
  // other operations only 0x138 pauses; 0x12d and 0x136 both play or resume, with no difference
  // between them.
  if (op == 0x130) {
    close_file(r);
    return;
  }
  bool pause = op == 0x138;
  switch (s) {
  case PS_NONE: printk("Not in READY state when plyr_sound_trickplay"); return;
  case PS_STOPPED: printk("Not open yet."); return;
  case PS_OPENED:
    // Even a pause starts the decoder first and halts it straight after, so a later play command
    // finds PS_PAUSE and goes through resume.
    first_start(r);
    set_play_state(r, PS_PLAY);
    if (pause)
      (void)pause_playing(r);
    app_event(PS_EVT_OPENED_CMD);
    return;
  case PS_PLAY:
    if (pause) {
      int32_t rc = pause_playing(r);
      if (result)
        *result = rc;
    }
    return;
  case PS_PAUSE:
    if (!pause)
      resume(r);
    return;
  case PS_SUSPENDED:
    // The decoder is not touched during a video-output change. Only the state to return to is
    // altered: a play command turns a saved PS_PAUSE into PS_PLAY, and vout_changed acts on it.
    // The token guards saved_state against sound_func, which sets it from another task.
    take(PLYR_TOKEN_SOUND);
    if (!pause && r->saved_state == PS_PAUSE)
      r->saved_state = PS_PLAY;
    else if (pause && r->saved_state == PS_PLAY)
      r->saved_state = PS_PAUSE;
    give(PLYR_TOKEN_SOUND);
    return;
  default: return;
  }
}

// The end of the sound: both events, the play state kept. The decoder's
// stream stop also comes from a pause (the whole file may be in the object
// by then): the end counts only while playing.
void sound_end(plyr_sound_rec *r)
{
  if (play_state(r) != PS_PLAY)
    return;
  app_event(PS_EVT_END);
  app_event(PS_EVT_HALTED);
}

void vout_changed(plyr_sound_rec *r)
{
  int32_t s = play_state(r);
  if (s == PS_NONE)
    return;
  if (s == PS_STOPPED) {
    printk("plyr_sound_vout_changed: Already be in IDLE or READY state");
    return;
  }
  // Only a parked pipe has something to restore; an open, playing or paused sound that was never
  // suspended goes on untouched.
  if (s != PS_SUSPENDED)
    return;
  int32_t saved = r->saved_state;
  if ((saved == PS_PLAY || saved == PS_PAUSE) && on_hdmi() && r->info) {
    // The new output may be HDMI where the old one was not, so the rate is worked out again: a
    // 22050 file that played at 22050 now goes out at 44100.
    r->out_rate = plyr_sound_out_rate(r->info->sample_rate, true);
    hdmi_audio(r, r->out_rate, hdmi_mode(r));
  }
  // A saved pause only gets its state back, and the decoder stays halted until the next play
  // command.
  if (saved == PS_PLAY) {
    plyr_evt_clear(PLYR_EVT_AUDIO_ONLY);
    (void)audio_decode_start_resume();
    tick_on(r);
  }
  set_play_state(r, saved);
}

void fetch_tables(plyr_sound_rec *r)
{
  // Formats are registered by number through sound_func, and their tables are fetched only on
  // entering the play state. Entries that already have a table are skipped.
  for (int i = 0; i < PLYR_SOUND_FORMATS; i++)
    if (r->formats[i] != 0 && r->tables[i] == nullptr)
      (void)mw_fmt_get_table(int32_t(r->formats[i]), &r->tables[i]);
}

void release_tables(plyr_sound_rec *r)
{
  // The loop variable is a reference, so the release call gets the address of the record's own
  // pointer and not of a copy.
  for (const fmt_ops_t *&t : r->tables)
    if (t)
      (void)mw_fmt_release_table(&t);
}

int pipe_control(plyr_sound_rec *r, uint32_t code, uint32_t flags)
{
  take(PLYR_TOKEN_DISPLAY);
  // Any state code other than 0xc0000104 means idle, and for codes other than the two known ones
  // the flags are ignored as well.
  uint32_t want = code == 0xc0000104u ? 7 : 0;
  if (code != 0xc0000104u && code != 0xc0000100u)
    flags = 0;
  uint8_t cur = r->pipe_state;
  if (cur == 0 && want == 7) {
    // A refused resource request is only printed; the pipe still enters the play state.
    if (mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(MW_RES_SOUND_PLAYER), -1) == -1)
      printk("PLYR_STMGR: Resource not available!");
    wait_beep();
    audio_set_pll_mode(0);
    end_decoder();
    (void)plyr_wait_dsp_idle_once();
    fetch_tables(r);
    r->pipe_state = 7;
    // PS_STOPPED is what open_path waits for: before this point every open is dropped.
    set_play_state(r, PS_STOPPED);
  } else if (cur == 7 && want == 0) {
    // Leaving undoes the entry. The file must be closed before the tables are released, because
    // the demultiplexer closes it through its format's table.
    wait_beep();
    close_file(r);
    end_decoder();
    (void)audio_set_sample_rate(48000, 1);
    release_tables(r);
    (void)plyr_reset_dsp_idle_once();
    (void)mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(MW_RES_SOUND_PLAYER), 0);
    r->pipe_state = 0;
    set_play_state(r, PS_NONE);
  }
  // Flag 0x80000 asks for a silent change. Otherwise the application gets the state number itself,
  // 0 or 7, even when the pipe was already in that state.
  if (!(flags & 0x80000u))
    app_event(r->pipe_state);
  give(PLYR_TOKEN_DISPLAY);
  return 0;
}

int flow_cmd(plyr_sound_rec *r, uint32_t code, int32_t param)
{
  take(PLYR_TOKEN_DISPLAY);
  switch (code) {
  case PS_CMD_VOUT_WAIT:
    (void)dly_tsk(200);
    r->open_in_progress = 0;
    (void)plyr_stmgr_post(PS_CMD_VOUT_DONE, uint32_t(r->hdr.player_id), 0);
    break;
  case PS_CMD_VOUT_DONE:
    // Each announced output change adds one to the counter. With two announced, the first
    // PS_CMD_VOUT_DONE leaves 1 and the sound stays parked; the second reaches 0 and restores it.
    if (r->pending_resets > 0)
      r->pending_resets--;
    if (r->pending_resets == 0 && !r->open_in_progress)
      vout_changed(r);
    break;
  case PS_CMD_VOUT_CANCEL:
    r->open_in_progress = 0;
    if (r->pending_resets > 0)
      r->pending_resets--;
    break;
  case PS_CMD_OPEN: open_cmd(r, mw_cmd_ptr<uint32_t>(uint32_t(param))); break;
  // The public player's open and keys (VXP_play_open, VXP_play_ctrl).
  case MW_PLYR_OPEN_SOUND: {
    auto o = mw_cmd_ptr<const VXP_play_open_rec_t>(uint32_t(param));
    open_path(r, o ? o->path : nullptr, 0, 0);
    break;
  }
  case MW_PLYR_PLAY_FORWARD: play_cmd(r, 0x136, nullptr); break;
  case MW_PLYR_PAUSE: play_cmd(r, 0x138, nullptr); break;
  case MW_PLYR_PLAY_STOP: play_cmd(r, 0x130, nullptr); break;
  case PS_CMD_PLAY: play_cmd(r, 0x12d, nullptr); break;
  case PS_CMD_PLAY_SPEED: play_cmd(r, 0x136, nullptr); break;
  // The parameter is the address of a word that takes pause_playing's result.
  case PS_CMD_PAUSE: play_cmd(r, 0x138, mw_cmd_ptr<int32_t>(uint32_t(param))); break;
  case PS_CMD_STOP: play_cmd(r, 0x130, nullptr); break;
  case PS_CMD_END: sound_end(r); break;
  default: break;
  }
  give(PLYR_TOKEN_DISPLAY);
  return 0;
}

int sound_init(void *p)
{
  plyr_sound_rec *r = rec_of(p);
  r->pipe_state = 0;
  r->play_state = PS_NONE;
  r->pending_resets = 0;
  r->open_in_progress = 0;
  printk("Player sound pipeline controller ready");
  printk("Playback sound manager ready");
  r->report_interval = 2000;
  // Only positive values count as an object, so delete_object has nothing to do until an open has
  // made one.
  r->aobj = -1;
  r->aout = {};
  r->mem_limit = -1;
  r->mem_floor = 0;
  // Gives token 0x1 for the first time; pipe_control and flow_cmd both begin by taking it.
  give(PLYR_TOKEN_DISPLAY);
  return 0;
}

int ret_m1(uint32_t, int32_t, void *) { return -1; }

int sound_flow(uint32_t code, int32_t param, void *p)
{
  // Bits 16 to 23 are not part of the command: 0xc0010104 is handled as 0xc0000104. Bit 0x100 then
  // separates state changes from commands such as 0xc0000425.
  code &= ~0x00ff0000u;
  plyr_sound_rec *r = rec_of(p);
  if (code & 0x100u)
    (void)pipe_control(r, code, uint32_t(param));
  else
    (void)flow_cmd(r, code, param);
  return 0;
}

int sound_func(uint32_t code, int32_t arg, void *p)
{
  plyr_sound_rec *r = rec_of(p);
  switch (code) {
  case 0xc0000205u: {
    uint32_t ms = 0;
    aout_get_play_time(&ms);
    return int(ms);
  }
  case 0xc0000208u: return r->pipe_state;
  case 0xc0000209u: return play_state(r);
  case 0xc000020bu: r->report_interval = uint32_t(arg); return 0;
  case 0xc0000211u: {
    auto b = mw_cmd_ptr<const uint8_t>(uint32_t(arg));
    if (b == nullptr)
      return -1;
    r->aout.channels = b[0];
    r->aout.lfe = b[1];
    return 0;
  }
  case 0xc0000219u:
    // Zero marks a free entry. The answer is 1 when the format was stored and 0 when all ten
    // entries are in use; a number registered twice takes two entries.
    for (uint32_t &f : r->formats)
      if (f == 0) {
        f = uint32_t(arg);
        return 1;
      }
    return 0;
  case MW_PLYR_GET_MAKERNOTE:
    return plyr_makernote_func(arg, PLYR_SOUND_FORMATS, r->formats, int32_t(r->open_arg));
  case MW_PLYR_FIND_FORMAT: return plyr_find_format_func(arg, PLYR_SOUND_FORMATS, r->formats);
  case 0xc000021cu: {
    auto b = mw_cmd_ptr<const int32_t>(uint32_t(arg));
    if (b == nullptr)
      return -1;
    // Compared as the unsigned words they are: all ones is no limit.
    if (uint32_t(b[0]) <= uint32_t(b[1])) {
      printk("PLYR_PHOTO_FUNC: iav max sz %d is smaller than min sz %d Bytes", int(b[0]), int(b[1]));
      return -1;
    }
    // A maximum of all ones passes the unsigned test above and is stored as -1, the value
    // size_object reads as no limit.
    r->mem_limit = b[0];
    r->mem_floor = uint32_t(b[1]);
    return 0;
  }
  case 0xc000021du: r->pending_resets++; return 0;
  case 0xc000021eu: {
    // In the display manager's task, which holds token 0x1 meanwhile.
    r->pending_resets++;
    int32_t s = play_state(r);
    // A second change that begins before the first has finished only raises the counter. Saving
    // again would replace the real state with PS_SUSPENDED, and the sound could never be restored.
    if (s != PS_NONE && s != PS_SUSPENDED) {
      r->saved_state = s;
      if (s == PS_PLAY)
        (void)audio_decode_pause();
      set_play_state(r, PS_SUSPENDED);
    }
    return 0;
  }
  default: return 0;
  }
}

// The pipe type: four instance slots.
int type_init(int32_t player)
{
  return plyr_slot_take(records, slots, "mw_plyr_sound_init", player, &plyr_sound_pipe_ops,
                        &plyr_sound_demux_ops);
}

plyr_sound_rec *inst(int32_t i) { return plyr_slot_inst(slots, i); }

int type_zero(int32_t) { return 0; }
int type_m1(uint32_t, int32_t, int32_t) { return -1; }
int type_spare(int32_t) { return -1; }

bool forwarded(uint32_t c)
{
  // Codes outside this list are answered with 0 by type_func and never reach sound_func; a missing
  // instance gives -1 instead.
  return c == 0xc0000205u || c == 0xc0000208u || c == 0xc0000209u || c == 0xc000020bu || c == 0xc0000211u ||
         (c >= 0xc0000219u && c <= 0xc000021eu);
}

int type_func(uint32_t cmd, int32_t arg, int32_t i)
{
  plyr_sound_rec *r = inst(i);
  if (r == nullptr)
    return -1;
  // The public player's start after a play command that asked the FLOW CTRL
  // task to wait for the pipe: the pipe is done once the command ran.
  if (cmd == MW_PLYR_START) {
    give(PLYR_EVT_PIPE_DONE);
    return 0;
  }
  return forwarded(cmd) ? r->hdr.pipe->func(cmd, arg, r) : 0;
}


}  // namespace

uint32_t plyr_sound_out_rate(uint32_t rate, bool hdmi)
{
  if (!hdmi)
    return rate;
  // Each raised rate is a whole multiple of the file's: 11025 x 4 and 22050 x 2 make 44100, while
  // 8000 x 6, 12000 x 4, 16000 x 3 and 24000 x 2 make 48000.
  switch (rate) {
  case 11025:
  case 22050: return 44100;
  case 8000:
  case 12000:
  case 16000:
  case 24000: return 48000;
  case 32000:
  case 44100:
  case 48000: return rate;
  default: printk("unknown samples %d", int(rate)); return 48000;
  }
}

uint32_t plyr_sound_frame_count(uint32_t avail, uint32_t frame_size)
{
  // Each frame is charged 16 bytes on top of its data. With 50000 bytes and frames of 1536, 50000
  // / 1552 gives 32; 200000 bytes would give 128 and are capped at 64. Less than one charged frame
  // gives 0, which size_object treats as a failure.
  uint32_t n = avail / (frame_size + 16);
  return n > PLYR_SOUND_MAX_FRAMES ? PLYR_SOUND_MAX_FRAMES : n;
}

const plyr_pipe_ops_t plyr_sound_pipe_ops = {sound_init, ret_m1, ret_m1, sound_flow, sound_func};

// The flow and demux entries are the shared slot templates bound to `inst`, so they look instances
// up in this pipe's own slots and return -1 for an empty one.
const mw_plyr_pipe_type_ops_t plyr_sound_ops = {type_init,
                                                type_zero,
                                                type_zero,
                                                type_m1,
                                                type_m1,
                                                type_func,
                                                type_spare,
                                                plyr_slot_flow<plyr_sound_rec, inst>,
                                                plyr_slot_demux<plyr_sound_rec, inst>};
