// Capture-only (PCM) recording through the input task.
#include "audio/audio_capture.h"

#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/audio_clk.h"
#include "audio/audio_dma.h"
#include "audio/audio_msg.h"
#include "comsvc/print/printk.h"

namespace {

// Drives the input task by messages and polls its state to learn when a request took effect. Setup
// fills the shared contexts and allocates the flow memory before it sends the setup message; exit
// waits for state 0 before it frees that memory. The polls sleep, so the wait and exit calls need
// a task context.
bool wait_input(bool (*ok)(uint8_t state))
{
  // 100 polls of 10 ms bound the wait to about one second.
  for (int i = 0; i < 100; i++) {
    (void)dly_tsk(10);
    uint8_t a = 0;
    (void)ain_get_state(&a);
    if (ok(a))
      return true;
  }
  return false;
}

}  // namespace

extern "C" {

int audio_pcm_capture_setup(const audio_enc_cfg_t *cfg)
{
  if (!cfg)
    return -1;
  audio_sys.pll_mode = cfg->pll_mode;
  (void)audio_set_sample_rate(cfg->sample_rate, 0);
  audio_sys.enc_type = 0;
  {
    audio_lock lock(audio_modules[AUD_AENC].mutex);
    aenc_ctx.type = 0;
  }
  {
    audio_lock lock(audio_modules[AUD_AIN].mutex);
    ain_ctx.type = 0;
    ain_ctx.pcm_notify = 1;
    ain_ctx.channels = 2;
    ain_ctx.enc_channels = 2;
    ain_ctx.no_encoder = 1;
    ain_ctx.fade_in_step = 0x7fff;  // no fades
    ain_ctx.fade_out_step = 0x7fff;
  }
  aenc_set_frame_len();
  ain_set_extra_shift(cfg->pcm_shift);
  // No setup message goes out without memory, but the context changes above remain.
  if (aenc_flow_mem_alloc() != 0)
    return -1;
  if (audio_sys.beep_flag > 0)
    (void)set_flg(audio_sys.beep_flag, 0x2);
  return audio_send_to(AUD_AIN, AIN_MSG_SETUP, 0, 0);
}

int audio_pcm_capture_start(void) { return audio_send_to(AUD_AIN, AIN_MSG_START, 0, 0); }
int audio_pcm_capture_stop(void) { return audio_send_to(AUD_AIN, AIN_MSG_STOP, 0, 0); }

int audio_pcm_capture_exit(void)
{
  (void)audio_send_to(AUD_AIN, AIN_MSG_EXIT, 0, 0);
  bool idle = wait_input([](uint8_t a) { return a == 0; });
  if (!idle) {
    // The input may still write into the flow memory: stop its ring and
    // reset it before the memory goes back.
    printk("ERR: audio_pcm_capture_exit: audio input task not idle in time");
    ain_dma_stop();
    ain_dma_watch_off();
    (void)audio_send_to(AUD_AIN, AIN_MSG_RESET, 0, 0);
    (void)wait_input([](uint8_t a) { return a == 0; });
  }
  // The memory is freed on both paths, so a result of 1 does not ask the caller to call exit
  // again.
  aenc_flow_mem_free();
  return idle ? 0 : 1;
}

int audio_pcm_capture_wait_ready(void)
{
  return wait_input([](uint8_t a) { return a == 1; }) ? 0 : 1;
}

int audio_pcm_capture_wait_run(void)
{
  // States 2 and 7 both count as running.
  return wait_input([](uint8_t a) { return a == 2 || a == 7; }) ? 0 : 1;
}

}  // extern "C"
