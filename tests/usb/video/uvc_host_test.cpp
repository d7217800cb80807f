// The UVC set against the host side at both speeds: the host enumerates it,
// the endpoints the descriptors name are the ones the controller serves,
// the host's parse finds the headers' total lengths equal to the
// descriptors they cover, the host negotiates a stream (probe, commit,
// SET_INTERFACE) and tshark's video-class dissector decodes the capture
// without a malformed frame or an expert error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fat/image_disk.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_uvc.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/usbstream/usbstream.h"
#include "sim/usb/usb_bus.h"
#include "tests/usb/video/uavc_host.h"
#include "tests/usb/video/usbh_control.h"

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

// ---- Unit controls ------------------------------------------------------------------

// The units' controls through the host stack, one table over the processing
// unit, both extension units (the UVC set) and the audio feature unit (the
// microphone set): (entity, selector, request, payload) to (the reply or a
// stall with the request error code, the HMI word, the class-state field).
// tshark's video dissector decodes the video-class requests with their
// unit and control, nothing malformed.
struct ctl_row {
  bool uac;  // the microphone set's feature unit
  uint16_t entity;
  uint8_t sel, req, value_lo;
  bytes payload;  // SET data, or the GET's expected reply
  bool stall;
  uint32_t event;
  uint32_t (*field)(void);
  uint32_t stored;
};

const ctl_row CTL_ROWS[] = {
    {false, 0x0500, 0x02, UAVC_GET_MAX, 0, {0x00, 0x01}, false, 0, nullptr, 0},
    {false,
     0x0500,
     0x02,
     UAVC_SET_CUR,
     0,
     {0x10, 0x00},
     false,
     UAVC_EV_BRIGHTNESS,
     uavc_get_brightness,
     0x10},
    {false, 0x0500, 0x02, UAVC_GET_CUR, 0, {0x10, 0x00}, false, 0, nullptr, 0},
    {false, 0x0500, 0x08, UAVC_SET_CUR, 0, {9, 0}, true, 0, uavc_get_sharpness, 2},
    {false, 0x0500, 0x08, UAVC_SET_CUR, 0, {3, 0}, false, UAVC_EV_SHARPNESS, uavc_get_sharpness, 3},
    {false, 0x0500, 0x03, UAVC_SET_CUR, 0, {0x01, 0x01}, true, 0, uavc_get_contrast, 200},
    {false, 0x0b00, 0x01, UAVC_SET_CUR, 0, {5, 0, 0, 0}, false, 0xf1000014u, uavc_get_3a, 5},
    {false, 0x0a00, 0x01, UAVC_GET_CUR, 0, {5, 0, 0, 0}, false, 0, nullptr, 0},
    {false, 0x0a00, 0x02, UAVC_SET_CUR, 0, {1, 0, 0, 0}, false, 0xf1000004u, uavc_get_video_system, 1},
    {false, 0xf000, 44, UAVC_SET_CUR, 0, {17, 0, 0, 0}, false, UAVC_EV_SATURATION, uavc_get_saturation, 17},
    {false, 0xf000, 44, UAVC_GET_CUR, 0, {17, 0, 0, 0}, false, 0, nullptr, 0},
    {false,
     0xf000,
     13,
     UAVC_SET_CUR,
     0,
     {60, 0, 0, 0},
     false,
     UAVC_EV_MJPEG_QUALITY,
     uavc_get_mjpeg_quality,
     60},
    // Register access outside the chip's registers (DRAM).
    {false, 0xf000, 56, UAVC_SET_CUR, 1, {32, 0, 0, 0, 0, 0, 0, 0xc0}, true, 0, nullptr, 0},
    {true, 0x0900, 0x01, UAVC_SET_CUR, 0, {1}, false, UAVC_EV_AIN_VOLUME, uavc_get_ain_volume, 0},
    {true, 0x0900, 0x02, UAVC_SET_CUR, 0, {0x00, 0xf6}, false, UAVC_EV_AIN_VOLUME, uavc_get_ain_volume, 0},
    {true, 0x0900, 0x02, UAVC_GET_CUR, 0, {0x00, 0xf6}, false, 0, nullptr, 0},
    {true, 0x0900, 0x01, UAVC_SET_CUR, 0, {0}, false, UAVC_EV_AIN_VOLUME, uavc_get_ain_volume, 27},
    {true, 0x0900, 0x02, UAVC_SET_CUR, 0, {0x00, 0x80}, false, UAVC_EV_AIN_VOLUME, uavc_get_ain_volume, 0},
    {true, 0x0900, 0x02, UAVC_GET_MAX, 0, {0xff, 0x7f}, false, 0, nullptr, 0},
};

void run_rows(bool uac)
{
  for (const ctl_row &r : CTL_ROWS) {
    if (r.uac != uac)
      continue;
    SCOPED_TRACE(testing::Message() << "entity 0x" << std::hex << (r.entity >> 8) << " selector " << std::dec
                                    << int(r.sel) << " request 0x" << std::hex << int(r.req));
    const bool is_set = r.req == UAVC_SET_CUR;
    const uint32_t before = r.field ? r.field() : 0;
    const int events_before = r.event ? count(r.event) : 0;
    bytes d = r.payload;
    const int st = usbhctl::control(is_set ? 0x21 : 0xa1, r.req, uint16_t(r.sel << 8 | r.value_lo), r.entity,
                                    &d, uint16_t(r.payload.size()));
    if (r.stall) {
      EXPECT_EQ(st, -EPIPE);
      bytes code;
      EXPECT_EQ(usbhctl::control(0xa1, UAVC_GET_CUR, 0x0200, 0x0000, &code, 1), 0);
      EXPECT_EQ(code, bytes{UAVC_ERR_RANGE});
      if (r.field) {
        EXPECT_EQ(r.field(), before) << "nothing stored";
      }
      continue;
    }
    EXPECT_EQ(st, 0);
    if (!is_set) {
      EXPECT_EQ(d, r.payload);
      continue;
    }
    for (int i = 0; i < 100 && r.event && count(r.event) == events_before; i++)
      dly_tsk(5);
    if (r.event) {
      EXPECT_EQ(count(r.event), events_before + 1);
    }
    if (r.field) {
      EXPECT_EQ(r.field(), r.stored);
    }
  }
}

TEST(UvcHost, TheUnitsControlsAnswerThroughTheHostAndTsharkDecodesTheVideoClassRequests)
{
  const std::string cap = imgdisk::tmp_name("uvc_controls") + ".pcap";
  for (bool uac : {false, true}) {
    SCOPED_TRACE(uac ? "microphone set" : "UVC set");
    usbfix::run(
        [&] {
          events.clear();
          uavc_set_event_poster(record_event);
          if (uac)
            uvc_select_uac_desc();
          else
            uvc_select_vendor_desc();
          ASSERT_EQ(usb_class_init(USB_CLASS_VIDEO), 0);
          if (!uac) {
            ASSERT_EQ(usbh_capture_open(cap.c_str()), 0);
          }
          usb_bus_plug(1);
          for (int i = 0; i < 400 && usbh_enum_state() != 2; i++)
            dly_tsk(5);
          ASSERT_EQ(usbh_enum_state(), 2);
          for (int i = 0; i < 400 && udf_class_state(0) != 3; i++)
            dly_tsk(5);
          if (!uac) {
            uavc_set_sharpness(2);
            uavc_set_contrast(200);
          }
          run_rows(uac);
          if (!uac)
            usbh_capture_close();
          usb_bus_unplug();
          stop();
        },
        [] { usb_bus_set_speed(1); });
  }
  // tshark's reading of each request's completion: entity, selector, the
  // status (-32 a stall), the request error code the host read after a
  // stall, and the value a GET_CUR or GET_MAX carried.
  std::string want;
  for (const ctl_row &r : CTL_ROWS) {
    if (r.uac)
      continue;
    uint32_t v = 0;
    for (size_t i = 0; i < r.payload.size() && i < 4; i++)
      v |= uint32_t(r.payload[i]) << (8 * i);
    char line[96];
    snprintf(line, sizeof line, "0x%02x,0x%02x,%d,,%s,%s\n", unsigned(r.entity >> 8), unsigned(r.sel),
             r.stall ? -32 : 0, r.req == UAVC_GET_CUR ? std::to_string(v).c_str() : "",
             r.req == UAVC_GET_MAX ? std::to_string(v).c_str() : "");
    want += line;
    if (r.stall)
      want += "0x00,0x02,0,4,,\n";
  }
  std::string out;
  ASSERT_EQ(
      imgdisk::sh("tshark -r " + cap +
                      " -Y \"usbvideo.control.entity && usb.urb_type == 'C'\" -T fields -E separator=, -e "
                      "usbvideo.control.entity -e usbvideo.control.selector -e usb.urb_status -e "
                      "usbvideo.reqerror.code -e usbvideo.control.value.cur -e usbvideo.control.value.max "
                      "2>/dev/null | grep '^0x'",
                  &out),
      0);
  EXPECT_EQ(out, want);
  ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -V 2>/dev/null", &out), 0);
  EXPECT_EQ(out.find("Malformed"), std::string::npos);
  ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -q -z expert,error 2>/dev/null", &out), 0);
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

// ---- Streaming ----------------------------------------------------------------------

std::vector<std::vector<uint8_t>> jpegs;  // what the camcorder's muxer writes
volatile int muxer_done;

void muxer(intptr_t)
{
  ctx_stream_t h{};
  if (str_pccam_ops.init() == 0 && str_pccam_ops.open(&h, nullptr, nullptr) == 0) {
    for (size_t i = 0; i < jpegs.size(); i++) {
      uint32_t desc[7] = {2, 0, uint32_t(3000 * i), 0, 0, 0, 0};
      str_pccam_ops.set(&h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
      str_pccam_ops.write(&h, int32_t(jpegs[i].size()), jpegs[i].data());
    }
    str_pccam_ops.close(&h);
  }
  muxer_done = 1;
  ext_tsk();
}

struct received {
  std::string dir;
  int n = 0;
} rx;

void on_frame(void *, const uint8_t *data, uint32_t len, uint32_t)
{
  char name[32];
  snprintf(name, sizeof name, "/%06d.jpg", rx.n++);
  FILE *f = fopen((rx.dir + name).c_str(), "wb");
  if (f) {
    fwrite(data, 1, len, f);
    fclose(f);
  }
}

// The host negotiates MJPEG at 30 fps, selects the streaming setting and
// takes one isochronous packet a (micro-)frame; the camcorder's PC-camera
// stream sends real JPEG pictures. Each frame the host gathers is the
// picture sent, and ffprobe and ffmpeg decode them: 640x480 at high speed,
// 320x240 at full speed (one 512-byte packet a 1 ms frame).
struct stream_case {
  int high;
  uint8_t frame;  // 1 320x240, 2 640x480
  uint16_t w, h;
  const char *quality;
};

void stream_at(const stream_case &sc)
{
  rx.dir = imgdisk::tmp_name(sc.high ? "uvc_stream_hs" : "uvc_stream_fs");
  ASSERT_EQ(imgdisk::sh("rm -rf " + rx.dir + " && mkdir -p " + rx.dir +
                        "/src && ffmpeg -v error -f lavfi -i "
                        "testsrc=size=" +
                        std::to_string(sc.w) + "x" + std::to_string(sc.h) + ":rate=30 -frames:v 6 -q:v " +
                        sc.quality + " " + rx.dir + "/src/%02d.jpg"),
            0);
  jpegs.clear();
  for (int i = 1; i <= 6; i++) {
    char name[32];
    snprintf(name, sizeof name, "/src/%02d.jpg", i);
    FILE *f = fopen((rx.dir + name).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> b(200000);
    b.resize(fread(b.data(), 1, b.size(), f));
    fclose(f);
    ASSERT_GT(b.size(), 1000u);
    ASSERT_LT(b.size(), 90000u);
    jpegs.push_back(b);
  }
  static usbh_uvc_stream_t stream;
  usbfix::run(
      [&] {
        events.clear();
        uavc_set_event_poster(record_event);
        uvc_select_vendor_desc();
        ASSERT_EQ(usb_class_init(USB_CLASS_VIDEO), 0);
        usb_bus_plug(1);
        for (int i = 0; i < 400 && usbh_enum_state() != 2; i++)
          dly_tsk(5);
        ASSERT_EQ(usbh_enum_state(), 2);
        size_t len = 0;
        const uint8_t *cfg = usbh_config_desc(&len);
        ASSERT_EQ(usbh_uvc_parse(cfg, len, &info), 0);
        for (int i = 0; i < 400 && udf_class_state(0) != 3; i++)
          dly_tsk(5);
        commit = {};
        commit.format = 1;
        commit.frame = sc.frame;
        commit.interval = 333333;
        ASSERT_EQ(usbh_uvc_start_commit(&commit), 0);
        for (int i = 0; i < 400 && !commit.done; i++)
          dly_tsk(5);
        ASSERT_EQ(commit.status, 0) << "step " << commit.step;
        for (int i = 0; i < 400 && count(UAVC_EV_STREAM_ON) == 0; i++)
          dly_tsk(5);
        ASSERT_EQ(uavc_get_frame_rate(), 30u);
        stream = {};
        stream.ep = info.ep;
        stream.packet = info.alt_packet[commit.alt];
        stream.frame = on_frame;
        rx.n = 0;
        ASSERT_EQ(usbh_uvc_stream_start(&stream), 0);
        muxer_done = 0;
        T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(muxer), 10, 8192, nullptr};
        ASSERT_GT(acre_tsk(&ct), 0);
        for (int i = 0; i < 2000 && (!muxer_done || stream.frames < jpegs.size()); i++)
          dly_tsk(5);
        usbh_uvc_stream_stop();
        dly_tsk(5);
        EXPECT_EQ(stream.frames, jpegs.size());
        EXPECT_EQ(stream.bad_headers, 0u);
        EXPECT_EQ(stream.dropped, 0u);
        usb_bus_unplug();
        stop();
      },
      [&] { usb_bus_set_speed(sc.high); });
  ASSERT_EQ(rx.n, int(jpegs.size()));
  std::string cat;
  for (int i = 0; i < rx.n; i++) {
    char name[32];
    snprintf(name, sizeof name, "/%06d.jpg", i);
    const std::string path = rx.dir + name;
    std::string out;
    ASSERT_EQ(imgdisk::sh("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + path,
                          &out),
              0)
        << path;
    EXPECT_EQ(out, "mjpeg," + std::to_string(sc.w) + "," + std::to_string(sc.h) + "\n") << path;
    char src[32];
    snprintf(src, sizeof src, "/src/%02d.jpg", i + 1);
    EXPECT_EQ(imgdisk::sh("cmp -s " + path + " " + rx.dir + src), 0) << "frame " << i;
    cat += " " + path;
  }
  std::string frames;
  ASSERT_EQ(imgdisk::sh("cat" + cat + " | ffmpeg -v error -xerror -f mjpeg -i - -f null - && cat" + cat +
                            " | ffprobe -v error -f mjpeg -count_frames -show_entries stream=nb_read_frames "
                            "-of csv=p=0 -",
                        &frames),
            0);
  EXPECT_EQ(frames, std::to_string(jpegs.size()) + "\n");
  imgdisk::sh("rm -rf " + rx.dir);
}

TEST(UvcHost, TheHostStreamsMjpegFramesThatFfmpegDecodes)
{
  for (const stream_case &sc : {stream_case{1, 2, 640, 480, "4"}, stream_case{0, 1, 320, 240, "8"}}) {
    SCOPED_TRACE(sc.high ? "640x480 at high speed" : "320x240 at full speed");
    stream_at(sc);
  }
}

// The two vendor sets that no path of the firmware selects: each
// enumerates at both speeds with its ids and strings, the PC camera's two
// class-specific headers carry the totals of the descriptors they cover, and
// the controller serves every endpoint they name (with the bulk layout the
// vendor webcam's selection left in the class table).
TEST(UvcHost, TheVendorPcAndIpCameraSetsEnumerateWithEndpointsTheControllerServes)
{
  struct set_case {
    const char *name;
    void (*select)(void);
    uint16_t pid;
    const char *product;
    int startup;
  } const sets[] = {{"PC camera", uvc_select_pccam_desc, 0x0003, "PC Camera", 0},
                    {"IP camera", uvc_select_ipcam_desc, 0x0001, "IP Camera", 1}};
  for (const set_case &k : sets)
    for (int high : {1, 0}) {
      SCOPED_TRACE(std::string(k.name) + (high ? " at high speed" : " at full speed"));
      usbfix::run(
          [&] {
            uvc_select_uvc_desc();
            k.select();
            EXPECT_EQ(uvc_get_startup_flag(), k.startup);
            ASSERT_EQ(usb_class_init(USB_CLASS_VIDEO), 0);
            usb_bus_plug(1);
            for (int i = 0; i < 400 && usbh_enum_state() != 2; i++)
              dly_tsk(5);
            ASSERT_EQ(usbh_enum_state(), 2);
            EXPECT_FALSE(usbfix::printed("does not serve"));
            EXPECT_EQ(get_le16(usbh_device_desc() + 10), k.pid);
            EXPECT_STREQ(usbh_string(2), k.product);
            EXPECT_STREQ(usbh_string(3), "123456789");
            size_t len = 0;
            const uint8_t *cfg = usbh_config_desc(&len);
            ASSERT_NE(cfg, nullptr);
            EXPECT_EQ(get_le16(cfg + 2), len);
            // Each header (subtype 1) and the sum of its interface's class-specific descriptors.
            uint32_t sums[2] = {}, totals[2] = {};
            int iface = -1;
            for (size_t off = 0; off + 2 <= len && cfg[off] >= 2; off += cfg[off]) {
              const uint8_t *d = cfg + off;
              if (d[1] == 4)
                iface = d[2];
              if (d[1] == 0x24 && iface >= 0 && iface < 2) {
                sums[iface] += d[0];
                if (d[2] == 1)
                  totals[iface] = get_le16(d + (iface == 0 ? 5 : 4));
              }
            }
            EXPECT_EQ(totals[0], sums[0]);
            EXPECT_EQ(totals[1], sums[1]);
            if (k.startup == 0) {
              EXPECT_EQ(sums[0], 40u) << "header, output and camera terminals";
              EXPECT_EQ(sums[1], 55u) << "input header, format, one frame";
            }
            usb_bus_unplug();
            stop();
          },
          [&] { usb_bus_set_speed(high); });
    }
}

}  // namespace
