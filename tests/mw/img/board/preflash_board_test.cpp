// Preflash on the whole board: a still requested with a preflash request
// goes from capture ready into preflash, where the Digital Zoom task steps
// the measurement once per DSP code interrupt (the luma before and with the
// flash read from the DSP's statistics), and the kernel then goes on into
// the still capture.
#include "comsvc/print/printk_ctrl.h"
#include "mw/fmt/still/exif_fixture.h"
#include "mw/img/aaa.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_still.h"

namespace {

using namespace mmgrtest;
using imgboard::enter_preview;

// The value printed after a text, -1 when the text is not there.
int printed(const std::string &said, const std::string &text)
{
  size_t at = said.find(text);
  return at == std::string::npos ? -1 : atoi(said.c_str() + at + text.size());
}

}  // namespace

TEST(PreflashBoard, AStillWithPreflashMeasuresTheLumaAndGoesOnIntoTheStill)
{
  std::string img = card_with_dir(), clip = imgdisk::tmp_name("preflash.y4m"), out;
  ASSERT_EQ(
      imgdisk::sh(
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 1 -pix_fmt yuv420p " + clip,
          &out),
      0)
      << out;
  int preview = -9, preflash = -1, still = -1;
  std::vector<int> subs;
  std::string said;
  imgboard::on_board(
      img, clip,
      [&] {
        preview = enter_preview(640, 368);
        (void)img_mgr_post(IMGR_SET_MODE, IMG_MODE_CAPTURE_READY, 0);
        for (int n = 0; n < 300 && img_config.mode != IMG_MODE_CAPTURE_READY; n++)
          (void)dly_tsk(33);
        img_param.preflash_req = 1;
        aaa_result.flash_needed = 1;
        size_t mark = printk_ctrl.in_off;
        (void)img_mgr_post(IMGR_SET_MODE, IMG_MODE_STILL, 0x1);
        for (int n = 0; n < 600 && still < 0; n++) {
          (void)dly_tsk(5);
          if (img_config.mode == IMG_MODE_PREFLASH && preflash < 0)
            preflash = n;
          if (img_config.mode == IMG_MODE_PREFLASH && img_state.preflash_step != 0 &&
              (subs.empty() || subs.back() != img_state.preflash_step))
            subs.push_back(img_state.preflash_step);
          if (img_config.mode == IMG_MODE_STILL)
            still = n;
        }
        img_param.preflash_req = 0;
        aaa_result.flash_needed = 0;
        said = std::string(printk_ctrl.ring + mark, printk_ctrl.in_off - mark);
      },
      [&](const sdsys::result &) {}, 240);
  for (const std::string &x : {img, clip})
    unlink(x.c_str());
  EXPECT_EQ(preview, 0);
  ASSERT_GE(preflash, 0) << "preflash never entered";
  ASSERT_GT(still, preflash) << "the still never followed the preflash";
  ASSERT_FALSE(subs.empty());
  EXPECT_EQ(subs.front(), 1);
  EXPECT_GE(subs.back(), 5) << "stepped by the Digital Zoom task";
  EXPECT_NE(said.find("preflash time start"), std::string::npos);
  EXPECT_NE(said.find("preflash time end"), std::string::npos);
  int y1 = printed(said, "1 Y value before preflash "), y3 = printed(said, "3 Y value of preflash ");
  EXPECT_GT(y1, 0) << "the luma of the DSP's statistics";
  EXPECT_GT(y3, 0);
  EXPECT_EQ(img_state.preflash_step, 0);
}
