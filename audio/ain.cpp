// The audio input task: capture from the receive DMA ring into the PCM
// frames of the encode ring, with fades, pre-processing and the hand-over to
// the encode task.
#include "audio/ain.h"

#include <string.h>

#include "audio/aenc.h"
#include "audio/apre.h"
#include "audio/audio_bs.h"
#include "audio/audio_codec.h"
#include "audio/audio_fsm.h"
#include "audio/audio_hw.h"
#include "audio/audio_msg.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"

// Stereo audio is captured from a circular DMA descriptor list, scaled by the fade gain and
// written into the PCM frames listed in aenc_ctx. The ready handlers build the ring and start()
// sets the DMA going; the per-buffer handlers then step the gain, call capture and prompt the
// encoder. capture fills a slot and ain_frame_taken frees it, so frames_in_ring ties the two tasks
// together. Handlers share ain_ctx, and the setters change it under the module's mutex.
ain_ctx_t ain_ctx;

namespace {

// Frame duration in ms by rate (48000, 44100, 32000) and codec column.
constexpr uint8_t frame_ms[3][8] = {
    {21, 32, 21, 24, 42, 32, 42, 5}, {23, 34, 23, 26, 46, 34, 46, 5}, {32, 48, 32, 36, 64, 48, 63, 7}};
// Entry i is 128 / (i + 2), rounded: 64 for 2, 43 for 3, down to 9 for 15.
constexpr uint8_t fade_r[14] = {64, 43, 32, 26, 21, 18, 16, 14, 13, 12, 11, 10, 9, 9};

uint32_t rate_row(uint32_t rate) { return rate == 44100 ? 1 : rate == 32000 ? 2 : 0; }

// With no_encoder set, only the encode request still goes out.
void to_aenc(uint16_t code)
{
  if (!ain_ctx.no_encoder || code == AIN2AENC_ENCODE)
    (void)audio_send_to(AUD_AENC, code, 0, 0);
}

uint32_t *desc(uint32_t i) { return ain_ctx.desc + 6 * i; }

void build_ring()
{
  ain_ctx_t &c = ain_ctx;
  c.desc = reinterpret_cast<uint32_t *>(audio_sys.rx_desc);
  c.report = reinterpret_cast<uint32_t *>(audio_sys.rx_report);
  if (!c.desc || !c.report || !audio_sys.enc_pcm_area)
    return;
  // A captured sample is two 32-bit words, hence 8 bytes; extra leaves room for lengthened
  // transfers.
  uint32_t buf_bytes = (c.frame_len + c.extra) * 8;
  // Rounding down and adding 8 gives an aligned base above the area's start, so the area needs up
  // to 8 spare bytes.
  uintptr_t base = (reinterpret_cast<uintptr_t>(audio_sys.enc_pcm_area) & ~uintptr_t(7)) + 8;
  for (uint32_t i = 0; i < AIN_RING; i++) {
    c.dma_buf[i] = reinterpret_cast<uint8_t *>(base + i * buf_bytes);
    if (reinterpret_cast<uintptr_t>(c.dma_buf[i]) & 7)
      printk("AIN: Error!! DMA buf ptr is not 8 byte alignment");
    uint32_t *d = desc(i);
    d[0] = AIN_DESC_CTRL;
    d[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.dma_buf[i]));
    // The last descriptor links back to the first, closing the ring.
    d[2] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(desc((i + 1) % AIN_RING)));
    d[3] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&c.report[i]));
    d[4] = c.channels * c.frame_len * 4;
    d[5] = AIN_DESC_FLAGS;
    c.report[i] = 0;
    memset(c.dma_buf[i], 0, buf_bytes);
  }
  clean_d_cache_region(c.dma_buf[0], AIN_RING * buf_bytes);
  if (c.start_offset) {
    // With 1024-sample frames, an offset of 2500 gives descriptor 2 and 452 samples into it: its
    // address moves on by 3616 bytes and its length drops from 8192 to 4576.
    c.preroll_idx = (c.start_offset / c.frame_len) % AIN_RING;
    c.preroll_off = c.start_offset % c.frame_len;
    uint32_t *d = desc(c.preroll_idx);
    d[1] += c.preroll_off * 8;
    d[4] -= c.preroll_off * 8;
    c.dma_running = 0;
  } else {
    c.preroll_idx = c.preroll_off = 0;
    c.dma_running = 1;
  }
}

void rx_path_off()
{
  ain_dma_stop();
  ain_dma_watch_off();
  if (ain_ctx.i2s_on) {
    i2s_rx_off();
    ain_ctx.i2s_on = 0;
  }
  ain_ctx.rx_armed = 0;
}

void reset()
{
  ain_ctx_t &c = ain_ctx;
  c.frames_in_ring = 0;
  c.frame_count = 0;
  c.dma_idx = 0;
  c.proc_mode = c.proc_sel = 0;
  c.skip = c.insert = 0;
  c.duration_ms = 0;
  c.start_pts = 0xffffffffu;
  // Messages queued for the old capture must not act on the next one.
  audio_drain_queue(audio_modules[AUD_AIN].queue, audio_modules[AUD_AIN].msg_pool, 64);
}

int16_t low(uint32_t w) { return static_cast<int16_t>(w); }

// One completed DMA buffer into PCM frame dma_idx; false when the ring of
// PCM frames is full (the samples are dropped).
bool capture(bool muted)
{
  ain_ctx_t &c = ain_ctx;
  if (c.frames_in_ring >= AIN_RING || !c.desc)
    return false;
  uint32_t i = c.dma_idx;
  uint32_t *buf = reinterpret_cast<uint32_t *>(c.dma_buf[i]);
  // Read before the length word is rewritten below, as start offset and synchronisation make it
  // differ from frame_len.
  uint32_t got = desc(i)[4] / 8;  // samples the descriptor carried
  if (i == c.preroll_idx && c.preroll_off) {
    // The start descriptor began at an offset: back to the whole buffer.
    desc(i)[1] -= c.preroll_off * 8;
    // Two words per sample, so reading begins where the DMA began writing; clearing the offset
    // makes this a one-time correction.
    buf += c.preroll_off * 2;
    c.preroll_off = 0;
  }
  flush_d_cache_region(buf, got * 8);
  // Pre-processing still runs while a mute is fading; only at zero gain is the buffer simply
  // blanked.
  if (muted && c.gain == 0) {
    memset(buf, 0, got * 8);
  } else {
    apre_run(buf, got);
  }
  // Static because 32 KB is a lot for a task stack; capture therefore must not run in two tasks at
  // once.
  static uint32_t fitted[2 * 4096];
  const uint32_t *src = buf;
  if (got != c.frame_len && c.frame_len <= 4096) {
    apre_fit_length(buf, got, fitted, c.frame_len, apre_ctx.adjust_every);
    src = fitted;
  }
  uint32_t *out = reinterpret_cast<uint32_t *>(aenc_ctx.frame_ptr[i]);
  if (!out)
    return false;
  bool ac3 = ain_convert_frame(src, out);
  // The AC-3 layout uses two words per sample pair, twice the size of the packed one.
  clean_d_cache_region(out, c.frame_len * (ac3 ? 8 : 4));
  // Synchronisation: the descriptor's next round carries more or fewer
  // samples, at most `extra` per buffer.
  uint32_t bytes = c.channels * c.frame_len * 4;
  // Large corrections are spread over several buffers: with extra at 64, an insert of 150 goes out
  // as 64, 64 and 22. Pending inserts are served before skips.
  if (c.extra && c.insert) {
    uint32_t n = c.insert < c.extra ? c.insert : c.extra;
    c.insert -= n;
    bytes += n * 8;
  } else if (c.extra && c.skip) {
    uint32_t n = c.skip < c.extra ? c.skip : c.extra;
    c.skip -= n;
    bytes -= n * 8;
  }
  desc(i)[4] = bytes;
  // One index serves descriptor, DMA buffer and PCM frame, so the three advance together.
  c.dma_idx = static_cast<uint8_t>((i + 1) % AIN_RING);
  c.frames_in_ring++;
  c.frame_count++;
  (void)ain_send_frame_record_at(out);
  // Sent after the record is queued, so the encoder finds a record for the frame it counts.
  to_aenc(AIN2AENC_READY);
  // Whole milliseconds from the table: 1024 samples at 48000 add 21, not 21.33.
  c.duration_ms += frame_ms[rate_row(c.sample_rate)][audio_col(c.type)];
  return true;
}

void start(bool muted)
{
  ain_ctx_t &c = ain_ctx;
  to_aenc(muted ? AIN2AENC_STARTED_DUAL : AIN2AENC_STARTED);
  for (uint32_t i = 0; c.desc && i < AIN_RING; i++)
    desc(i)[5] &= ~AIN_DESC_STOP;
  // Each buffer ahead of the start descriptor gets a progress message of its own, as the DMA will
  // not fill it on the first round; build_ring left it zeroed.
  if (!c.dma_running)
    for (uint32_t i = 0; i < c.preroll_idx; i++)
      (void)audio_send_to(AUD_AIN, DMA2AIN_PROGRESS, 0, 0);
  if (c.desc)
    (void)ain_dma_start(c.desc, 1, AIN_RING, 0, 0);
  ain_dma_watch_on();
  // Both kinds of start begin at zero gain: the fade-in is pending, and the fade-out counts as
  // finished.
  c.fade_in_done = 0;
  c.gain = 0;
  c.fade_out_done = 1;
  c.start_pts = audio_enc_pts();
  if (c.rx_on_start) {
    i2s_rx_on();
    c.i2s_on = 1;
  }
}

}  // namespace

bool ain_convert_frame(const uint32_t *src, uint32_t *out)
{
  const ain_ctx_t &c = ain_ctx;
  int32_t g = c.gain;
  bool ac3 = audio_col(c.type) == 5;
  for (uint32_t k = 0; k < c.frame_len; k++) {
    // Gain is Q15, so the full 0x7fff turns 10000 into 9999.
    int32_t l = (low(src[2 * k]) * g) >> 15;
    int32_t r = (low(src[2 * k + 1]) * g) >> 15;
    // 0 keeps both channels, 2 copies right to both sides, and other values copy left.
    if (c.sel_ch)
      l = r = c.sel_ch == 2 ? r : l;
    if (ac3) {
      out[2 * k] = static_cast<uint32_t>(l) << 16;
      out[2 * k + 1] = static_cast<uint32_t>(r) << 16;
    } else {
      // The mask stops a negative left sample's sign bits from overwriting the right half.
      out[k] = (static_cast<uint32_t>(l) & 0xffff) | static_cast<uint32_t>(r) << 16;
    }
  }
  return ac3;
}

int ain_send_frame_record_at(uint32_t *pcm)
{
  VP blk = nullptr;
  if (audio_enc_rec_pool <= 0 || pget_mpf(audio_enc_rec_pool, &blk) != E_OK) {
    audio_sys.err_ain |= AIN_ERR_NO_REC;
    return -1;
  }
  // The block belongs to the encode task once queued, which returns it to the pool; if queuing
  // fails it is released here.
  auto *r = static_cast<aenc_frame_rec_t *>(blk);
  *r = {ain_ctx.frame_count,
        ain_ctx.frame_count,
        0,
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pcm)),
        ain_ctx.frame_len,
        0,
        0};
  if (psnd_dtq(audio_enc_q2, reinterpret_cast<VP_INT>(r)) != E_OK) {
    (void)rel_mpf(audio_enc_rec_pool, blk);
    audio_sys.err_ain |= AIN_ERR_NO_REC;
    return -1;
  }
  return 0;
}

int ain_send_frame_record(void)
{
  // Uses the current dma_idx, whereas capture passes the address itself because it has already
  // advanced the index.
  return ain_send_frame_record_at(reinterpret_cast<uint32_t *>(aenc_ctx.frame_ptr[ain_ctx.dma_idx]));
}

void ain_reset_ctx(void)
{
  // This also drops the ring pointers, so capture refuses to run until build_ring sets them again.
  memset(&ain_ctx, 0, sizeof ain_ctx);
  ain_ctx.sample_rate = 48000;
  ain_ctx.peak = 0x7fff;
  ain_ctx.fade_in_step = 0x3000;
  ain_ctx.fade_out_step = 0x2000;
  ain_ctx.start_pts = 0xffffffffu;
  ain_ctx.channels = 2;
  ain_ctx.enc_channels = 2;
  ain_ctx.frame_len = 1024;
}

void ain_set_proc_mode(uint8_t mode)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  ain_ctx.proc_in = mode;
  ain_ctx.proc_mark = 1;
}

void ain_clr_proc_mode(void)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  ain_ctx.proc_in = 0;
  ain_ctx.proc_mark = 0;
}

void ain_set_proc_mode_alt(uint8_t mode)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  // Both pairs of calls write the same proc_in, so the last caller wins; only the marks are
  // separate.
  ain_ctx.proc_in = mode;
  ain_ctx.proc_mark_alt = 1;
}

void ain_clr_proc_mode_alt(void)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  ain_ctx.proc_in = 0;
  ain_ctx.proc_mark_alt = 0;
}

int ain_get_state(uint8_t *out)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  *out = ain_ctx.state;
  return 0;
}

uint32_t ain_get_frame_count(void)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  return ain_ctx.frame_count;
}

// The step is roughly peak times frame duration over fade time, using the reciprocal table instead
// of a division. For 500 ms at 48000 with 21 ms frames, full peak and a multiplier of 1, entry 5
// is 18, giving 1511 less the remainder 52, so 1459: about 23 frames.
uint16_t ain_fade_step(uint32_t ms, uint32_t sample_rate, uint8_t type)
{
  uint32_t d = frame_ms[rate_row(sample_rate)][audio_col(type)];
  uint32_t m = audio_sys.frame_mult ? audio_sys.frame_mult : 1;
  uint32_t peak = ain_ctx.peak;
  uint32_t step;
  // Below 128 ms the table index would be negative, so the fade takes one full step.
  if (ms == 0 || ms == 0xffff || ms < 128)
    step = 0x7fff;
  else if (ms < 1024)
    step = (fade_r[ms / 64 - 2] * peak * d * m) / 8192 - (ms % 64);
  else if (ms < 4096)
    step = (fade_r[ms / 256 - 2] * peak * d * m) / 32768 - (ms % 256) / 16;
  else
    step = d * m * 8;
  // At least 1, so that a fade always moves; at most full scale.
  return static_cast<uint16_t>(step > 0x7fff ? 0x7fff : step == 0 ? 1 : step);
}

void ain_set_fade_times(uint32_t in_ms, uint32_t out_ms)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  // Rate and type feed the step, so they must be set before the fade times.
  ain_ctx.fade_in_step = ain_fade_step(in_ms, ain_ctx.sample_rate, ain_ctx.type);
  ain_ctx.fade_out_step = ain_fade_step(out_ms, ain_ctx.sample_rate, ain_ctx.type);
}

void ain_halve_fade_out(void)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  // Half the present gain ends the fade in two steps, or three when the gain is odd: 32767, 16384,
  // 1, 0.
  uint16_t half = static_cast<uint16_t>(ain_ctx.gain / 2);
  ain_ctx.fade_out_step = half ? half : 1;
}

void ain_set_extra_shift(uint32_t shift)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  ain_ctx.shift = shift;
  // A shift of 4 on 1024 samples gives 64 extra and adjust_every 16. Set it before the ring is
  // built, since extra sizes the buffers.
  ain_ctx.extra = shift ? ain_ctx.frame_len >> shift : 0;
  apre_ctx.adjust_every = 1u << shift;
}

void ain_set_start_offset(uint32_t samples)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  // Takes effect when build_ring next runs.
  ain_ctx.start_offset = samples;
}

void ain_fade_in_step(void)
{
  ain_ctx_t &c = ain_ctx;
  if (c.fade_in_done) {
    c.gain = c.peak;
    return;
  }
  uint32_t g = uint32_t(c.gain) + c.fade_in_step;
  // Clamped to the peak: the default step 0x3000 goes 0x3000, 0x6000, 0x7fff.
  c.gain = static_cast<uint16_t>(g >= c.peak ? c.peak : g);
  if (c.gain == c.peak)
    c.fade_in_done = 1;
}

void ain_fade_out_step(void)
{
  ain_ctx_t &c = ain_ctx;
  if (c.fade_out_done) {
    c.gain = 0;
    return;
  }
  // Comparing first avoids wrapping below zero; the default 0x2000 silences full gain in four
  // steps.
  c.gain = static_cast<uint16_t>(c.gain > c.fade_out_step ? c.gain - c.fade_out_step : 0);
  if (c.gain == 0) {
    printk("[AIN] FadeOut done");
    c.fade_out_done = 1;
  }
}

void ain_idle2idle(void)
{
  reset();
  rx_path_off();
}

void ain_idle2ready(void)
{
  build_ring();
  if (apre_ctx.step_flags & APRE_METER)
    apre_ctx.meter.blocks = 1024 / 512;
}

void ain_ready2ready(void) { ain_idle2ready(); }

void ain_to_idle(void)
{
  reset();
  rx_path_off();
}

void ain_stop2idle(void)
{
  reset();
  rx_path_off();
  // Rebuilt only after the receive path is off, because the DMA must not be using descriptors
  // while they are rewritten.
  build_ring();
}

void ain_ready2proc(void) { start(false); }
void ain_ready2mute(void) { start(true); }

void ain_proc2pro(void)
{
  // Stepped before the capture, so this frame already carries the new gain.
  ain_fade_in_step();
  if (!capture(false)) {
    printk("AIN PCM Full (ain_proc2pro) %d.....", int(ain_ctx.frame_count));
    audio_sys.err_ain |= AIN_ERR_FULL;
  }
  // Requested even when the ring is full, since encoding is what frees slots.
  to_aenc(AIN2AENC_ENCODE);
}

void ain_proc2stop(void)
{
  ain_ctx.fade_in_done = 0;
  ain_ctx.fade_out_done = 0;
}

void ain_stop2stop(void)
{
  // Taken before the step to tell the buffer that completes the fade from later ones, so STOPPING
  // and the DMA stop happen once.
  bool was_done = ain_ctx.fade_out_done;
  ain_fade_out_step();
  if (!capture(false)) {
    printk("AIN PCM Full (ain_stop2stop).....%d", int(ain_ctx.frame_count));
    audio_sys.err_ain |= AIN_ERR_FULL;
  }
  if (was_done)
    return;  // the stop is under way: the ring runs out
  if (ain_ctx.fade_out_done) {
    to_aenc(AIN2AENC_STOPPING);
    ain_dma_stop();
  } else {
    to_aenc(AIN2AENC_ENCODE);
  }
}

void ain_stop2ready(void)
{
  to_aenc(AIN2AENC_STOPPED);
  reset();
  rx_path_off();
  build_ring();
}

void ain_proc2mute(void)
{
  ain_ctx.fade_out_done = 0;
  // Re-arms the single DUAL message that ain_mute2mute sends when the gain reaches zero.
  ain_ctx.mute_gain_zero = 0;
}

void ain_mute2mute(void)
{
  ain_fade_out_step();
  if (!capture(true)) {
    printk("AIN PCM Full (ain_mute2mute) .....");
    audio_sys.err_ain |= AIN_ERR_FULL_DMA;
  }
  to_aenc(AIN2AENC_ENCODE);
  if (ain_ctx.gain == 0 && !ain_ctx.mute_gain_zero) {
    ain_ctx.mute_gain_zero = 1;
    to_aenc(AIN2AENC_DUAL);
  }
}

void ain_mute2proc(void)
{
  // The gain itself is kept, so a mute cut short fades back in from its current level without a
  // jump.
  ain_ctx.fade_in_done = 0;
  ain_ctx.fade_out_done = 1;
}

void ain_control(void)
{
  ain_ctx.saved_state = ain_ctx.state;
  ain_ctx.next_state = ain_ctx.state;
}

void ain_frame_taken(void)
{
  // The guard keeps a late message after a reset from wrapping the count, which would make the
  // ring look full.
  if (ain_ctx.frames_in_ring)
    ain_ctx.frames_in_ring--;
  ain_ctx.next_state = ain_ctx.state;
}
