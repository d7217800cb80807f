// The external audio codec task: the receive ring of k frame buffers, the
// IEC 61937 burst parser and the control calls.
#include "audio/extaud.h"
#include "audio/extaud_burst.h"

#include <string.h>

#include "audio/audio_bs.h"
#include "audio/audio_fsm.h"
#include "audio/audio_hw.h"
#include "audio/audio_msg.h"
#include "audio/audio_rec.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "peripheral/aud_dma.h"
#include "peripheral/dma.h"

// Receives a compressed stream from an external codec by DMA and cuts it into bursts for the
// bit-stream ring. The control calls mostly post messages to the task, whose state steps do the
// work: setup2ready builds and starts the descriptor ring, ready2stream opens the input,
// stream2stream parses one buffer at a time, and the stop steps end the stream and reset the
// counters. All of them share extaud_ctx, where the parser state and any claimed descriptor
// outlive a single buffer, so a burst may span several buffers.
extaud_ctx_t extaud_ctx;

namespace {

void banner(const char *name) { printk("===== %s =====", name); }

void clear_parser() { extaud_burst_clear(&extaud_ctx); }

// Counts down to one message per notify_every bursts. With 4 the counter starts at 3, three bursts
// lower it to 0 and the fourth sends the message and reloads 3. The byte total is the last burst's
// size times 4, not a running sum.
void frame_notice(uint32_t bytes)
{
  extaud_ctx_t &c = extaud_ctx;
  if (c.notify_count) {
    c.notify_count--;
    return;
  }
  c.notify_count = c.notify_every ? c.notify_every - 1 : 0;
  if (c.notify_q > 0)
    (void)snd_mqueue(c.notify_q, 0x50000006u, c.notify_every, c.notify_every * bytes);
}

// Reports the bursts that did not fill a whole interval: with an interval of 4 and a counter of 1,
// two bursts are outstanding. A count of 0 is sent too.
void stop_notice()
{
  extaud_ctx_t &c = extaud_ctx;
  // The bursts since the last notice (the countdown restarts at N - 1).
  uint32_t n = c.notify_every ? c.notify_every - 1 - c.notify_count : 0;
  if (c.notify_q > 0 && c.notify_every)
    (void)snd_mqueue(c.notify_q, 0x50000006u, n, n * c.frame_len * 4);
}

// Each descriptor is six words long, and each frame buffer 8 * frame_len bytes, or 2 * frame_len
// words, the count extaud_stream2stream hands to the parser.
uint32_t *ring_desc(uint32_t i) { return reinterpret_cast<uint32_t *>(audio_sys.extaud_desc) + 6 * i; }
uint32_t *frame_buf(uint32_t i)
{
  return reinterpret_cast<uint32_t *>(audio_sys.extaud_frames + i * 8 * extaud_ctx.frame_len);
}

// Polls up to 100 times with a delay in between and returns 0 once the state is reached, 1
// otherwise. The lock is held only for each read, so the task can change state between polls.
int wait_state(uint8_t want)
{
  for (int i = 0; i < 100; i++) {
    uint8_t s = 0;
    (void)extaud_get_state(&s);
    if (s == want)
      return 0;
    (void)dly_tsk(10);
  }
  return 1;
}

}  // namespace

// Offers the low 16 bits of each word to the burst parser. The index moves only on
// EXTAUD_WORD_TAKEN; in the other cases the same word is offered again. A burst still open at the
// end of the buffer keeps its descriptor for the next call.
void extaud_parse_buffer(const uint32_t *words, uint32_t count)
{
  extaud_ctx_t &c = extaud_ctx;
  c.room = audio_bs_desc_room();
  for (uint32_t i = 0; i < count;) {
    if (!c.have_desc) {
      if (extaud_get_out_desc() == 0) {
        c.have_desc = 1;
        c.desc_waits = 0;
        printk("!!! Get descriptor From IAV OK !!!");
      } else {
        (void)dly_tsk(10);
        printk("!!! Get descriptor From IAV Error !!!");
        if (++c.desc_waits >= EXTAUD_DESC_WAIT_MAX) {
          // Bounded: the rest of this buffer is given up and the parser
          // starts afresh at the next one.
          printk("!!! External Audio Codec Stream : no descriptor, buffer skipped !!!");
          c.desc_waits = 0;
          clear_parser();
          return;
        }
        continue;
      }
    }
    int r = extaud_burst_word(&c, static_cast<uint16_t>(words[i]));
    if (r == EXTAUD_BURST_DONE) {
      c.bursts++;
      c.have_desc = 0;
      // The commit and the notice both read burst_bytes, so they must come before the parser is
      // cleared. Bursts are stamped from 1, as the counter is raised first.
      extaud_commit_out_desc(c.bursts, c.burst_bytes + 8);
      frame_notice(c.burst_bytes + 8);
      printk("===== IEC61937 Syntax One Frame Done [%d]=====", int(c.bursts));
      extaud_burst_clear(&c);
      continue;  // the word is the next sync candidate
    }
    if (r == EXTAUD_WORD_TAKEN)
      i++;
  }
}

// Clears the whole context, state included, but keeps the notification queue and interval set by
// extaud_set_notify.
void extaud_reset_ctx(void)
{
  int32_t q = extaud_ctx.notify_q;
  uint32_t every = extaud_ctx.notify_every;
  memset(&extaud_ctx, 0, sizeof extaud_ctx);
  extaud_ctx.notify_q = q;
  extaud_ctx.notify_every = every;
}

int extaud_get_state(uint8_t *out)
{
  audio_lock lock(audio_modules[AUD_EXTAUD].mutex);
  *out = extaud_ctx.state;
  return 0;
}

int extaud_get_codec_locked(uint8_t *out)
{
  audio_lock lock(audio_modules[AUD_EXTAUD].mutex);
  *out = extaud_ctx.codec_locked;
  return 0;
}

int extaud_dma_cb_install(void)
{
  // The external ring's completion step on its channel: 1 for the I2S
  // path, 3 for the host port; added once, enabled at every set-up.
  int ch = extaud_ctx.use_i2s ? 1 : 3;
  // Enabling is tried first, so the callback is added only when that fails, and a repeated set-up
  // does not register it twice.
  if (dma_enable_callback(ch, extaud_dma_ring_callback) == 0)
    return 0;
  if (dma_add_callback(ch, extaud_dma_ring_callback, 0) != 0 ||
      dma_enable_callback(ch, extaud_dma_ring_callback) != 0)
    return -1;
  return 0;
}

int extaud_setup(const extaud_cfg_t *cfg)
{
  if (!cfg)
    return -1;
  extaud_ctx_t &c = extaud_ctx;
  c.frames = cfg->frames;
  c.opt_a = cfg->opt_a;
  c.opt_b = cfg->opt_b;
  c.use_i2s = cfg->use_i2s;
  c.sample_rate = cfg->sample_rate;
  c.frame_len = cfg->frame_len;
  c.hp_format = static_cast<uint8_t>(cfg->hp_format);
  c.bs_id = cfg->bs_id;
  if (c.use_i2s) {
    c.fifo_addr = EXTAUD_I2S_FIFO;
    (void)audio_set_sample_rate(c.sample_rate, 0);
    (void)audio_set_sample_rate(c.sample_rate, 1);
  } else {
    c.fifo_addr = EXTAUD_HP_FIFO;
    hostport_audio_setup(c.hp_format);
  }
  // The ring memory must exist before the message goes out, as extaud_setup2ready builds its
  // descriptors there. If the allocation fails, no message is sent.
  if (extaud_flow_mem_alloc() != 0)
    return -1;
  return audio_send_to(AUD_EXTAUD, EXTAUD_MSG_SETUP, 0, 0);
}

// These calls only post a message, and their result is that of the post. Use extaud_wait_ready or
// extaud_wait_stream to learn whether the state was reached.
int extaud_ready(void) { return audio_send_to(AUD_EXTAUD, EXTAUD_MSG_READY, 0, 0); }
int extaud_start(void) { return audio_send_to(AUD_EXTAUD, EXTAUD_MSG_START, 0, 0); }
int extaud_stop(void) { return audio_send_to(AUD_EXTAUD, EXTAUD_MSG_STOP, 0, 0); }
int extaud_reset(void) { return audio_send_to(AUD_EXTAUD, EXTAUD_MSG_RESET, 0, 0); }

int extaud_release(void)
{
  int rc = audio_send_to(AUD_EXTAUD, EXTAUD_MSG_RELEASE, 0, 0);
  (void)wait_state(0);
  extaud_flow_mem_free();
  return rc;
}

// A queue of 0 or below turns the notices off. The running countdown is not restarted, so a new
// interval applies from the next reload.
void extaud_set_notify(int32_t queue, uint32_t frames)
{
  audio_lock lock(audio_modules[AUD_EXTAUD].mutex);
  extaud_ctx.notify_q = queue;
  extaud_ctx.notify_every = frames;
}

int extaud_wait_ready(void) { return wait_state(2); }
void extaud_clk_enable(void) { extaud_clk_on(); }
void extaud_clk_disable(void) { extaud_clk_off(); }
int extaud_wait_stream(void) { return wait_state(3); }

void extaud_idle2setup(void)
{
  banner("extaud_idle2setup");
  adda_extaud_setup();
}

void extaud_setup2ready(void)
{
  banner("extaud_setup2ready");
  extaud_ctx_t &c = extaud_ctx;
  // Without codec lock no ring is built, and the step asks for state 5 with setup_failed set.
  if (!c.codec_locked) {
    c.next_state = 5;
    c.setup_failed = 1;
    return;
  }
  uint32_t k = c.frames;
  if (!audio_sys.extaud_desc || !k)
    return;
  uint32_t *report = reinterpret_cast<uint32_t *>(audio_sys.extaud_report);
  for (uint32_t i = 0; i < k; i++) {
    uint32_t *d = ring_desc(i);
    d[0] = c.fifo_addr;
    d[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame_buf(i)));
    // The modulo closes the ring: with 4 frames, descriptor 3 links back to descriptor 0.
    d[2] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ring_desc((i + 1) % k)));
    d[3] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(report + i));
    d[4] = 8 * c.frame_len;
    d[5] = 0xb20007u;
    report[i] = 0;
    memset(frame_buf(i), 0, 8 * c.frame_len);
  }
  (void)extaud_dma_cb_install();
  (void)extaud_dma_ring_start(ring_desc(0), c.use_i2s ? 1 : 3, static_cast<int>(k));
  extaud_dma_watch_on();
}

void extaud_ready2ready(void) { banner("extaud_ready2ready"); }
void extaud_ready2idle(void) { banner("extaud_ready2idle"); }

void extaud_ready2stream(void)
{
  banner("extaud_ready2stream");
  if (extaud_ctx.use_i2s)
    i2s_rx_on();
  else
    extaud_dma_enable();
  extaud_ctx.notify_count = extaud_ctx.notify_every ? extaud_ctx.notify_every - 1 : 0;
}

void extaud_stream2stream(void)
{
  extaud_ctx_t &c = extaud_ctx;
  uint32_t k = c.frames;
  const audio_msg_t *m = audio_cur_msg[AUD_EXTAUD];
  if (m && m->code == DMA2EXTAUD_PROGRESS)
    c.dma_done++;
  if (!k || !audio_sys.extaud_frames)
    return;
  c.pending++;
  // Builds up a backlog before parsing. With 8 buffers the second call sets started and returns;
  // the third raises pending to 3, parses buffer 0 and leaves 2 waiting. With fewer than 4 buffers
  // the first call already sets it.
  if (!c.started) {
    if (c.pending >= k / 4)
      c.started = 1;
    return;
  }
  if (c.pending > k) {
    // The DMA has overwritten buffers not parsed yet: go on from the newest
    // completed buffer, with the parser starting afresh.
    printk("!!! External Audio Codec Stream : Data Lost !!!");
    // With 8 buffers and 19 completions, (19 + 7) % 8 picks buffer 2, the one the 19th completion
    // filled.
    c.rd_idx = static_cast<uint8_t>((c.dma_done + k - 1) % k);
    c.pending = 1;
    clear_parser();
  } else if (c.pending == 0) {
    printk("!!! No Bitstream Can be parsing  !!!");
    return;
  }
  extaud_parse_buffer(frame_buf(c.rd_idx), 2 * c.frame_len);
  c.rd_idx = static_cast<uint8_t>((c.rd_idx + 1) % k);
  c.pending--;
}

void extaud_stream2stop(void)
{
  banner("extaud_stream2stop");
  (void)extaud_put_end_desc();
  extaud_ctx.have_desc = 0;
  extaud_dma_ring_stop();
}

void extaud_stop2stop(void) { banner("extaud_stop2stop"); }

void extaud_stop2ready(void)
{
  banner("extaud_stop2ready");
  extaud_ctx_t &c = extaud_ctx;
  stop_notice();
  extaud_dma_watch_off();
  // Writing the bound as i + 1 leaves the last descriptor untouched and makes no pass when frames
  // is 0, where frames - 1 would wrap.
  for (uint32_t i = 0; i + 1 < c.frames && audio_sys.extaud_desc; i++)
    ring_desc(i)[5] &= ~0x01000000u;
  (void)extaud_put_end_desc();
  c.started = c.rd_idx = c.pending = 0;
  clear_parser();
  c.have_desc = 0;
  c.bursts = c.burst_bytes = 0;
  c.poll_word = 0;
}

void extaud_tick(void)
{
  extaud_ctx.codec_locked = extaud_ctx.poll_word & 1;
  // Staying in the current state is the default; a later step may overwrite it, as
  // extaud_setup2ready does.
  extaud_ctx.next_state = extaud_ctx.state;
}
