// The AVCHD start-up of the boot option "demoapp" on the whole firmware: the
// start-up configures the AVCHD layout and its sound preset, and REC's
// record key then makes a clip in PRIVATE\AVCHD\BDMV with its clip
// information and playlist. ffprobe reads the clip as a transport stream
// with H.264 and the preset's sound, ffmpeg decodes it without a message,
// libbluray's tools find the title and its clip, and fsck.fat finds the
// card clean.
#include <gtest/gtest.h>

#include <string>

#include "app/app_rec_presets.h"
#include "app/app_sys.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

// One entry of the first stream selected (a transport stream also lists
// its streams under its program).
std::string probe(const std::string &file, const char *stream, const char *entry)
{
  std::string out = shell::output(std::string("ffprobe -v error -select_streams ") + stream +
                                  " -show_entries stream=" + entry + " -of csv=p=0 " + file);
  return out.substr(0, out.find('\n'));
}

TEST(AvchdStart, TheAvchdPresetRecordsAClipWithItsPlaylistInTheAvchdTree)
{
  const struct {
    const char *value, *message, *sound;
    uint8_t audio_format;
    bool records;  // the record key makes a clip with that sound
  } rows[] = {
      {"avchd", "DemoApp AVCHD audio CODEC set to AC3", "ac3", APP_AUDIO_AC3, true},
      // The AVCHD muxer and playlists carry no AAC sound yet: only the
      // start-up's choice is checked.
      {"avchd,avchd_aac", "DemoApp AVCHD audio CODEC set to AAC", "aac", APP_AUDIO_AAC, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.value);
    board b("256M");
    demoapp_run run = boot_demoapp(b, r.value, r.records);
    std::string log = run.log;
    ASSERT_EQ(log, "");
    EXPECT_NE(run.start_log.find("DemoApp file system set to AVCHD"), std::string::npos);
    EXPECT_NE(run.start_log.find(r.message), std::string::npos);
    EXPECT_EQ(run.start_log.find("DemoApp DCF"), std::string::npos);
    EXPECT_EQ(run.audio_format, r.audio_format);
    EXPECT_EQ(imgdisk::fsck(b.img, &log), 0) << log;
    if (!r.records)
      continue;

    // The clip, its clip information and the playlist in the AVCHD tree;
    // nothing went into DCIM.
    std::string out;
    ASSERT_EQ(imgdisk::sh("mdir -/ -b -i " + b.img + " ::/PRIVATE/AVCHD/BDMV 2>&1", &out), 0) << out;
    for (const char *f : {"INDEX.BDM", "MOVIEOBJ.BDM", "CLIPINF/00000.CPI", "STREAM/00000.MTS"})
      EXPECT_NE(out.find(std::string("::/PRIVATE/AVCHD/BDMV/") + f + "\n"), std::string::npos) << f << out;
    EXPECT_NE(out.find("::/PRIVATE/AVCHD/BDMV/PLAYLIST/00000.MPL\n"), std::string::npos) << out;
    EXPECT_NE(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA 2>&1", &out), 0) << out;

    std::string dir = imgdisk::tmp_name("avchd_start");
    ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir + " && mcopy -s -n -i " + b.img +
                              " ::/PRIVATE/AVCHD " + dir + "/ 2>&1",
                          &out),
              0)
        << out;
    std::string clip = dir + "/AVCHD/BDMV/STREAM/00000.MTS";
    EXPECT_EQ(shell::output("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + clip),
              "mpegts\n");
    EXPECT_EQ(probe(clip, "v:0", "codec_name"), "h264");
    EXPECT_EQ(probe(clip, "a:0", "codec_name"), r.sound);
    // The whole clip decodes, and its sound lasts about as long as the
    // recording.
    ASSERT_EQ(imgdisk::sh("ffmpeg -v error -xerror -i " + clip + " -f null - 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    double seconds = atof(probe(clip, "a:0", "duration").c_str());
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 5.0);
    // libbluray finds the title and resolves its playlist to the clip.
    (void)imgdisk::sh("bd_info " + dir + "/AVCHD 2>&1", &out);
    EXPECT_NE(out.find("HDMV titles         : 1"), std::string::npos) << out;
    (void)imgdisk::sh("bd_list_titles " + dir + "/AVCHD 2>&1", &out);
    EXPECT_NE(out.find("clips:   1 (playlist: 00000.mpls) V:1 A:1"), std::string::npos) << out;
    if (!::testing::Test::HasFailure())
      (void)imgdisk::sh("rm -rf " + dir, &out);
  }
}

}  // namespace
