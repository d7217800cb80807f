// "t app batch" on the whole firmware: a batch file written to the card with
// mcopy loops three times over a record press, a sleep, a second press and
// a sleep, typed at the console while REC previews; the card then holds
// three movies that ffprobe and ffmpeg read as H.264 High with AAC of about
// the batch's two seconds each, and fsck.fat passes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "sim/models/uart_model.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

TEST(TappBatchBoard, ABatchOnTheCardRecordsThreeClipsInItsLoop)
{
  board b("256M");
  std::string out, batch = imgdisk::tmp_name("batch.txt");
  {
    FILE *f = fopen(batch.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(
        "# three clips of two seconds\nloop 3\nhmi 0xfffe000c\nsleep 2000\nhmi 0xfffe000c\nsleep 3000\nend\n",
        f);
    fclose(f);
  }
  ASSERT_EQ(imgdisk::sh("mcopy -i " + b.img + " " + batch + " ::/BATCH.TXT", &out), 0) << out;
  unlink(batch.c_str());
  std::string said;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        uint32_t from = printk_ctrl.in_off;
        const std::string line = "t app batch d:\\BATCH.TXT\r";
        uart_model_console_input(reinterpret_cast<const uint8_t *>(line.data()), line.size());
        ASSERT_TRUE(sdsys::wait_until(
            [&] {
              size_t n = 0;
              std::string s = ring_since(from);
              for (size_t at = s.find("recording stoped..."); at != std::string::npos;
                   at = s.find("recording stoped...", at + 1))
                n++;
              return n >= 3;
            },
            60000));
        ASSERT_TRUE(rec_ready());
        (void)dly_tsk(500);
        said = ring_since(from);
      },
      150);
  ASSERT_EQ(log, "");
  ASSERT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA", &out), 0) << out;
  EXPECT_EQ(out,
            "::/DCIM/100MEDIA/FILE0001.MP4\n::/DCIM/100MEDIA/FILE0002.MP4\n::/DCIM/100MEDIA/FILE0003.MP4\n")
      << said;
  for (int i = 1; i <= 3; i++) {
    SCOPED_TRACE(i);
    std::string file = imgdisk::tmp_name("batch_clip.mp4");
    std::string name = "::/DCIM/100MEDIA/FILE000" + std::to_string(i) + ".MP4";
    ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " " + name + " " + file, &out), 0) << out;
    ASSERT_EQ(imgdisk::sh("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                          "stream=codec_name,profile,height,nb_read_frames -of csv=p=0 " +
                              file + " 2>&1",
                          &out),
              0)
        << out;
    EXPECT_EQ(out.rfind("h264,High,1080,", 0), 0u) << out;
    // Two seconds at 30000/1001 between the presses, within the presses'
    // handling and a GOP.
    int frames = atoi(out.substr(out.rfind(',') + 1).c_str());
    EXPECT_GE(frames, 60 - 12) << out;
    EXPECT_LE(frames, 60 + 12) << out;
    ASSERT_EQ(
        imgdisk::sh("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 " +
                        file + " 2>&1",
                    &out),
        0);
    EXPECT_EQ(out, "aac\n");
    ASSERT_EQ(imgdisk::sh("ffmpeg -v error -xerror -i " + file + " -f null - 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    unlink(file.c_str());
  }
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img, &out), 0) << out;
}

}  // namespace
