// The LCD as the whole firmware's start-up sets it up: the panel's mode
// 0x26 in the controller's registers (frame 1716 x 262, active window
// 253..1692 x 13..252), the panel's initialisation words on its SPI chip
// select and the panel switched on, and the 320 x 240 screen of the DSP stand-in showing REC's
// preview once the video layer is on (the OSD layer off), against ffmpeg's scaling of the
// picture the DSP encodes. Then the TV encoder's eight modes through the
// display: the output dump of each has the mode's size, field order and
// rate (ffprobe).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "chip/vout.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/display/display_vxp.h"
#include "sim/board/monitor.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/gpio_model.h"
#include "sim/models/lcd_model.h"
#include "sim/models/vout_model.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

// ffmpeg's PSNR of a screen snapshot against the encode picture scaled to
// the screen's size by nearest neighbour (the stand-in's scaler), or -1;
// over the pattern's bars and ramp (its noise band samples differently
// under the two scalers).
double psnr_to_encode(const std::string &screen, const std::string &encode)
{
  std::string out = shell::output(
      "ffmpeg -v info -nostats -i " + screen + " -i " + encode +
      " -filter_complex \"[1:v]scale=320:240:flags=neighbor,crop=320:140:0:0[e];[0:v]crop=320:140:0:0[s];[s][e]psnr\" "
      "-f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
  if (out.rfind("average:", 0) != 0)
    return -1;
  return out.find("inf") != std::string::npos ? 99 : atof(out.c_str() + 8);
}

// ffmpeg's brightest luma of a snapshot, or -1.
int luma_max(const std::string &png)
{
  std::string out = shell::output(
      "ffmpeg -v info -nostats -i " + png +
      " -vf signalstats,metadata=print:key=lavfi.signalstats.YMAX -f null - 2>&1 | "
      "grep -o 'YMAX=[0-9]*'");
  return out.rfind("YMAX=", 0) == 0 ? atoi(out.c_str() + 5) : -1;
}

// What power-off's hide of the layers leaves: the screen's snapshot, the
// backlight's line and d1's layers at that moment.
struct at_hide {
  std::string snap;
  int backlight = -1, layers = -1, heard = 0;
} hidden;
std::string hidden_png;

void poweroff_hid_layers(uint32_t)
{
  if (current() != AFW_APP(APP_POWEROFF) || hidden.heard++)
    return;
  gpio_model_pin_t p{};
  (void)gpio_model_pin_state(49, &p);
  hidden.backlight = p.level;
  display_dev_rec_t d{};
  (void)mw_disp_cmd_get_device(0, &d);
  hidden.layers = d.layers;
  (void)dly_tsk(100);  // a frame or more of the hidden layers
  hidden.snap = monitor_line("dsp snap " + hidden_png);
}

}  // namespace

// The power key in REC's preview: POWEROFF hides the video and OSD layers
// (the screen goes black while the backlight is still on), then switches
// the backlight off with the output's release, then the power line.
TEST(LcdScreen, PowerOffBlanksTheScreenThenSwitchesTheBacklightOff)
{
  board b("64M");
  std::string lit = imgdisk::tmp_name("poweroff_lit.png");
  hidden = {};
  hidden_png = imgdisk::tmp_name("poweroff_dark.png");
  static const display_listener_t listener = {
      nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, poweroff_hid_layers, 0, 1, 0};
  std::string lit_reply;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready());
        ASSERT_TRUE(sdsys::wait_until([] { return VXP_display_get_vout_state(0, 1) == 1; }, 10000));
        lit_reply = monitor_line("dsp snap " + lit);
        ASSERT_EQ(mw_display_cmd(MW_DISP_ADD_LISTENER, mw_cmd_arg(&listener), 0), 0);
        gpio_model_trace_clear();
        (void)monitor_command(
            "key power tap", [](void *, const char *) {}, nullptr);
        for (;;)
          (void)dly_tsk(100);  // until the power goes off
      },
      120);
  ASSERT_EQ(log, "");
  EXPECT_NE(lit_reply.find("snapshot written"), std::string::npos) << lit_reply;
  EXPECT_EQ(hidden.heard, 1) << "POWEROFF hid the layers once";
  EXPECT_NE(hidden.snap.find("snapshot written"), std::string::npos) << hidden.snap;
  EXPECT_EQ(hidden.layers, 0) << "d1's mask without the video and OSD layers";
  EXPECT_EQ(hidden.backlight, 1) << "the layers go before the backlight";
  EXPECT_GT(luma_max(lit), 100) << "REC's preview before";
  EXPECT_LE(luma_max(hidden_png), 16) << "black once the layers are hidden";
  // After: the backlight off before the power line, the output released.
  int off_at = -1, line43_at = -1;
  for (int i = 0; i < gpio_model_trace_count(); i++) {
    gpio_model_change_t c{};
    (void)gpio_model_trace_get(i, &c);
    if (c.pin == 49 && c.level == 0 && off_at < 0)
      off_at = i;
    if (c.pin == 43 && c.level == 1 && line43_at < 0)
      line43_at = i;
  }
  EXPECT_GE(off_at, 0) << "the backlight went off";
  EXPECT_GT(line43_at, off_at) << "before the power line";
  display_dev_rec_t d{};
  mw_disp_cmd_get_device(0, &d);
  EXPECT_EQ(d.cfg.type, uint32_t(VOUT_DEV_NONE)) << "the output released";
  for (const std::string &f : {lit, hidden_png})
    unlink(f.c_str());
}

TEST(LcdScreen, TheStartUpsPanelModeShowsThePreviewOnTheScreen)
{
  board b("64M");
  std::string base = imgdisk::tmp_name("lcd_screen");
  std::string dark = base + "_dark.png", lit = base + "_lit.png", enc = base + "_enc.png";
  uint32_t frame = 0, start = 0, end = 0, mode = 0;
  int power = -1;
  std::vector<uint16_t> words(LCD_MODEL_WORDS);
  std::vector<std::string> snaps;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready());
        display_dev_rec_t d{};
        (void)mw_disp_cmd_get_device(0, &d);
        mode = d.cfg.mode;
        frame = vout_model_peek(VOUT_FRAME);
        start = vout_model_peek(VOUT_ACT_START);
        end = vout_model_peek(VOUT_ACT_END);
        words.resize(size_t(lcd_model_words(words.data(), int(words.size()))));
        power = lcd_model_power();
        // REC's preview shows the video layer; with it off the screen
        // shows no picture.
        ASSERT_TRUE(sdsys::wait_until([] { return VXP_display_get_vout_state(0, 1) == 1; }, 10000));
        // The OSD layer off: the screen is the picture alone.
        ASSERT_EQ(VXP_display_disable_layer(2), 0);
        (void)dly_tsk(300);
        snaps.push_back(monitor_line("dsp snap " + lit));
        snaps.push_back(monitor_line("dsp snap " + enc + " encode"));
        ASSERT_EQ(VXP_display_disable_layer(1), 0);
        (void)dly_tsk(300);
        snaps.push_back(monitor_line("dsp snap " + dark));
      },
      120);
  ASSERT_EQ(log, "");
  EXPECT_EQ(mode, 0x26u);
  EXPECT_EQ(frame, 1715u << 16 | 261);
  EXPECT_EQ(start, 253u << 16 | 13);
  EXPECT_EQ(end, 1692u << 16 | 252);
  // The panel's 320 x 240 initialisation words, in order, then the power-on
  // word of each switch of the display to the LCD (start-up, Splash).
  const std::vector<uint16_t> init = {0x000f, 0x0005, 0x000f, 0x0005, 0x000f, 0x5000, 0x6001,
                                      0x6001, 0x4000, 0x300a, 0x703a, 0xc005, 0xe013};
  ASSERT_GT(words.size(), init.size());
  EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.begin() + long(init.size())), init);
  for (size_t i = init.size(); i < words.size(); i++)
    EXPECT_EQ(words[i], 0x4003) << "word " << i;
  EXPECT_EQ(power, 1) << "the panel is on";
  ASSERT_EQ(snaps.size(), 3u);
  for (const std::string &s : snaps)
    EXPECT_NE(s.find("snapshot written"), std::string::npos) << s;
  for (const std::string &png : {dark, lit})
    EXPECT_NE(shell::output("file " + png).find("PNG image data, 320 x 240"), std::string::npos) << png;
  double off = psnr_to_encode(dark, enc), on = psnr_to_encode(lit, enc);
  EXPECT_LT(off, 15) << "the video layer off shows no picture";
  EXPECT_GE(on, 25) << "the screen is the encode picture scaled";
  for (const std::string &f : {dark, lit, enc})
    unlink(f.c_str());
}

TEST(TvScreen, EachEncoderModeDumpsItsSizeFieldOrderAndRate)
{
  struct row {
    uint32_t mode, component;
    const char *name;
    uint16_t w, h;
    const char *field_order, *r_frame_rate;
    double fps;  // frames of the dump per second (an interlaced one per pair of fields)
  } rows[] = {
      {1, 1, "720p60", 1280, 720, "progressive", "60000/1001", 60000 / 1001.0},
      {7, 1, "720p50", 1280, 720, "progressive", "50/1", 50},
      {2, 1, "480p", 720, 480, "progressive", "60000/1001", 60000 / 1001.0},
      {3, 1, "1080i60", 1920, 1080, "tt", "30000/1001", 30000 / 1001.0},
      {8, 1, "1080i50", 1920, 1080, "tt", "25/1", 25},
      {4, 1, "576p", 720, 576, "progressive", "50/1", 50},
      {5, 0, "ntsc", 720, 480, "tt", "30000/1001", 30000 / 1001.0},
      {6, 0, "pal", 720, 576, "tt", "25/1", 25},
  };
  constexpr uint32_t SCAN_MS = 300;
  board b("64M");
  std::string base = imgdisk::tmp_name("tv_screen");
  auto file = [&](const row &r) { return base + "_" + r.name + ".y4m"; };
  std::vector<int> rc;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready());
        for (const row &r : rows) {
          rc.push_back(VXP_display_set_device(VOUT_DEV_TV, r.mode, 0, r.component));
          (void)VXP_display_enable_layer(1);
          (void)dly_tsk(200);  // the DSP takes the block at its next ticks
          ASSERT_EQ(dsp_model_set_vout_dump(file(r).c_str()), 0);
          (void)dly_tsk(SCAN_MS);
          ASSERT_EQ(dsp_model_set_vout_dump(nullptr), 0);
        }
      },
      120);
  ASSERT_EQ(log, "");
  EXPECT_EQ(rc, std::vector<int>(std::size(rows), 0));
  for (const row &r : rows) {
    std::string probe = shell::output("ffprobe -v error -count_frames -show_entries "
                                      "stream=width,height,field_order,r_frame_rate,nb_read_frames "
                                      "-of default=nw=1 " +
                                      file(r));
    EXPECT_NE(probe.find("width=" + std::to_string(r.w) + "\n"), std::string::npos) << r.name << probe;
    EXPECT_NE(probe.find("height=" + std::to_string(r.h) + "\n"), std::string::npos) << r.name << probe;
    EXPECT_NE(probe.find(std::string("field_order=") + r.field_order), std::string::npos) << r.name << probe;
    EXPECT_NE(probe.find(std::string("r_frame_rate=") + r.r_frame_rate), std::string::npos)
        << r.name << probe;
    size_t at = probe.find("nb_read_frames=");
    ASSERT_NE(at, std::string::npos) << probe;
    EXPECT_NEAR(atoi(probe.c_str() + at + 15), r.fps * SCAN_MS / 1000, 2) << r.name;
    unlink(file(r).c_str());
  }
}
