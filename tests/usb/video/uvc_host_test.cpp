// The UVC set against the host side at both speeds: the host enumerates it,
// the endpoints the descriptors name are the ones the controller serves,
// the host's parse finds the headers' total lengths equal to the
// descriptors they cover, the host negotiates a stream (probe, commit,
// SET_INTERFACE) and tshark's video-class dissector decodes the capture
// without a malformed frame or an expert error.
#include <gtest/gtest.h>

#include <string>

#include "platform/fat/image_disk.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_uvc.h"
#include "sim/usb/usb_bus.h"
#include "tests/usb/video/uavc_host.h"

namespace {

using namespace uavchost;

usbh_uvc_info_t info;
usbh_uvc_commit_t commit;

struct speed_case {
  int high;
  const char *name;
  int frames;  // MJPEG 320x240 and 640x480, and YUY2 at high speed
};

uint32_t fw_total, fw_vc_total, fw_vs_total;

void enumerate_and_stream(const speed_case &sc)
{
  {
    const std::string cap = imgdisk::tmp_name((std::string("uvc_") + sc.name).c_str()) + ".pcap";
    usbfix::run(
        [&] {
          events.clear();
          uavc_set_event_poster(record_event);
          uvc_select_vendor_desc();
          ASSERT_EQ(usb_class_init(USB_CLASS_VIDEO), 0);
          ASSERT_EQ(usbh_capture_open(cap.c_str()), 0);
          usb_bus_plug(1);
          for (int i = 0; i < 400 && usbh_enum_state() != 2; i++)
            dly_tsk(5);
          ASSERT_EQ(usbh_enum_state(), 2);
          EXPECT_EQ(usbh_high_speed(), sc.high);
          EXPECT_FALSE(usbfix::printed("does not serve"));
          const uint8_t *dev = usbh_device_desc();
          EXPECT_EQ(get_le16(dev + 10), 0x0011);
          EXPECT_STREQ(usbh_string(2), "UVC 1.0 Device");
          EXPECT_STREQ(usbh_string(3), "0776");
          size_t len = 0;
          const uint8_t *cfg = usbh_config_desc(&len);
          ASSERT_NE(cfg, nullptr);
          ASSERT_EQ(usbh_uvc_parse(cfg, len, &info), 0);
          uint32_t fw_len = 0;
          const uint8_t *fw = uvc_config_desc(!sc.high, &fw_len);
          EXPECT_EQ(len, fw_len);
          fw_total = get_le16(fw + 2);
          fw_vc_total = get_le16(fw + 26 + 5);  // behind configuration, association and interface
          fw_vs_total = info.vs_total;
          EXPECT_EQ(info.vc_total, 78);
          EXPECT_EQ(info.n_frames, sc.frames);
          EXPECT_EQ(info.ep, 0x83);
          EXPECT_EQ(info.n_alts, 2);
          for (int i = 0; i < 4; i++)
            dly_tsk(5);
          for (int i = 0; i < 400 && udf_class_state(0) != 3; i++)
            dly_tsk(5);

          {
            commit = {};
            commit.format = 1;
            commit.frame = 2;
            commit.interval = 666666;
            ASSERT_EQ(usbh_uvc_start_commit(&commit), 0);
            for (int i = 0; i < 400 && !commit.done; i++)
              dly_tsk(5);
            ASSERT_TRUE(commit.done) << "step " << commit.step << " status " << commit.status;
            EXPECT_EQ(commit.status, 0) << "step " << commit.step;
            EXPECT_EQ(commit.alt, 1);
            EXPECT_EQ(get_le32(commit.probe + 4), 666666u);
            for (int i = 0; i < 400 && count(UAVC_EV_STREAM_ON) == 0; i++)
              dly_tsk(5);
            EXPECT_EQ(count(UAVC_EV_COMMIT), 1);
            EXPECT_EQ(count(UAVC_EV_STREAM_ON), 1);
            EXPECT_EQ(uavc_get_frame_rate(), 15u);
            EXPECT_EQ(uavc_get_mjpeg_size(), 0u);
          }
          usbh_capture_close();
          usb_bus_unplug();
          stop();
        },
        [&] { usb_bus_set_speed(sc.high); });
    std::string out;
    ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -V 2>/dev/null", &out), 0);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    for (const char *field :
         {"Subtype: Header (1)", "Subtype: Processing Unit (5)", "Subtype: Input Header (1)",
          "Subtype: Format MJPEG (6)", "Subtype: Frame MJPEG (7)"})
      EXPECT_NE(out.find(field), std::string::npos) << field;
    for (const char *field : {"Probe/Commit Info", "SET INTERFACE"})
      EXPECT_NE(out.find(field), std::string::npos) << field;
    EXPECT_EQ(out.find("Format Uncompressed") != std::string::npos, sc.high == 1);
    // The totals the length check wrote are the ones tshark reads.
    ASSERT_EQ(
        imgdisk::sh("tshark -r " + cap + " -T fields -e usb.wTotalLength -e usbvideo.totalLength 2>/dev/null",
                    &out),
        0);
    EXPECT_NE(out.find(std::to_string(fw_total)), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(fw_vc_total) + "," + std::to_string(fw_vs_total)), std::string::npos)
        << out;
    ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -q -z expert,error 2>/dev/null", &out), 0);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  }
}

TEST(UvcHost, AtHighSpeedTheHostEnumeratesNegotiatesAndTsharkDecodesTheVideoClass)
{
  enumerate_and_stream({1, "high", 3});
}

// At full speed the host's data stage of SET_CUR goes in the frame after its
// SETUP, before the class has armed its buffer for it.
TEST(UvcHost, AtFullSpeedTheSetOffersMjpegOnlyAndTheHostNegotiates) { enumerate_and_stream({0, "full", 2}); }

}  // namespace
