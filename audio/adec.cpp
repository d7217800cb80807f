// The decode task: frame mode (one descriptor per frame, in step with the
// video start point) and stream mode (descriptors concatenated in the
// staging buffer), the start with its prefill, the decode requests, the
// frame hand-over to the output task and the resets.
#include "audio/adec.h"

#include <string.h>

#include "audio/aout.h"
#include "audio/audio_bs.h"
#include "audio/audio_clk.h"
#include "audio/audio_codec.h"
#include "audio/audio_fsm.h"
#include "audio/audio_msg.h"
#include "audio/audio_play.h"
#include "audio/audio_rec.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"

namespace {

void to_aout(uint16_t code) { (void)audio_send_to(AUD_AOUT, code, 0, 0); }

// The per-frame flags and counters of a playback.
void clear_counters(void)
{
  adec_ctx_t &c = adec_ctx;
  c.frames_queued = c.frames_total = 0;
  c.eos = 0;
  c.bs_ready = 0;
  c.consumed = 0;
  c.bs_bytes = 0;
  c.eos_count = 0;
  c.produced = 0;
  c.tries = 0;
  c.partial = c.frame_done = 0;
  c.bs_tail = 0;
  c.eos_pending = 0;
}

void clear_ring(void)
{
  adec_ctx_t &c = adec_ctx;
  c.wr_idx = c.rd_idx = 0;
  c.frames_queued = 0;
  c.pcm_out = c.frames[0];
}

void stream_stopped(void)
{
  if (adec_ctx.mode == 1) {
    adec_notify_stream_stop();
    audio_plyr_evt(AUDIO_PLYR_EVT_STREAM_STOP);
  }
  adec_ctx.notified = 0;
}

// A stream-mode start or resume handed to the output: its stop is owed to
// the player. A stream whose end the decoder reached first (stop, then the
// output drained) ends in the full reset, which tells of it only then.
void stream_started(void)
{
  if (adec_ctx.mode == 1)
    adec_ctx.notified = 1;
}

// Every cell into idle and the stop-to-ready reset.
void full_reset(void)
{
  adec_ctx_t &c = adec_ctx;
  adec_clk_off();
  clear_counters();
  clear_ring();
  {
    audio_lock lock(audio_modules[AUD_ADEC].mutex);
    audio_sys.dec_eos = 0;
  }
  c.start_point = -1;
  c.synced = 0;
  c.have_desc = 0;
  c.rate_set = 0;
  c.prefilled = 0;
  c.status = 0;
  c.skip_req = c.repeat_req = 0;
  audio_drain_queue(audio_modules[AUD_ADEC].queue, audio_modules[AUD_ADEC].msg_pool, 64);
  if (c.mode == 1 && c.notified)
    adec_notify_stream_stop();
  if (c.mode == 1)
    audio_plyr_evt(AUDIO_PLYR_EVT_STREAM_STOP);
  c.notified = 0;
}

void release_held(const char *msg)
{
  adec_ctx_t &c = adec_ctx;
  if (!c.have_desc)
    return;
  if (adec_release_desc(c.bs_id) != 0) {
    audio_sys.err_adec |= ADEC_ERR_RELEASE;
    c.status = -1;
    if (msg)
      printk("%s", msg);
  }
  c.have_desc = 0;
}

bool take_desc(void)
{
  adec_ctx_t &c = adec_ctx;
  if (adec_get_desc_sync(c.bs_id, &c.cur) != 0) {
    c.bs_ready = 0;
    c.status = -1;
    c.have_desc = 0;
    audio_sys.err_adec |= ADEC_ERR_NO_DESC;
    return false;
  }
  c.have_desc = 1;
  c.desc_word = c.cur.desc_word;
  return true;
}

// Stream mode: the bytes left at bs_ptr moved to the staging buffer's
// start and the next descriptor's bytes appended behind them, as many as
// fit; the rest of the descriptor is kept (desc_pending, desc_off) for the
// next refill.
bool stream_take(const char *release_msg)
{
  adec_ctx_t &c = adec_ctx;
  if (!c.staging)
    return false;
  if (ADEC_STAGING_BYTES - c.bs_bytes < c.min_bytes) {
    c.bs_ready = 1;
    return true;
  }
  if (!c.desc_pending) {
    release_held(release_msg);
    if (!take_desc())
      return false;
    c.desc_pending = 1;
    c.desc_off = 0;
  }
  uint32_t left = c.cur.size - c.desc_off;
  uint32_t room = ADEC_STAGING_BYTES - c.bs_bytes;
  uint32_t n = left < room ? left : room;
  if (c.bs_bytes && c.bs_ptr != c.staging)
    memmove(c.staging, c.bs_ptr, c.bs_bytes);
  if (n)
    memcpy(c.staging + c.bs_bytes, reinterpret_cast<const uint8_t *>(uintptr_t(c.cur.addr)) + c.desc_off, n);
  c.bs_ptr = c.staging;
  c.bs_bytes += n;
  c.desc_off += n;
  if (c.desc_off >= c.cur.size) {
    c.desc_pending = 0;
    if (c.cur.flags & ADEC_DESC_LAST)
      c.eos_pending = 1;
  }
  c.bs_ready = 1;
  return true;
}

// Refills until a decode's worth is held or nothing more is there now.
void stream_fill(void)
{
  adec_ctx_t &c = adec_ctx;
  for (int k = 0; k < 16 && !c.eos_pending && c.bs_bytes < c.min_bytes; k++)
    if (!stream_take("[ADEC] Update IAV descriptor error in first frame"))
      break;
}

// Frame mode: the next descriptor's data is the bit-stream.
void frame_take(void)
{
  adec_ctx_t &c = adec_ctx;
  c.bs_ready = 1;
  release_held(nullptr);
  if (!take_desc())
    return;
  if (c.cur.flags & ADEC_DESC_LAST)
    c.eos_pending = 1;
  c.bs_bytes = c.cur.size;
  c.bs_ptr = reinterpret_cast<const uint8_t *>(uintptr_t(c.cur.addr));
}

void announce(void)
{
  adec_ctx_t &c = adec_ctx;
  {
    audio_lock lock(audio_modules[AUD_ADEC].mutex);
    c.frames_total++;
    c.frames_queued++;
  }
  (void)adec_send_frame_record();
  c.wr_idx = static_cast<uint8_t>((c.wr_idx + 1) % ADEC_FRAMES);
  c.pcm_out = c.frames[c.wr_idx];
  to_aout(ADEC2AOUT_FRAME);
}

void set_eos(void)
{
  adec_ctx_t &c = adec_ctx;
  c.eos = 1;
  {
    audio_lock lock(audio_modules[AUD_ADEC].mutex);
    audio_sys.dec_eos = 1;
  }
  aout_clr_done_flag();
}

// The end of the stream inside a frame: the rest of the frame is zero.
void pad_and_announce(void)
{
  adec_ctx_t &c = adec_ctx;
  uint32_t from = c.frame_done || c.produced < c.frame_len ? c.produced : 0;
  if (from > c.frame_len)
    from = c.frame_len;
  if (c.pcm_out) {
    memset(c.pcm_out + from, 0, (c.frame_len - from) * 4);
    clean_d_cache_region(c.pcm_out, c.frame_len * 4);
  }
  announce();
}

void after_eos_frame(void)
{
  adec_ctx_t &c = adec_ctx;
  c.bs_ready = 0;
  if (++c.eos_count >= 3)
    adec_clk_off();
}

void decode_frame_mode(void)
{
  adec_ctx_t &c = adec_ctx;
  while (c.produced < c.frame_len && c.tries < 3) {
    c.tries++;
    if (c.frames_queued >= ADEC_FRAMES) {
      audio_sys.err_adec |= ADEC_ERR_RING_FULL;
      continue;
    }
    if (!c.bs_ready) {
      if (c.eos)
        break;
      audio_sys.err_adec |= ADEC_ERR_NO_DATA;
      frame_take();
      continue;
    }
    if (c.cur.pts - c.last_pts > c.drift_limit && c.last_pts && c.cur.pts != 0xffffffffu)
      printk("ADEC APTS Drift");
    c.last_pts = c.cur.pts;
    if (c.produced == 0)
      c.frame_pts = c.cur.pts;
    c.frame_done = 0;
    c.consumed = 0;
    if (c.bs_bytes)
      adec_codec_call(ADEC_OP_DECODE);
    c.partial = c.produced < c.frame_len;
    if (c.codec_err)
      adec_notify_codec_error();
    if (c.eos_pending) {
      set_eos();
    }
    if (c.frame_done && !c.partial) {
      announce();
      if (c.eos) {
        if (c.prefilled) {
          to_aout(ADEC2AOUT_EOS);
          c.next_state = 3;
        }
        after_eos_frame();
        break;
      }
    } else if (c.eos) {
      pad_and_announce();
      if (c.prefilled) {
        to_aout(ADEC2AOUT_EOS);
        c.next_state = 3;
      }
      after_eos_frame();
      break;
    }
    frame_take();
  }
  c.tries = 0;
  c.produced = 0;
}

void decode_stream_mode(void)
{
  adec_ctx_t &c = adec_ctx;
  if (c.eos)
    return;
  while (c.produced < c.frame_len && c.tries < 3) {
    c.tries++;
    if (c.frames_queued >= ADEC_FRAMES) {
      audio_sys.err_adec |= ADEC_ERR_RING_FULL;
      continue;
    }
    stream_fill();
    if (c.bs_bytes < c.min_bytes && !c.eos_pending && !c.desc_pending) {
      audio_sys.err_adec |= ADEC_ERR_NO_DATA;
      break;
    }
    if (c.produced == 0)
      c.frame_pts = c.cur.pts;
    c.frame_done = 0;
    c.consumed = 0;
    if (c.bs_bytes)
      adec_codec_call(ADEC_OP_DECODE);
    if (c.consumed > c.bs_bytes)
      c.consumed = c.bs_bytes;
    if (c.frame_done && !c.rate_set) {
      c.rate_set = 1;
      if (c.sample_rate && c.sample_rate != audio_cur_rate)
        (void)audio_set_sample_rate(c.sample_rate, 1);
    }
    c.partial = c.produced < c.frame_len;
    if (c.codec_err)
      adec_notify_codec_error();
    c.bs_bytes -= c.consumed;
    c.bs_ptr += c.consumed;
    bool stuck = c.consumed == 0 && !c.frame_done;
    // The stream ends when its bytes are used up or the codec takes no more
    // of them (a short last block, such as an ADIF stream's silent one, is
    // decoded first).
    bool ended = c.eos_pending && !c.desc_pending && ((c.bs_bytes == 0 && !c.bs_tail) || stuck);
    if (ended) {
      set_eos();
      c.bs_ready = 0;
    }
    if (c.frame_done && !c.partial)
      announce();
    else if (ended)
      pad_and_announce();
    if (ended) {
      if (c.prefilled)
        to_aout(ADEC2AOUT_EOS);
      after_eos_frame();
      break;
    }
    if (stuck && !c.desc_pending)
      break;
  }
  c.tries = 0;
  c.produced = 0;
}

void decode(void)
{
  if (adec_ctx.mode == 0)
    decode_frame_mode();
  else
    decode_stream_mode();
}

// Start prefill: up to 32 decode calls, then (stream mode) decode in 5 ms
// steps until 16 frames are ready or the time limit has passed.
bool prefill(bool resume)
{
  adec_ctx_t &c = adec_ctx;
  SYSTIM t0 = {};
  (void)get_tim(&t0);
  auto count = [&] { return resume ? c.frames_queued : c.frames_total; };
  for (int i = 0; i < 32; i++) {
    if (count() >= ADEC_FRAMES || c.eos || !c.have_desc)
      break;
    decode();
  }
  if (c.mode == 0) {
    c.prefilled = 1;
    return true;
  }
  while (!c.prefilled) {
    if (count() >= ADEC_FRAMES || c.eos) {
      c.prefilled = 1;
      break;
    }
    decode();
    (void)dly_tsk(5);
    SYSTIM t1 = {};
    (void)get_tim(&t1);
    uint32_t ms = t1.ltime - t0.ltime;
    if (count() >= ADEC_FRAMES || c.eos) {
      c.prefilled = 1;
      break;
    }
    if (ms > c.prefill_ms) {
      printk("Audio: Not enough decoded frames in %dmsec", int(ms));
      audio_sys.dec_eos = 0;
      c.next_state = 1;
      full_reset();
      c.synced = 0;
      audio_plyr_evt(AUDIO_PLYR_EVT_STREAM_FAIL);
      adec_notify_stream_stop();
      audio_plyr_evt(AUDIO_PLYR_EVT_STREAM_STOP);
      aout_drain_frames();
      aout_set_done_flag();
      return false;
    }
  }
  return true;
}

void start(uint16_t code)
{
  adec_ctx_t &c = adec_ctx;
  c.prefilled = 0;
  if (c.mode == 0) {
    frame_take();
  } else {
    c.bs_bytes = 0;
    c.bs_ptr = c.staging;
    c.desc_pending = 0;
    c.have_desc = 0;
    stream_fill();
    if (audio_col(c.type) == 5 && c.bs_bytes >= 2)
      c.ac3_swap = c.staging[0] == 0x77 && c.staging[1] == 0x0b;
  }
  if (!c.synced) {
    audio_sys.dec_eos = 0;
    c.next_state = 1;
    audio_plyr_evt(AUDIO_PLYR_EVT_DECODE);
    aout_set_done_flag();
    return;
  }
  if (!prefill(false))
    return;
  to_aout(code);
  stream_started();
  if (c.eos && c.mode == 0) {
    to_aout(ADEC2AOUT_EOS);
    c.next_state = 3;
  }
  audio_sys.dec_eos = c.eos;
}

void setup(void)
{
  adec_ctx.bs_ready = 0;
  adec_codec_call(ADEC_OP_OPEN);
  adec_codec_call(ADEC_OP_INIT);
  clear_counters();
  clear_ring();
}

// Stop from run or dual: the counters cleared, the tick and the output
// clock off. A pause (keep) keeps the ring, the staging buffer and the held
// descriptor, so that the resume goes on where the stream stood.
void stop_keep(bool keep)
{
  adec_ctx_t &c = adec_ctx;
  if (!keep) {
    clear_counters();
    clear_ring();
  }
  c.produced = 0;
  c.tries = 0;
  adec_clk_off();
  stream_stopped();
}

}  // namespace

void adec_idle2idle(void) { full_reset(); }
void adec_idle2ready(void) { setup(); }
void adec_ready2ready(void) { setup(); }
void adec_ready2idle(void)
{
  adec_codec_call(ADEC_OP_CLOSE);
  full_reset();
}
void adec_pause2idle(void)
{
  adec_codec_call(ADEC_OP_CLOSE);
  full_reset();
}
void adec_to_idle(void) { full_reset(); }
void adec_ready2run(void) { start(ADEC2AOUT_START); }
void adec_ready2dual(void) { start(ADEC2AOUT_START_DUAL); }
void adec_run2ready(void) { stop_keep(false); }
void adec_dual2ready(void) { stop_keep(false); }
void adec_run2run(void) { decode(); }
void adec_dual2dual(void)
{
  decode();
  decode();
}
void adec_run2stop(void) { adec_codec_call(ADEC_OP_FLUSH); }
void adec_dual2stop(void) { adec_codec_call(ADEC_OP_FLUSH); }
void adec_run2pause(void) { stop_keep(true); }
void adec_dual2pause(void) { stop_keep(true); }
void adec_stop2ready(void) { full_reset(); }
void adec_stop2pause(void)
{
  stop_keep(true);
  audio_drain_queue(audio_modules[AUD_ADEC].queue, audio_modules[AUD_ADEC].msg_pool, 64);
}

void adec_frame_taken(void)
{
  adec_ctx_t &c = adec_ctx;
  const audio_msg_t *m = audio_cur_msg[AUD_ADEC];
  c.next_state = c.state;
  {
    audio_lock lock(audio_modules[AUD_ADEC].mutex);
    if (c.frames_queued > 0) {
      c.frames_queued--;
      c.rd_idx = static_cast<uint8_t>((c.rd_idx + 1) % ADEC_FRAMES);
    }
  }
  if (m && m->param1)
    c.skip_req = 1;
  if (m && m->param2)
    c.repeat_req = 1;
}

void adec_pause2run(void)
{
  adec_ctx_t &c = adec_ctx;
  c.start_point = 1;
  c.synced = 1;
  {
    audio_lock lock(audio_modules[AUD_AOUT].mutex);
    audio_sys.aout_enable = 1;
  }
  if (c.eos) {
    to_aout(ADEC2AOUT_RESUME);
    to_aout(ADEC2AOUT_EOS);
    stream_started();
    c.next_state = 3;
    return;
  }
  c.prefilled = 0;
  if (c.mode == 1)
    stream_fill();
  if (!prefill(true))
    return;
  to_aout(ADEC2AOUT_RESUME);
  stream_started();
  audio_sys.dec_eos = 0;
}

int adec_get_state(uint8_t *out)
{
  audio_lock lock(audio_modules[AUD_ADEC].mutex);
  *out = adec_ctx.state;
  return 0;
}

int adec_get_frames_queued(uint16_t *out)
{
  audio_lock lock(audio_modules[AUD_ADEC].mutex);
  *out = static_cast<uint16_t>(adec_ctx.frames_queued);
  return 0;
}

uint32_t adec_get_dec_eos(void)
{
  audio_lock lock(audio_modules[AUD_ADEC].mutex);
  return audio_sys.dec_eos;
}

void adec_set_start_point(int32_t pts)
{
  audio_lock lock(audio_modules[AUD_ADEC].mutex);
  adec_ctx.start_point = pts;
}

void adec_set_notify(int32_t queue) { adec_ctx.notify_q = queue; }

int adec_send_frame_record(void)
{
  adec_ctx_t &c = adec_ctx;
  VP blk = nullptr;
  if (audio_dec_rec_pool <= 0 || pget_mpf(audio_dec_rec_pool, &blk) != E_OK) {
    audio_sys.err_adec |= ADEC_ERR_NO_RECORD;
    return -1;
  }
  auto *r = static_cast<adec_frame_rec_t *>(blk);
  r->desc_word = c.desc_word;
  r->pts = c.frame_pts;
  r->bs_addr = uint32_t(uintptr_t(c.bs_ptr));
  r->pcm = uint32_t(uintptr_t(c.pcm_out));
  r->bytes = c.frame_len * 4;
  r->end_mark = c.eos ? 1 : 0;
  r->eos = c.eos;
  if (psnd_dtq(audio_dec_q2, reinterpret_cast<VP_INT>(blk)) != E_OK) {
    (void)rel_mpf(audio_dec_rec_pool, blk);
    audio_sys.err_adec |= ADEC_ERR_NO_RECORD;
    return -1;
  }
  return 0;
}
