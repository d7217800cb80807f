// The VoREC application on the whole board: the record key starts a sound
// recording and stops it again; the WAV file on the card is PCM that
// ffprobe reads, as long as the time between the keys. Its screen says
// "Voice REC", and "Recording..." while it records.
#include <gtest/gtest.h>

#include <string>

#include "system/app_board.h"
#include "ui/gui_res.h"
#include "ui/screens/msg_box.h"

namespace {

// Whether the message box's text slot holds `text`.
bool slot_says(const char *text)
{
  const uint16_t *s = gobj_get_string(MSGBOX_SLOT);
  size_t i = 0;
  for (; s && text[i] && s[i] == uint16_t(text[i]); i++) {
  }
  return s && text[i] == 0 && s[i] == 0;
}

TEST(VoRecApp, TheRecordKeyRecordsAWavFileAndStopsIt)
{
  appboard::board b("128M");
  bool ready = false, started = false, stopped = false, idle_again = false;
  bool idle_screen = false, recording_screen = false, idle_screen_again = false;
  const std::string ring_out = b.boot(
      [&] {
        ready = appboard::rec_ready();
        if (!ready)
          return;
        afw_jump_to(AFW_APP(APP_VOREC));
        if (!sdsys::wait_until([] { return appboard::current() == AFW_APP(APP_VOREC); }, 10000))
          return;
        idle_screen = sdsys::wait_until([] { return slot_says("Voice REC"); }, 5000);
        started = appboard::tap("record", "vorec_app.on_vorecord");
        recording_screen = sdsys::wait_until([] { return slot_says("Recording..."); }, 5000);
        (void)dly_tsk(2000);
        stopped = appboard::tap("record", "vorec_app.on_play");
        idle_again = sdsys::wait_until([] { return !afw_is_busy(); }, 10000);
        idle_screen_again = sdsys::wait_until([] { return slot_says("Voice REC"); }, 5000);
      },
      200);
  ASSERT_TRUE(ready) << ring_out;
  EXPECT_TRUE(started) << ring_out;
  EXPECT_TRUE(stopped) << ring_out;
  EXPECT_TRUE(idle_again) << ring_out;
  EXPECT_TRUE(idle_screen);
  EXPECT_TRUE(recording_screen);
  EXPECT_TRUE(idle_screen_again);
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
