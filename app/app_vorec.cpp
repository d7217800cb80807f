// The VoREC application: the camcorder as a voice recorder. The record key
// starts a sound recording on the sound recorder (a PCM WAV file through
// the sound mux) and stops it again; the middleware's reports of the
// recording and idle states hold and free the framework.
#include "app/afw.h"
#include "app/app_prefs.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"
#include "mw/mw_transit.h"
#include "mw/rec/rec_ctx.h"
#include "mw/vxp/vxp.h"
#include "peripheral/hmi.h"
#include "ui/screens/small_screens.h"

extern app_desc_t vorec_app;

namespace {

constexpr uint32_t EV_RECORDING = 0x9u, EV_IDLE = 0x7u;
constexpr uint32_t KEY_REC = HMI_EV_KEY_PRESS(HMI_KEY_REC);
constexpr uint32_t ALL_IDLE = 7, PLAYER_FLAGS = 0x20000000u;
constexpr uint32_t SOUND_RECORD = 9, SOUND_FLAGS = 0x70000000u;
constexpr int32_t SOUND_OUTPUT_KIND = 1;
constexpr uint32_t PREF_AUDIO_A = 0x78, PREF_AUDIO_B = 0x79;

struct vorec_state {
  app_state_t head;
  uint8_t recording;
} state;

int32_t sound_instance() { return mw_impl_ids.rec_inst[2]; }

// The sound recorder records PCM WAV files, 48 kHz stereo.
void configure_sound()
{
  (void)VXP_rec_config_streams(SOUND_OUTPUT_KIND, VXP_MUX_WAV);
  rec_audio_set_t a{};
  a.sample_rate = 48000;
  a.type = 0;
  a.channels = 2;
  (void)mw_rec_cmd(MW_REC_SET_SOUND, sound_instance(), mw_cmd_arg(&a));
}

int on_init()
{
  printk("vorec_app.on_init");
  vorec_init_screen();
  return 0;
}

int on_start()
{
  printk("vorec_app.on_start");
  state.recording = 0;
  (void)mw_rec_transit(ALL_IDLE, PLAYER_FLAGS);
  printk("[vorec] audio parameters: %d %d %d", app_pref_get8(PREF_AUDIO_A), app_pref_get8(PREF_AUDIO_A),
         app_pref_get8(PREF_AUDIO_B));
  configure_sound();
  app_repaint(&vorec_app);
  return 0;
}

int on_stop()
{
  printk("vorec_app.on_stop");
  if (state.recording) {
    (void)mw_rec_transit(ALL_IDLE, PLAYER_FLAGS);
    state.recording = 0;
  }
  app_repaint(&vorec_app);
  return 0;
}

int on_record_btn(uint32_t)
{
  printk("vorec_app.on_record_btn");
  if (!state.recording) {
    state.recording = 1;
    (void)mw_rec_transit(SOUND_RECORD, SOUND_FLAGS);
  } else {
    (void)mw_rec_transit(ALL_IDLE, PLAYER_FLAGS);
    state.recording = 0;
  }
  app_repaint(&vorec_app);
  return 1;
}

int on_vorecord(uint32_t)
{
  printk("vorec_app.on_vorecord");
  afw_set_busy(1);
  return 1;
}

int on_play(uint32_t)
{
  printk("vorec_app.on_play");
  afw_set_busy(0);
  return 1;
}

const app_msg_entry_t MSGS[] = {
    {EV_RECORDING, on_vorecord, "on_vorecord", 0},
    {EV_IDLE, on_play, "on_play", 0},
    {KEY_REC, on_record_btn, "on_record_btn", 0},
    {0, nullptr, nullptr, 0},
};

int paint(app_desc_t *app)
{
  return vorec_screen_paint((app->flags & AFW_F_ACTIVE) ? 1 : 0, state.recording);
}
const app_screen_t SCREEN = {vorec_init_screen, paint};

}  // namespace

app_desc_t vorec_app = {0, "VoREC", MSGS, &state.head, &SCREEN, on_init, on_start, on_stop};
