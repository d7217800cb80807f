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
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_mgr.h"
#include "mw/mw.h"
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

// A card holding a sound file and two photos, browsed in PLAY from the mode
// key (all files): the sound file has the sound object, and the set key
// plays it to its end, which PLAY hears and reopens it. The playback menu's
// slide show of 1 s then shows the photos one after the other, passing over
// the sound file, and a key ends it.
TEST(PlayMedia, ASoundFilePlaysToItsEndAndTheSlideShowStepsThroughThePhotos)
{
  board b("256M");
  std::string out, dir = imgdisk::tmp_name("play_files");
  ASSERT_EQ(
      imgdisk::sh("mkdir -p " + dir + " && sox -n -r 22050 -c 1 -b 16 " + dir +
                      "/FILE0001.WAV synth 1 sine 440 && for i in 2 3; do ffmpeg -v error -y -f lavfi -i "
                      "testsrc=size=320x240:rate=1 -vf \"select=eq(n\\,$i)\" -frames:v 1 -pix_fmt yuvj420p " +
                      dir + "/FILE000$i.JPG || exit 1; done && mmd -i " + b.img +
                      " ::/DCIM ::/DCIM/100MEDIA && mcopy -i " + b.img + " " + dir + "/FILE0001.WAV " + dir +
                      "/FILE0002.JPG " + dir + "/FILE0003.JPG ::/DCIM/100MEDIA/",
                  &out),
      0)
      << out;
  (void)imgdisk::sh("rm -rf " + dir, &out);
  const pb_obj_t *sound_obj = nullptr;
  bool sound_end = false;
  std::string slides, sound_log;
  uint32_t sound_state_after_end = 0;
  size_t before_slides = 0, after_slides = 0;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        ASSERT_TRUE(tap("mode", "prec_app.on_preview"));
        ASSERT_TRUE(sdsys::wait_until(
            [] { return afw_is_ready() && !afw_is_busy() && app_mw_transit_settled(); }, 10000));
        (void)dly_tsk(500);
        ASSERT_TRUE(tap("mode", ">>> open cur play object"));
        auto settled = [] {
          return current() == AFW_APP(APP_PLAY) && afw_is_ready() && app_mw_transit_settled();
        };
        ASSERT_TRUE(sdsys::wait_until(settled, 20000));
        for (int i = 0; i < 3 && ply_app_state.obj != &pb_obj_sound; i++) {
          ASSERT_TRUE(tap("right", ">>> open cur play object"));
          ASSERT_TRUE(sdsys::wait_until(settled, 20000));
        }
        sound_obj = ply_app_state.obj;
        ASSERT_EQ(sound_obj, &pb_obj_sound);
        // The set key plays the second of sound to its end, which PLAY
        // hears and answers by reopening the file, stopped.
        uint32_t played_from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("set", "<<<<<<START profile ply time"));
        sound_end = sdsys::wait_until(
            [&] { return ring_since(played_from).find("[App=PLAY] - on_ply_eos") != std::string::npos; },
            10000);
        ASSERT_TRUE(sdsys::wait_until(settled, 20000));
        sound_log = ring_since(played_from);
        sound_state_after_end = ply_app_state.play_state;
        ASSERT_TRUE(tap("menu", "[App=exMenu_play] - start"));
        ASSERT_TRUE(tap("down", "[App=exMenu_play] - on_down"));
        ASSERT_TRUE(tap("right", "[App=exMenu_play] - on_right"));
        before_slides = shown();
        uint32_t from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("set", "start slide show..."));
        EXPECT_TRUE(sdsys::wait_until([&] { return shown() >= before_slides + 3; }, 20000));
        after_slides = shown();
        ASSERT_TRUE(tap("left", "stop slide show..."));
        slides = ring_since(from);
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_TRUE(sound_end) << sound_log;
  EXPECT_EQ(sound_state_after_end, uint32_t(PLAY_STATE_STOPPED)) << sound_log;
  EXPECT_GE(after_slides, before_slides + 3) << slides;
  EXPECT_NE(slides.find("slide_show : cur file = D:\\DCIM\\100MEDIA\\FILE0002.JPG"), std::string::npos)
      << slides;
  EXPECT_NE(slides.find("slide_show : cur file = D:\\DCIM\\100MEDIA\\FILE0003.JPG"), std::string::npos)
      << slides;
  EXPECT_EQ(ply_app_state.slide_active, 0u);
}

// A player showing a file rests the video input (mode 0 to the recorder and
// the image pipeline); REC's next preview gives it its mode again, and the
// recording made after the playback has the pictures of its seconds.
TEST(PlayMedia, APlayerRestsTheVideoInputAndRecGivesItBackForTheNextRecording)
{
  board b("256M");
  int rec_mode = -1, play_mode = -1, back_mode = -1;
  uint8_t img_play = 0xff, img_back = 0xff;
  auto vin = [] { return mw_rec_cmd(MW_REC_QUERY_STATE, mw_impl_ids.rec_inst[0], 0); };
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        rec_mode = vin();
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(1000);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(sdsys::wait_until([] { return rec_app_state.mw.cur_mw == 1 && !afw_is_busy(); }, 20000));
        ASSERT_TRUE(tap("playback", "[App=PLAY] - on_play"));
        ASSERT_TRUE(sdsys::wait_until(
            [] { return current() == AFW_APP(APP_PLAY) && afw_is_ready() && app_mw_transit_settled(); },
            20000));
        (void)dly_tsk(300);
        play_mode = vin();
        img_play = img_config.vin_mode;
        ASSERT_TRUE(tap("playback", "[App=PLAY] - stop"));
        ASSERT_TRUE(rec_ready());
        back_mode = vin();
        img_back = img_config.vin_mode;
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(3000);
        ASSERT_TRUE(tap("record", "recording stoped..."));
        ASSERT_TRUE(sdsys::wait_until([] { return rec_app_state.mw.cur_mw == 1 && !afw_is_busy(); }, 20000));
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_EQ(rec_mode, 1) << "the sensor's 1080p input";
  EXPECT_EQ(play_mode, 0);
  EXPECT_EQ(img_play, 0);
  EXPECT_EQ(back_mode, 1);
  EXPECT_EQ(img_back, 1);
  std::string out, mp4 = imgdisk::tmp_name("after_play.mp4");
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/FILE0002.MP4 " + mp4, &out), 0) << out;
  int frames = atoi(shell::output("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                  "stream=nb_read_frames -of csv=p=0 " +
                                  mp4)
                        .c_str());
  EXPECT_GE(frames, 75) << "about three seconds at 30 frames a second";
  EXPECT_LE(frames, 105);
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -xerror -i " + mp4 + " -f null - 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "");
  unlink(mp4.c_str());
}
