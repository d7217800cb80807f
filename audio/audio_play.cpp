// The playback calls of the audio control API: the set-up that fills the
// decode and output contexts, start, stop, pause, mute and exit, the state
// waits, the volume, and the decode and beep flow memory.
#include "audio/audio_play.h"

#include <string.h>

#include "audio/adda.h"
#include "audio/adec.h"
#include "audio/aout.h"
#include "audio/audio.h"
#include "audio/audio_bs.h"
#include "audio/audio_clk.h"
#include "audio/audio_codec.h"
#include "audio/audio_msg.h"
#include "audio/audio_params.h"
#include "audio/audio_rec.h"
#include "audio/i2s.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "peripheral/aud_dma.h"

namespace {

// Drives playback by sending messages to the decode (ADEC) and output (AOUT) tasks and polling the
// state pair they report. Set-up fills both task contexts, takes the flow memory from the audio
// heap and only then posts the set-up messages; start goes to the decode task, while stop, pause
// and mute go to the output task. Exit waits for both tasks to be idle before the memory goes
// back, because they work in it. The held flags in audio_sys record who owns the memory. Calls
// choose their action by stream or frame mode and by pairs such as 1/1 for ready and 6/12 for
// paused.
audio_plyr_evt_fn_t plyr_evt_fn;

void states(uint8_t *d, uint8_t *o)
{
  (void)adec_get_state(d);
  (void)aout_get_state(o);
}

// polls x ms before each poll; true when ok(adec, aout) held.
bool wait_states(uint32_t polls, uint32_t ms, bool (*ok)(uint8_t d, uint8_t o), bool first = false)
{
  for (uint32_t i = 0; i < polls; i++) {
    // The delay comes before the poll, so a message just sent has time to act. With first set, the
    // first poll is immediate and only the later ones are delayed.
    if (!first || i)
      (void)dly_tsk(ms);
    uint8_t d = 0, o = 0;
    states(&d, &o);
    if (ok(d, o))
      return true;
  }
  return false;
}

bool both(uint8_t d, uint8_t o, uint8_t a, uint8_t b) { return d == a && o == b; }

void *heap_take(uint32_t size)
{
  VP blk = nullptr;
  // pget_mpl does not wait, so a full heap gives null at once; the callers turn that into an
  // err_mem bit.
  if (audio_sys.heap_id <= 0 || pget_mpl(audio_sys.heap_id, size, &blk) != E_OK)
    return nullptr;
  return blk;
}

void heap_give(void *p)
{
  if (p)
    (void)rel_mpl(audio_sys.heap_id, p);
}

// True, with the done flag set, when there is nothing to stop: the decoder
// reached the end of the stream, or both tasks are idle.
bool stopped_already()
{
  if (adec_get_dec_eos()) {
    // No stop message will be sent in this case, so the done flag is set here for whoever waits on
    // it.
    aout_set_done_flag();
    return true;
  }
  uint8_t d = 0, o = 0;
  states(&d, &o);
  if (d == 1 && o == 1) {
    aout_set_done_flag();
    printk("Audio Block Already Stopped");
    return true;
  }
  return false;
}

}  // namespace

void audio_set_plyr_evt_fn(audio_plyr_evt_fn_t fn) { plyr_evt_fn = fn; }
void audio_plyr_evt(uint32_t bits)
{
  if (plyr_evt_fn)
    plyr_evt_fn(bits);
}

extern "C" {

void adec_flow_mem_alloc(void)
{
  adec_ctx_t &c = adec_ctx;
  if (audio_sys.dec_mem_held) {
    printk("audio decode flow mem had been allocated");
    return;
  }
  // Sample adjustment needs room for eight more samples per frame: a length of 1024 gives 4 * 1032
  // = 4128 bytes a frame, 66048 for the ring of 16. frame_len and adjust_mode must therefore be
  // final before this call.
  uint32_t frame_bytes = 4 * (c.frame_len + (aout_ctx.adjust_mode ? 8u : 0u));
  uint8_t *ring = static_cast<uint8_t *>(heap_take(16 * frame_bytes));
  audio_sys.dec_pcm_ring = ring;
  if (!ring)
    audio_sys.err_mem |= AUD_ERR_MEM_DEC_RING;
  // Without a ring the frame pointers become null rather than small offsets from null.
  for (uint32_t i = 0; i < ADEC_FRAMES; i++)
    c.frames[i] = ring ? reinterpret_cast<uint32_t *>(ring + i * frame_bytes) : nullptr;
  c.pcm_out = c.frames[0];
  // Rounds an odd length up to even, so 1151 becomes 1152.
  uint32_t out_len = (aout_ctx.frame_len + 1) & ~1u;
  audio_sys.dec_out_area = static_cast<uint8_t *>(heap_take(16 * (72 + 4 * out_len)));
  if (!audio_sys.dec_out_area)
    audio_sys.err_mem |= AUD_ERR_MEM_DEC_OUT;
  // Eight bytes of slack: the AAC reader looks ahead of the bytes it decodes.
  c.staging = static_cast<uint8_t *>(heap_take(ADEC_STAGING_BYTES + 8));
  if (!c.staging)
    audio_sys.err_mem |= AUD_ERR_MEM_DEC_STAGE;
  // Set even when a block is missing, because adec_flow_mem_free returns early without it and the
  // blocks that were obtained could not be given back.
  audio_sys.dec_mem_held = 1;
  audio_modules[AUD_ADEC].flow_pool = -1;
  audio_modules[AUD_AOUT].flow_pool = -1;
}

void adec_flow_mem_free(void)
{
  adec_ctx_t &c = adec_ctx;
  if (!audio_sys.dec_mem_held) {
    printk("audio decode flow mem had been released");
    return;
  }
  // Blocks that were never obtained are null here and heap_give skips them, so this also undoes a
  // partial allocation.
  heap_give(audio_sys.dec_pcm_ring);
  heap_give(audio_sys.dec_out_area);
  heap_give(c.staging);
  audio_sys.dec_pcm_ring = audio_sys.dec_out_area = nullptr;
  c.staging = nullptr;
  for (auto &f : c.frames)
    f = nullptr;
  c.pcm_out = nullptr;
  // The output task's buffer pointers are cleared too, so that none outlives the memory given back
  // above.
  for (auto &b : aout_ctx.buf)
    b = nullptr;
  audio_sys.dec_mem_held = 0;
}

void beep_flow_mem_alloc(uint32_t frame_len, int mode)
{
  if (audio_sys.beep_mem_held) {
    printk("audio beep flow mem had been allocated");
    return;
  }
  // Mode 1 takes 16 buffers, other modes one. For a length of 1024 that is 16 * 4136 = 66176 bytes
  // against 4152.
  uint32_t size = mode == 1 ? 16 * (40 + 4 * frame_len) : 56 + 4 * frame_len;
  audio_sys.beep_buf = static_cast<uint8_t *>(heap_take(size));
  // With a single block there is nothing partial to undo, so the held flag stays clear on failure
  // and a later call can try again.
  if (!audio_sys.beep_buf) {
    audio_sys.err_mem |= AUD_ERR_MEM_BEEP;
    return;
  }
  audio_sys.beep_mem_held = 1;
}

void beep_flow_mem_free(void)
{
  if (!audio_sys.beep_mem_held)
    return;
  heap_give(audio_sys.beep_buf);
  audio_sys.beep_buf = nullptr;
  audio_sys.beep_mem_held = 0;
}

int audio_play_setup(const void *p)
{
  const auto *cfg = static_cast<const audio_dec_cfg_t *>(p);
  if (!cfg)
    return -1;
  uint8_t d = 0, o = 0;
  states(&d, &o);
  // Only states 0 and 1 allow set-up; in a higher state the tasks may be using the contexts
  // rewritten below.
  if (d > 1 || o > 1) {
    printk("ERR: audio_play_setup: a playback is running");
    return -1;
  }
  adec_ctx_t &c = adec_ctx;
  aout_ctx_t &a = aout_ctx;
  a.codec_type = cfg->type;
  a.pcm_layout = cfg->pcm_layout;
  a.channels = cfg->channels;
  a.adjust_mode = cfg->out_mode;
  a.out_count[0] = a.out_count[1] = cfg->out_count;
  a.out_count[2] = cfg->out_mode == 2 ? cfg->out_count : 0;
  a.out_count[3] = 0;
  a.stream = 0;
  a.audio_only = cfg->mode;
  c.mode = cfg->mode;
  c.start_point = -1;
  c.synced = 0;
  // Stream mode starts as already synchronised and overrides out_mode with no adjustment, which
  // also drops the eight extra samples from the frame size.
  if (cfg->mode) {
    c.start_point = 1;
    c.synced = 1;
    a.stream = 1;
    a.adjust_mode = 0;
  }
  c.bs_id = cfg->bs_id;
  c.type = cfg->type;
  c.pcm_layout = cfg->pcm_layout;
  c.channels = cfg->channels;
  c.aac_format = cfg->aac_format;
  c.cfg_word = cfg->cfg_word;
  c.sample_rate = cfg->sample_rate;
  c.prefill_ms = cfg->prefill_ms;
  (void)audio_set_sample_rate(cfg->sample_rate, 1);
  // The output context takes the rate now in force, not the requested one.
  a.sample_rate = audio_cur_rate;
  c.port_multich = a.port_multich = i2s_cfg.port_multich;
  c.synced = cfg->mode;
  c.drift_limit = audio_frame_ticks(cfg->type);
  a.frame_ticks = c.drift_limit;
  // A gain set earlier survives a new set-up; only a zero gain is replaced, by that of volume 64,
  // the top of the range.
  a.target_gain = a.target_gain ? a.target_gain : aout_volume_gain(64);
  aout_set_fade_times(cfg->fade_in, cfg->fade_out);
  audio_sys.pll_mode = cfg->pll_mode;
  audio_sys.aout_enable = 1;
  c.frame_len = adec_frame_samples(cfg->type);
  c.min_bytes = cfg->mode ? ADEC_STREAM_MIN_BYTES : adec_frame_bytes(cfg->type);
  a.frame_len = c.frame_len;
  // Column 6 may bring its own frame length. It must replace both lengths before the allocation
  // below, which sizes the buffers from them.
  if (audio_col(cfg->type) == 6 && cfg->adpcm_frame_len)
    c.frame_len = a.frame_len = cfg->adpcm_frame_len;
  adec_flow_mem_alloc();
  if (!audio_sys.dec_pcm_ring || !audio_sys.dec_out_area || !c.staging) {
    printk("ERR: audio_play_setup: decode flow memory is short");
    // Gives back whatever was obtained and clears the held flag, so set-up can be tried again.
    adec_flow_mem_free();
    return -1;
  }
  (void)audio_send_to(AUD_ADEC, ADEC_MSG_SETUP, 0, 0);
  (void)audio_send_to(AUD_AOUT, AOUT_MSG_SETUP, 0, 0);
  adec_dec_last_pts = 0;
  return 0;
}

void audio_decode_hook(void) {}

int audio_decode_start(void)
{
  uint8_t d = 0, o = 0;
  states(&d, &o);
  if (d != 1 || o != 1) {
    printk("I am running......don't push me");
    return -1;
  }
  // The output task gets no start message from here. The mute flag selects the dual start, so a
  // mute requested before the start is honoured.
  return audio_send_to(AUD_ADEC, audio_sys.dec_mute ? ADEC_MSG_START_DUAL : ADEC_MSG_START, 0, 0);
}

int audio_decode_start_resume(void)
{
  // Frame mode has no paused state to return to, as audio_decode_pause stops it instead, so
  // resuming is an ordinary start from 1/1.
  if (adec_ctx.mode == 0)
    return audio_decode_start();
  uint8_t d = 0, o = 0;
  states(&d, &o);
  if (d != 6 || o != 12) {
    printk("I am running......don't push me");
    return -1;
  }
  return audio_send_to(AUD_ADEC, ADEC_MSG_RESUME, 0, 0);
}

int audio_decode_stop(void)
{
  if (stopped_already())
    return 0;
  return audio_send_to(AUD_AOUT, AOUT_MSG_STOP, 0, 0);
}

int audio_decode_stop_fade(void)
{
  if (stopped_already())
    return 0;
  // The fade is shortened before the message is sent, so the new time is in place when the output
  // task handles the stop.
  aout_halve_fade_out();
  return audio_send_to(AUD_AOUT, AOUT_MSG_STOP, 0, 0);
}

int audio_decode_stop_soft(void)
{
  aout_set_enable();
  // Sends a reset without looking at the states, unlike the other stop calls.
  return audio_send_to(AUD_AOUT, AOUT_MSG_RESET, 0, 0);
}

int audio_decode_pause(void)
{
  if (adec_ctx.mode == 0)
    return audio_decode_stop();
  uint8_t d = 0, o = 0;
  states(&d, &o);
  // Already paused: no message goes out, so the done flag is set here.
  if (d == 6 && o == 12) {
    aout_set_done_flag();
    printk("Audio Block Already paused");
    return 0;
  }
  return audio_send_to(AUD_AOUT, AOUT_MSG_PAUSE, 0, 0);
}

int audio_decode_exit(void)
{
  aout_set_enable();
  (void)audio_send_to(AUD_ADEC, ADEC_MSG_EXIT, 0, 0);
  (void)audio_send_to(AUD_AOUT, AOUT_MSG_EXIT, 0, 0);
  auto idle = [](uint8_t d, uint8_t o) { return d == 0 && o == 0; };
  // Up to 100 polls of 30 ms, about three seconds.
  bool ok = wait_states(100, 30, idle);
  if (!ok) {
    // The tasks and the output DMA may still use the flow memory: stop the
    // ring, reset both tasks and give the memory back only once they are
    // idle.
    printk("ERR: audio_decode_exit: audio decode and output tasks not idle in time");
    (void)aud_dma_ring_stop(0);
    aout_dma_watch_off();
    adec_clk_off();
    aout_set_enable();
    (void)audio_send_to(AUD_AOUT, AOUT_MSG_RESET, 0, 0);
    (void)audio_send_to(AUD_ADEC, ADEC_MSG_RESET, 0, 0);
    if (!wait_states(100, 30, idle)) {
      printk("ERR: audio_decode_exit: decode flow memory kept, the tasks are still busy");
      // Returns with the flow memory still held: giving it back now could let another heap user
      // share it with a running task.
      return 1;
    }
    // Idle tasks do not prove that the output DMA has finished, so the ring gets up to 300 ms more
    // to stop reading the buffers.
    for (int i = 0; i < 30 && aud_dma_ring(0)->running; i++)
      (void)dly_tsk(10);
  }
  adec_flow_mem_free();
  // Still 1 when the reset was needed, although the memory has then been given back.
  return ok ? 0 : 1;
}

int audio_decode_request(void) { return audio_send_to(AUD_ADEC, ADEC_MSG_DECODE, 0, 0); }

int audio_decode_chksta_rdy(void)
{
  // Waits up to 300 * 20 ms, six seconds, and returns 0 on success as the other waits do.
  return wait_states(300, 20, [](uint8_t d, uint8_t o) { return both(d, o, 1, 1); }) ? 0 : 1;
}
int audio_decode_chksta_pause(void)
{
  return wait_states(300, 20, [](uint8_t d, uint8_t o) { return both(d, o, 6, 12); }) ? 0 : 1;
}
int audio_decode_chksta_run(void)
{
  // Two pairs count as running, 2/2 and 5/10; a mix such as 2/10 is a transition and keeps the
  // wait going.
  return wait_states(100, 10, [](uint8_t d, uint8_t o) { return both(d, o, 2, 2) || both(d, o, 5, 10); }) ? 0
                                                                                                          : 1;
}
int audio_decode_wait_idle(void)
{
  // Polls at once, so a caller whose tasks are already idle loses no time.
  return wait_states(
             100, 30, [](uint8_t d, uint8_t o) { return both(d, o, 0, 0); }, true)
             ? 0
             : 1;
}
int audio_decode_wait_settled(void)
{
  // Looks at the decode state alone; the output task may still be changing state.
  return wait_states(100, 30, [](uint8_t d, uint8_t) { return d == 0 || d == 1 || d == 5; }) ? 0 : 1;
}

int audio_decode_not_ready(void)
{
  uint8_t d = 0, o = 0;
  states(&d, &o);
  // The sense is inverted: 0 means the state was reached. The two calls below follow the same
  // rule.
  return both(d, o, 1, 1) ? 0 : 1;
}
int audio_decode_not_paused(void)
{
  uint8_t d = 0, o = 0;
  states(&d, &o);
  return both(d, o, 6, 12) ? 0 : 1;
}
int audio_decode_not_running(void)
{
  uint8_t d = 0, o = 0;
  states(&d, &o);
  return both(d, o, 2, 2) || both(d, o, 5, 10) ? 0 : 1;
}
int audio_decode_is_busy(void)
{
  uint8_t d = 0, o = 0;
  states(&d, &o);
  // Ready, 1/1, also counts as busy; only 0/0 gives 0.
  return d != 0 || o != 0;
}

uint32_t audio_get_out_pts(void)
{
  uint32_t p = 0;
  (void)aout_get_cur_pts(&p);
  return p;
}

int audio_dec_mute_on(void)
{
  // The flag outlasts this message: a later audio_decode_start reads it and starts in dual mode.
  audio_sys.dec_mute = 1;
  (void)audio_send_to(AUD_AOUT, AOUT_MSG_MUTE, 0, 0);
  if (wait_states(100, 30, [](uint8_t d, uint8_t) { return d == 0 || d == 1 || d == 5; }))
    printk("[ADEC/AOUT]Its at mute status");
  else
    printk("[ADEC/AOUT]Its not at mute status");
  // The DAC goes off only after the wait, to let the output task finish first, but it goes off
  // after a timeout as well.
  adda_dac_off();
  return 0;
}
int audio_dec_mute_on_nowait(void)
{
  audio_sys.dec_mute = 1;
  // Leaves the DAC on, since nothing here waits for the output task to settle.
  return audio_send_to(AUD_AOUT, AOUT_MSG_MUTE, 0, 0);
}
int audio_dec_mute_off(void)
{
  audio_sys.dec_mute = 0;
  (void)audio_send_to(AUD_AOUT, AOUT_MSG_UNMUTE, 0, 0);
  adda_dac_on();
  return 0;
}
int audio_dec_mute_off_nodac(void)
{
  audio_sys.dec_mute = 0;
  return audio_send_to(AUD_AOUT, AOUT_MSG_UNMUTE, 0, 0);
}

int aout_set_volume(uint32_t v)
{
  if (v > 64)
    v = 64;
  aout_set_target_volume(v);
  // Volume 0 only stores the target; the output task gets a message for 1 to 64.
  if (v)
    (void)audio_send_to(AUD_AOUT, AOUT_MSG_STAGE, 0, v);
  return 0;
}

}  // extern "C"

void adec_notify_stream_stop(void)
{
  // Without a queue the stop goes unreported.
  if (adec_ctx.notify_q > 0)
    (void)snd_mqueue(adec_ctx.notify_q, 0x50000024u, 0, 0);
}
