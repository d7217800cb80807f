// An AVCHD recording through the recorder's API: a 1920 x 1080 sensor on
// an output narrower than the whole picture is coded 1440 wide with a
// sample aspect ratio of 4:3; the clip as ffprobe reads it has that coded
// size, progressive pictures, its display aspect of 16:9 and the
// encoder's pictures.
#include "mw/rec/rec_record_fixture.h"

namespace {

using namespace rectest;

TEST(AvchdRecorder, A1440WideRecordingKeepsItsCodedSizeAndProgressivePictures)
{
  std::string sensor = imgdisk::tmp_name("sensor.y4m"), mic = imgdisk::tmp_name("mic.wav"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            sensor + " && sox -n -r 48000 -c 2 -b 16 " + mic + " synth 4 sine 440 vol 0.5",
                        &out),
            0)
      << out;
  std::string img = sdsys::make_card("256M", "-F 32");
  api_opts o;
  o.record_ms = 2000;
  o.mux_format = VXP_MUX_AVCHD;
  o.avchd = true;
  o.sound_type = 0x50;
  o.sound_bps = 256000;
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  EXPECT_EQ(r.record, 0) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  std::string clip = pull_movie(img, avchdtest::clip_path(0));
  // ffprobe lists the stream once more with its program: the first line.
  EXPECT_EQ(run_out("ffprobe -v error -select_streams v -show_entries "
                    "stream=codec_name,width,height,sample_aspect_ratio,display_aspect_ratio,field_order "
                    "-of csv=p=0 " +
                    clip + " | head -1"),
            "h264,1440,1080,4:3,16:9,progressive\n");
  EXPECT_EQ(run_out("ffmpeg -v error -i " + clip + " -f null - 2>&1"), "");
  std::string fmd5 = picture_md5s(clip);
  std::string tmd5 = h264_md5s(tap);
  EXPECT_EQ(fmd5, tmd5);
  EXPECT_GE(fmd5.size(), 40u * 34);
  fsck_clean(img);
  unlink(clip.c_str());
  unlink(tap.c_str());
  unlink(img.c_str());
  unlink(sensor.c_str());
  unlink(mic.c_str());
}

}  // namespace
