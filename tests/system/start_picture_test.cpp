// The start picture on the whole firmware: the start-up shows the ROMFS's
// "ModeSelect_clean.jpg" on the photo player (the first decoded picture is
// ffmpeg's decode of the file the build drew), MAIN hands over to REC on
// the photo player's own shown word (through Splash, which goes on to REC
// when its logo cannot be shown), and REC's preview follows without a DSP
// stuck in its still state.
#include <gtest/gtest.h>

#include <string>

#include "app/app_sys.h"
#include "sim/dsp/dsp_test.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

TEST(StartPicture, TheStartPictureIsShownAndTheCameraGoesOnToItsPreview)
{
  board b("64M");
  std::string first_md5, ring;
  bool ready = false;
  int stacked = -2;
  uint8_t phase = 0;
  std::string log = b.boot(
      [&] {
        ready = rec_ready();
        ASSERT_FALSE(dsp_test::decoded_md5s().empty()) << "no picture was decoded at start-up";
        first_md5 = dsp_test::decoded_md5s().front();
        stacked = afw_ctx.top;
        phase = sys_status.run_phase;
        ring = ring_since((printk_ctrl.in_off + 1) % printk_ctrl.ring_size);
      },
      120);
  ASSERT_EQ(log, "");
  EXPECT_TRUE(ready) << ring;
  const std::string jpg = std::string(TEST_BINARY_DIR) + "/resource/ModeSelect_clean.jpg";
  EXPECT_EQ(first_md5 + "\n",
            shell::output("ffmpeg -v error -i " + jpg + " -f framemd5 - | tail -1 | awk '{print $NF}'"));
  EXPECT_NE(ring.find("[App=MAIN] - on_open_complete"), std::string::npos) << ring;
  EXPECT_EQ(ring.find("the start picture cannot be shown"), std::string::npos) << ring;
  // MAIN hands over to Splash, whose logo is not in the ROMFS: it goes on
  // to REC at once, by a jump that leaves only IDLE stacked.
  size_t at = 0;
  for (const char *step : {"[App=MAIN] - on_open_complete", "[App=Splash] - start", "splash_app.on_start",
                           "splash_app: Z:\\logo.jpg cannot be shown, on to REC", "[App=Splash] - stop",
                           "splash_app.on_stop", "[App=REC] - start", "rec_app.preview end."}) {
    size_t next = ring.find(step, at);
    EXPECT_NE(next, std::string::npos) << step << " after offset " << at << "\n" << ring;
    if (next != std::string::npos)
      at = next;
  }
  EXPECT_EQ(stacked, 0) << "only IDLE below REC";
  EXPECT_EQ(phase, 1) << "leaving Splash marks the camera running";
  // The still's state left for idle: REC's mode change and its pipeline
  // wait pass.
  EXPECT_EQ(ring.find("ERR: DSP is not in DEC_IDLE_STATE"), std::string::npos) << ring;
  EXPECT_EQ(ring.find("not ready in 10000 ms"), std::string::npos) << ring;
}
