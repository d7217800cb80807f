// The photo play object's record key on the whole firmware: each press turns
// the shown still a quarter further and writes the new orientation into the
// file on the card through the still editor's edit list; exiftool reads the
// value back and validates the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "app/app_play.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

TEST(PlayRotate, EachRecordKeyWritesTheNextOrientationIntoTheStill)
{
  board b("256M");
  std::string out, dir = imgdisk::tmp_name("play_rotate");
  // A still rotated 90 degrees (EXIF orientation 6).
  ASSERT_EQ(imgdisk::sh("mkdir -p " + dir +
                            " && ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=1 "
                            "-frames:v 1 -pix_fmt yuvj420p " +
                            dir +
                            "/FILE0001.JPG && exiftool -q -overwrite_original "
                            "-Orientation#=6 " +
                            dir + "/FILE0001.JPG && mmd -i " + b.img +
                            " ::/DCIM ::/DCIM/100MEDIA && mcopy -i " + b.img + " " + dir +
                            "/FILE0001.JPG ::/DCIM/100MEDIA/",
                        &out),
            0)
      << out;
  (void)imgdisk::sh("rm -rf " + dir, &out);
  uint8_t opened_rotation = 0xff;
  std::string presses;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        ASSERT_TRUE(tap("mode", "prec_app.on_preview"));
        ASSERT_TRUE(sdsys::wait_until(
            [] { return afw_is_ready() && !afw_is_busy() && app_mw_transit_settled(); }, 10000));
        (void)dly_tsk(500);
        ASSERT_TRUE(tap("mode", ">>> open cur play object"));
        ASSERT_TRUE(sdsys::wait_until(
            [] { return current() == AFW_APP(APP_PLAY) && afw_is_ready() && app_mw_transit_settled(); },
            20000));
        ASSERT_EQ(ply_app_state.obj, &pb_obj_photo);
        opened_rotation = pb_photo_state.rotation;
        // Two presses: 90 -> 180 -> 270 degrees (orientation 3, then 8).
        uint32_t from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("record", "===>> on_msg  rotate:2"));
        (void)dly_tsk(500);  // the first tap's release handled
        ASSERT_TRUE(tap("record", "===>> on_msg  rotate:3"));
        presses = ring_since(from);
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_EQ(opened_rotation, 1) << "orientation 6 opens turned a quarter";
  EXPECT_EQ(presses.find("Cannot"), std::string::npos) << presses;
  EXPECT_EQ(presses.find("orientation_offset is incorrect"), std::string::npos) << presses;
  std::string jpg = imgdisk::tmp_name("play_rotate_back.jpg");
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/FILE0001.JPG " + jpg, &out), 0) << out;
  EXPECT_EQ(shell::output("exiftool -s3 -n -Orientation " + jpg), "8\n");
  EXPECT_EQ(shell::output("exiftool -s3 -validate -warning -a " + jpg), "OK\n");
  EXPECT_EQ(shell::output("fsck.fat -n " + b.img + " >/dev/null 2>&1; echo $?"), "0\n");
  unlink(jpg.c_str());
}

}  // namespace
