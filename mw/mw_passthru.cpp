// Thin pass-throughs to the application event services and to the audio
// codec, output and beep controls, and the beep wait.
#include "audio/adda.h"
#include "audio/audio.h"
#include "comsvc/print/printk.h"
#include "mw/mw_util.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"

namespace {

// Each entry calls its service at once and keeps no state of its own. Message receive, single
// timer start and stop, the beep starts and the S/PDIF detection return the service's own result.
// The others return 0 whatever happened beneath, so a 0 from them is no proof of success.
constexpr int BEEP_POLLS = 500;
constexpr RELTIM BEEP_POLL_MS = 10;
constexpr uint32_t BEEP_VOLUME = 100;

// Any nonzero on picks on_fn; both functions must be non-null.
void codec_switch(uint32_t on, void (*on_fn)(void), void (*off_fn)(void)) { (on ? on_fn : off_fn)(); }

}  // namespace

int mw_app_msg_rcv(uint32_t *event) { return hmi_receive_event(event); }
int mw_app_timer_start(uint32_t n, int period_ms) { return hmi_timer_start(n, period_ms); }
int mw_app_timer_stop(uint32_t n) { return hmi_timer_stop(n); }
int mw_timer_op(void)
{
  for (uint32_t n = 0; n < HMI_TIMERS; n++)
    (void)hmi_timer_stop(n);
  return 0;
}
int mw_key_filter_enable(void)
{
  hmi_key_filter_enable();
  return 0;
}

int mw_key_filter_disable(void)
{
  hmi_key_filter_disable();
  return 0;
}

int mw_button_timeout_mode(uint32_t ms)
{
  button_set_timeout_mode(ms);
  return 0;
}

int mw_audio_set_dac_mode(uint32_t mode)
{
  // The DAC stays off while the mode changes and is on afterwards, even if it was off before the
  // call.
  adda_dac_off();
  adda_reserved_mode(mode);
  adda_dac_on();
  return 0;
}

int mw_audio_set_out_path(uint32_t path)
{
  adda_dac_off();
  adda_set_output_path(path);
  adda_dac_on();
  return 0;
}

int mw_audio_codec_f(void)
{
  adda_reserved_f();
  return 0;
}

int mw_audio_codec_e(void)
{
  adda_reserved_e();
  return 0;
}

int mw_aout_set_volume(uint32_t volume)
{
  (void)aout_set_volume(volume);
  return 0;
}

int mw_audio_bypass(uint32_t on)
{
  codec_switch(on, adda_bypass_on, adda_bypass_off);
  return 0;
}

int mw_audio_codec_d(uint32_t on)
{
  codec_switch(on, adda_reserved_d_on, adda_reserved_d_off);
  return 0;
}

int mw_audio_codec_c(uint32_t on)
{
  codec_switch(on, adda_reserved_c_on, adda_reserved_c_off);
  return 0;
}

int mw_audio_codec_b(uint32_t on)
{
  codec_switch(on, adda_reserved_b_on, adda_reserved_b_off);
  return 0;
}

int mw_audio_codec_a(uint32_t on)
{
  codec_switch(on, adda_reserved_a_on, adda_reserved_a_off);
  return 0;
}

// Only the low byte of id selects the beep: 0x105 plays beep 5.
int mw_beep_play(uint32_t id) { return audio_beep_play(id & 0xff, BEEP_VOLUME); }
int mw_beep_play_blocked(uint32_t id) { return audio_beep_play_blocked(id & 0xff); }

int mw_audio_done(void)
{
  aout_set_done_flag();
  return 0;
}

int mw_wait_beep_done(void)
{
  for (int i = 0; i < BEEP_POLLS; i++) {
    // A negative answer means not done yet. Asking before the delay lets a finished beep return at
    // once; 500 polls with 10 ms delays give up after about 5 seconds, with a message and still 0.
    if (audio_beep_wait_done() >= 0)
      return 0;
    (void)dly_tsk(BEEP_POLL_MS);
  }
  printk("mw_wait_beep_done(): Cannot wait beep done!!");
  return 0;
}

int mw_wait_beep_done_stop(void)
{
  (void)mw_wait_beep_done();
  // Reached after a timed-out wait as well, so the flag is set in both cases.
  aout_set_done_flag();
  return 0;
}

int mw_audio_set_pll_mode(uint32_t mode, uint32_t, uint32_t, uint32_t)
{
  audio_set_pll_mode(mode);
  return 0;
}

int mw_spdif_rx_detect(uint32_t poll_ms) { return audio_spdif_rx_detect(poll_ms); }

int mw_ext_audio_clk_on(void)
{
  extaud_clk_enable();
  return 0;
}

int mw_ext_audio_clk_off(void)
{
  extaud_clk_disable();
  return 0;
}
