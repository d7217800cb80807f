// The recording calls of the audio control API, the sample-rate
// programming they use, and the PCM-ready notifications.
#include "audio/audio_rec.h"

#include "audio/aacenc/aacenc.h"
#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/audio_codec.h"
#include "audio/audio_hw.h"
#include "audio/audio_msg.h"
#include "audio/audio_params.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"

// Controls a recording by writing shared context fields, posting messages to the encode and input
// tasks and polling the two task states for the outcome. Set-up checks the request, programs the
// rate, fills each context under its module's lock, derives the frame length and allocates the
// flow memory before it sends the set-up messages. The exit call waits for both tasks to go idle,
// or resets them, before that memory goes back. The notification functions count encoded frames
// and post one message per period.
uint32_t audio_rate_family;
uint32_t audio_cur_rate;

namespace {

// Sleeps before each poll, so a state already reached still costs one interval; 100 polls of 10 ms
// give about one second. Both states are read in the same pass because the predicate judges them
// as a pair.
bool wait_states(uint32_t polls, uint32_t ms, bool (*ok)(uint8_t enc, uint8_t in))
{
  for (uint32_t i = 0; i < polls; i++) {
    (void)dly_tsk(ms);
    uint8_t e = 0, a = 0;
    (void)aenc_get_state(&e);
    (void)ain_get_state(&a);
    if (ok(e, a))
      return true;
  }
  return false;
}

// The clock for a codec rate: the PLL mode of its family (MCLK 256 times the
// family's base rate) and the divider row that divides it down to the rate
// (divider 1, 3 or 7 for the base rate, a half or a quarter of it).
void rate_cfg(uint32_t hw)
{
  static constexpr uint8_t family_mode[3] = {2, 3, 6};
  const uint8_t factor = audio_sys.drift_factor;
  i2s_cfg.hw_rate = hw;
  if (i2s_cfg.pll) {
    i2s_cfg.pll->src = audio_sys.pll_mode;
    i2s_cfg.pll->family = static_cast<uint8_t>(audio_rate_family);
    i2s_cfg.pll->mode = family_mode[audio_rate_family < 3 ? audio_rate_family : 0];
  }
  // The nine listed rates give factors of 1, 2 or 4, so 48000, 24000 and 12000 Hz select rows 1, 3
  // and 5.
  i2s_cfg.div_idx = factor >= 4 ? 5 : factor >= 2 ? 3 : 1;
}

}  // namespace

namespace {

// Steps 1-3 of a rate change for one direction: the codec's rate, the
// frame counter on a change, the contexts.
uint32_t take_rate(uint32_t rate, int output)
{
  uint8_t resample_idx = 0;
  uint32_t hw = adda_check_rate(rate, &resample_idx);
  if (hw != audio_cur_rate)
    ain_ctx.frame_count = 0;
  audio_cur_rate = hw;
  // The encoder keeps the rate that was asked for while the input runs at the codec's, so
  // resampling is flagged exactly when the two differ. An output change leaves these recording
  // fields alone.
  if (!output) {
    aenc_ctx.sample_rate = rate;
    ain_ctx.sample_rate = hw;
    ain_ctx.resample = rate != hw;
  }
  return hw;
}

// The rate family, the drift factor and the I2S configuration of a codec
// rate.
void rate_to_cfg(uint32_t hw)
{
  switch (hw) {
  case 48000:
  case 24000:
  case 12000:
    audio_rate_family = 0;
    // For 12000 Hz this is 48000 / 12000 = 4, which rate_cfg turns into divider row 5.
    audio_sys.drift_factor = static_cast<uint8_t>(48000 / hw);
    break;
  case 44100:
  case 22050:
  case 11025:
    audio_rate_family = 1;
    audio_sys.drift_factor = static_cast<uint8_t>(44100 / hw);
    break;
  case 32000:
  case 16000:
  case 8000:
    audio_rate_family = 2;
    audio_sys.drift_factor = static_cast<uint8_t>(32000 / hw);
    break;
  default:
    audio_rate_family = 0;
    audio_sys.drift_factor = static_cast<uint8_t>(48000 / hw);
    printk("Error !! Not Support this Sampling Rate !!");
    break;
  }
  rate_cfg(hw);
}

}  // namespace

int audio_set_sample_rate(uint32_t rate, int output)
{
  uint32_t hw = take_rate(rate, output);
  rate_to_cfg(hw);
  // Up to here only variables have changed. audio_set_rate_both stops at this point and leaves out
  // the calls that follow.
  audio_clk_setup();
  i2s_set_clk_div();
  adda_set_rate();
  adda_sync();
  return 0;
}

void audio_set_rate_both(uint32_t rate)
{
  (void)take_rate(rate, 0);
  // The call before this one fills the encoder and input fields; this one, with output set, skips
  // them and supplies the codec rate for the configuration.
  rate_to_cfg(take_rate(rate, 1));
}

uint32_t aenc_get_frame_size(uint8_t type) { return aenc_frame_bytes(type > 127 ? 0 : type); }
uint32_t adec_get_frame_size(uint8_t type, uint32_t stream)
{
  return stream == 1 ? 4096 : adec_frame_bytes(type);
}

void aenc_set_frame_len(void)
{
  uint8_t t = audio_sys.enc_type;
  // The high nibble selects the codec column and the low nibble the variant: 0x21 takes AAC preset
  // 1, while 0x25 lies beyond the three presets and takes preset 0.
  uint32_t col = t >> 4, n;
  if (col == 2)
    n = aenc_aac_presets[(t & 0xf) < 3 ? (t & 0xf) : 0].frame_len;
  else if (col >= 8)
    n = 2048;
  else
    n = aenc_frame_samples(t);
  aenc_ctx.frame_len = n;
  ain_ctx.frame_len = n;
  if (col == 0 && ain_ctx.resample) {
    static constexpr uint8_t ab[4][2] = {{1, 0}, {3, 1}, {3, 0}, {3, 0}};
    // The encoder's frame length stays as it is; only the input's is scaled for resampling. Index
    // 1 gives 3 * 1024 >> 1 = 1536 samples, index 0 gives 1024, and 2 and 3 give 3072.
    ain_ctx.frame_len = (ab[ain_ctx.conv_idx & 3][0] * 1024u) >> ab[ain_ctx.conv_idx & 3][1];
  }
}

int audio_rec_setup(const audio_enc_cfg_t *cfg)
{
  if (!cfg)
    return -1;
  uint8_t e = 0, a = 0;
  (void)aenc_get_state(&e);
  (void)ain_get_state(&a);
  // Idle (0) and ready (1) admit a new set-up. In a higher state the tasks may be using the
  // contexts that are rewritten below.
  if (e > 1 || a > 1) {
    printk("ERR: audio_rec_setup: a recording is running");
    return -1;
  }
  uint32_t channels = cfg->channels ? cfg->channels : 2;
  if (audio_col(cfg->type) == 2) {
    // The AAC encoder must take the request, or the recording has no sound.
    aenc_aac_preset_t p = aenc_aac_preset_for(cfg->type, cfg->sample_rate, channels);
    int rc = aacenc_check_request(static_cast<int32_t>(cfg->sample_rate), static_cast<int32_t>(channels),
                                  static_cast<int32_t>(p.bit_rate), p.object);
    // Object 3 needs exactly two channels even if the encoder's own check passes. A refusal here
    // comes before any rate or context has been changed.
    if (rc != AACENC_OK || (p.object == 3 && channels != 2)) {
      printk("ERR: AAC type 0x%02x with %u channel(s) at %u Hz cannot be encoded (%d)", cfg->type,
             unsigned(channels), unsigned(cfg->sample_rate), rc);
      return -1;
    }
  }
  // Must precede the rate call, in which rate_cfg copies this value into the PLL record.
  audio_sys.pll_mode = cfg->pll_mode;
  (void)audio_set_sample_rate(cfg->sample_rate, 0);
  // aenc_set_frame_len reads this global, not the configuration, so it has to be set before that
  // call.
  audio_sys.enc_type = cfg->type;
  {
    audio_lock lock(audio_modules[AUD_AENC].mutex);
    aenc_ctx.type = cfg->type;
    aenc_ctx.aac_option = cfg->enc_opt;
    aenc_ctx.variant = cfg->type & 0xf;
    aenc_ctx.bs_obj = cfg->bs_id;
    aenc_ctx.client_opt = cfg->pcm_notify;
    aenc_ctx.notify_period = cfg->notify_frames;
    // Without PCM notification the index is forced to 0, and aac_mode, its low two bits, becomes 0
    // with it.
    aenc_ctx.opt_idx = cfg->pcm_notify ? cfg->enc_opt_idx : 0;
    aenc_ctx.aac_mode = aenc_ctx.opt_idx & 3;
    aenc_ctx.ctrl = 2;
    aenc_ctx.channels = static_cast<uint8_t>(channels);
  }
  {
    audio_lock lock(audio_modules[AUD_AIN].mutex);
    ain_ctx.type = cfg->type;
    ain_ctx.in_word = cfg->in_word;
    ain_ctx.rx_on_start = static_cast<uint8_t>(cfg->in_word & 1);
    ain_ctx.pcm_notify = cfg->pcm_notify;
    // The input side stays at two channels even when the encoder is set to one.
    ain_ctx.channels = 2;
    ain_ctx.enc_channels = 2;
    ain_ctx.no_encoder = 0;  // a capture-only set-up before leaves it set
    ain_ctx.in_buf_a = cfg->in_buf_a;
    ain_ctx.in_buf_b = cfg->in_buf_b;
  }
  if (audio_col(cfg->type) == 5) {
    aenc_ac3_rec.acmod = cfg->ac3_acmod;
    aenc_ac3_rec.bit_rate = cfg->ac3_bit_rate;
    aenc_ac3_rec.drc = aenc_ac3_rec.drc2 = cfg->ac3_drc;
    // Reorders the option bytes: b[0] takes ac3_opt[3], b[1] takes ac3_opt[0], and b[4] takes
    // ac3_opt[2].
    const uint8_t order[5] = {3, 0, 1, 4, 2};
    for (int i = 0; i < 5; i++)
      aenc_ac3_rec.b[i] = cfg->ac3_opt[order[i]];
    aenc_ac3_rec.dual = cfg->ac3_acmod == 0 && channels == 2;
  }
  aenc_set_frame_len();
  ain_set_extra_shift(7);
  if (aenc_flow_mem_alloc() != 0)
    return -1;
  if (audio_sys.beep_flag > 0)
    (void)set_flg(audio_sys.beep_flag, 0x2);
  (void)audio_send_to(AUD_AENC, AENC_MSG_SETUP, 0, 0);
  (void)audio_send_to(AUD_AIN, AIN_MSG_SETUP, 0, 0);
  return 0;
}

void audio_encode_hook(void) {}

int audio_encode_start(void)
{
  // enc_mute outlives the mute call, so a mute requested before the start makes the recording
  // begin muted; audio_encode_start_plain ignores it.
  return audio_send_to(AUD_AIN, audio_sys.enc_mute ? AIN_MSG_START_MUTED : AIN_MSG_START, 0, 0);
}
int audio_encode_start_plain(void) { return audio_send_to(AUD_AIN, AIN_MSG_START, 0, 0); }
int audio_encode_stop(void) { return audio_send_to(AUD_AIN, AIN_MSG_STOP, 0, 0); }

int audio_encode_stop_fade(void)
{
  ain_halve_fade_out();
  return audio_send_to(AUD_AIN, AIN_MSG_STOP, 0, 0);
}

int audio_encode_exit(void)
{
  (void)audio_send_to(AUD_AENC, AENC_MSG_EXIT, 0, 0);
  (void)audio_send_to(AUD_AIN, AIN_MSG_EXIT, 0, 0);
  bool idle = wait_states(100, 10, [](uint8_t e, uint8_t a) { return e == 0 && a == 0; });
  if (!idle) {
    // The tasks may still write into the flow memory: stop the input ring,
    // let the encoder give up its wait, reset both and wait for them before
    // the memory goes back.
    printk("ERR: audio_encode_exit: audio encode and input tasks not idle in time");
    ain_dma_stop();
    ain_dma_watch_off();
    aenc_ctx.abort = 1;
    (void)audio_encode_reset();
    (void)wait_states(100, 10, [](uint8_t e, uint8_t a) { return e == 0 && a == 0; });
  }
  aenc_flow_mem_free();
  // Keeps the verdict of the first wait: tasks that became idle only after the reset still give 1.
  return idle ? 0 : 1;
}

int audio_encode_reset(void)
{
  (void)audio_send_to(AUD_AENC, AENC_MSG_RESET, 0, 0);
  return audio_send_to(AUD_AIN, AIN_MSG_RESET, 0, 0);
}

int audio_encode_chksta_rdy(void)
{
  return wait_states(100, 10, [](uint8_t e, uint8_t a) { return e == 1 && a == 1; }) ? 0 : 1;
}

int audio_encode_chksta_run(void)
{
  // Two pairs count as running: both tasks in state 2, or the encoder in 5 with the input in 7. A
  // mixture such as 2 and 7 keeps polling.
  return wait_states(100, 10, [](uint8_t e, uint8_t a) { return (e == 2 && a == 2) || (e == 5 && a == 7); })
             ? 0
             : 1;
}

int audio_encode_wait_idle(void)
{
  return wait_states(100, 10, [](uint8_t e, uint8_t a) { return e == 0 && a == 0; }) ? 0 : 1;
}

int audio_encode_wait_settled(void)
{
  // Polls before it sleeps, unlike wait_states, so a settled encoder returns at once. The input
  // task's state is not considered.
  for (int i = 0; i < 100; i++) {
    uint8_t e = 0;
    (void)aenc_get_state(&e);
    if (e == 0 || e == 1 || e == 5)
      return 0;
    (void)dly_tsk(30);
  }
  return 1;
}

namespace {
// Capture fade steps (Q15 gain per frame) by the mute calls' step index.
constexpr uint16_t kCaptureFade[4] = {8400, 4688, 2522, 1316};
}  // namespace

int audio_enc_mute_on(uint32_t step)
{
  if (step >= 4) {
    printk("ERR: audio_enc_mute_on: fade step %u out of 0-3", unsigned(step));
    return -1;
  }
  {
    audio_lock lock(audio_modules[AUD_AIN].mutex);
    // A larger step fades faster: full Q15 gain is 32768, so step 0 needs about 4 frames (32768 /
    // 8400) and step 3 about 25 (32768 / 1316).
    ain_ctx.fade_out_step = kCaptureFade[step];
  }
  audio_sys.enc_mute = 1;
  return audio_send_to(AUD_AIN, AIN_MSG_MUTE, 0, 0);
}

int audio_enc_mute_off(uint32_t step)
{
  if (step >= 4) {
    printk("ERR: audio_enc_mute_off: fade step %u out of 0-3", unsigned(step));
    return -1;
  }
  audio_sys.enc_mute = 0;
  {
    audio_lock lock(audio_modules[AUD_AIN].mutex);
    ain_ctx.fade_in_step = kCaptureFade[step];
  }
  (void)audio_send_to(AUD_AENC, AENC_MSG_LEAVE_DUAL, 0, 0);
  return audio_send_to(AUD_AIN, AIN_MSG_UNMUTE, 0, 0);
}

uint32_t audio_get_rate(void) { return audio_cur_rate; }

void ain_set_pcm_notify(int32_t queue, uint32_t frames)
{
  audio_lock lock(audio_modules[AUD_AIN].mutex);
  ain_ctx.pcm_queue = queue;
  ain_ctx.pcm_frames = frames;
  aenc_ctx.notify_q = queue;
  // Zero frames leaves the encoder's current period in force.
  if (frames)
    aenc_ctx.notify_period = frames;
}

void aenc_pcm_notify(void)
{
  aenc_ctx_t &c = aenc_ctx;
  uint32_t n = c.notify_period;
  if (c.notify_count) {
    c.notify_count--;
    return;
  }
  // A period of 4 reloads the counter with 3, so the next three calls only count down and the
  // fourth posts. The size sent is in bytes of 16-bit samples: 1024 samples, 4 frames and 2
  // channels make 16384.
  c.notify_count = n ? n - 1 : 0;
  if (c.notify_q > 0)
    (void)snd_mqueue(c.notify_q, 0x50000006u, n, c.frame_len * n * c.channels * 2);
}

void aenc_pcm_notify_flush(void)
{
  // The frames since the last notice: the countdown restarts at period - 1
  // after each notice and steps down once per frame.
  aenc_ctx_t &c = aenc_ctx;
  // With a period of 4 and a counter of 1, two frames have passed since the last notice: 4 - 1 - 1
  // = 2.
  uint32_t n = c.notify_period ? c.notify_period - 1 - c.notify_count : 0;
  if (c.notify_q > 0)
    (void)snd_mqueue(c.notify_q, 0x50000006u, n, c.frame_len * n * c.channels * 2);
}
