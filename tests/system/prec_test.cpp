// PREC on the whole firmware: the mode key from REC moves to the photo
// recorder's preview, the record key takes a still that lands as an EXIF
// JPEG in the movies' folder (jpeginfo, exiftool), PREC is back in its
// preview with the keys enabled, and the card stays clean.
#include <gtest/gtest.h>

#include <string>

#include "app/app_prec.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

TEST(PrecSystem, TheRecordKeyInPrecWritesAnExifJpegAndPrecReturnsToItsPreview)
{
  board b("256M");
  bool ready_again = false;
  std::string log = b.boot([&] {
    ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
    ASSERT_TRUE(tap("mode", "prec_app.on_preview"));
    ASSERT_TRUE(sdsys::wait_until([] { return afw_is_ready() && !afw_is_busy(); }, 10000));
    uint32_t from = printk_ctrl.in_off;
    ASSERT_TRUE(tap("record", ">>>>>>>>>> STM_CAPTURE"));
    ready_again = sdsys::wait_until(
        [&] {
          std::string s = ring_since(from);
          return s.find("[App=PREC] - on_capture_comp") != std::string::npos &&
                 s.find("prec_app.on_preview") != std::string::npos && !afw_is_busy() &&
                 prec_app_state.capture == 0;
        },
        30000);
  });
  EXPECT_EQ(log, "");
  EXPECT_TRUE(ready_again);
  std::string out, jpg = imgdisk::tmp_name("prec.jpg");
  ASSERT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA", &out), 0) << out;
  EXPECT_EQ(out, "::/DCIM/100MEDIA/FILE0001.JPG\n");
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/FILE0001.JPG " + jpg, &out), 0) << out;
  EXPECT_NE(shell::output("jpeginfo -c " + jpg).find(" OK"), std::string::npos)
      << shell::output("jpeginfo -c " + jpg);
  EXPECT_EQ(shell::output("exiftool -s3 -ImageWidth -ImageHeight -ExifImageWidth " + jpg),
            "1280\n720\n1280\n");
  // The camera's EXIF identity.
  EXPECT_EQ(shell::output("exiftool -s3 -Make -Model -Software " + jpg), "Velomarchix\nZKVR42\nV1.0.1\n");
  // The maker's name twice: Make and the maker note.
  EXPECT_EQ(shell::output("grep -ao Velomarchix " + jpg + " | wc -l"), "2\n")
      << shell::output("exiftool -a -u -s -MakerNote* " + jpg);
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img, &out), 0) << out;
  unlink(jpg.c_str());
}

// A card with less than the 12 MB reserve free holds no photo: the record
// key in PREC captures nothing.
TEST(PrecSystem, OnACardWithoutRoomForAPhotoTheRecordKeyCapturesNothing)
{
  board b("256M");
  std::string out, fill = imgdisk::tmp_name("prec_fill.bin");
  ASSERT_EQ(imgdisk::sh("free=$(mdir -i " + b.img + " :: | sed -n 's/ bytes free//p' | tr -d ' '); " +
                            "head -c $((free - 8*1024*1024)) /dev/zero > " + fill + " && mcopy -i " + b.img +
                            " " + fill + " ::/FILL.BIN",
                        &out),
            0)
      << out;
  unlink(fill.c_str());
  std::string said;
  std::string log = b.boot([&] {
    ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
    ASSERT_TRUE(tap("mode", "prec_app.on_preview"));
    ASSERT_TRUE(sdsys::wait_until([] { return afw_is_ready() && !afw_is_busy(); }, 10000));
    uint32_t from = printk_ctrl.in_off;
    ASSERT_TRUE(tap("record", "prec_app.on_snap2"));
    (void)dly_tsk(1000);
    said = ring_since(from);
  });
  EXPECT_EQ(log, "");
  EXPECT_EQ(prec_app_state.block, PREC_BLOCK_FULL);
  EXPECT_EQ(said.find("STM_CAPTURE"), std::string::npos) << said;
  EXPECT_NE(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA/*.JPG", &out), 0) << out;
}
