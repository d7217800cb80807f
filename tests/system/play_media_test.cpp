// PLAY of a photo and a movie made in one boot on the whole firmware: REC
// records a second, PREC takes a photo, and the playback key opens PLAY on
// the photo, which the DSP stand-in shows as ffmpeg decodes the file. From
// REC the playback key opens the movie on its first picture; the set key
// plays it and pauses it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/app_play.h"
#include "sim/dsp/dsp_test.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

size_t shown() { return dsp_test::decoded_md5s().size(); }

std::string name_of(const uint16_t *n)
{
  std::string s;
  for (; *n; n++)
    s += char(*n);
  return s;
}

// The MD5 of a JPEG's picture as the display shows it: ffmpeg's decode in
// its own sampling, brought to 4:2:0 as the stand-in does (vertical chroma
// pairs averaged for 4:2:2).
std::string shown_md5(const std::string &jpg)
{
  std::string fmt = shell::output("ffprobe -v error -show_entries stream=pix_fmt,width,height -of csv=p=0 " +
                                  jpg);
  std::istringstream in(fmt);
  int w = 0, h = 0;
  char c = 0;
  std::string pix;
  in >> w >> c >> h >> c >> pix;
  std::string raw = jpg + ".yuv";
  if (pix == "yuvj420p")
    return shell::output("ffmpeg -v error -i " + jpg + " -f framemd5 - | tail -1 | awk '{print $NF}'");
  if (pix != "yuvj422p" || shell::output("ffmpeg -v error -y -i " + jpg + " -f rawvideo " + raw) != "")
    return "cannot decode " + fmt;
  FILE *f = fopen(raw.c_str(), "rb");
  std::vector<uint8_t> b(size_t(w) * h * 2);
  size_t got = f ? fread(b.data(), 1, b.size(), f) : 0;
  if (f)
    fclose(f);
  if (got != b.size())
    return "short decode";
  std::vector<uint8_t> out(b.begin(), b.begin() + long(w) * h);
  for (int p = 0; p < 2; p++) {
    const uint8_t *plane = b.data() + size_t(w) * h + size_t(p) * (w / 2) * h;
    for (int y = 0; y < h / 2; y++)
      for (int x = 0; x < w / 2; x++)
        out.push_back(uint8_t((plane[2 * y * (w / 2) + x] + plane[(2 * y + 1) * (w / 2) + x] + 1) / 2));
  }
  f = fopen(raw.c_str(), "wb");
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
  std::string md5 = shell::output("md5sum " + raw + " | cut -d' ' -f1");
  unlink(raw.c_str());
  return md5;
}

}  // namespace

TEST(PlayMedia, APhotoAndAMovieMadeInOneBootShowInPlayAndTheMoviePlaysAndPauses)
{
  board b("256M");
  std::string photo_name, movie_name, photo_md5;
  const pb_obj_t *photo_obj = nullptr, *movie_obj = nullptr;
  size_t opened = 0, before_play = 0, paused_at = 0, after_wait = 0;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(1000);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(sdsys::wait_until([] { return rec_app_state.mw.cur_mw == 1 && !afw_is_busy(); }, 20000));
        ASSERT_TRUE(tap("mode", "prec_app.on_preview"));
        ASSERT_TRUE(sdsys::wait_until([] { return afw_is_ready() && !afw_is_busy(); }, 10000));
        uint32_t from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("record", ">>>>>>>>>> STM_CAPTURE"));
        ASSERT_TRUE(sdsys::wait_until(
            [&] {
              std::string s = ring_since(from);
              return s.find("[App=PREC] - on_capture_comp") != std::string::npos &&
                     s.find("prec_app.on_preview") != std::string::npos && !afw_is_busy();
            },
            30000));

        size_t before = shown();
        ASSERT_TRUE(tap("playback", ">>> open cur play object"));
        ASSERT_TRUE(sdsys::wait_until(
            [] { return current() == AFW_APP(APP_PLAY) && afw_is_ready() && app_mw_transit_settled(); },
            20000));
        photo_obj = ply_app_state.obj;
        photo_name = name_of(ply_app_state.name);
        ASSERT_TRUE(sdsys::wait_until([&] { return shown() > before; }, 10000)) << "no picture shown";
        photo_md5 = dsp_test::decoded_md5s().back();

        // The mode key leads on to REC; its playback key browses the movies.
        ASSERT_TRUE(tap("mode", "[App=PLAY] - stop"));
        ASSERT_TRUE(rec_ready());
        ASSERT_TRUE(tap("playback", ">>> open cur play object"));
        ASSERT_TRUE(sdsys::wait_until(
            [] { return current() == AFW_APP(APP_PLAY) && afw_is_ready() && app_mw_transit_settled(); },
            20000));
        movie_obj = ply_app_state.obj;
        movie_name = name_of(ply_app_state.name);
        opened = shown();
        (void)dly_tsk(500);
        before_play = shown();
        ASSERT_TRUE(tap("set", "START profile ply time"));
        ASSERT_TRUE(sdsys::wait_until([&] { return shown() >= before_play + 10; }, 20000));
        ASSERT_TRUE(tap("set", "ply_video: pause"));
        paused_at = shown();
        (void)dly_tsk(500);
        after_wait = shown();
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_EQ(photo_obj, &pb_obj_photo);
  EXPECT_EQ(photo_name, "D:\\DCIM\\100MEDIA\\FILE0002.JPG");
  EXPECT_EQ(movie_obj, &pb_obj_video);
  EXPECT_EQ(movie_name, "D:\\DCIM\\100MEDIA\\FILE0001.MP4");
  EXPECT_LE(before_play, opened + 1) << "the first picture only, until the set key";
  EXPECT_LE(after_wait, paused_at + 1) << "paused: no new pictures";

  std::string out, jpg = imgdisk::tmp_name("play_photo.jpg");
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/FILE0002.JPG " + jpg, &out), 0) << out;
  EXPECT_EQ(photo_md5 + "\n", shown_md5(jpg));
  unlink(jpg.c_str());
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img, &out), 0) << out;
}
