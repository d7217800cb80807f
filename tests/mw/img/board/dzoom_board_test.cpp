// The digital zoom on the whole board: a zoom request moves along the
// sensor's zoom table and the video input's capture window with it, so the
// preview shows the centre of the view enlarged. ImageMagick compares the
// centre of the 1x picture, scaled 2x, with the 2x picture.
#include "iav/iav_state.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/img.h"
#include "mw/img/img_dzoom.h"
#include "peripheral/vin.h"

namespace {

using imgboard::AV_WAIT;

constexpr int PIC_W = 640, PIC_H = 368;

struct zoom_run {
  int preview = -9, request = -9;
  bool ended = false;
  uint16_t step = 0xffff;
  uint32_t ratio = 0;
  uint16_t win[4] = {};  // the video input's capture window: x0, y0, x1, y1
  uint32_t event = 0;
};

// PSNR in dB of two pictures by ImageMagick's compare (-1 on failure).
double psnr(const std::string &a, const std::string &b)
{
  std::string out;
  (void)imgdisk::sh("/usr/bin/compare -metric PSNR " + a + " " + b + " null: 2>&1", &out);
  char *end = nullptr;
  double v = strtod(out.c_str(), &end);
  return end == out.c_str() ? -1 : v;
}

}  // namespace

TEST(DzoomBoard, TenStepsShowTheCentreOfTheViewAtTwiceItsSize)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("zoom.y4m");
  std::string one = imgdisk::tmp_name("zoom1x.png"), two = imgdisk::tmp_name("zoom2x.png"),
              ref = imgdisk::tmp_name("zoomref.png"), out;
  // A still, smooth scene: one blurred frame of a test picture.
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -vf gblur=sigma=2 "
                        "-frames:v 1 -pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  zoom_run r;
  char err[128] = {};
  imgboard::on_board(
      img, clip,
      [&] {
        r.preview = imgboard::enter_preview(PIC_W, PIC_H);
        (void)dly_tsk(1500);  // the AE and AWB settle
        // The 3A stays off over the comparison (the zoom gives back the
        // flags it found).
        uint8_t off[8] = {};
        EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(off), 0), 0);
        (void)dly_tsk(200);
        EXPECT_EQ(dsp_model_snap(one.c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        uint8_t req[8] = {0, 0, 3, 0, 10, 0, 0, 0};  // in, speed 3, ten steps
        r.request = mw_sensor_img_cmd(MW_IMG_SENSOR_DZOOM_REQUEST, mw_cmd_arg(req), 0);
        (void)dly_tsk(100);
        for (int i = 0; i < 100 && dzoom_state.in_progress; i++)
          (void)dly_tsk(33);
        r.ended = !dzoom_state.in_progress;
        r.step = dzoom_state.cur_step;
        r.ratio = img_dzoom_ratio();
        (void)vin_decode_window(&r.win[0], &r.win[1], &r.win[2], &r.win[3]);
        (void)dly_tsk(200);  // pictures of the new window
        EXPECT_EQ(dsp_model_snap(two.c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        (void)mw_rec_transit(STM_IDLE, AV_WAIT);
      },
      [&](const sdsys::result &b) {
        EXPECT_EQ(r.preview, 0) << b.ring.substr(b.ring.size() > 3000 ? b.ring.size() - 3000 : 0);
        EXPECT_NE(b.ring.find("3A Recovery"), std::string::npos);
      });
  EXPECT_EQ(r.request, 0);
  EXPECT_TRUE(r.ended) << "the move ends";
  EXPECT_EQ(r.step, 10);
  EXPECT_EQ(r.ratio, 2000u);
  // The centre half of the 1920 x 1080 mode's window (which starts at row 4).
  EXPECT_EQ(r.win[0], 480);
  EXPECT_EQ(r.win[1], 4 + 270);
  EXPECT_EQ(r.win[2], 480 + 960 - 1);
  EXPECT_EQ(r.win[3], 4 + 270 + 540 - 1);
  // The 1x picture's centre, scaled 2x, against the 2x picture.
  ASSERT_EQ(imgdisk::sh("/usr/bin/convert " + one + " -crop " + std::to_string(PIC_W / 2) + "x" +
                            std::to_string(PIC_H / 2) + "+" + std::to_string(PIC_W / 4) + "+" +
                            std::to_string(PIC_H / 4) + " +repage -resize " + std::to_string(PIC_W) + "x" +
                            std::to_string(PIC_H) + "! " + ref,
                        &out),
            0)
      << out;
  double zoomed = psnr(ref, two), unzoomed = psnr(one, two);
  EXPECT_GE(zoomed, 30.0) << "2x picture against the 1x centre scaled 2x";
  EXPECT_LT(unzoomed, 20.0) << "the zoom changed the picture";
  if (getenv("AAA_DEBUG"))
    fprintf(stderr, "PSNR zoomed %.2f dB, against the 1x picture %.2f dB\n", zoomed, unzoomed);
  for (const std::string &f : {img, clip, one, two, ref})
    unlink(f.c_str());
}
