// The output task: the 16-buffer ring the output DMA sends to the I2S
// transmitter, the gain ramps of start, stop, pause and mute, the end of a
// stream behind a stop mark, the declick tail, the time-stamp queue with
// its late and early counts, and the stage control.
#include "audio/aout.h"

#include <string.h>

#include "audio/adec.h"
#include "audio/aout_beep.h"
#include "audio/audio_clk.h"
#include "audio/audio_codec.h"
#include "audio/audio_fsm.h"
#include "audio/audio_hw.h"
#include "audio/audio_msg.h"
#include "audio/audio_play.h"
#include "audio/audio_rec.h"
#include "audio/i2s.h"
#include "chip/i2s.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "peripheral/aud_dma.h"

// Keeps the transmitter supplied one buffer at a time: a refill handler frees the oldest
// time-stamp slot, takes a decoded frame record, moves the gain one ramp step, writes the scaled
// samples at fill_idx and advances. Handlers choose the following state through next_state and
// report to the decoder by message. aout_setup has to lay out buffers and descriptors before a
// start handler fills up to four of them and starts the ring. Playback ends at a descriptor with
// the stop control word, after which the stopped handlers reset the context and rebuild the ring.
// aout_ctx carries the state between calls, aout_proc the parameters of the frame in hand.
aout_ctx_t aout_ctx;
aout_proc_t aout_proc;

namespace {

constexpr uint32_t kTxData = I2S_BASE + I2S_TX_DATA;

void to_adec(uint16_t code) { (void)audio_send_to(AUD_ADEC, code, 0, 0); }

// Words a ring buffer must offer: one frame, plus four spare words while an adjust mode is set,
// because stage_gain may insert that many. A frame_len of 1024 gives 1028 with a mode and 1024
// without.
uint32_t buf_words(void)
{
  const aout_ctx_t &c = aout_ctx;
  return c.frame_len + (c.adjust_mode ? 4u : 0u);
}

// Descriptors are six words each. The index wraps, so dsc(15 + 1) is descriptor 0, which is how
// link_ring closes the ring.
uint32_t *dsc(uint32_t i) { return aout_ctx.desc + 6 * (i % AOUT_BUFS); }

// Silences buffer i, spare words included, and writes the cache back so that the DMA reads the
// zeros from memory. The length in the descriptor returns to one plain frame, since an adjusted
// frame may have left a longer or shorter one. Without a buffer the descriptor is left alone too.
void clear_buf(uint32_t i)
{
  uint8_t *b = aout_ctx.buf[i % AOUT_BUFS];
  if (!b)
    return;
  memset(b, 0, buf_words() * 4);
  clean_d_cache_region(b, buf_words() * 4);
  dsc(i)[4] = aout_ctx.frame_len * 4;
}

// Changes the control word only; address, link and length stay, so the marked buffer can still be
// filled afterwards. link_ring and start_common put the normal word back.
void set_stop(uint32_t i) { dsc(i)[5] = AOUT_CTRL_STOP; }

void advance(void) { aout_ctx.fill_idx = static_cast<uint8_t>((aout_ctx.fill_idx + 1) % AOUT_BUFS); }

void layout_bufs(void)
{
  aout_ctx_t &c = aout_ctx;
  uintptr_t a = reinterpret_cast<uintptr_t>(audio_sys.dec_out_area);
  if (!a) {
    for (auto &b : c.buf)
      b = nullptr;
    return;
  }
  // Rounds down to 8 bytes and then moves 8 on, which gives an aligned base at or past the start
  // of the area: both 0x1000 and 0x1003 become 0x1008.
  a = (a & ~uintptr_t(7)) + 8;
  // One frame, the spare words and a 32-byte gap: 1024 words with 4 extra give 4096 + 16 + 32 =
  // 4144 bytes. The buffers stay 8-byte aligned only while frame_len + extra_words is even, which
  // is what the check in the loop reports on.
  uint32_t stride = 4 * c.frame_len + 4 * c.extra_words + 32;
  for (uint32_t i = 0; i < AOUT_BUFS; i++) {
    c.buf[i] = reinterpret_cast<uint8_t *>(a + i * stride);
    if (reinterpret_cast<uintptr_t>(c.buf[i]) & 7u)
      printk("AOUT: Error!! DMA buf ptr is not 8 byte alignment");
  }
}

// Rewrites all six words of each descriptor, so old stop marks and frame lengths disappear.
// Without descriptors or buffers nothing is written and ring_ready keeps its value.
void link_ring(void)
{
  aout_ctx_t &c = aout_ctx;
  if (!c.desc || !c.buf[0])
    return;
  for (uint32_t i = 0; i < AOUT_BUFS; i++) {
    uint32_t *d = dsc(i);
    d[0] = uint32_t(uintptr_t(c.buf[i]));
    d[1] = kTxData;
    d[2] = uint32_t(uintptr_t(dsc(i + 1)));
    d[3] = uint32_t(uintptr_t(&c.report[i]));
    d[4] = 4 * buf_words();
    d[5] = AOUT_CTRL;
  }
  c.ring_ready = 1;
}

void build_ring(void)
{
  aout_ctx_t &c = aout_ctx;
  if (!audio_sys.dec_mem_held)
    return;
  link_ring();
  memset(c.report, 0, AOUT_BUFS * 4);
  for (uint32_t i = 0; i < AOUT_BUFS; i++)
    clear_buf(i);
  // clear_buf has just set the plain frame length; here the full buffer length, spare words
  // included, goes back in. write_frame later stores the real length of each frame.
  for (uint32_t i = 0; i < AOUT_BUFS; i++)
    dsc(i)[4] = 4 * buf_words();
}

// One step per frame towards target_gain. From gain 0 with step 0x3000 and target 0x7fff the
// frames get 0x3000, 0x6000 and 0x7fff, the third sum 0x9000 being clipped. Once up_done is set
// the gain follows target_gain directly, so a later volume change acts on the next frame without a
// ramp.
void ramp_up(void)
{
  aout_ctx_t &c = aout_ctx;
  if (c.up_done) {
    c.gain = c.target_gain;
    return;
  }
  uint32_t g = uint32_t(c.gain) + c.ramp_step;
  if (g >= c.target_gain) {
    g = c.target_gain;
    c.up_done = 1;
  }
  c.gain = static_cast<uint16_t>(g);
}

// One step per frame towards zero, clamped there. With step 0x1000 a gain of 32767 is down to 4095
// after seven calls, and the eighth gives 0 and sets down_done, by which the refill handlers
// recognise the end of the fade.
void ramp_down(void)
{
  aout_ctx_t &c = aout_ctx;
  if (c.down_done) {
    c.gain = 0;
    return;
  }
  c.gain = c.gain > c.ramp_step ? static_cast<uint16_t>(c.gain - c.ramp_step) : 0;
  if (c.gain == 0)
    c.down_done = 1;
}

// Takes the next frame record from dec_q2; false with cur_frame all -1.
bool take_frame(void)
{
  aout_ctx_t &c = aout_ctx;
  VP_INT w = 0;
  // Polls without waiting, so an empty queue fails at once and the caller can fill the buffer with
  // something else in time.
  if (audio_dec_q2 <= 0 || prcv_dtq(audio_dec_q2, &w) != E_OK) {
    memset(&c.cur_frame, 0xff, sizeof c.cur_frame);
    audio_sys.err_aout |= AOUT_ERR_NO_RECORD;
    return false;
  }
  // The queue carries the address of a pool block. Its fields are copied before the block is
  // released below, because the pool may hand it out again from then on.
  const auto *r = reinterpret_cast<const adec_frame_rec_t *>(w);
  c.cur_frame = {r->desc_word, r->pts, r->bs_addr, r->pcm, r->bytes, r->end_mark, r->eos};
  (void)rel_mpf(audio_dec_rec_pool, reinterpret_cast<VP>(w));
  // 0xffffffff marks a free slot. If the slot is still taken, the old stamp stays and the new one
  // is dropped.
  if (c.pts_q[c.fill_idx] != 0xffffffffu)
    printk("[AOUT] PTS Queue Overlap");
  else
    c.pts_q[c.fill_idx] = c.cur_frame.pts;
  return true;
}

// Both halves are sign-extended before the Q15 multiplication, so negative samples scale
// correctly. At the highest gain, 32767, a sample of 10000 becomes 9999: the product 327670000
// shifted by 15 rounds down.
uint32_t scaled(uint32_t w, int32_t g)
{
  int32_t l = (int32_t(int16_t(w & 0xffff)) * g) >> 15;
  int32_t r = (int32_t(int16_t(w >> 16)) * g) >> 15;
  return uint32_t(uint16_t(l)) | uint32_t(uint16_t(r)) << 16;
}

// Both halves of two words averaged (each weighted 0x4000).
uint32_t average(uint32_t a, uint32_t b)
{
  // Each product is at most 2^29 in magnitude, so the sum fits 32 bits. The shift rounds down: 100
  // and 201 average to 150.
  int32_t l = (int32_t(int16_t(a & 0xffff)) * 0x4000 + int32_t(int16_t(b & 0xffff)) * 0x4000) >> 15;
  int32_t r = (int32_t(int16_t(a >> 16)) * 0x4000 + int32_t(int16_t(b >> 16)) * 0x4000) >> 15;
  return uint32_t(uint16_t(l)) | uint32_t(uint16_t(r)) << 16;
}

// Stage 0: the gain on every sample (Q15) and the sample adjustment: every
// adjust interval one word more (the average of a word and the next, at
// most four a frame: the buffer's room) or one less (two words averaged
// into one). An adjustment due at a frame's last word waits for the next
// frame's first.
void stage_gain(void)
{
  aout_proc_t &p = aout_proc;
  int32_t g = p.gain;
  uint32_t kind = aout_ctx.adjust_mode;
  if ((kind != 1 && kind != 2) || p.adjust_interval == 0) {
    for (uint32_t i = 0; i < p.in_len; i++)
      p.dst[i] = scaled(p.src[i], g);
    p.out_len = p.in_len;
    return;
  }
  p.adjust_kind = static_cast<uint16_t>(kind);
  uint32_t o = 0, inserts = 0;
  for (uint32_t i = 0; i < p.in_len; i++) {
    uint32_t w = p.src[i];
    // The count lives in aout_proc, so the interval runs on across frame borders. Starting from 3,
    // words 0 and 1 bring it to 2 and 1, and word 2 reaches 0 and is due.
    if (p.adjust_count > 0)
      p.adjust_count--;
    // Averaging reads src[i + 1], which has to lie inside this frame.
    bool due = p.adjust_count == 0 && i + 1 < p.in_len;
    if (due && kind == 2) {
      p.dst[o++] = scaled(average(w, p.src[i + 1]), g);
      // Skips the second word of the pair, which is already part of the average. It does not count
      // towards the new interval.
      i++;
      p.adjust_count = p.adjust_interval;
      continue;
    }
    p.dst[o++] = scaled(w, g);
    // After four inserts the count stays at 0, so a further insertion waits until the next frame
    // starts with inserts back at 0.
    if (due && kind == 1 && inserts < 4) {
      p.dst[o++] = scaled(average(w, p.src[i + 1]), g);
      inserts++;
      p.adjust_count = p.adjust_interval;
    }
  }
  p.adjust_carry = o ? p.dst[o - 1] : 0;
  p.out_len = static_cast<uint16_t>(o);
}

}  // namespace

// The order matters: the beep is added after the gain, so volume and fades leave it at its own
// level, and it covers out_len words, the length after the sample adjustment.
void aout_run_stages(void)
{
  // The gain runs always: the ramps act through it.
  stage_gain();
  if (aout_proc.stage_mask & (1u << 15))
    aout_beep_mix();
}

namespace {

// Renders cur_frame into the buffer at fill_idx, so take_frame must have run and advance must not
// have. Only the length word of the descriptor changes, which lets a caller set the stop mark
// before or after. Without a buffer it returns before the counters and the decoder messages.
void write_frame(uint16_t gain)
{
  aout_ctx_t &c = aout_ctx;
  aout_proc_t &p = aout_proc;
  uint32_t *dst = reinterpret_cast<uint32_t *>(c.buf[c.fill_idx]);
  const uint32_t *src = reinterpret_cast<const uint32_t *>(uintptr_t(c.cur_frame.pcm));
  // Capped to fit the signed Q15 field, where 0x8000 would turn negative. fade_entry later reads
  // this value back as the gain last used.
  p.gain = static_cast<int16_t>(gain > 0x7fff ? 0x7fff : gain);
  p.in_len = static_cast<uint16_t>(c.frame_len);
  p.src = src;
  p.dst = dst;
  if (!dst)
    return;
  // A frame without samples plays as silence but still takes a ring buffer and counts as played.
  // The stages do not run for it, so a beep in progress pauses for that frame.
  if (!src || c.cur_frame.pcm == 0xffffffffu) {
    memset(dst, 0, c.frame_len * 4);
    p.out_len = p.in_len;
  } else {
    aout_run_stages();
  }
  dsc(c.fill_idx)[4] = 4u * p.out_len;
  clean_d_cache_region(dst, 4u * p.out_len);
  // Kept for declick_tail, which starts from this level when no further frame comes.
  c.last_word = p.out_len ? dst[p.out_len - 1] : 0;
  c.frames_out++;
  if (c.frames_ready)
    c.frames_ready--;
  // Play time moves in half seconds of input samples, so inserted or dropped words do not shift
  // it. At 48000 with 1024-word frames, the 24th frame reaches 24576, adds 500 ms and leaves 576.
  c.sample_acc += c.frame_len;
  if (c.sample_acc >= c.sample_rate / 2) {
    c.play_ms += 500;
    c.sample_acc -= c.sample_rate / 2;
  }
  (void)audio_send_to(AUD_ADEC, AOUT2ADEC_TAKEN, 0, 0);
  to_adec(AOUT2ADEC_DECODE);
}

// The buffer ramps from the last stereo sample to zero in steps of 16.
void declick_tail(void)
{
  aout_ctx_t &c = aout_ctx;
  uint32_t *dst = reinterpret_cast<uint32_t *>(c.buf[c.fill_idx]);
  int32_t l = int16_t(c.last_word & 0xffff), r = int16_t(c.last_word >> 16);
  // From 1000, 62 steps reach 8 and the 63rd gives 0. A full-scale 32767 needs 2048 words to get
  // there.
  auto toward = [](int32_t v) { return v > 16 ? v - 16 : v < -16 ? v + 16 : 0; };
  for (uint32_t i = 0; dst && i < c.frame_len; i++) {
    l = toward(l);
    r = toward(r);
    dst[i] = uint32_t(uint16_t(l)) | uint32_t(uint16_t(r)) << 16;
  }
  if (dst)
    clean_d_cache_region(dst, c.frame_len * 4);
  dsc(c.fill_idx)[4] = c.frame_len * 4;
  c.last_word = 0;
  // This buffer is the last to play. The gain and down_done are then set as if a fade-out had
  // completed.
  set_stop(c.fill_idx);
  to_adec(AOUT2ADEC_STOP);
  c.gain = 0;
  c.down_done = 1;
  audio_sys.err_aout |= AOUT_ERR_UNDERRUN;
  advance();
}

// Has to run before take_frame in a refill, so that the slots are empty again when fill_idx comes
// round the ring.
void free_pts_slot(void)
{
  aout_ctx_t &c = aout_ctx;
  c.pts_q[c.pts_idx] = 0xffffffffu;
  c.pts_idx = static_cast<uint8_t>((c.pts_idx + 1) % AOUT_BUFS);
}

// Called while fill_idx still points at the last frame. The stop mark goes on a silent buffer
// behind it, so that frame plays out in full. fill_idx is left on the silent buffer and the caller
// advances past it.
void end_behind(void)
{
  aout_ctx_t &c = aout_ctx;
  advance();
  clear_buf(c.fill_idx);
  set_stop(c.fill_idx);
  to_adec(AOUT2ADEC_STOP);
  c.next_state = 4;
  c.eos_seen = 1;
}

// Bridges a missing frame with one silent buffer. The ring keeps running, the state stays, and the
// decoder is asked for another frame.
void underrun(void)
{
  aout_ctx_t &c = aout_ctx;
  clear_buf(c.fill_idx);
  advance();
  audio_sys.err_aout |= AOUT_ERR_UNDERRUN;
  to_adec(AOUT2ADEC_DECODE);
}

void late_early(void)
{
  aout_ctx_t &c = aout_ctx;
  // The caller has not freed the finished buffer's slot yet, so pts_idx still points at it and the
  // following slot holds the stamp to compare.
  uint32_t a = c.pts_q[(c.pts_idx + 1) % AOUT_BUFS];
  // The subtraction is unsigned, so a stamp that jumps backwards wraps to a large value and is
  // printed as well. A last_apts of 0 means there is nothing to compare with.
  if (a - c.last_apts > 2 * c.frame_ticks && c.last_apts && a != 0xffffffffu)
    printk("AOUT APTS Drift[%u,%u]", unsigned(a), unsigned(a - c.last_apts));
  c.last_apts = a;
  uint32_t v = c.vout_pts;
  if (v == 0xffffffffu || a == 0xffffffffu)
    return;
  uint32_t o = uint32_t(audio_sys.sync_offset);
  // One and a half frames of tolerance plus the sync offset. With frame_ticks 1920 and offset 0
  // this is 2880: against a vout_pts of 100000, a stamp below 97120 counts as late and one above
  // 102880 as early.
  uint32_t m = c.frame_ticks + c.frame_ticks / 2 + o;
  if (a + m < v) {
    c.late_count++;
  } else {
    // Keeps the unsigned subtraction from wrapping for stamps no larger than the tolerance.
    uint32_t a2 = a > m ? a - m : a;
    if (v + o < a2 && !c.early_hold)
      c.early_count++;
  }
  if (c.cur_frame.end_mark == 1)
    c.early_hold = 0;
}

void return_beep_mem(void)
{
  if (!audio_sys.beep_mem_held)
    printk("audio beep flow mem had been released");
  beep_flow_mem_free();
}

// Puts the playback state back to its start while configuration such as target_gain, fade steps
// and frame_len stays. Afterwards every descriptor carries a stop mark and ring_ready is 0, so the
// callers run build_ring next.
void reset_output(void)
{
  aout_ctx_t &c = aout_ctx;
  if (audio_sys.dec_mem_held && c.desc) {
    for (uint32_t k = 0; k < AOUT_BUFS; k++) {
      uint32_t i = (c.fill_idx + k) % AOUT_BUFS;
      set_stop(i);
      clear_buf(i);
    }
  }
  for (auto &s : c.pts_q)
    s = 0xffffffffu;
  c.frames_ready = 0;
  c.frames_out = 0;
  c.late_count = c.early_count = 0;
  c.up_done = c.down_done = 0;
  c.gain = 0;
  c.fill_idx = c.pts_idx = 0;
  c.eos_seen = 0;
  c.armed = 0;
  c.av_started = 0;
  c.vout_seen = 0;
  c.ring_ready = 0;
  c.early_hold = 0;
  c.play_ms = 0;
  c.sample_acc = 0;
  c.beep_busy = 0;
  c.dual_done = 0;
  audio_sys.aout_enable = 0;
  c.last_apts = 0;
  c.start_pts = c.valid_pts = 0xffffffffu;
  c.vout_pts = 0xffffffffu;
  aout_proc.stage_mask &= ~(1u << 15);
  aout_proc.applied_mask &= ~(1u << 15);
  // Returns the records still waiting, at most 32, to their pool. Otherwise the next stream would
  // begin with old frames.
  for (int i = 0; i < 32; i++) {
    VP_INT w = 0;
    if (audio_dec_q2 <= 0 || prcv_dtq(audio_dec_q2, &w) != E_OK)
      break;
    (void)rel_mpf(audio_dec_rec_pool, reinterpret_cast<VP>(w));
  }
  // Drops queued messages as well: a frame-ready message left over would count a record that the
  // loop above has already discarded.
  audio_drain_queue(audio_modules[AUD_AOUT].queue, audio_modules[AUD_AOUT].msg_pool, 64);
  aout_set_beep_idle_flag();
}

void stop_dma(void)
{
  aud_dma_ring_stop(0);
  aout_dma_watch_off();
}

void tx_off_if_on(void)
{
  if (aout_ctx.tx_on)
    aout_tx_off_after_fifo();
}

// Prefills the ring, starts the DMA at the first filled buffer and switches the transmitter on if
// nothing has to be waited for. The kinds differ in the ramp, and a resume also takes over what
// the pause left behind.
void start_common(int kind)  // 0 normal, 1 dual, 2 resume
{
  aout_ctx_t &c = aout_ctx;
  if (kind == 2) {
    c.armed = 1;
    c.adjust_mode = 0;
    // The frames decoded before the pause still wait on the hand-over
    // queue; the pause's reset dropped their ready messages.
    T_RDTQ r{};
    if (audio_dec_q2 > 0 && ref_dtq(audio_dec_q2, &r) == E_OK)
      c.frames_ready = static_cast<uint16_t>(r.sdtqcnt);
  }
  if (audio_sys.beep_mem_held)
    beep_flow_mem_free();
  c.gain = 0;
  if (kind == 1) {
    // With down_done already set, ramp_down returns gain 0 for each prefilled frame, so a dual
    // start is silent until aout_dual2run raises the gain.
    c.up_done = 1;
    c.down_done = 1;
    c.ramp_step = 0x1000;
  } else {
    c.up_done = 0;
    c.down_done = 1;
    c.ramp_step = c.fade_in_step;
  }
  // A resume keeps the play time counted before the pause.
  if (kind != 2)
    c.play_ms = 0;
  // A pause does not rebuild the ring, so its stop mark is still in one descriptor. Left there, it
  // would halt the resumed playback on the way round.
  for (uint32_t i = 0; i < AOUT_BUFS - 1; i++)
    dsc(i)[5] = AOUT_CTRL;
  dsc(AOUT_BUFS - 1)[5] = AOUT_CTRL;
  c.ring_ready = 1;
  // Remembered before the filling moves fill_idx. After a pause this need not be 0, since
  // aout_pause_done leaves fill_idx where it was.
  uint8_t first = c.fill_idx;
  // With no frame ready the ring still starts, on a single silent buffer with a stop mark, and
  // state 4 follows, so this case ends like a drained stream.
  if (c.frames_ready == 0) {
    clear_buf(c.fill_idx);
    set_stop(c.fill_idx);
    advance();
    to_adec(AOUT2ADEC_STOP);
    c.next_state = 4;
    c.cur_frame.eos = 1;
    c.eos_seen = 1;
    audio_sys.err_aout |= AOUT_ERR_UNDERRUN;
  } else {
    uint32_t n = c.frames_ready < 4 ? c.frames_ready : 4;
    for (uint32_t k = 0; k < n; k++) {
      if (!take_frame())
        break;
      if (kind == 1)
        ramp_down();
      else
        ramp_up();
      write_frame(c.gain);
      // end_behind leaves fill_idx on the silent stop buffer, and the extra advance moves past it.
      if (c.cur_frame.eos) {
        end_behind();
        advance();
        break;
      }
      advance();
    }
  }
  (void)aud_dma_ring_start(0, reinterpret_cast<dma_req_t *>(c.desc), 2, AOUT_BUFS, c.stamps, first);
  // Stamps and buffers must start at the same index, or free_pts_slot would release the stamps of
  // other buffers.
  c.pts_idx = first;
  aout_dma_watch_on();
  audio_plyr_evt(c.audio_only ? AUDIO_PLYR_EVT_AUDIO_ONLY : AUDIO_PLYR_EVT_DECODE);
  // Audio alone, a stream or an already ended playback has no picture to wait for. Otherwise the
  // transmitter stays off here unless the branch below finds the video running and the decoder
  // synced.
  if ((c.audio_only || c.stream || c.eos_seen) && c.ring_ready && !c.tx_on) {
    i2s_tx_on();
    c.tx_on = 1;
  } else if (!c.tx_on && c.vout_seen && adec_ctx.synced) {
    // The video is already on screen: the A/V start came before the ring.
    i2s_tx_on();
    c.tx_on = 1;
    c.av_started = 1;
  }
  aout_set_done_flag();
}

void back_to_48k(void)
{
  if (audio_cur_rate != 48000)
    (void)audio_set_sample_rate(48000, 1);
}

}  // namespace

// Linear, 512 a step: volume 32 gives 16384, half of full scale. Volume 64 would give 32768, one
// more than signed Q15 holds, hence the fixed 32767.
uint16_t aout_volume_gain(uint32_t volume)
{
  if (volume >= 64)
    return 32767;
  return static_cast<uint16_t>(512 * volume);
}

uint16_t aout_fade_step(uint16_t f)
{
  static constexpr uint8_t dur[3][8] = {
      {21, 32, 21, 24, 42, 32, 42, 5}, {23, 34, 23, 26, 46, 34, 46, 5}, {32, 48, 32, 36, 64, 48, 63, 7}};
  static constexpr uint8_t r[16] = {0, 0, 64, 43, 32, 26, 21, 18, 16, 14, 13, 12, 11, 10, 9, 9};
  // Both values mean no fade: the step covers the whole gain range in one frame.
  if (f == 0 || f == 0xffff)
    return 0x7fff;
  uint32_t t = aout_ctx.target_gain;
  // The rate family picks the row, with row 0 standing in for a family above 2, and audio_col
  // turns the codec type into the column.
  uint32_t d = dur[audio_rate_family < 3 ? audio_rate_family : 0][audio_col(aout_ctx.codec_type)];
  uint32_t k = audio_sys.drift_factor ? audio_sys.drift_factor : 1;
  int64_t step;
  // Three ranges, with smaller steps for larger codes. With target 32767, d = 21 and k = 1, code
  // 512 has e = 8 and gives 16 * 32767 * 21 >> 13 = 1343, while code 2048 also has e = 8 but
  // shifts by 15 and gives 335. From 4096 on the target no longer matters, and the same d and k
  // give 168.
  if (f < 1024) {
    uint32_t e = f >> 6;
    if (e <= 1)
      return 0x7fff;
    step = int64_t((r[e] * t * d * k) >> 13) - int64_t(f - 64 * e);
  } else if (f < 4096) {
    uint32_t e = f >> 8;
    step = int64_t((r[e] * t * d * k) >> 15) - int64_t((f - 256 * e) >> 4);
  } else {
    step = int64_t(k * d * 8);
  }
  // A step of 0 would never finish a ramp, and a negative one would wrap in the unsigned result.
  if (step <= 0)
    step = 1;
  return static_cast<uint16_t>(step > 0x7fff ? 0x7fff : step);
}

int aout_get_state(uint8_t *out)
{
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  *out = aout_ctx.state;
  return 0;
}

uint8_t aout_get_beep_busy(void)
{
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  return aout_ctx.beep_busy;
}

void aout_set_target_volume(uint32_t volume)
{
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  aout_ctx.target_gain = aout_volume_gain(volume);
}

void aout_set_enable(void)
{
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  audio_sys.aout_enable = 1;
}

int aout_get_cur_pts(uint32_t *out)
{
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  *out = aout_ctx.cur_frame.pts;
  return 0;
}

// Half the present gain as step ends the fade in two frames, or three for an odd gain above 1:
// 1001 goes to 501, 1 and 0. It acts at the next aout_run2stop or aout_to_pause, which copy the
// step into ramp_step.
void aout_halve_fade_out(void)
{
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  aout_ctx.fade_out_step = static_cast<uint16_t>(aout_ctx.gain / 2 ? aout_ctx.gain / 2 : 1);
}

// The interval is also written to aout_proc, so the next frame already uses it. The spare words in
// the buffers are reserved by aout_setup from the mode set at that time.
void aout_set_adjust(uint8_t mode, uint32_t interval)
{
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  aout_ctx.adjust_mode = mode;
  aout_ctx.adjust_interval = interval;
  aout_proc.adjust_interval = interval;
}

// The steps are worked out once, from the present target gain, codec type and rate family, so
// those must be set first. A later volume change does not recalculate them.
void aout_set_fade_times(uint16_t fade_in, uint16_t fade_out)
{
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  aout_ctx.fade_in_step = aout_fade_step(fade_in);
  aout_ctx.fade_out_step = aout_fade_step(fade_out);
}

// An empty poll is repeated once after 10 ms, which catches a record that is just being delivered;
// two misses in a row end the loop. It sleeps, so it needs a task context.
void aout_drain_frames(void)
{
  aout_ctx_t &c = aout_ctx;
  c.fill_idx = 0;
  c.frames_ready = 0;
  c.armed = 0;
  for (int i = 0; i < 32; i++) {
    VP_INT w = 0;
    if (audio_dec_q2 <= 0 || prcv_dtq(audio_dec_q2, &w) != E_OK) {
      (void)dly_tsk(10);
      if (audio_dec_q2 <= 0 || prcv_dtq(audio_dec_q2, &w) != E_OK)
        break;
    }
    (void)rel_mpf(audio_dec_rec_pool, reinterpret_cast<VP>(w));
  }
  for (auto &s : c.pts_q)
    s = 0xffffffffu;
}

void aout_relink_ring(void) { link_ring(); }

extern "C" void aout_set_done_flag(void)
{
  if (audio_sys.beep_flag > 0)
    (void)set_flg(audio_sys.beep_flag, 0x2);
}

void aout_clr_done_flag(void)
{
  // clr_flg keeps the bits that are set in its argument, so the inverted mask clears bit 0x2 and
  // leaves the beep idle bit alone.
  if (audio_sys.beep_flag > 0)
    (void)clr_flg(audio_sys.beep_flag, ~FLGPTN(0x2));
}

// Makes the stamp stored for the completed descriptor the reference that late_early compares the
// queued stamps with.
void aout_loop_progress(uint32_t index)
{
  aout_ctx_t &c = aout_ctx;
  if (c.stamps)
    c.vout_pts = c.stamps[index % AOUT_BUFS];
}

// Switching off before the FIFO is empty would cut the last samples. After the time limit it
// switches off anyway, so a FIFO that never drains cannot hold the task. It sleeps between polls.
void aout_tx_off_after_fifo(void)
{
  bool empty = false;
  for (int i = 0; i < 100; i++) {
    uint32_t st = 0;
    i2s_get_status(&st);
    if (st & I2S_STA_TX_EMPTY) {
      empty = true;
      break;
    }
    (void)dly_tsk(10);
  }
  if (!empty)
    printk("!!!!! DAI TX FIFO still not empty !!!!!");
  i2s_tx_off();
  aout_ctx.tx_on = 0;
}

void aout_ctx_init(void)
{
  aout_ctx_t &c = aout_ctx;
  memset(&c, 0, sizeof c);
  memset(&aout_proc, 0, sizeof aout_proc);
  c.sample_rate = 48000;
  c.target_gain = aout_volume_gain(64);
  c.fade_in_step = c.fade_out_step = 0x7fff;
  c.frame_ticks = 1920;
  // Zero would pass for a real stamp, so the fields that mean "none" are set to all ones after the
  // memset. A cur_frame of all ones likewise makes write_frame produce silence.
  for (auto &s : c.pts_q)
    s = 0xffffffffu;
  c.start_pts = c.valid_pts = c.vout_pts = 0xffffffffu;
  memset(&c.cur_frame, 0xff, sizeof c.cur_frame);
  c.desc = reinterpret_cast<uint32_t *>(audio_sys.tx_desc);
  c.report = reinterpret_cast<uint32_t *>(audio_sys.tx_report);
  c.stamps = reinterpret_cast<uint32_t *>(audio_sys.aout_area);
}

// The order is fixed: the adjust mode decides extra_words, layout_bufs needs that for its stride,
// and build_ring needs the buffer addresses. Before it runs, frame_len must be set.
void aout_setup(void)
{
  aout_ctx_t &c = aout_ctx;
  aout_proc.in_len = static_cast<uint16_t>(c.frame_len);
  c.eos_seen = 0;
  c.frames_out = 0;
  c.extra_words = c.adjust_mode ? 4 : 0;
  // The sample adjustment's period: the one set by the control call, else
  // the playback's count; its first countdown the third count when given.
  aout_proc.adjust_interval = c.adjust_interval ? c.adjust_interval : c.out_count[0];
  aout_proc.adjust_count = c.out_count[2] ? c.out_count[2] : aout_proc.adjust_interval;
  aout_proc.adjust_kind = c.adjust_mode;
  c.desc = reinterpret_cast<uint32_t *>(audio_sys.tx_desc);
  c.report = reinterpret_cast<uint32_t *>(audio_sys.tx_report);
  c.stamps = reinterpret_cast<uint32_t *>(audio_sys.aout_area);
  layout_bufs();
  for (auto &s : c.pts_q)
    s = 0xffffffffu;
  c.fill_idx = c.pts_idx = 0;
  build_ring();
}

void aout_start(void) { start_common(0); }
void aout_start_dual(void) { start_common(1); }
void aout_resume(void) { start_common(2); }

// Refill in normal playback. late_early comes before free_pts_slot because it expects pts_idx on
// the buffer just finished. A missing record and a failed take both end in one silent buffer.
void aout_refill_run(void)
{
  aout_ctx_t &c = aout_ctx;
  if (!c.audio_only)
    late_early();
  free_pts_slot();
  if (c.frames_ready == 0) {
    underrun();
    return;
  }
  if (!take_frame()) {
    underrun();
    return;
  }
  ramp_up();
  write_frame(c.gain);
  if (c.cur_frame.eos)
    end_behind();
  advance();
}

// Refill during a fade-out: frames keep coming at falling gain until the gain is 0, the stream
// ends or no frame is left. In the last case declick_tail brings the level down instead.
void aout_refill_stop(void)
{
  aout_ctx_t &c = aout_ctx;
  free_pts_slot();
  if (c.frames_ready == 0 || !take_frame()) {
    declick_tail();
    c.next_state = 4;
    return;
  }
  ramp_down();
  // The frame written next is the last one, so the mark goes on its own descriptor and not on a
  // buffer behind it.
  if (c.down_done || c.cur_frame.eos) {
    set_stop(c.fill_idx);
    to_adec(AOUT2ADEC_STOP);
    c.next_state = 4;
  }
  write_frame(c.gain);
  advance();
}

void aout_refill_dual(void)
{
  aout_ctx_t &c = aout_ctx;
  free_pts_slot();
  if (!c.dual_done) {
    c.dual_done = 1;
    aout_set_done_flag();
  }
  if (c.frames_ready == 0 || !take_frame()) {
    c.down_done = 1;
    to_adec(AOUT2ADEC_ENTER_DUAL);
    underrun();
    return;
  }
  ramp_down();
  write_frame(c.gain);
  // down_done stays set, so this message goes out again with each later refill in this state.
  if (c.down_done)
    to_adec(AOUT2ADEC_ENTER_DUAL);
  if (c.cur_frame.eos)
    end_behind();
  advance();
}

namespace {

// Refill once the end is already decided. After an end mark the waiting frames still play at the
// present gain; without one, draining only adds silence with a stop mark.
void refill_out(bool pausing)
{
  aout_ctx_t &c = aout_ctx;
  free_pts_slot();
  if (c.eos_seen) {
    if (c.frames_ready == 0) {
      // fill_idx does not move here, so repeated calls mark the same descriptor.
      set_stop(c.fill_idx);
      audio_sys.err_aout |= AOUT_ERR_UNDERRUN;
      return;
    }
    if (!take_frame()) {
      set_stop(c.fill_idx);
      clear_buf(c.fill_idx);
      advance();
      return;
    }
    write_frame(c.gain);
    advance();
    if (c.cur_frame.eos) {
      clear_buf(c.fill_idx);
      set_stop(c.fill_idx);
    }
    return;
  }
  // Pausing: the ring stops at the mark the pause set, so a frame written
  // behind it would never play and the resume would go on without it: the
  // frames stay on the hand-over queue.
  if (!pausing) {
    set_stop(c.fill_idx);
    clear_buf(c.fill_idx);
  }
}

// Starts from the gain write_frame last applied, so the first faded frame continues at the level
// just heard.
void fade_entry(uint16_t step)
{
  aout_ctx_t &c = aout_ctx;
  c.gain = static_cast<uint16_t>(aout_proc.gain);
  c.ramp_step = step;
  c.down_done = 0;
  c.up_done = 1;
}

}  // namespace

void aout_refill_drain(void) { refill_out(false); }
void aout_refill_pause(void) { refill_out(true); }

void aout_run2stop(void) { fade_entry(aout_ctx.fade_out_step); }
void aout_dual2stop(void) { fade_entry(0x1000); }

void aout_to_pause(void)
{
  aout_ctx_t &c = aout_ctx;
  fade_entry(c.fade_out_step);
  free_pts_slot();
  if (c.frames_ready == 0 || !take_frame()) {
    declick_tail();
    return;
  }
  // Overrides the fade prepared above: the last frame before the pause plays at the full target
  // gain, and its own descriptor carries the stop mark. The soft start comes with the resume.
  c.gain = c.target_gain;
  c.down_done = 1;
  set_stop(c.fill_idx);
  to_adec(AOUT2ADEC_STOP);
  write_frame(c.gain);
  advance();
}

void aout_run2dual(void)
{
  fade_entry(0x1000);
  aout_ctx.dual_done = 0;
}

// The gain climbs from the level last written by 0x1000 a frame, in the normal refills that
// follow.
void aout_dual2run(void)
{
  aout_ctx_t &c = aout_ctx;
  c.gain = static_cast<uint16_t>(aout_proc.gain);
  c.ramp_step = 0x1000;
  c.up_done = 0;
  c.down_done = 1;
  to_adec(AOUT2ADEC_LEAVE_DUAL);
}

// write_frame credits only whole half seconds, and the end of the stream adds one more.
void aout_eos_run(void)
{
  aout_ctx_t &c = aout_ctx;
  c.eos_seen = 1;
  c.play_ms += 500;
}

void aout_eos_dual(void) { (void)aud_dma_ring_stop(0); }

namespace {

void stopped_common(bool drain)
{
  aout_ctx_t &c = aout_ctx;
  if (!drain)
    to_adec(AOUT2ADEC_STOP);
  to_adec(AOUT2ADEC_STOPPED);
  if (drain && c.sample_acc >= c.sample_rate / 2)
    c.play_ms += 1000;
  aout_dma_watch_off();
  // reset_output marks each descriptor with a stop and clears ring_ready, so build_ring has to
  // come after it.
  reset_output();
  tx_off_if_on();
  build_ring();
  c.state = 4;  // pollers see drain until the loop stores ready
  back_to_48k();
  aout_set_done_flag();
  return_beep_mem();
}

}  // namespace

void aout_ring_stopped(void) { stopped_common(false); }
void aout_drain_stopped(void) { stopped_common(true); }

// Clears less than reset_output: fill_idx, play_ms and the records on the hand-over queue survive
// for the resume. frames_ready can go to 0 because aout_resume reads the count back from the
// queue.
void aout_pause_done(void)
{
  aout_ctx_t &c = aout_ctx;
  to_adec(AOUT2ADEC_PAUSED);
  if (c.sample_acc >= c.sample_rate / 2)
    c.play_ms += 1000;
  aout_dma_watch_off();
  for (auto &s : c.pts_q)
    s = 0xffffffffu;
  c.gain = 0;
  c.up_done = c.down_done = 0;
  c.eos_seen = 0;
  audio_sys.aout_enable = 0;
  c.armed = 0;
  c.frames_ready = 0;
  c.late_count = c.early_count = 0;
  c.last_apts = 0;
  c.start_pts = c.valid_pts = 0xffffffffu;
  c.beep_busy = 0;
  aout_proc.stage_mask &= ~(1u << 15);
  audio_drain_queue(audio_modules[AUD_AOUT].queue, audio_modules[AUD_AOUT].msg_pool, 64);
  aout_set_beep_idle_flag();
  tx_off_if_on();
  aout_set_done_flag();
  return_beep_mem();
}

// Unlike aout_reset_playing, it leaves the sample rate alone and does not set the done flag.
void aout_reset_quiet(void)
{
  if (audio_sys.beep_mem_held)
    beep_flow_mem_free();
  stop_dma();
  reset_output();
  tx_off_if_on();
  build_ring();
}

void aout_reset_playing(void)
{
  stop_dma();
  reset_output();
  tx_off_if_on();
  build_ring();
  back_to_48k();
  aout_set_done_flag();
  return_beep_mem();
}

// The low four bits of param1 name the stage. A param2 of 0 switches it off; any other value
// switches it on and stores param2 - 1, so a parameter of 0 is sent as 1.
void aout_stage(void)
{
  aout_ctx_t &c = aout_ctx;
  aout_proc_t &p = aout_proc;
  const audio_msg_t *m = audio_cur_msg[AUD_AOUT];
  c.next_state = c.state;
  if (!m)
    return;
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  uint32_t n = m->param1 & 15u;
  if (m->param2 == 0) {
    p.stage_mask &= ~(1u << n);
  } else {
    p.stage_mask |= 1u << n;
    p.param[n] = m->param2 - 1;
  }
  p.applied_mask = p.stage_mask;
}

// Counts up once per message, while write_frame counts down, so frames_ready follows the number of
// records waiting.
void aout_frame_ready(void)
{
  aout_ctx.frames_ready++;
  aout_ctx.next_state = aout_ctx.state;
}
