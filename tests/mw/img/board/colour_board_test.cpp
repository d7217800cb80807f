// The colour adjustment on the whole board: the recorder in preview of a
// scene half grey, half brown, the 3A held once settled, and the brightness and
// saturation commands of the picture controls. Each change reaches the DSP
// as a new RGB-to-YUV command, and Pillow and numpy read the preview
// pictures: the brightness lifts the mean luma, the saturation scales the
// chroma's distance from grey.
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "mw/img/board/board_preview.h"
#include "platform/kernel/itron.h"
#include "sim/dsp/dsp_test.h"

namespace {

using imgboard::AV_WAIT;

// Mean luma and mean chroma distance from grey (full-range YCbCr) of a PNG
// by Pillow and numpy; {-1, -1} when the script gave nothing.
struct measure {
  double y = -1, c = -1;
};
measure of(const std::string &png)
{
  std::string out;
  (void)imgdisk::sh("/usr/bin/python3 -c \"import sys, numpy as np; from PIL import Image\n"
                    "p = np.asarray(Image.open(sys.argv[1]).convert('YCbCr'), float)\n"
                    "d = np.hypot(p[..., 1] - 128, p[..., 2] - 128)\n"
                    "print(p[..., 0].mean(), d.mean())\" " +
                        png,
                    &out);
  measure m;
  if (sscanf(out.c_str(), "%lf %lf", &m.y, &m.c) != 2)
    m = {};
  return m;
}

size_t yuv_commands()
{
  const std::vector<uint32_t> &t = dsp_test::trace();
  return size_t(std::count(t.begin(), t.end(), 0x2007u));
}

}  // namespace

// Brightness 60 lifts the mean luma by about 60 / 219 of the full range;
// saturation 0 takes the colour out, 128 doubles it (within the rounding
// of the picture's conversions); each change is one more RGB-to-YUV command
// at the DSP.
TEST(ColourBoard, BrightnessAndSaturationReachThePicture)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("colour.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0x808080:s=640x360:r=30,"
                        "drawbox=x=320:y=0:w=320:h=360:c=0x806040:t=fill -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  const char *names[4] = {"col_plain.png", "col_bright.png", "col_grey.png", "col_vivid.png"};
  std::string png[4];
  for (int i = 0; i < 4; i++)
    png[i] = imgdisk::tmp_name(names[i]);
  int preview = -9, rc0 = -9, rc[3] = {-9, -9, -9};
  size_t cmds[4] = {};
  imgboard::on_board(
      img, clip,
      [&] {
        preview = imgboard::enter_preview(640, 368);
        dsp_model_scene_ev(0);  // the clip seen through the sensor and the pipeline
        (void)dly_tsk(2000);    // AE and AWB settle on the scene
        uint8_t off[8] = {};
        EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(off), 0), 0);
        (void)dly_tsk(200);
        char err[128] = {};
        auto snap = [&](int i) {
          (void)dly_tsk(300);
          cmds[i] = yuv_commands();
          EXPECT_EQ(dsp_model_snap(png[i].c_str(), DSP_SNAP_PREVIEW, err, sizeof err), 0) << err;
        };
        // The neutral record once: the pipeline's own matrix in place of
        // the stand-in's start-up one, the picture the changes start from.
        rc0 = mw_sensor_img_cmd(MW_IMG_SENSOR_CMD82F, 0, 0);
        snap(0);
        rc[0] = mw_sensor_img_cmd(MW_IMG_SENSOR_CMD82F, 60, 0);
        snap(1);
        rc[1] = mw_sensor_img_cmd(MW_IMG_SENSOR_CMD831, 0, 0);
        snap(2);
        rc[2] = mw_sensor_img_cmd(MW_IMG_SENSOR_CMD831, 128, 0);
        snap(3);
        (void)mw_rec_transit(STM_IDLE, AV_WAIT);
      },
      [&](const sdsys::result &) {}, 120);
  measure m[4];
  for (int i = 0; i < 4; i++)
    m[i] = of(png[i]);
  if (getenv("AAA_DEBUG"))
    fprintf(stderr, "Y %.1f %.1f %.1f %.1f  C %.1f %.1f %.1f %.1f\n", m[0].y, m[1].y, m[2].y, m[3].y, m[0].c,
            m[1].c, m[2].c, m[3].c);
  for (const std::string &f : {img, clip})
    unlink(f.c_str());
  for (const std::string &f : png)
    if (!getenv("AAA_DEBUG"))
      unlink(f.c_str());
  EXPECT_EQ(preview, 0);
  EXPECT_EQ(rc0, 0);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(rc[i], 0);
    EXPECT_EQ(cmds[i + 1], cmds[i] + 1) << "change " << i << ": one RGB-to-YUV command";
  }
  ASSERT_GT(m[0].c, 5) << "the brown half has colour";
  EXPECT_NEAR(m[1].y - m[0].y, 60.0 * 255 / 219, 8) << m[0].y << " -> " << m[1].y;
  EXPECT_NEAR(m[1].c, m[0].c, 2) << "brightness leaves the colour";
  EXPECT_LT(m[2].c, 2) << "saturation 0: grey";
  EXPECT_NEAR(m[3].c / m[0].c, 2.0, 0.2) << m[0].c << " -> " << m[3].c;
}
