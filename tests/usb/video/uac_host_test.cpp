// The UAC 1.0 microphone set against the in-process host at both speeds:
// the host enumerates it, tshark's audio-class dissector decodes its
// descriptors (the control header's total, the feature unit, the streaming
// general descriptor) with nothing malformed, and the feature unit's mute
// and volume, the endpoint's sampling frequency (a SET to the endpoint)
// and the streaming interface's alternate settings are answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byteorder.h"
#include "platform/fat/image_disk.h"
#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_uac.h"
#include "sim/usb/host/usbh_uvc.h"
#include "sim/usb/host/usbh_webcam.h"
#include "sim/usb/usb_bus.h"
#include "tests/usb/stack/usb_fixture.h"
#include "tests/usb/video/usbh_control.h"
#include "usb/class/udf_class.h"
#include "usb/stack/usb_stack.h"
#include "usb/usb_class.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw_stream.h"
#include "mw/usbstream/usbstream.h"
#include "usb/video/uavc.h"

namespace {

std::vector<uint32_t> events;
int record_event(uint32_t e)
{
  events.push_back(e);
  return 0;
}

using usbhctl::control;

constexpr uint8_t SET_CUR = 0x01, GET_CUR = 0x81, GET_MIN = 0x82;
constexpr uint16_t FU = 9 << 8;  // the feature unit on interface 0
constexpr uint16_t EP = 0x83;

TEST(UacHost, TheMicrophoneSetEnumeratesDecodesInTsharkAndAnswersItsControls)
{
  for (int high : {1, 0}) {
    SCOPED_TRACE(high ? "high speed" : "full speed");
    const std::string cap = imgdisk::tmp_name(high ? "uac_hs" : "uac_fs") + ".pcap";
    std::vector<uint8_t> cfg;
    uint32_t stream_mode_on = 0;
    usbfix::run(
        [&] {
          events.clear();
          uavc_set_event_poster(record_event);
          uvc_select_uac_desc();
          ASSERT_EQ(usb_class_init(USB_CLASS_VIDEO), 0);
          ASSERT_EQ(usbh_capture_open(cap.c_str()), 0);
          usb_bus_plug(1);
          for (int i = 0; i < 400 && usbh_enum_state() != 2; i++)
            dly_tsk(5);
          ASSERT_EQ(usbh_enum_state(), 2);
          EXPECT_EQ(usbh_high_speed(), high);
          EXPECT_FALSE(usbfix::printed("does not serve"));
          EXPECT_EQ(get_le16(usbh_device_desc() + 10), 0x0013);
          EXPECT_STREQ(usbh_string(2), "UAC 1.0 Device");
          EXPECT_STREQ(usbh_string(3), "0221");
          size_t len = 0;
          const uint8_t *c = usbh_config_desc(&len);
          ASSERT_NE(c, nullptr);
          cfg.assign(c, c + len);
          for (int i = 0; i < 200 && udf_class_state(0) != 3; i++)
            dly_tsk(5);
          // Mute and volume of the feature unit, in the class's 1/256 dB.
          std::vector<uint8_t> d = {1};
          EXPECT_EQ(control(0x21, SET_CUR, 0x0100, FU, &d, 1), 0);
          EXPECT_EQ(control(0xa1, GET_CUR, 0x0100, FU, &d, 1), 0);
          EXPECT_EQ(d, std::vector<uint8_t>{1});
          d = {0x00, 0xf6};  // -10 dB
          EXPECT_EQ(control(0x21, SET_CUR, 0x0200, FU, &d, 2), 0);
          EXPECT_EQ(control(0xa1, GET_CUR, 0x0200, FU, &d, 2), 0);
          EXPECT_EQ(d, (std::vector<uint8_t>{0x00, 0xf6}));
          EXPECT_EQ(uavc_get_ain_volume(), 0u) << "silent while muted";
          EXPECT_EQ(control(0xa1, GET_MIN, 0x0200, FU, &d, 2), 0);
          EXPECT_EQ(d, (std::vector<uint8_t>{0x00, 0x80}));
          // The endpoint's sampling frequency: 48000 Hz taken, 44100 stalled.
          d = {0x80, 0xbb, 0x00};
          EXPECT_EQ(control(0x22, SET_CUR, 0x0100, EP, &d, 3), 0);
          EXPECT_EQ(control(0xa2, GET_CUR, 0x0100, EP, &d, 3), 0);
          EXPECT_EQ(d, (std::vector<uint8_t>{0x80, 0xbb, 0x00}));
          d = {0x44, 0xac, 0x00};
          EXPECT_EQ(control(0x22, SET_CUR, 0x0100, EP, &d, 3), -EPIPE);
          // The streaming interface's alternate setting 1 starts the sound stream.
          EXPECT_EQ(control(0x01, 0x0b, 1, 1, nullptr, 0), 0);
          stream_mode_on = uavc_get_xu54();  // the stream-mode byte: 3, audio streaming
          EXPECT_EQ(uavc_audio_ctrl_b0_clear(), 1);
          EXPECT_EQ(control(0x01, 0x0b, 0, 1, nullptr, 0), 0);
          EXPECT_EQ(uavc_audio_ctrl_b0_clear(), 0);
          usbh_capture_close();
          usb_bus_unplug();
          usb_device_release();
          uavc_set_event_poster(nullptr);
        },
        [high] { usb_bus_set_speed(high); });
    EXPECT_EQ(stream_mode_on, 3u);
    int on = 0, off = 0;
    for (uint32_t e : events) {
      on += e == UAVC_EV_STREAM_ON;
      off += e == UAVC_EV_STREAM_OFF;
    }
    EXPECT_EQ(on, 1);
    EXPECT_EQ(off, 1);
    ASSERT_EQ(cfg.size(), 116u);
    EXPECT_EQ(get_le16(cfg.data() + 2), 116);
    std::string out;
    ASSERT_EQ(
        imgdisk::sh("tshark -r " + cap +
                        " -T fields -e usbaudio.ac_if_hdr.wTotalLength -e usbaudio.ac_if_fu.bUnitID -e "
                        "usbaudio.as_if_gen.wFormatTag -e usbaudio.as_if_gen.bDelay 2>/dev/null | sort -u | "
                        "grep -v '^\\s*$'",
                    &out),
        0);
    // The header's total covers its terminals and unit; the streaming
    // general descriptor keeps its delay and PCM format.
    EXPECT_NE(out.find("38\t9\t0x0001\t1"), std::string::npos) << out;
    ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -q -z expert,error 2>/dev/null", &out), 0);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    // The audio dissector decodes descriptors, not the class's requests: the
    // requests to the endpoint are read from their SETUP fields and data.
    ASSERT_EQ(
        imgdisk::sh("tshark -r " + cap +
                        " -Y 'usb.bmRequestType == 0x22' -T fields -e usb.setup.wIndex -e usb.setup.wValue "
                        "-e usb.data_fragment 2>/dev/null",
                    &out),
        0);
    EXPECT_NE(out.find("131\t0x0100\t80bb00\n131\t0x0100\t44ac00\n"), std::string::npos) << out;
    if (!::testing::Test::HasFailure())
      imgdisk::sh("rm -f " + cap, &out);
  }
}

// The microphone's stream: the host starts it (sampling frequency, then
// alternate setting 1), a muxer task hands the PC-camera stream PCM frames,
// which the stream sends in its replicated form on the isochronous
// endpoint; the PCM the host keeps, as audio.wav, equals the input (sox).
std::vector<uint8_t> pcm_in;
volatile int writer_done;
int writes_ok;

void writer_task(intptr_t)
{
  ctx_stream_t h{};
  if (str_pccam_ops.open(&h, nullptr, nullptr) == 0) {
    constexpr uint32_t FRAME = 1920;  // 20 ms of 48 kHz mono: three 512-byte pieces and 384
    for (size_t at = 0; at + FRAME <= pcm_in.size(); at += FRAME) {
      uint32_t desc[7] = {0, 0, 0, 0, 0, 0, 0};  // kind 0: sound
      str_pccam_ops.set(&h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
      writes_ok += str_pccam_ops.write(&h, int32_t(FRAME), pcm_in.data() + at) == 0;
    }
    str_pccam_ops.close(&h);
  }
  writer_done = 1;
  ext_tsk();
}

// Through the driver (its counters) or through the monitor's webcam
// session (`usb webcam start pcm`, which names the file audio.wav).
void pcm_session(bool monitor)
{
  const std::string dir = imgdisk::tmp_name(monitor ? "uac_pcm_mon" : "uac_pcm");
  std::string out;
  ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir + " && sox -n -r 48000 -c 1 -b 16 " + dir +
                            "/in.wav synth 2 sine 300-3000 vol 0.7",
                        &out),
            0)
      << out;
  {
    FILE *f = fopen((dir + "/in.wav").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> all(1 << 20);
    all.resize(fread(all.data(), 1, all.size(), f));
    fclose(f);
    ASSERT_GT(all.size(), 44u);
    pcm_in.assign(all.begin() + 44, all.end());
  }
  const std::string wav = dir + "/audio.wav";
  usbh_uac_stream_t mic{};
  writes_ok = 0;
  usbfix::run(
      [&] {
        uvc_select_uac_desc();
        ASSERT_EQ(usb_class_init(USB_CLASS_VIDEO), 0);
        usb_bus_plug(1);
        for (int i = 0; i < 400 && usbh_enum_state() != 2; i++)
          dly_tsk(5);
        ASSERT_EQ(usbh_enum_state(), 2);
        for (int i = 0; i < 200 && udf_class_state(0) != 3; i++)
          dly_tsk(5);
        ASSERT_EQ(str_pccam_ops.init(), 0);
        if (monitor) {
          char err[96] = {};
          ASSERT_EQ(usbh_webcam_start("pcm", 0, 0, 0, dir.c_str(), err, sizeof err), 0) << err;
          for (int i = 0; i < 200 && uavc_get_xu54() != 3; i++)
            dly_tsk(5);
        } else {
          mic.ep = 0x83;
          mic.iface = 1;
          mic.packet = 512;
          mic.rate = 48000;
          mic.channels = 1;
          mic.wav_path = wav.c_str();
          ASSERT_EQ(usbh_uac_start(&mic), 0);
          for (int i = 0; i < 200 && mic.status != 0; i++)
            dly_tsk(5);
          ASSERT_EQ(mic.status, 0);
        }
        ASSERT_EQ(uavc_get_xu54(), 3u) << "the replicated sound form";
        writer_done = 0;
        T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(writer_task), 10, 8192, nullptr};
        ASSERT_GT(acre_tsk(&ct), 0);
        for (int i = 0; i < 2000 && !writer_done; i++)
          dly_tsk(5);
        ASSERT_TRUE(writer_done);
        dly_tsk(20);
        if (monitor) {
          EXPECT_EQ(usbh_webcam_stop(), 0);
          dly_tsk(50);
        } else {
          volatile int stopped = 0;
          usbh_uac_stop(&stopped);
          for (int i = 0; i < 200 && !stopped; i++)
            dly_tsk(5);
          EXPECT_TRUE(stopped);
        }
        usb_bus_unplug();
        usb_device_release();
      },
      [] { usb_bus_set_speed(1); });
  const uint32_t frames = uint32_t(pcm_in.size() / 1920);
  EXPECT_EQ(writes_ok, int(frames));
  if (!monitor) {
    EXPECT_EQ(mic.bad_copies, 0u) << mic.bytes_in << " in, " << mic.bytes_out << " kept, " << mic.packets
                                  << " packets";
    EXPECT_EQ(mic.bytes_in, 8 * mic.bytes_out) << "eight copies of every piece";
    EXPECT_EQ(mic.bytes_out, frames * 1920);
  }
  // sox: the host's file is 48 kHz mono 16-bit, as long as the frames sent,
  // and its difference from the input over them is silence.
  ASSERT_EQ(imgdisk::sh("for o in -r -c -b -s; do soxi $o " + wav + "; done | tr '\\n' ' '", &out), 0);
  EXPECT_EQ(out, "48000 1 16 " + std::to_string(frames * 960) + " ");
  ASSERT_EQ(imgdisk::sh("sox " + dir + "/in.wav " + dir + "/ref.wav trim 0 " + std::to_string(frames * 960) +
                            "s && sox -m -v 1 " + dir + "/ref.wav -v -1 " + wav +
                            " -n stat 2>&1 | grep 'Maximum amplitude'",
                        &out),
            0);
  EXPECT_NE(out.find("0.000000"), std::string::npos) << out;
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + dir, &out);
}

TEST(UacHost, ThePcmTheHostKeepsAsAudioWavEqualsTheStreamsInput)
{
  for (bool monitor : {false, true}) {
    SCOPED_TRACE(monitor ? "monitor usb webcam start pcm" : "the driver");
    pcm_session(monitor);
  }
}

}  // namespace
