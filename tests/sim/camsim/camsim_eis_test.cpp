// camsim with the gyro fitted and a hand shake of 2 deg/s at 5 Hz on both
// axes: the shake moves the scene on the video output; with the stabiliser
// on ("t img -eis on" in REC's preview) the frame-to-frame motion that is
// left, by numpy's phase correlation of --vout-dump pictures, is at most a
// quarter of it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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

// camsim with the gyro switched by its power and enable lines and the same
// shake: the firmware powers the gyro (its outputs read 0 until then), so
// that "t img -eis on" stabilises; "t img -eis shake" shows the window
// offsets once a second for its thirty frames, "t img -eis log2" writes
// each frame's samples to the card (mtools: a line a sample, the frame's
// number first, the rates moving), and "t img -eis mov" moves the window
// by whole pixels.
TEST(CamsimEis, TheTuningCommandShowsAndLogsTheGyroStabiliserWithItsLines)
{
  std::string scene = imgdisk::tmp_name("eisl_scene.y4m"), mon = imgdisk::tmp_name("eisl_mon.txt"), out;
  std::string card = imgdisk::tmp_name("eisl_card.img");
  ASSERT_EQ(imgdisk::sh(MOTION + " texture " + scene + " 1920 1080 && truncate -s 64M " + card +
                            " && mkfs.fat -F 32 " + card,
                        &out),
            0)
      << out;
  std::ofstream(mon) << "gyro shake 2 2 5\n";
  camsim::result c = camsim::run("--gyro --gyro-lines --sd " + card + " --sensor " + scene +
                                     " --monitor-script " + mon + " --console-on --for 14 2>&1",
                                 "printf 'sleep 6\\nt img -eis on\\nsleep 1\\nt img -eis shake 2\\n"
                                 "t img -eis log2 D:\\\\g.txt 1\\nt img -eis mov 2 2\\nsleep 1\\n'");
  ASSERT_EQ(c.status, 0) << c.out.substr(c.out.size() > 4000 ? c.out.size() - 4000 : 0);
  const std::string tail = c.out.substr(c.out.find("t img -eis on"));
  EXPECT_NE(tail.find("enable: 1"), std::string::npos) << tail;
  int sec = 0, dx = 0, dy = 0, frames = 0;
  size_t at = tail.find("shake 2: offset ");
  ASSERT_NE(at, std::string::npos) << tail;
  ASSERT_EQ(sscanf(tail.c_str() + at, "shake %d: offset %d %d, %d frames", &sec, &dx, &dy, &frames), 4);
  EXPECT_GE(frames, 28);
  EXPECT_LE(frames, 32);
  int samples = 0, logged = 0;
  at = tail.find(" samples of ");
  ASSERT_NE(at, std::string::npos) << tail;
  ASSERT_EQ(sscanf(tail.c_str() + tail.rfind('\n', at) + 1, "%d samples of %d frames", &samples, &logged), 2);
  EXPECT_GE(logged, 25);
  EXPECT_NE(tail.find("mov 2 2: 0, offset 2 2"), std::string::npos) << tail;
  // The log: as many lines as samples, frame numbers 0 .. logged - 1 in
  // order, the X samples spread by the shake (2 deg/s: 16 counts).
  ASSERT_EQ(imgdisk::sh("mtype -i " + card + " ::/g.txt", &out), 0) << out;
  int lines = 0, last = -1, lo = 4096, hi = 0;
  bool ordered = true;
  for (const char *p = out.c_str(); *p;) {
    int f = 0, x = 0, y = 0, rx = 0, ry = 0;
    if (sscanf(p, "%d %d %d %d %d", &f, &x, &y, &rx, &ry) == 5) {
      lines++;
      ordered = ordered && (f == last || f == last + 1);
      last = f;
      lo = std::min(lo, x), hi = std::max(hi, x);
    }
    const char *n = strchr(p, '\n');
    p = n ? n + 1 : p + strlen(p);
  }
  EXPECT_EQ(lines, samples);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(last, logged - 1);
  EXPECT_GE(hi - lo, 16) << "the gyro's rates reach the samples";
  for (const std::string &f : {scene, mon, card})
    (void)remove(f.c_str());
}
