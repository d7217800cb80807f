// The Webcam application end to end: the firmware boots with its
// application, the cable of a computer in and the boot option webcam=uvc;
// MAIN hands over to Webcam, which starts the UVC set; the host's monitor
// session commits MJPEG 640x480 at 30 fps and writes the frames, the
// application starts the PC-camera recorder at the host's SET_INTERFACE,
// the host's sharpness reaches the image pipeline as the luma sharpness
// record of its value, and the cable's removal stops encoding and leaves
// Webcam. On the way the application's own steps show: the image set-up
// record at start, the host's MJPEG quality in the pictures' quantisation
// tables (ImageMagick's estimate), the recordings' sound restored at the
// stop, the host's 320x240 frame in a second session and the removal while
// streaming giving every control bit back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/img/img_filters.h"
#include "mw/img/img_sensor.h"
#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_pccam.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"
#include "sim/board/monitor.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_webcam.h"
#include "sim/usb/usb_bus.h"
#include "system/app_board.h"
#include "tests/usb/video/usbh_control.h"
#include "usb/class/udf_class.h"
#include "usb/video/uavc.h"

namespace {

struct seen {
  bool webcam_app = false, enumerated = false, started = false, encoding = false, streaming_state = false;
  std::string start_reply, stop_reply;
  int sharpness_set = -9;
  bool sharpness_applied = false;
  bool stopped_encoding = false, left_webcam = false;
  uint32_t frames = 0, frames_at_quality = 0;
  uint8_t image_flags[8] = {};
  int preview_asked = -9;
  uint8_t flicker[24] = {};
  bool preview_done = false;
  int quality_set = -9;
  int sound_type = -1, sound_channels = -1;
  bool mode_byte_cleared = false, small_started = false;
  int enum_before_small = -1;
  std::string small_reply;
  uint32_t video_ctrl = 0, audio_ctrl = 0;
  int poll_ref = -1;
};

// How far ahead of the cable poll the cable goes out: less than the
// frames' time for six failed sends at 30 frames a second.
constexpr RELTIM UNPLUG_AHEAD_MS = 20;

// The JPEG quality ImageMagick estimates from a picture's tables (-1 when
// it reads none).
int quality_of(const std::string &jpg)
{
  std::string out;
  if (imgdisk::sh("identify -format %Q " + jpg, &out) != 0)
    return -1;
  return atoi(out.c_str());
}

void reply_into(void *ctx, const char *line) { *static_cast<std::string *>(ctx) += line; }

TEST(WebcamApp, MainHandsOverWithWebcamUvcTheHostStreamsAndUnplugStopsAndLeaves)
{
  appboard::board b("128M");
  const std::string dir = imgdisk::tmp_name("webcam_dir");
  ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir + "/small"), 0);
  seen s;
  const sdsys::result &r = sdsys::boot(
      "app=enable webcam=uvc", &b.card,
      [&] {
        if (!sdsys::wait_mw_started()) {
          ADD_FAILURE() << "no middleware";
          return;
        }
        s.webcam_app = sdsys::wait_until([] { return appboard::current() == AFW_APP(APP_WEBCAM); }, 30000);
        s.enumerated = sdsys::wait_until([] { return usbh_enum_state() == 2 && udf_class_state(0) == 3; },
                                         20000);
        if (!s.enumerated)
          return;
        (void)vexa_img_cmd885(int32_t(uintptr_t(s.image_flags)));
        // The extension unit's application-mode maximum asks for the
        // preview: the display set-up, and the class's sharpness back at 0.
        uavc_set_sharpness(3);
        // The anti-flicker record set otherwise before: the webcam's mode 2
        // and 0 after.
        uint8_t flicker[24] = {};
        (void)vexa_img_cmd859(int32_t(uintptr_t(flicker)));
        flicker[0] = 1;
        flicker[1] = 7;
        (void)vexa_img_cmd858(int32_t(uintptr_t(flicker)));
        (void)sdsys::wait_until(
            [] {
              uint8_t f[24] = {};
              return vexa_img_cmd859(int32_t(uintptr_t(f))) == 0 && f[1] == 7;
            },
            2000);
        printk("test: the preview asked");
        std::vector<uint8_t> max;
        s.preview_asked = usbhctl::control(0xa1, UAVC_GET_MAX, 0x0400, 0x0a00, &max, 1);
        s.preview_done = sdsys::wait_until([] { return uavc_get_sharpness() == 0; }, 5000);
        (void)sdsys::wait_until(
            [&] { return vexa_img_cmd859(int32_t(uintptr_t(s.flicker))) == 0 && s.flicker[1] == 0; }, 2000);
        (void)monitor_command(("usb webcam start mjpeg 640x480 30 " + dir).c_str(), reply_into,
                              &s.start_reply);
        // The command runs in hardware context: its reply first, then this session's count.
        (void)sdsys::wait_until([&] { return !s.start_reply.empty(); }, 5000);
        s.started = sdsys::wait_until([] { return usbh_webcam_frames() >= 60; }, 30000);
        s.encoding = uavc_test_dev_status(UAVC_DS_ENCODING) != 0;
        rec_pccam_inst_t *p = rec_pccam_get(0);
        s.streaming_state = p && p->head.state == PCCAM_ST_STREAMING;
        // The processing unit's sharpness 4: the image's record 4.
        std::vector<uint8_t> d = {4, 0};
        s.sharpness_set = usbhctl::control(0x21, UAVC_SET_CUR, 0x0800, 0x0500, &d, 2);
        s.sharpness_applied = sdsys::wait_until(
            [] {
              const uint8_t want[11] = {0x01, 0x10, 0x11, 0x11, 0x0a, 0x08, 0x00, 0x20, 0x20, 0x00, 0x00};
              uint8_t got[11] = {};
              return img_get_luma_sharpness(got) == 0 && memcmp(got, want, sizeof got) == 0;
            },
            5000);
        // The host's probe of the same format with the quality 30: the
        // pictures that follow are coded at it.
        std::vector<uint8_t> probe(26, 0);
        probe[2] = 1;
        probe[12] = 3000 & 0xff;
        probe[13] = 3000 >> 8;
        s.quality_set = usbhctl::control(0x21, UAVC_SET_CUR, 0x0100, 0x0001, &probe, 26);
        const uint32_t asked = usbh_webcam_frames();
        (void)sdsys::wait_until([asked] { return usbh_webcam_frames() >= asked + 30; }, 10000);
        // The recordings' sound as the AC-3 preset chose it comes back at the stop.
        sys_status.audio_format = 2;
        (void)monitor_command("usb webcam stop", reply_into, &s.stop_reply);
        s.frames = usbh_webcam_frames();
        s.frames_at_quality = asked;
        (void)sdsys::wait_until([] { return !uavc_test_dev_status(UAVC_DS_ENCODING); }, 20000);
        if (rec_av_ctx_t *av = rec_av_get(0)) {
          s.sound_type = av->audio->type;
          s.sound_channels = av->audio->channels;
        }
        sys_status.webcam_mode = 1;
        (void)hmi_post_event(0xf0020001u);
        s.mode_byte_cleared = sdsys::wait_until([] { return sys_status.webcam_mode == 0; }, 5000);
        // A second session at the host's 320x240, unplugged while it streams.
        s.enum_before_small = usbh_enum_state();
        (void)monitor_command(("usb webcam start mjpeg 320x240 30 " + dir + "/small").c_str(), reply_into,
                              &s.small_reply);
        (void)sdsys::wait_until([&] { return !s.small_reply.empty(); }, 5000);
        s.small_started = sdsys::wait_until(
            [] { return usbh_webcam_status() == 0 && usbh_webcam_frames() >= 30; }, 30000);
        // Once the cable is out every send fails at once, and the sixth
        // failure stops encoding by itself (not the removal): the cable
        // goes out just ahead of the cable poll, so that the removal is
        // what reaches the streaming application.
        T_RCYC poll{};
        s.poll_ref = ref_cyc(usb_hmi_get_cyclic_id(), &poll);
        if (s.poll_ref == E_OK && poll.lefttim > UNPLUG_AHEAD_MS)
          (void)dly_tsk(poll.lefttim - UNPLUG_AHEAD_MS);
        (void)monitor_command("usb unplug", reply_into, &s.stop_reply);
        s.stopped_encoding = sdsys::wait_until(
            [p] { return !uavc_test_dev_status(UAVC_DS_ENCODING) && p && p->head.state == PCCAM_ST_IDLE; },
            20000);
        s.left_webcam = sdsys::wait_until([] { return appboard::current() != AFW_APP(APP_WEBCAM); }, 20000);
        s.video_ctrl = uavc_get_video_ctrl();
        s.audio_ctrl = uavc_get_audio_ctrl();
        (void)monitor_command("usb webcam stop", reply_into, &s.stop_reply);
      },
      false, 300,
      [&] {
        nand_ctrl_model_set_chip(b.chip);
        usb_bus_set_speed(1);
        usb_bus_plug(1);
      });
  const std::string ring = r.ring.substr(r.ring.size() > 8000 ? r.ring.size() - 8000 : 0);
  EXPECT_TRUE(s.webcam_app) << ring;
  EXPECT_NE(r.ring.find("[WEBCAM] use UVC Webcam."), std::string::npos) << ring;
  // Its screen: the GUI's webcam message while it is current.
  EXPECT_NE(r.ring.find(">>>>> webcam.screen_on_paint()"), std::string::npos) << ring;
  ASSERT_TRUE(s.enumerated) << ring;
  EXPECT_NE(s.start_reply.find("usb: webcam mjpeg 640x480 at 30 fps"), std::string::npos) << s.start_reply;
  EXPECT_TRUE(s.started) << ring;
  EXPECT_TRUE(s.encoding);
  EXPECT_TRUE(s.streaming_state) << ring;
  EXPECT_EQ(s.sharpness_set, 0);
  EXPECT_TRUE(s.sharpness_applied) << ring;
  EXPECT_NE(r.ring.find("usb_start_encode()."), std::string::npos) << ring;
  // The stream's first frame tells the waiting application that pictures flow.
  EXPECT_NE(r.ring.find("[Success] DSP output frames."), std::string::npos) << ring;
  // The image set-up at start: AE, AWB, the image preference's flag (0),
  // the fourth and the seventh.
  EXPECT_EQ(std::vector<uint8_t>(s.image_flags, s.image_flags + 7),
            (std::vector<uint8_t>{1, 1, 0, 1, 0, 0, 1}));
  EXPECT_EQ(s.preview_asked, 0);
  EXPECT_TRUE(s.preview_done);
  EXPECT_EQ(s.flicker[0], 2);
  EXPECT_EQ(s.flicker[1], 0);
  const size_t asked_at = r.ring.find("test: the preview asked");
  ASSERT_NE(asked_at, std::string::npos);
  EXPECT_NE(r.ring.find("===>>> app_change_display", asked_at), std::string::npos) << ring;
  EXPECT_EQ(s.quality_set, 0);
  EXPECT_EQ(s.sound_type, 0x50) << "AC-3 of the recordings again";
  EXPECT_EQ(s.sound_channels, 2);
  EXPECT_TRUE(s.mode_byte_cleared);
  EXPECT_TRUE(s.small_started) << s.enum_before_small << " " << s.small_reply << ring;
  EXPECT_EQ(s.poll_ref, E_OK);
  EXPECT_TRUE(s.stopped_encoding) << ring;
  EXPECT_TRUE(s.left_webcam) << ring;
  // The removal while streaming: video-control bits 0, 1, 2 and the
  // audio-control bits 0 and 16 in their idle state (set).
  EXPECT_EQ(s.video_ctrl & 0x7u, 0x7u);
  EXPECT_EQ(s.audio_ctrl & 0x10001u, 0x10001u);
  ASSERT_GE(s.frames, 60u);
  char name[32];
  snprintf(name, sizeof name, "/%06u.jpg", 5u);
  EXPECT_NE(quality_of(dir + name), 30) << "before the host asked";
  snprintf(name, sizeof name, "/%06u.jpg", unsigned(s.frames - 2));
  EXPECT_EQ(quality_of(dir + name), 30) << "after the host asked";
  std::string small;
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + dir +
                            "/small/000010.jpg",
                        &small),
            0);
  EXPECT_EQ(small, "mjpeg,320,240\n");
  // frames.csv: the header and a row a frame, the frame id toggling.
  std::ifstream csv(dir + "/frames.csv");
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "frame,fid,bytes,pts,scr,error");
  uint32_t rows = 0;
  int last_fid = -1;
  bool toggles = true;
  while (std::getline(csv, line)) {
    int frame = -1, fid = -1;
    (void)sscanf(line.c_str(), "%d,%d", &frame, &fid);
    toggles = toggles && frame == int(rows) && fid != last_fid;
    last_fid = fid;
    rows++;
  }
  EXPECT_EQ(rows, s.frames);
  EXPECT_TRUE(toggles);
  std::string out;
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + dir +
                            "/000030.jpg",
                        &out),
            0);
  EXPECT_EQ(out, "mjpeg,640,480\n");
  ASSERT_EQ(imgdisk::sh("cat " + dir + "/*.jpg | ffmpeg -v error -xerror -f mjpeg -i - -f null - && cat " +
                            dir +
                            "/*.jpg | ffprobe -v error -f mjpeg -count_frames -show_entries "
                            "stream=nb_read_frames -of csv=p=0 -",
                        &out),
            0)
      << out;
  EXPECT_EQ(out, std::to_string(s.frames) + "\n");
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + dir);
}

// Without webcam=uvc (here webcam=vendor) Webcam installs the vendor set:
// the host's vendor session switches the stream on through the vendor
// unit, which starts encoding, and takes the 640x480 pictures from the bulk
// endpoint (ffmpeg decodes them) and the PCM as 48 kHz stereo (soxi).
TEST(WebcamApp, WithoutWebcamUvcTheVendorSetCarriesTheEncodedPicturesAndSound)
{
  appboard::board b("128M");
  const std::string dir = imgdisk::tmp_name("webcam_vendor_dir");
  ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir), 0);
  bool webcam = false, enumerated = false, started = false, left = false;
  bool uvc_mode = true;
  std::string reply;
  const sdsys::result &r = sdsys::boot(
      "app=enable webcam=vendor", &b.card,
      [&] {
        if (!sdsys::wait_mw_started())
          return;
        webcam = sdsys::wait_until([] { return appboard::current() == AFW_APP(APP_WEBCAM); }, 30000);
        // The host has the vendor webcam's device (product 0x0008).
        enumerated = sdsys::wait_until(
            [] {
              const uint8_t *d = usbh_device_desc();
              return usbh_enum_state() == 2 && udf_class_state(0) == 3 && d && (d[10] | d[11] << 8) == 0x0008;
            },
            20000);
        if (!enumerated)
          return;
        uvc_mode = uvc_is_uvc_mode() != 0;
        (void)monitor_command(("usb webcam start mjpeg 640x480 30 " + dir).c_str(), reply_into, &reply);
        (void)sdsys::wait_until([&] { return !reply.empty(); }, 5000);
        started = sdsys::wait_until([] { return usbh_webcam_status() == 0 && usbh_webcam_frames() >= 30; },
                                    30000) &&
                  uavc_test_dev_status(UAVC_DS_ENCODING);
        (void)monitor_command("usb webcam stop", reply_into, &reply);
        (void)sdsys::wait_until([] { return !uavc_test_dev_status(UAVC_DS_ENCODING); }, 20000);
        (void)monitor_command("usb unplug", reply_into, &reply);
        left = sdsys::wait_until([] { return appboard::current() != AFW_APP(APP_WEBCAM); }, 20000);
      },
      false, 300,
      [&] {
        nand_ctrl_model_set_chip(b.chip);
        usb_bus_set_speed(1);
        usb_bus_plug(1);
      });
  const std::string ring = r.ring.substr(r.ring.size() > 8000 ? r.ring.size() - 8000 : 0);
  EXPECT_TRUE(webcam) << ring;
  EXPECT_NE(r.ring.find("[WEBCAM] no webcam=uvc boot param, use proprietary Webcam."), std::string::npos)
      << ring;
  ASSERT_TRUE(enumerated) << ring;
  EXPECT_FALSE(uvc_mode) << "the vendor set";
  EXPECT_TRUE(started) << reply << ring;
  EXPECT_NE(r.ring.find("usb_start_encode()."), std::string::npos) << ring;
  EXPECT_TRUE(left) << ring;
  std::string out;
  ASSERT_EQ(imgdisk::sh("cat " + dir +
                            "/*.jpg | ffmpeg -v error -xerror -f mjpeg -i - -f null - && ffprobe -v "
                            "error -show_entries stream=width,height -of csv=p=0 " +
                            dir + "/000010.jpg && soxi -r " + dir + "/audio.wav && soxi -c " + dir +
                            "/audio.wav",
                        &out),
            0)
      << out;
  EXPECT_EQ(out, "640,480\n48000\n2\n");
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + dir);
}

}  // namespace
