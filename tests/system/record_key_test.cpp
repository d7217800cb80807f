// The whole camcorder on camsim with a card, a test picture as the sensor
// and a tone as the microphone: the record key starts and stops a movie,
// which lands as D:\DCIM\100MEDIA\FILE0001.MP4 (the default layout and the
// MP4 preset) with the frames of the ten seconds between the taps; ffprobe,
// ffmpeg's decode and fsck.fat read it.
#define _FILE_OFFSET_BITS 64
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/camsim_runner.h"

namespace {

TEST(RecordKey, TenSecondsBetweenTwoTapsMakeAnMp4OnTheCard)
{
  std::string img = imgdisk::tmp_name("card.img"), script = imgdisk::tmp_name("rec.mon"), out;
  std::string sensor = imgdisk::tmp_name("sensor.y4m"), mic = imgdisk::tmp_name("mic.wav");
  std::string file = imgdisk::tmp_name("FILE0001.MP4");
  ASSERT_EQ(imgdisk::sh("truncate -s 4G " + img + " && mkfs.fat -F 32 " + img + " >/dev/null", &out), 0)
      << out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            sensor + " && sox -n -r 48000 -c 2 -b 16 " + mic + " synth 30 sine 440 vol 0.5",
                        &out),
            0)
      << out;
  // The first tap after the preview is up; no recording runs before it.
  std::ofstream(script) << "wait 6\nkey record tap\nwait 10\nkey record tap\nwait 8\n";
  camsim::result r = camsim::run("--sd " + img + " --sensor " + sensor + " --mic " + mic +
                                 " --monitor-script " + script +
                                 " --console-on --for 30 </dev/null 2>/dev/null; exit $?");
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  size_t start = r.out.find("start recording... AV..."), stop = r.out.find("stop recording...");
  ASSERT_NE(start, std::string::npos) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  ASSERT_NE(stop, std::string::npos);
  EXPECT_LT(start, stop) << "the first tap starts, the second stops";
  EXPECT_EQ(r.out.find("start recording... AV...", start + 1), std::string::npos) << "one recording";
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + img + " ::/DCIM/100MEDIA/FILE0001.MP4 " + file + " 2>&1", &out),
            0)
      << out << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                        "stream=codec_name,profile,width,height,nb_read_frames -of csv=p=0 " +
                            file + " 2>&1",
                        &out),
            0)
      << out;
  EXPECT_EQ(out.rfind("h264,High,1440,1080,", 0), 0u) << out;  // 1920 on a 1920 output only
  // Ten seconds at 30000/1001, within one GOP (8 pictures in this mode) of
  // the taps.
  int frames = atoi(out.substr(out.rfind(',') + 1).c_str());
  EXPECT_GE(frames, 300 - 8) << out;
  EXPECT_LE(frames, 300 + 8) << out;
  // The sound track is there; what it decodes to is the recorder's.
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 " +
                            file + " 2>&1",
                        &out),
            0);
  EXPECT_EQ(out, "aac\n");
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -xerror -i " + file + " -map 0:v -f null - 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "");
  ASSERT_EQ(imgdisk::sh("fsck.fat -n " + img + " 2>&1", &out), 0) << out;
  EXPECT_EQ(imgdisk::sh("mdir -b -i " + img + " ::/DCIM/100MEDIA 2>&1", &out), 0);
  EXPECT_EQ(out, "::/DCIM/100MEDIA/FILE0001.MP4\n") << "one movie";
  for (const std::string &f : {file, img, script, sensor, mic})
    unlink(f.c_str());
}

}  // namespace
