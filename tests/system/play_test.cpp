// The whole firmware with its application, on one card over two boots: the
// record key makes a movie in the first; after the power cycle the
// playback key opens PLAY on that movie (the media-file list holds what the
// card held before the boot), the set key plays it, pauses it and resumes
// it, and every picture the DSP stand-in showed up to the end of the stream
// is the picture ffmpeg decodes from the file, in order. The delete key
// then asks in DELETE: declined, the movie stays; confirmed, it is gone
// from the card and PLAY has nothing left to show.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/app_delete.h"
#include "app/app_play.h"
#include "peripheral/hmi.h"
#include "mw/mw.h"
#include "mw/mw_dmf.h"
#include "sim/dsp/dsp_test.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

// ffmpeg's MD5 of every picture of the file's video track, in order (an
// error it prints stands among them, so it never passes as a match).
std::vector<std::string> video_md5s(const std::string &path)
{
  std::istringstream in(shell::output("ffmpeg -v error -i " + path + " -map 0:v -f framemd5 - 2>&1"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#')
      out.push_back(line.substr(line.rfind(' ') + 1));
  return out;
}

size_t shown() { return dsp_test::decoded_md5s().size(); }

// What the stand-in had shown when the player reported the end of the
// stream, taken in the middleware's report before PLAY reopens the file.
std::vector<std::string> at_eos;
int eos_seen;
mw_app_event_cb chained;
int watch_events(uint32_t e)
{
  if (e == 0x40040001u && eos_seen++ == 0)
    at_eos = dsp_test::decoded_md5s();
  return chained ? chained(e) : 0;
}

}  // namespace

TEST(PlaySystem, AMovieRecordedBeforeARebootPlaysToItsEndWithPauseAndResume)
{
  board b("256M");
  std::string host = imgdisk::tmp_name("play.mp4"), out;
  std::string log = b.boot([] {
    ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
    ASSERT_TRUE(tap("record", "start recording... AV..."));
    (void)dly_tsk(2000);
    ASSERT_TRUE(tap("record", "recording stoped..."));
  });
  ASSERT_EQ(log, "");
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/FILE0001.MP4 " + host, &out), 0)
      << out;
  std::vector<std::string> want = video_md5s(host);
  unlink(host.c_str());
  ASSERT_GE(want.size(), 45u);

  at_eos.clear();
  eos_seen = 0;
  size_t before_play = 0, paused_at = 0, after_wait = 0;
  std::string name;
  log = b.boot(
      [&] {
        chained = mw_ctx.event_cb;
        mw_ctx.event_cb = watch_events;
        ASSERT_TRUE(rec_ready());
        ASSERT_TRUE(tap("playback", ">>> open cur play object"));
        ASSERT_TRUE(
            sdsys::wait_until([] { return current() == AFW_APP(APP_PLAY) && afw_is_ready(); }, 20000));
        ASSERT_EQ(ply_app_state.obj, &pb_obj_video);
        for (const uint16_t *c = ply_app_state.name; *c; c++)
          name += char(*c);
        (void)dly_tsk(500);
        before_play = shown();
        ASSERT_TRUE(tap("set", "START profile ply time"));
        ASSERT_TRUE(sdsys::wait_until([] { return shown() >= 15; }, 20000));
        ASSERT_TRUE(tap("set", "ply_video: pause"));
        paused_at = shown();
        (void)dly_tsk(500);
        after_wait = shown();
        ASSERT_TRUE(tap("set", "START profile ply time"));
        EXPECT_TRUE(sdsys::wait_until([] { return eos_seen > 0; }, 60000));
        // At the end PLAY opens the movie again, on its first picture.
        EXPECT_TRUE(sdsys::wait_until([] { return shown() == 1; }, 20000));
        mw_ctx.event_cb = chained;

        // DELETE: the set key with the first choice keeps the movie; left
        // moves to the other choice, which deletes it.
        for (bool confirm : {false, true}) {
          uint32_t from = printk_ctrl.in_off;
          ASSERT_EQ(hmi_post_event(APP_KEY_DELETE), 0);
          ASSERT_TRUE(sdsys::wait_until([] { return current() == &delete_app && afw_is_ready(); }, 10000));
          if (confirm) {
            ASSERT_TRUE(tap("left", "[App=DELETE] - on_move"));
          }
          ASSERT_TRUE(tap("set", confirm ? "fdel_ok(): sel=1" : "fdel_ok(): sel=0"));
          ASSERT_TRUE(sdsys::wait_until(
              [&] {
                return current() == &play_app &&
                       ring_since(from).find("[App=PLAY] - start") != std::string::npos;
              },
              10000));
          EXPECT_EQ(VXP_dmf_get_total_files(3), confirm ? 0 : 1) << (confirm ? "confirmed" : "declined");
        }
        EXPECT_EQ(ply_app_state.obj, &pb_obj_dummy) << "nothing left to play";
      },
      180);
  EXPECT_EQ(log, "");
  EXPECT_EQ(name, "D:\\DCIM\\100MEDIA\\FILE0001.MP4");
  EXPECT_LE(before_play, 1u) << "the first picture only, until the set key";
  EXPECT_GE(paused_at, 15u);
  EXPECT_LE(after_wait, paused_at + 1) << "paused: no new pictures";
  EXPECT_EQ(at_eos, want);
  EXPECT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA", &out), 0) << out;
  EXPECT_EQ(out.find("FILE0001.MP4"), std::string::npos) << out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img, &out), 0) << out;
}
