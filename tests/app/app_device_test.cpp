// The device services through the main loop: the A/V and HDMI cables choose
// the display output and switch the LCD's backlight, and the screen saver
// darkens the LCD after its seconds without a key.
#include "app_fixture.h"

#include "app/app_device.h"
#include "app/app_prefs.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/iav_state.h"
#include "peripheral/ov5653.h"
#include "sim/models/keys_model.h"
#include "comsvc/gpio/gpio.h"
#include "sim/models/gpio_model.h"

using namespace apptest;

namespace {

constexpr int GPIO_BACKLIGHT = 49;
constexpr uint32_t AV_IN = 0x120000u, AV_OUT = 0x120001u, HDMI_IN = 0x12000au, HDMI_OUT = 0x12000bu;
constexpr uint32_t KEY_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET), KEY_UP = HMI_EV_KEY_PRESS(HMI_KEY_UP);

int backlight()
{
  gpio_model_pin_t p = {};
  (void)gpio_model_pin_state(GPIO_BACKLIGHT, &p);
  return p.level;
}

std::vector<uint32_t> seen;
int h_seen(uint32_t w) { return seen.push_back(w), 1; }
const app_msg_entry_t PROBE_MSGS[] = {
    {KEY_SET, h_seen, "h_seen", 0}, {KEY_UP, h_seen, "h_seen", 0}, {0, nullptr, nullptr, 0}};
app_state_t probe_state;
app_desc_t probe = {0, "PROBE", PROBE_MSGS, &probe_state, nullptr, nullptr, nullptr, nullptr};

void start_on_lcd()
{
  afw_init();
  probe.flags = 0;
  afw_switch_to(&probe);
  sys_status.lcd = 1;
  sys_status.screen_on = 1;
  (void)gpio_config(GPIO_BACKLIGHT, GPIO_MODE_OUTPUT);  // as the start-up does
  board_lcd_backlight_set(1);
}

// Each cable word in turn, from the LCD: the output it leaves chosen, the
// flags and the backlight (dark while a TV or HDMI shows the picture).
TEST(AppCables, EachPlugChoosesTheOutputAndTheBacklightFollows)
{
  run([] {
    start_on_lcd();
    // Not ready yet: the A/V word comes back 200 ms later, nothing changed.
    afw_ctx.status = 0;
    app_main_handle(AV_IN);
    EXPECT_EQ(posted(), std::vector<uint32_t>{AV_IN});
    EXPECT_EQ(sys_status.composite, 0);
    EXPECT_EQ(sys_status.display_output, 0);
    afw_ctx.status = AFW_S_READY;
    sys_status.display_mode = 0x25;
    struct {
      uint32_t word;
      uint8_t output, lcd, composite, hdmi;
      int light;
    } steps[] = {
        {AV_IN, 1, 0, 1, 0, 0},
        {HDMI_IN, 2, 0, 1, 1, 0},  // HDMI before the composite cable
        {HDMI_OUT, 1, 1, 1, 0, 1},
        {AV_OUT, 0, 1, 0, 0, 1},
    };
    for (auto s : steps) {
      app_main_handle(s.word);
      EXPECT_EQ(sys_status.display_output, s.output) << std::hex << s.word;
      EXPECT_EQ(sys_status.lcd, s.lcd) << std::hex << s.word;
      EXPECT_EQ(sys_status.composite, s.composite) << std::hex << s.word;
      EXPECT_EQ(sys_status.hdmi, s.hdmi) << std::hex << s.word;
      EXPECT_EQ(backlight(), s.light) << std::hex << s.word;
    }
    EXPECT_EQ(sys_status.display_mode, 0) << "an HDMI plug drops a display mode of 0x20 or more";
    EXPECT_NE(ring().find(">>> av_jack_event_handler  last_plugin_flag:2  lcd:1 cs:1 cp:0 hdmi:0 vout_cgd:1"),
              std::string::npos)
        << ring();
  });
}

// Thirty seconds without a key darken the LCD; a key before that starts the
// count again; the set key that lights it again does nothing else, the next
// one reaches the application.
TEST(AppScreenSaver, ThirtySecondsAfterTheLastKeyTheLcdGoesDarkAndTheSetKeyOnlyWakesIt)
{
  run([] {
    start_on_lcd();
    app_screensaver_stop();
    app_pref_set8(PREF_SCREEN_SAVER, 30);
    app_screensaver_start();
    (void)pump(20500);
    app_main_handle(KEY_UP);
    (void)pump(20000);
    EXPECT_EQ(backlight(), 1) << "20 s after a key";
    (void)pump(11000);
    EXPECT_EQ(backlight(), 0) << "30 s after the key";
    EXPECT_EQ(sys_status.screen_on, 0);
    seen.clear();
    app_main_handle(KEY_SET);
    EXPECT_EQ(backlight(), 1);
    EXPECT_TRUE(seen.empty()) << "the waking key is dropped";
    app_main_handle(KEY_SET);
    EXPECT_EQ(seen, std::vector<uint32_t>{KEY_SET});
    // Off: the count never ends.
    app_pref_set8(PREF_SCREEN_SAVER, 0);
    (void)pump(35000);
    EXPECT_EQ(backlight(), 1);
    app_screensaver_stop();
  });
}

// The panel-flip preference turns the direction keys round (left gives
// the right key's word, up the down key's) and the sensor with them (its
// Bayer pattern 2); without it both are upright again.
TEST(AppDevice, ThePanelFlipTurnsTheDirectionKeysAndTheSensorRound)
{
  const struct {
    uint8_t flip;
    uint32_t left, up;
    int bayer;
  } rows[] = {{1, HMI_EV_KEY_PRESS(HMI_KEY_R), HMI_EV_KEY_PRESS(HMI_KEY_DOWN), 2},
              {0, HMI_EV_KEY_PRESS(HMI_KEY_L), HMI_EV_KEY_PRESS(HMI_KEY_UP), 1}};
  for (const auto &r : rows) {
    std::vector<uint32_t> got;
    int bayer = 0;
    hmi_fixture::run([&] {
      reset_records();
      app_pref_set8(PREF_PANEL_FLIP, 1);
      app_apply_flip();
      app_pref_set8(PREF_PANEL_FLIP, r.flip);
      app_apply_flip();
      for (const char *key : {"left", "up"}) {
        (void)keys_model_hold(key, 0);
        for (uint32_t w : hmi_fixture::receive_for(600))
          if (w >= HMI_EV_KEY_PRESS(0) && w < HMI_EV_KEY_RELEASE(0))
            got.push_back(w);  // the presses
      }
      ov5653_status_t st{};
      (void)ov5653_get_status(&st);
      bayer = st.bayer;
      app_pref_set8(PREF_PANEL_FLIP, 0);
      app_apply_flip();
    });
    EXPECT_EQ(got, (std::vector<uint32_t>{r.left, r.up})) << "flip " << int(r.flip);
    EXPECT_EQ(bayer, r.bayer) << "flip " << int(r.flip);
  }
}

// The sensor's new colour-filter pattern reaches the DSP's no-delay slot
// when a flip changes it (the driver sets only its own records); a flip
// that changes nothing leaves the slot, and outside the encode mode the
// slot is not written.
TEST(AppDevice, AFlipThatChangesTheColourFilterPatternTellsTheDsp)
{
  hmi_fixture::run([] {
    reset_records();
    iav_set_dsp_mode(IAV_MODE_ENCODE);
    // The slots as the DSP's enable leaves them, the Bayer slot on (no
    // aligned pool here).
    alignas(32) static uint8_t area[128];
    for (int i = 0; i < 4; i++)
      dsp_cmd_state.no_delay_slot[i] = area + 32 * i;
    dsp_cmd_state.no_delay_ready = 1;
    dsp_cmd_state.no_delay_mask = 0x1;
    auto *slot = reinterpret_cast<volatile uint32_t *>(dsp_get_no_delay_area());
    app_pref_set8(PREF_PANEL_FLIP, 0);
    app_apply_flip();
    const struct {
      uint8_t flip, mode;
      uint32_t slot;
    } steps[] = {
        {1, IAV_MODE_ENCODE, 2},     // turned round: pattern 2
        {1, IAV_MODE_ENCODE, 0xee},  // no change: not sent
        {0, IAV_MODE_ENCODE, 1},     // upright again: pattern 1
        {1, IAV_MODE_DECODE, 0xee},  // refused outside the encode mode
    };
    for (const auto &st : steps) {
      slot[0] = 0xee;
      iav_set_dsp_mode(st.mode);
      app_pref_set8(PREF_PANEL_FLIP, st.flip);
      app_apply_flip();
      EXPECT_EQ(slot[0], st.slot) << "flip " << int(st.flip) << " mode " << int(st.mode);
    }
    iav_set_dsp_mode(IAV_MODE_ENCODE);
    app_pref_set8(PREF_PANEL_FLIP, 0);
    app_apply_flip();
    dsp_cmd_state.no_delay_ready = 0;
    dsp_cmd_state.no_delay_mask = 0;
  });
}

}  // namespace
