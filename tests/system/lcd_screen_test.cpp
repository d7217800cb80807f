// The LCD as the whole firmware's start-up sets it up: the panel's mode
// 0x26 in the controller's registers (frame 1716 x 262, active window
// 253..1692 x 13..252), the panel's initialisation words on its SPI chip
// select, and the 320 x 240 screen of the DSP stand-in showing REC's
// preview once the video layer is on, against ffmpeg's scaling of the
// picture the DSP encodes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "chip/vout.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/display/display_vxp.h"
#include "sim/board/monitor.h"
#include "sim/models/lcd_model.h"
#include "sim/models/vout_model.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

void reply(void *ctx, const char *line) { *static_cast<std::string *>(ctx) += std::string(line) + "\n"; }

std::string monitor(const std::string &line)
{
  static std::string out;
  out.clear();
  (void)monitor_command(line.c_str(), reply, &out);
  for (int i = 0; i < 500 && out.empty(); i++)
    (void)dly_tsk(10);
  return out;
}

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

}  // namespace

TEST(LcdScreen, TheStartUpsPanelModeShowsThePreviewOnTheScreen)
{
  board b("64M");
  std::string base = imgdisk::tmp_name("lcd_screen");
  std::string dark = base + "_dark.png", lit = base + "_lit.png", enc = base + "_enc.png";
  uint32_t frame = 0, start = 0, end = 0, mode = 0;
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
        (void)dly_tsk(300);
        snaps.push_back(monitor("dsp snap " + dark));
        // REC's preview leaves the video layer off (the application's
        // share); with it on the screen shows the picture.
        ASSERT_EQ(VXP_display_enable_layer(1), 0);
        (void)dly_tsk(300);
        snaps.push_back(monitor("dsp snap " + lit));
        snaps.push_back(monitor("dsp snap " + enc + " encode"));
      },
      120);
  ASSERT_EQ(log, "");
  EXPECT_EQ(mode, 0x26u);
  EXPECT_EQ(frame, 1715u << 16 | 261);
  EXPECT_EQ(start, 253u << 16 | 13);
  EXPECT_EQ(end, 1692u << 16 | 252);
  // The panel's 320 x 240 initialisation words, in order.
  const std::vector<uint16_t> init = {0x000f, 0x0005, 0x000f, 0x0005, 0x000f, 0x5000, 0x6001,
                                      0x6001, 0x4000, 0x300a, 0x703a, 0xc005, 0xe013};
  EXPECT_EQ(words, init);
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
