// The VoREC application on the whole board: the record key starts a sound
// recording and stops it again; the WAV file on the card is PCM that
// ffprobe reads, as long as the time between the keys.
#include <gtest/gtest.h>

#include <string>

#include "system/app_board.h"

namespace {

TEST(VoRecApp, TheRecordKeyRecordsAWavFileAndStopsIt)
{
  appboard::board b("128M");
  bool ready = false, started = false, stopped = false, idle_again = false;
  const std::string ring_out = b.boot(
      [&] {
        ready = appboard::rec_ready();
        if (!ready)
          return;
        afw_jump_to(AFW_APP(APP_VOREC));
        if (!sdsys::wait_until([] { return appboard::current() == AFW_APP(APP_VOREC); }, 10000))
          return;
        started = appboard::tap("record", "vorec_app.on_vorecord");
        (void)dly_tsk(2000);
        stopped = appboard::tap("record", "vorec_app.on_play");
        idle_again = sdsys::wait_until([] { return !afw_is_busy(); }, 10000);
      },
      200);
  ASSERT_TRUE(ready) << ring_out;
  EXPECT_TRUE(started) << ring_out;
  EXPECT_TRUE(stopped) << ring_out;
  EXPECT_TRUE(idle_again) << ring_out;
  std::string list;
  ASSERT_EQ(imgdisk::sh("mdir -/ -b -i " + b.img + " :: | grep -i '\\.wav$' | head -1", &list), 0);
  ASSERT_FALSE(list.empty()) << "no WAV file on the card";
  while (!list.empty() && (list.back() == '\n' || list.back() == '\r'))
    list.pop_back();
  const std::string wav = imgdisk::tmp_name("vorec.wav");
  ASSERT_EQ(imgdisk::sh("mcopy -n -i " + b.img + " '" + list + "' " + wav), 0) << list;
  std::string out;
  ASSERT_EQ(
      imgdisk::sh("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + wav,
                  &out),
      0);
  EXPECT_EQ(out, "pcm_s16le,48000,2\n");
  // About the two seconds between the keys.
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -show_entries format=duration -of csv=p=0 " + wav, &out), 0);
  const double seconds = atof(out.c_str());
  EXPECT_GT(seconds, 1.5) << out;
  EXPECT_LT(seconds, 3.0) << out;
  unlink(wav.c_str());
}

}  // namespace
