// The video-input records: the sensor's modes by the core clock, its set-up
// of each recording mode for both video standards, the shared mode check,
// the decoder's recording modes per input and its detection on a scripted
// decoder device; start-up gives REC the sensor's modes and asks the
// decoder for the external input when its jack is present.
#include "app_fixture.h"

#include <deque>

#include "app/app_display.h"
#include "app/app_rec_presets.h"
#include "app/app_vin.h"
#include "comsvc/bootopt/boot_opts.h"
#include "init/atag_writer.h"
#include "peripheral/vout/vout_reg.h"

using namespace apptest;

namespace {

void registered()
{
  app_display_ids_setup();
  ASSERT_EQ(app_vin_ov5653_register(), 0);
  ASSERT_EQ(app_vin_adv7403_register(), 0);
}

std::string name_of(const uint16_t *n)
{
  std::string s;
  for (; *n; n++)
    s += char(*n);
  return s;
}

TEST(AppVin, TheRecordsRegisterWithTheirNamesAndAnEmptyTableAnswersMinusOne)
{
  run([] {
    app_vin_sensor = {};
    app_vin_decoder = {};
    vin_mode_t out = {};
    uint8_t vin = 0, ch = 0;
    EXPECT_EQ(app_vin_sensor_init(), -1);
    EXPECT_EQ(app_vin_mode_map(1, &out), -1);
    EXPECT_EQ(app_vin_photo_sizes(), nullptr);
    EXPECT_EQ(app_vin_detect(&vin, &ch), -1);
    EXPECT_EQ(app_vin_set_modes(), -1);
    EXPECT_EQ(app_vin_sensor_set(nullptr), -1);
    EXPECT_EQ(app_vin_ops_set(nullptr), -1);

    registered();
    EXPECT_EQ(name_of(app_vin_sensor.name), "ov5653");
    EXPECT_EQ(name_of(app_vin_decoder.name), "adv7403");
    EXPECT_EQ(app_vin_sensor.spare(), 12);
    EXPECT_EQ(app_vin_sensor_startup(), 0);
    const vin_photo_size_t *p = app_vin_photo_sizes();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0].width, 2048u);
    EXPECT_EQ(p[0].height, 1536u);
    EXPECT_EQ(p[4].width, 4608u);
    EXPECT_EQ(p[4].height, 3456u);
    EXPECT_EQ(p[2].kind, 2u);
    EXPECT_EQ(p[2].rate, 30u);
    EXPECT_EQ(app_vin_default_input(&vin, &ch), 0);
    EXPECT_EQ(vin, uint8_t(app_display_ids[9]));
    EXPECT_EQ(ch, 1);
  });
}

TEST(AppVin, TheSensorOffersItsModesByTheCoreClock)
{
  run([] {
    const struct {
      uint32_t hz, modes;
    } rows[] = {
        {162000000, 0x200f100}, {162000001, 0x200f1a4}, {135000000, 0x200f100}, {216000000, 0x200f1a4}};
    for (auto r : rows) {
      sys_status = {};
      app_vin_sensor_setup(r.hz);
      EXPECT_EQ(sys_status.sensor_rec_modes, r.modes) << r.hz;
      EXPECT_EQ(sys_status.sensor_photo_modes, 0x3eu);
      EXPECT_EQ(sys_status.sensor_mode_set, 28u);
      EXPECT_EQ(sys_status.zoom_present, 1);
    }
  });
}

TEST(AppVin, EachRecordingModeMapsToItsSensorSetUp)
{
  const struct {
    uint8_t standard;
    int mode;
    uint32_t word;  // of the display-mode id table
    uint8_t rate;
    uint32_t aspect;
  } rows[] = {
      {0, 1, 0, 3, 2},   {0, 2, 0, 3, 2},     {0, 5, 0, 3, 2},   {0, 3, 0, 0, 2},  {0, 6, 0, 0, 2},
      {0, 7, 2, 3, 2},   {0, 8, 3, 1, 2},     {0, 9, 4, 3, 2},   {0, 10, 5, 1, 1}, {0, 11, 5, 1, 1},
      {0, 12, 4, 3, 2},  {0, 13, 3, 1, 2},    {0, 14, 5, 1, 1},  {0, 15, 5, 1, 1}, {0, 25, 25, 120, 1},
      {1, 1, 0, 50, 2},  {1, 2, 0, 50, 2},    {1, 3, 0, 153, 2}, {1, 8, 3, 25, 2}, {1, 9, 4, 50, 2},
      {1, 10, 5, 25, 1}, {1, 25, 25, 120, 1},
  };
  for (auto r : rows) {
    run([&] {
      app_pref_set8(PREF_VIDEO_STD, r.standard);
      sys_status.video_standard = r.standard;
      registered();
      vin_mode_t out = {0xee, 0xee, 0xeeee};
      EXPECT_EQ(app_vin_mode_map(r.mode, &out), 0);
      EXPECT_EQ(out.display_id, uint8_t(app_display_ids[r.word])) << int(r.standard) << " " << r.mode;
      EXPECT_EQ(out.rate_code, r.rate) << int(r.standard) << " " << r.mode;
      EXPECT_EQ(out.aspect, r.aspect) << int(r.standard) << " " << r.mode;
    });
  }
  // Modes the sensor has no set-up for leave the result as it was.
  for (int mode : {0, 16, 24, 26, 27, 40}) {
    run([&] {
      registered();
      size_t from = ring().size();
      vin_mode_t out = {0xee, 0xee, 0xeeee};
      EXPECT_EQ(app_vin_mode_map(mode, &out), 0);
      EXPECT_EQ(out.display_id, 0xee) << mode;
      EXPECT_EQ(out.rate_code, 0xee) << mode;
      EXPECT_EQ(out.aspect, 0xeeeeu) << mode;
      EXPECT_NE(ring().find("Sensor ov5653 doesn't support this resolution", from), std::string::npos)
          << mode;
    });
  }
}

TEST(AppVin, TheModeCheckGivesThePositionOrTheLowestAllowedMode)
{
  const struct {
    int mode;
    uint32_t mask;
    int result, mode_after;
    uint32_t mask_after;
  } rows[] = {
      {12, 0x200f100, 0, 12, 1},  // only mode 8 lies below
      {8, 0x200f100, 0, 8, 0},   {25, 0x200f100, 0, 25, 5},  {3, 0x200f100, 1, 8, 0},
      {2, 0x200f1a4, 0, 2, 0},   {31, 0x80000001, 0, 31, 1}, {4, 0, 0, 4, 0},  // empty: unchanged
  };
  for (auto r : rows) {
    int mode = r.mode;
    uint32_t mask = r.mask;
    EXPECT_EQ(app_vin_mode_check(&mode, &mask), r.result) << r.mode << " " << std::hex << r.mask;
    EXPECT_EQ(mode, r.mode_after) << r.mode << " " << std::hex << r.mask;
    EXPECT_EQ(mask, r.mask_after) << r.mode << " " << std::hex << r.mask;
  }
  // The records' own checks drop the result.
  run([] {
    registered();
    int mode = 3;
    uint32_t mask = 0x200f100;
    EXPECT_EQ(app_vin_sensor.mode_check(&mode, &mask), 0);
    EXPECT_EQ(mode, 8);
    mode = 3, mask = 0x200f100;
    EXPECT_EQ(app_vin_decoder.mode_check(&mode, &mask), 0);
    EXPECT_EQ(mode, 8);
  });
}

TEST(AppVin, TheDecodersInputChoosesTheRecordingModes)
{
  const struct {
    uint8_t input, fast;
    uint32_t modes;
  } rows[] = {{100, 0, 0xac0000}, {116, 0, 0xac0000}, {101, 1, 0xca0000}, {117, 0, 0xc80000},
              {102, 0, 0xb00000}, {118, 0, 0xb00000}, {103, 0, 0xa00000}, {119, 0, 0xa00000},
              {104, 0, 0xc00000}, {115, 0, 0xc00000}, {120, 0, 0xc00000}, {123, 0, 0xc00000}};
  for (auto r : rows) {
    run([&] {
      registered();
      sys_status.fast_core = r.fast;
      sys_status.decoder_rec_modes = 0x1234;
      app_vin_hooks_apply(r.input, 1);
      EXPECT_EQ(sys_status.decoder_rec_modes, r.modes) << int(r.input);
      EXPECT_EQ(sys_status.vin_mode, r.input);
    });
  }
  for (uint8_t input : {105, 99, 121}) {
    run([&] {
      registered();
      sys_status.decoder_rec_modes = 0x1234;
      size_t from = ring().size();
      app_vin_hooks_apply(input, 1);
      EXPECT_EQ(sys_status.decoder_rec_modes, 0x1234u) << int(input);
      EXPECT_NE(ring().find("Unknown YUV signal", from), std::string::npos) << int(input);
    });
  }
}

// A decoder device whose lock flags come from a script (0x80 once it ends).
std::deque<int> lock_script;
int scripted_lock()
{
  if (lock_script.empty())
    return 0x80;
  int f = lock_script.front();
  lock_script.pop_front();
  return f;
}

TEST(AppVin, TheDetectionFollowsTheSignalAndItsFieldOrder)
{
  const struct {
    const char *what;
    std::vector<int> flags;
    uint8_t vin_before, channel_before;
    int result;
    uint32_t vin_word;  // the input mode's word of the display-mode id table
    uint8_t channel;
  } rows[] = {
      {"no signal twice from input 1: the field input, then -1", {0, 0x80}, 1, 0, -1, 12, 3},
      {"no signal elsewhere keeps the input on channel 1", {0x80, 0x80}, 7, 2, -1, 0xff, 1},
      {"a progressive signal: the frame input on channel 1", {0x1}, 7, 0, 0, 11, 1},
      {"a signal after a retry, fields", {0x80, 0x4}, 7, 0, 0, 12, 2},
      {"the channel already right: the input kept", {0x1}, 7, 1, 0, 0xff, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    run([&] {
      registered();
      vdec_dev_t dev = {};
      strcpy(dev.name, "scripted");
      dev.get_lock = scripted_lock;
      ASSERT_EQ(vdec_register_device(&dev), 0);
      lock_script.assign(r.flags.begin(), r.flags.end());
      sys_status.vin_channel = r.channel_before;
      uint8_t vin = r.vin_before, ch = r.channel_before;
      EXPECT_EQ(app_vin_detect(&vin, &ch), r.result);
      uint8_t want_vin = r.vin_word == 0xff ? r.vin_before : uint8_t(app_display_ids[r.vin_word]);
      EXPECT_EQ(vin, want_vin);
      EXPECT_EQ(ch, r.channel);
      EXPECT_TRUE(lock_script.empty()) << "every detection read";
      (void)vdec_unregister_device();
    });
  }
}

TEST(AppVin, TheRecordingModeCodesAndInputFormats)
{
  run([] {
    app_pref_set8(PREF_VIDEO_STD, 0);
    EXPECT_EQ(app_rec_code(2), 2);
    EXPECT_EQ(app_rec_code(11), 25);
    EXPECT_EQ(app_rec_code(27), 55);
    EXPECT_EQ(app_rec_code(28), 0xff);
    app_pref_set8(PREF_VIDEO_STD, 1);
    EXPECT_EQ(app_rec_code(0), 38);
    EXPECT_EQ(app_rec_code(2), 28);
    EXPECT_EQ(app_rec_code(23), 51);
    const struct {
      uint32_t flags, format;
    } rows[] = {{0x18, 4}, {0x08, 4}, {0x11, 4}, {0x1, 1},    {0x3, 1},
                {0x2, 3},  {0x6, 3},  {0x4, 2},  {0x20, 0x80}};
    for (auto r : rows)
      EXPECT_EQ(app_yuv_format(r.flags), r.format) << std::hex << r.flags;
    // 3 alternates with 2; other values pass unchanged without breaking the turn.
    uint32_t first = app_field_toggle(3);
    EXPECT_EQ(app_field_toggle(1), 1u);
    EXPECT_EQ(app_field_toggle(3), first == 3 ? 2u : 3u);
    EXPECT_EQ(app_field_toggle(3), first);
  });
}

// The video source of the recording mode: the decoder's input mode keeps
// its input (its hooks choose the recording modes) and is switched on the
// recorder; the sensor's input mode follows the mode's set-up, and reaches
// the recorder only when it changed (a repeat would restart the pictures).
// No recorder runs here: each command sent to it is refused with a message.
TEST(AppVin, TheVideoSourceFollowsTheInputAndTheRecordingMode)
{
  run([] {
    registered();
    auto sent = [](size_t from) {
      int n = 0;
      for (size_t at = from; (at = ring().find("No recorder registered", at)) != std::string::npos; at++)
        n++;
      return n;
    };
    app_pref_set8(PREF_VIDEO_STD, 0);
    app_pref_set32(PREF_MODE, 7);
    sys_status.vin_mode = 102;
    sys_status.vin_channel = 1;
    size_t from = ring().size();
    EXPECT_EQ(app_select_video_source(1), 0);
    EXPECT_EQ(sys_status.vin_mode, 102) << "the decoder's input is kept";
    EXPECT_EQ(sys_status.decoder_rec_modes, 0xb00000u) << "its hooks applied";
    EXPECT_EQ(sent(from), 1) << ring().substr(from);
    // The sensor: mode 7 takes the display-mode id of word 2.
    sys_status.vin_mode = 3;
    sys_status.vin_channel = 0;
    from = ring().size();
    EXPECT_EQ(app_select_video_source(1), 0);
    EXPECT_EQ(sys_status.vin_mode, uint8_t(app_display_ids[2]));
    EXPECT_NE(ring().find(">>>> app_select_video_source  vin:3  vin_ch:0 mres:7", from), std::string::npos);
    EXPECT_EQ(sent(from), 1) << "the input changed from the decoder's";
    from = ring().size();
    EXPECT_EQ(app_select_video_source(1), 0);
    EXPECT_EQ(sent(from), 0) << "the same input again is not sent";
    // Mode 2 maps to word 0; a mode the sensor has no set-up for keeps it.
    app_pref_set32(PREF_MODE, 2);
    from = ring().size();
    EXPECT_EQ(app_select_video_source(1), 0);
    EXPECT_EQ(sys_status.vin_mode, uint8_t(app_display_ids[0]));
    EXPECT_EQ(sent(from), 1);
    app_pref_set32(PREF_MODE, 16);
    from = ring().size();
    EXPECT_EQ(app_select_video_source(1), 0);
    EXPECT_EQ(sys_status.vin_mode, uint8_t(app_display_ids[0]));
    EXPECT_NE(ring().find("Sensor ov5653 doesn't support this resolution", from), std::string::npos);
    EXPECT_EQ(sent(from), 0);
  });
}

// The sensor display mode follows the recording mode without a word to the
// recorder; the decoder's input mode is left alone.
TEST(AppVin, TheSensorModeUpdateMapsTheRecordingModeWithoutSendingIt)
{
  run([] {
    registered();
    app_pref_set8(PREF_VIDEO_STD, 0);
    const struct {
      uint8_t vin;
      uint32_t mode;
      uint8_t want;
    } rows[] = {
        {3, 2, uint8_t(app_display_ids[0])},
        {3, 8, uint8_t(app_display_ids[3])},
        {1, 25, uint8_t(app_display_ids[25])},
        {4, 16, 4},     // no set-up: kept
        {102, 2, 102},  // the decoder's
    };
    for (const auto &r : rows) {
      sys_status.vin_mode = r.vin;
      app_pref_set32(PREF_MODE, r.mode);
      size_t from = ring().size();
      app_sensor_mode_update();
      EXPECT_EQ(sys_status.vin_mode, r.want) << int(r.vin) << " " << r.mode;
      EXPECT_EQ(ring().find("No recorder registered", from), std::string::npos) << "nothing sent";
    }
  });
}

// The start-up's external input: the jack (boot option yuv=enable) makes
// it ask the decoder's lock up to five times; only a usable answer (not 0,
// not 0x80, which the decoder gives before its first configuration) or the
// "pvr" project takes the decoder's mode (its format + 100).
int scripted_detect(uint32_t *out)
{
  *out = 15;  // composite NTSC
  return 0;
}

TEST(AppVin, TheStartUpAsksTheDecoderWhileItsJackIsPresentAndTakesAUsableInput)
{
  const struct {
    const char *what, *cmdline;
    std::vector<int> flags;
    size_t asked;
    bool decoder_mode;
  } rows[] = {
      {"no jack: not asked, the default", "", {1}, 0, false},
      {"the jack, 0x80 five times: the default", "yuv=enable", {0x80, 0x80, 0x80, 0x80, 0x80, 1}, 5, false},
      {"the jack, a lock at the third ask", "yuv=enable", {0x80, 0, 1, 1}, 3, true},
      {"the jack, no lock, the pvr project",
       "yuv=enable project=pvr",
       {0x80, 0x80, 0x80, 0x80, 0x80},
       5,
       true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    run([&] {
      constexpr uint32_t LIST = 0xc0010000u;
      atag_writer(LIST).core().cmdline(r.cmdline).none();
      boot_atag_parse_at(LIST);
      registered();
      vdec_dev_t dev = {};
      strcpy(dev.name, "scripted");
      dev.get_lock = scripted_lock;
      dev.detect_signal = scripted_detect;
      ASSERT_EQ(vdec_register_device(&dev), 0);
      lock_script.assign(r.flags.begin(), r.flags.end());
      sys_status.vin_mode = 0x33;
      sys_status.vin_channel = 2;
      app_vin_startup_input();
      EXPECT_EQ(r.flags.size() - lock_script.size(), r.asked);
      EXPECT_EQ(sys_status.vin_mode, r.decoder_mode ? 115 : uint8_t(app_display_ids[APP_DID_SENSOR_DEFAULT]));
      EXPECT_EQ(sys_status.vin_channel, 0);
      (void)vdec_unregister_device();
    });
  }
  run([] {
    atag_writer(0xc0010000u).core().cmdline("").none();
    boot_atag_parse_at(0xc0010000u);
  });
}

}  // namespace
