// The recording presets of the boot option "demoapp" on the whole firmware:
// the start-up applies the preset the option names (its message, the
// container and the sound byte of sys_status), and the record key then
// makes a movie in that container with that sound, as ffprobe reads it and
// ffmpeg decodes it; fsck.fat finds the card clean.
#include <gtest/gtest.h>

#include <string>

#include "app/app_rec_presets.h"
#include "app/app_sys.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

TEST(RecPreset, TheDemoappPresetGivesTheRecordingItsContainerAndSound)
{
  const struct {
    const char *value, *message, *file, *format, *sound;
    uint8_t audio_format;
  } rows[] = {
      {"dcf_mov_adpcm", "DemoApp DCF format set to MOV, audio CODEC set to ADPCM", "FILE0001.MOV", "mov",
       "adpcm_ima_wav", APP_AUDIO_ADPCM},
      {"dcf_avi_ac3", "DemoApp DCF format set to AVI, audio CODEC set to AC3", "FILE0001.AVI", "avi", "ac3",
       APP_AUDIO_AC3},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.value);
    board b("256M");
    demoapp_run run = boot_demoapp(b, r.value, true);
    std::string log = run.log;
    ASSERT_EQ(log, "");
    EXPECT_NE(run.start_log.find(r.message), std::string::npos);
    EXPECT_EQ(run.audio_format, r.audio_format);
    std::string out, file = imgdisk::tmp_name(r.file);
    ASSERT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA 2>&1", &out), 0) << out;
    EXPECT_EQ(out, std::string("::/DCIM/100MEDIA/") + r.file + "\n");
    ASSERT_EQ(
        imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/" + r.file + " " + file + " 2>&1", &out),
        0)
        << out;
    EXPECT_NE(
        shell::output("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + file).find(r.format),
        std::string::npos);
    EXPECT_EQ(shell::output(
                  "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " + file),
              "h264\n");
    EXPECT_EQ(shell::output(
                  "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 " + file),
              std::string(r.sound) + "\n");
    // The sound decodes, and it lasts about as long as the recording.
    ASSERT_EQ(imgdisk::sh("ffmpeg -v error -xerror -i " + file + " -map 0:a -f null - 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    double seconds = atof(
        shell::output("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 " +
                      file)
            .c_str());
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img + " 2>&1", &out), 0) << out;
    unlink(file.c_str());
  }
}

}  // namespace
