// camsim with the gyro fitted and a hand shake of 2 deg/s at 5 Hz on both
// axes: the shake moves the scene on the video output; with the stabiliser
// on ("t img -eis on" in REC's preview) the frame-to-frame motion that is
// left, by numpy's phase correlation of --vout-dump pictures, is at most a
// quarter of it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

#include "support/camsim_runner.h"

namespace {

const std::string MOTION = "/usr/bin/python3 " TEST_SOURCE_DIR "/tests/scripts/frame_motion.py";

// The mean frame-to-frame motion in pixels of the dump's pictures first..last
// inside the region; -1 when the script gave nothing.
double motion(const std::string &dump, int first, int last, const std::string &region, std::string *lines)
{
  std::string out;
  if (imgdisk::sh(MOTION + " " + dump + " " + std::to_string(first) + " " + std::to_string(last) + " " +
                      region,
                  &out) != 0)
    return -1;
  if (lines)
    *lines = out;
  size_t at = out.rfind("mean ");
  return at == std::string::npos ? -1 : atof(out.c_str() + at + 5);
}

}  // namespace

TEST(CamsimEis, TheGyroStabiliserTakesTheHandShakeOutOfThePicture)
{
  std::string scene = imgdisk::tmp_name("eis_scene.y4m"), mon = imgdisk::tmp_name("eis_mon.txt"), out;
  ASSERT_EQ(imgdisk::sh(MOTION + " texture " + scene + " 1920 1080", &out), 0) << out;
  std::ofstream(mon) << "gyro shake 2 2 5\n";
  const std::string opts = "--gyro --sensor " + scene + " --monitor-script " + mon + " --console-on";
  struct run {
    const char *what, *input;
    std::string dump;
    double moved;
  } runs[] = {
      {"without the stabiliser", "printf 'sleep 6\\nsleep 6\\n'", imgdisk::tmp_name("eis_off.y4m"), -1},
      {"with the stabiliser", "printf 'sleep 6\\nt img -eis on\\nsleep 6\\n'",
       imgdisk::tmp_name("eis_on.y4m"), -1},
  };
  for (run &r : runs) {
    SCOPED_TRACE(r.what);
    camsim::result c = camsim::run(opts + " --for 14 --vout-dump " + r.dump + " 2>&1", r.input);
    ASSERT_EQ(c.status, 0) << c.out.substr(c.out.size() > 4000 ? c.out.size() - 4000 : 0);
    if (std::string(r.what) == "with the stabiliser") {
      EXPECT_NE(c.out.find("enable: 1"), std::string::npos)
          << c.out.substr(c.out.size() > 4000 ? c.out.size() - 4000 : 0);
    }
    // The last two seconds of pictures (the stabiliser runs from about 8
    // s), in the middle of the screen (clear of the screen's icons).
    std::string lines;
    r.moved = motion(r.dump, -120, -1, "100 60 120 120", &lines);
    (void)remove(r.dump.c_str());
    ASSERT_GE(r.moved, 0) << lines;
    printf("%s: %.3f pixels a picture\n", r.what, r.moved);
  }
  EXPECT_GT(runs[0].moved, 0.2) << "the shake moves the picture";
  EXPECT_LE(runs[1].moved, 0.25 * runs[0].moved);
}

// A board built for the digital stabiliser (no gyro: the DSP's motion
// record) under the same shake, on the 1280 x 720 30p input ("t img -vin
// 4": the stabiliser refuses the 1920 x 1080 one): "t img -eis status"
// names DIS, and with the stabiliser on the frame-to-frame motion left is
// at most three quarters of it: the DIS window moves in steps of two
// readout pixels (the Bayer phase kept), half a pixel of the 320-pixel
// output, so that the steps themselves are a good part of what is left
// (0.369 of 0.548 pixels a picture here; 0.522 when the window follows the
// measured motion a frame late, without the prediction).
TEST(CamsimEis, TheDigitalStabiliserTakesTheHandShakeOutOfThePicture)
{
  std::string scene = imgdisk::tmp_name("dis_scene.y4m"), mon = imgdisk::tmp_name("dis_mon.txt"), out;
  ASSERT_EQ(imgdisk::sh(MOTION + " texture " + scene + " 1920 1080", &out), 0) << out;
  std::ofstream(mon) << "gyro shake 2 2 5\n";
  const std::string opts = "--dis --sensor " + scene + " --monitor-script " + mon + " --console-on";
  struct run {
    const char *what, *input;
    std::string dump;
    double moved;
  } runs[] = {
      {"without the stabiliser", "printf 'sleep 5\\nt img -vin 4\\nsleep 1\\nsleep 6\\n'",
       imgdisk::tmp_name("dis_off.y4m"), -1},
      {"with the stabiliser",
       "printf 'sleep 5\\nt img -vin 4\\nsleep 1\\nt img -eis on\\nt img -eis status\\nsleep 6\\n'",
       imgdisk::tmp_name("dis_on.y4m"), -1},
  };
  for (run &r : runs) {
    SCOPED_TRACE(r.what);
    camsim::result c = camsim::run(opts + " --for 14 --vout-dump " + r.dump + " 2>&1", r.input);
    ASSERT_EQ(c.status, 0) << c.out.substr(c.out.size() > 4000 ? c.out.size() - 4000 : 0);
    if (std::string(r.what) == "with the stabiliser") {
      EXPECT_NE(c.out.find("stabilizer type: DIS"), std::string::npos)
          << c.out.substr(c.out.size() > 4000 ? c.out.size() - 4000 : 0);
      EXPECT_NE(c.out.find("enable: 1"), std::string::npos);
    }
    std::string lines;
    r.moved = motion(r.dump, -120, -1, "100 60 120 120", &lines);
    (void)remove(r.dump.c_str());
    ASSERT_GE(r.moved, 0) << lines;
    printf("%s: %.3f pixels a picture\n", r.what, r.moved);
  }
  (void)remove(scene.c_str());
  (void)remove(mon.c_str());
  EXPECT_GT(runs[0].moved, 0.2) << "the shake moves the picture";
  EXPECT_LE(runs[1].moved, 0.75 * runs[0].moved);
}
