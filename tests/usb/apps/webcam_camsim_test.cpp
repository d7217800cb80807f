// camsim as a person runs it as a webcam: --cmdline "webcam=uvc" and --usb,
// a clip as the sensor and a tone as the microphone; the monitor script
// has the host stream `usb webcam start yuy2 320x240 20 DIR` from the
// Webcam application, stop and unplug. ffprobe reads stream.yuv as the
// frames the monitor counted, 320x240 yuyv422, each close to ffmpeg's own
// scale of the clip (numpy); tshark decodes the capture's committed probe
// of the uncompressed format without an error; the cable's removal stops
// encoding and leaves Webcam.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/camsim_runner.h"

namespace {

TEST(WebcamCamsim, TheHostStreamsYuy2FromTheWebcamApplicationThatMatchesTheSensorClip)
{
  const std::string dir = imgdisk::tmp_name("webcam_camsim");
  const std::string out_dir = dir + "/out", clip = dir + "/clip.y4m", ref = dir + "/ref.yuv",
                    tone = dir + "/tone.wav", card = dir + "/card.img", script = dir + "/script",
                    cap = dir + "/usb.pcap";
  std::string out;
  ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + out_dir +
                            " && ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30 -frames:v 30 -vf "
                            "boxblur=2 -pix_fmt yuv420p " +
                            clip + " && ffmpeg -v error -i " + clip +
                            " -vf scale=320:240:flags=area -pix_fmt yuyv422 -f rawvideo " + ref +
                            " && ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a "
                            "pcm_s16le " +
                            tone + " && truncate -s 128M " + card + " && mkfs.fat -F 32 " + card +
                            " >/dev/null && printf 'wait 10\\nusb webcam start yuy2 320x240 20 " + out_dir +
                            "\\nwait 4\\nusb webcam stop\\nusb unplug\\nwait 3\\n' > " + script,
                        &out),
            0)
      << out;
  camsim::result r = camsim::run("--cmdline webcam=uvc --usb --sd " + card + " --sensor " + clip + " --mic " +
                                 tone + " --monitor-script " + script + " --usb-pcap " + cap +
                                 " --console-on --for 20");
  const std::string tail = r.out.substr(r.out.size() > 6000 ? r.out.size() - 6000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_NE(r.out.find("[WEBCAM] use UVC Webcam."), std::string::npos) << tail;
  EXPECT_NE(r.out.find("usb: webcam yuy2 320x240 at 20 fps"), std::string::npos) << tail;
  EXPECT_NE(r.out.find("[Success] DSP output frames."), std::string::npos) << tail;
  int counted = -1;
  const size_t at = r.out.find("usb: webcam stopped, ");
  ASSERT_NE(at, std::string::npos) << tail;
  ASSERT_EQ(sscanf(r.out.c_str() + at, "usb: webcam stopped, %d frames", &counted), 1);
  EXPECT_GT(counted, 20);
  EXPECT_NE(r.out.find("webcam_app.on_stop", at), std::string::npos) << "the unplug leaves Webcam\n" << tail;

  ASSERT_EQ(
      imgdisk::sh("ffprobe -v error -f rawvideo -pixel_format yuyv422 -video_size 320x240 -count_frames "
                  "-show_entries stream=codec_name,width,height,pix_fmt,nb_read_frames -of csv=p=0 " +
                      out_dir + "/stream.yuv",
                  &out),
      0)
      << out;
  EXPECT_EQ(out, "rawvideo,320,240,yuyv422," + std::to_string(counted) + "\n");
  ASSERT_EQ(imgdisk::sh("/usr/bin/python3 " TEST_SOURCE_DIR "/tests/usb/apps/yuy2_psnr.py " + out_dir +
                            "/stream.yuv " + ref + " 320 240",
                        &out),
            0)
      << out;
  int frames = 0;
  double worst = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%d %lf", &frames, &worst), 2) << out;
  EXPECT_EQ(frames, counted);
  EXPECT_GE(worst, 35.0) << "the worst frame's PSNR";

  // The committed probe names the uncompressed format (2), its frame 1 and
  // 20 frames a second.
  ASSERT_EQ(imgdisk::sh("tshark -r " + cap +
                            " -Y 'usbvideo.control.selector == 2 && usbvideo.format.index' -T fields -E "
                            "separator=, -e usbvideo.format.index -e usbvideo.frame.index -e "
                            "usbvideo.frame.interval 2>/dev/null | grep -v Running",
                        &out),
            0)
      << out;
  EXPECT_EQ(out, "2,1,500000\n");
  ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -q -z expert,error 2>/dev/null", &out), 0);
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + dir);
}

}  // namespace
