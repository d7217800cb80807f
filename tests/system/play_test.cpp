// The whole firmware with its application, on one card over two boots: the
// record key makes a movie in the first; after the power cycle the
// playback key opens PLAY on that movie (the media-file list holds what the
// card held before the boot), the set key plays it, pauses it and resumes
// it, and every picture the DSP stand-in showed up to the end of the stream
// is the picture ffmpeg decodes from the file, in order.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/app_play.h"
#include "mw/mw.h"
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
      },
      180);
  EXPECT_EQ(log, "");
  EXPECT_EQ(name, "D:\\DCIM\\100MEDIA\\FILE0001.MP4");
  EXPECT_LE(before_play, 1u) << "the first picture only, until the set key";
  EXPECT_GE(paused_at, 15u);
  EXPECT_LE(after_wait, paused_at + 1) << "paused: no new pictures";
  EXPECT_EQ(at_eos, want);
}
