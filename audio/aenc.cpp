// The audio encode task: each announced PCM frame is encoded behind a
// descriptor of the recording's bit-stream object.
#include "audio/aenc.h"

#include <string.h>

#include "audio/ain.h"
#include "audio/audio_bs.h"
#include "audio/audio_codec.h"
#include "audio/audio_hw.h"
#include "audio/audio_msg.h"
#include "audio/audio_rec.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"

// PCM frames announced by the input task are encoded into bit-stream descriptors, driven by one
// handler per state transition. aenc_frame_ready counts an announcement; the run and dual handlers
// then call encode, which takes a frame record from the queue, waits for a descriptor, runs the
// codec, commits the result and tells the input task that the frame was taken. All of them share
// aenc_ctx.
aenc_ctx_t aenc_ctx;

namespace {

void reset()
{
  aenc_ctx_t &c = aenc_ctx;
  c.frames_ready = 0;
  c.frame_no = 0;
  c.rd_idx = c.wr_idx = 0;
  // Records may still arrive while draining, so the queue is polled again after a pause until one
  // round finds it empty, for 16 rounds at the most.
  for (int n = 0; n < 16; n++) {
    bool any = false;
    while (aenc_recv_frame_record() == 0)
      any = true;
    if (!any)
      break;
    (void)dly_tsk(10);
  }
}

void stop_clock()
{
  aenc_clk_off();
  ain_dma_watch_off();
}

// run only decides whether a missing announcement is logged.
void encode(bool run)
{
  aenc_ctx_t &c = aenc_ctx;
  if (c.frames_ready == 0) {
    audio_sys.err_aenc |= AENC_ERR_NOT_ANNOUNCED;
    if (run)
      printk("[AENC] PCM Data is not ready. %d", int(c.frame_no));
    return;
  }
  if (aenc_recv_frame_record() != 0) {
    audio_sys.err_aenc |= AENC_ERR_NO_PCM;
    printk("[AENC] Request Bitstream Buffer from IAV Error");
    return;
  }
  c.in_ptr = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(c.rec.pcm));
  bool told = false;  // one line while the descriptors stay taken
  // done advances only after a commit, so a failed descriptor request retries the same frame.
  for (uint32_t done = 0; done < c.frames_per_request;) {
    if (aenc_get_out_desc() != 0) {
      if (!told && c.frames_ready >= 15)
        printk("AENC Buffer Full ...... Get Descriptor From IAV Error");
      else if (!told)
        printk("Get Descriptor From IAV Error");
      told = true;
      if (c.abort)
        return;
      // The reader that frees descriptors runs below this task: give it a tick.
      (void)dly_tsk(1);
      continue;
    }
    aenc_codec_call(AENC_OP_ENCODE);
    // Counted before the commit, so the first frame after a reset is number 1, matching
    // frame_start.
    c.frame_no++;
    aenc_commit_out_desc(c.frame_no, c.out_bytes);
    if (c.client_opt)
      aenc_pcm_notify();
    done++;
    c.wr_idx = static_cast<uint8_t>((c.wr_idx + 1) % 16);
    // The message lets ain_frame_taken free a slot in the input task's ring.
    c.frames_ready--;
    (void)audio_send_to(AUD_AIN, AENC2AIN_TAKEN, 0, 0);
  }
}

void end_stream() { (void)aenc_put_end_desc(); }

}  // namespace

void aenc_reset_ctx(void)
{
  uint8_t *ptrs[16];
  // The frame buffer addresses must survive the wipe, since capture writes through them.
  memcpy(ptrs, aenc_ctx.frame_ptr, sizeof ptrs);
  memset(&aenc_ctx, 0, sizeof aenc_ctx);
  memcpy(aenc_ctx.frame_ptr, ptrs, sizeof ptrs);
  aenc_ctx.frame_start = 1;
  aenc_ctx.in_channels = 2;
  aenc_ctx.channels = 2;
  aenc_ctx.frame_len = 1024;
  aenc_ctx.sample_rate = 48000;
  aenc_ctx.frames_per_request = 1;
}

int aenc_get_state(uint8_t *out)
{
  audio_lock lock(audio_modules[AUD_AENC].mutex);
  *out = aenc_ctx.state;
  return 0;
}

int aenc_recv_frame_record(void)
{
  VP_INT w = 0;
  if (audio_enc_q2 <= 0 || prcv_dtq(audio_enc_q2, &w) != E_OK) {
    // Overwriting the record with ones keeps the previous frame's address from being used again.
    aenc_ctx.rec = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xff};
    return -1;
  }
  auto *r = reinterpret_cast<aenc_frame_rec_t *>(w);
  // Copied before the block returns to the pool, where the input task can reuse it.
  aenc_ctx.rec = *r;
  aenc_ctx.rec.frame_len = aenc_ctx.frame_len;
  (void)rel_mpf(audio_enc_rec_pool, r);
  return 0;
}

void aenc_idle2idle(void) { reset(); }

void aenc_idle2ready(void)
{
  reset();
  aenc_ctx.frames_per_request = 1;
  aenc_ctx.abort = 0;
  aenc_codec_call(AENC_OP_OPEN);
  aenc_codec_call(AENC_OP_INIT);
}

void aenc_ready2ready(void) { aenc_idle2ready(); }

void aenc_ready2idle(void)
{
  aenc_codec_call(AENC_OP_CLOSE);
  reset();
}

// A period of 4 starts the count at 3; a period of 0 stays 0 instead of wrapping.
void aenc_ready2run(void) { aenc_ctx.notify_count = aenc_ctx.notify_period ? aenc_ctx.notify_period - 1 : 0; }
void aenc_ready2dual(void) { aenc_ready2run(); }

void aenc_frame_ready(void)
{
  aenc_ctx_t &c = aenc_ctx;
  if (c.frames_ready)
    c.rd_idx = static_cast<uint8_t>((c.rd_idx + 1) % 16);
  c.frames_ready++;
  c.next_state = c.state;
}

void aenc_run2idle(void)
{
  reset();
  stop_clock();
}
void aenc_stop2idle(void) { aenc_run2idle(); }
void aenc_dual2idle(void) { aenc_run2idle(); }

void aenc_run2run(void) { encode(true); }
void aenc_dual2dual(void) { encode(false); }
void aenc_run2stop(void) { end_stream(); }
void aenc_dual2stop(void) { end_stream(); }

void aenc_stop2ready(void)
{
  // The flush comes before reset clears the frame counters.
  if (aenc_ctx.client_opt)
    aenc_pcm_notify_flush();
  reset();
  stop_clock();
}
