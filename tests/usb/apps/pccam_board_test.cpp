// The webcam road on the whole board: the firmware boots, the video class
// runs with the UVC set and the in-process host commits MJPEG 640x480 and
// streams; the PC-camera recorder, asked for its streaming state, has the
// DSP code the camera's own pictures as MJPEG, its mux hands them through
// the USB muxer to the PC-camera stream, and the frames the host gathers
// pass ffprobe and ffmpeg. Back to idle, the stream closes and every
// context goes back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "audio/ain.h"
#include "base/byteorder.h"
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/usb/fmt_usbmux.h"
#include "mw/mw_stream.h"
#include "mw/rec/rec_ctx.h"
#include "mw/mw_transit.h"
#include "mw/mw_usb.h"
#include "mw/rec/rec_pccam.h"
#include "mw/vxp/vxp.h"
#include "sim/dsp/dsp_model.h"
#include "support/audio_ref.h"
#include "sim/usb/host/usbh.h"
#include "sim/models/i2s_model.h"
#include "sim/usb/host/usbh_uac.h"
#include "sim/usb/host/usbh_uvc.h"
#include "sim/usb/host/usbh_webcam.h"
#include "sim/usb/udc_model.h"
#include "sim/usb/usb_bus.h"
#include "usb/class/udf_class.h"
#include "usb/video/uavc.h"

namespace {

constexpr uint32_t PCCAM = 0x60000000u;  // the PC-camera recorder's nibble of the transit flags
constexpr uint32_t WAIT = 1u << 31;

struct frames_seen {
  std::string dir;
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> at_ms;  // virtual time of each frame
} rx;

uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

void on_frame(void *, const uint8_t *data, uint32_t len, uint32_t)
{
  char name[32];
  snprintf(name, sizeof name, "/%06d.jpg", int(rx.sizes.size()));
  FILE *f = fopen((rx.dir + name).c_str(), "wb");
  if (f) {
    fwrite(data, 1, len, f);
    fclose(f);
  }
  rx.sizes.push_back(len);
  rx.at_ms.push_back(now_ms());
}

struct run_result {
  int to_stream = -9, to_idle = -9;
  uint8_t state_streaming = 0xff, state_after = 0xff;
  bool contexts_back = false;
  usbh_uvc_stream_t stream{};
  uint32_t streamed_ms = 0;
  uint32_t late = 0;  // isochronous packets whose micro-frame passed
};

template <typename F>
bool wait_for(F done, int steps = 400, int ms = 5)
{
  for (int i = 0; i < steps && !done(); i++)
    (void)dly_tsk(ms);
  return done();
}

// The recorder's pictures: size and rate of its encode record.
void set_pictures(uint16_t w, uint16_t h, uint32_t fps)
{
  rec_enc_config_t size{};
  size.type = 1;
  size.width = w;
  size.height = h;
  size.rate = uint8_t(fps);
  (void)mw_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_impl_ids.rec_inst[3], mw_cmd_arg(&size));
}

// The vendor set's class started and enumerated, then the monitor's webcam
// session in FORMAT (640x480 at 30) writing into dir.
void start_monitor_session(const char *format, const std::string &dir, int *started)
{
  uvc_select_uvc_desc();
  ASSERT_EQ(mw_usb_start_class7(), 0);
  usb_bus_plug(1);
  ASSERT_TRUE(wait_for([] { return usbh_enum_state() == 2; }));
  ASSERT_TRUE(wait_for([] { return udf_class_state(0) == 3; }));
  char err[96] = {};
  *started = usbh_webcam_start(format, 640, 480, 30, dir.c_str(), err, sizeof err);
  ASSERT_EQ(*started, 0) << err;
  ASSERT_TRUE(wait_for([] { return usbh_webcam_status() == 0; }));
}

// The picture size the host commits and the recorder is set to.
struct size_case {
  uint16_t w, h;
  uint32_t fps;
  uint32_t seconds;  // how long the host counts the pictures
  int high = 1;      // the host port's speed
};

void webcam_session(const size_case &sc, run_result *r)
{
  static usbh_uvc_info_t info;
  static usbh_uvc_commit_t commit;
  uvc_select_vendor_desc();
  ASSERT_EQ(mw_usb_start_class7(), 0);
  usb_bus_plug(1);
  ASSERT_TRUE(wait_for([] { return usbh_enum_state() == 2; }));
  size_t len = 0;
  const uint8_t *cfg = usbh_config_desc(&len);
  ASSERT_EQ(usbh_uvc_parse(cfg, len, &info), 0);
  ASSERT_TRUE(wait_for([] { return udf_class_state(0) == 3; }));
  commit = {};
  for (int i = 0; i < info.n_frames; i++)
    if (!info.frames[i].uncompressed && info.frames[i].width == sc.w && info.frames[i].height == sc.h) {
      commit.format = info.frames[i].format_index;
      commit.frame = info.frames[i].frame_index;
    }
  ASSERT_NE(commit.frame, 0) << sc.w << "x" << sc.h;
  commit.interval = 10000000u / sc.fps;
  ASSERT_EQ(usbh_uvc_start_commit(&commit), 0);
  ASSERT_TRUE(wait_for([] { return commit.done != 0; }));
  ASSERT_EQ(commit.status, 0) << "step " << commit.step;
  ASSERT_EQ(uavc_get_frame_rate(), sc.fps);
  r->stream = {};
  r->stream.ep = info.ep;
  r->stream.packet = info.alt_packet[commit.alt];
  r->stream.frame = on_frame;
  ASSERT_EQ(usbh_uvc_stream_start(&r->stream), 0);

  ASSERT_EQ(VXP_rec_config_streams(3, VXP_MUX_PCCAM), 0);
  rec_pccam_inst_t *p = rec_pccam_get(0);
  ASSERT_NE(p, nullptr);
  set_pictures(sc.w, sc.h, sc.fps);
  r->to_stream = mw_rec_transit(PCCAM_ST_STREAMING, PCCAM | WAIT);
  r->state_streaming = p->head.state;
  // The row's seconds of pictures after the first one.
  (void)wait_for([] { return !rx.sizes.empty(); }, 500, 10);
  const uint32_t first = now_ms();
  (void)dly_tsk(RELTIM(sc.seconds * 1000));
  r->streamed_ms = now_ms() - first;
  r->to_idle = mw_rec_transit(PCCAM_ST_IDLE, PCCAM | WAIT);
  r->state_after = p->head.state;
  r->late = udc_model_iso_late();
  r->contexts_back = wait_for([p] { return !p->pool->movie_in_use[0] && !p->pool->movie_in_use[1]; });
  usbh_uvc_stream_stop();
  (void)dly_tsk(10);
  usb_bus_unplug();
  (void)mw_usb_release_class();
}

// At full speed the endpoint carries 512 bytes a 1 ms frame: 320x240 at 15
// a second (the camera's pictures of about 20 KB do not fit 30 a second).
TEST(PcCamRecorder, StreamingSendsTheCamerasMjpegPicturesThatTheHostGathersAndFfmpegDecodes)
{
  for (const size_case &sc : {size_case{640, 480, 30, 10}, size_case{320, 240, 30, 3},
                              size_case{640, 480, 15, 3}, size_case{320, 240, 15, 3, 0}}) {
    const std::string size = std::to_string(sc.w) + "x" + std::to_string(sc.h) + "_" +
                             std::to_string(sc.fps) + (sc.high ? "" : "_full_speed");
    SCOPED_TRACE(size);
    rx = {};
    rx.dir = imgdisk::tmp_name(("pccam_frames_" + size).c_str());
    ASSERT_EQ(imgdisk::sh("rm -rf " + rx.dir + " && mkdir -p " + rx.dir), 0);
    const std::string img = imgdisk::tmp_name("pccam_card.img");
    ASSERT_EQ(imgdisk::sh("rm -f " + img + " && truncate -s 64M " + img + " && mkfs.fat -F 32 " + img +
                          " >/dev/null"),
              0);
    run_result r;
    const sdsys::result &b = aiotest::boot_factory(
        img, [&] { webcam_session(sc, &r); }, 600, [&] { usb_bus_set_speed(sc.high); },
        "sdspeed=high app=disable");
    EXPECT_EQ(r.to_stream, 0) << b.ring;
    EXPECT_EQ(r.state_streaming, PCCAM_ST_STREAMING);
    EXPECT_EQ(r.to_idle, 0) << b.ring;
    EXPECT_EQ(r.state_after, PCCAM_ST_IDLE);
    EXPECT_TRUE(r.contexts_back);
    EXPECT_EQ(r.stream.bad_headers, 0u);
    EXPECT_EQ(r.stream.dropped, 0u);
    EXPECT_EQ(r.late, 0u);
    EXPECT_NE(b.ring.find("pccam stream closed"), std::string::npos) << b.ring;
    // The committed rate on the host's side, within a frame.
    uint32_t in_window = 0;
    for (uint32_t t : rx.at_ms)
      in_window += t >= rx.at_ms.front() && t < rx.at_ms.front() + sc.seconds * 1000;
    EXPECT_NEAR(double(in_window), double(sc.seconds * sc.fps), 1.0)
        << rx.sizes.size() << " frames in " << r.streamed_ms << " ms";
    ASSERT_GT(rx.sizes.size(), 2 * sc.fps) << b.ring;
    for (size_t i = 0; i < rx.sizes.size(); i += 15) {
      char name[32];
      snprintf(name, sizeof name, "/%06d.jpg", int(i));
      std::string out;
      ASSERT_EQ(imgdisk::sh("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                                rx.dir + name,
                            &out),
                0);
      EXPECT_EQ(out, "mjpeg," + std::to_string(sc.w) + "," + std::to_string(sc.h) + "\n") << name;
    }
    std::string frames;
    ASSERT_EQ(imgdisk::sh("cat " + rx.dir +
                              "/*.jpg | ffmpeg -v error -xerror -f mjpeg -i - -f null - && cat " + rx.dir +
                              "/*.jpg | ffprobe -v error -f mjpeg -count_frames -show_entries "
                              "stream=nb_read_frames -of csv=p=0 -",
                          &frames),
              0)
        << frames;
    EXPECT_EQ(frames, std::to_string(rx.sizes.size()) + "\n");
    // Every picture is a whole JPEG file.
    std::string checked;
    (void)imgdisk::sh("jpeginfo -c " + rx.dir + "/*.jpg", &checked);
    size_t ok = 0;
    for (size_t at = checked.find(" OK"); at != std::string::npos; at = checked.find(" OK", at + 1))
      ok++;
    EXPECT_EQ(ok, rx.sizes.size()) << checked.substr(0, 2000);
    // The pictures move: the camera's own, not one picture sent again.
    std::string a, z;
    (void)imgdisk::sh("md5sum < " + rx.dir + "/000000.jpg", &a);
    char last[32];
    snprintf(last, sizeof last, "/%06d.jpg", int(rx.sizes.size() - 1));
    (void)imgdisk::sh("md5sum < " + rx.dir + last, &z);
    EXPECT_NE(a, z);
    if (!::testing::Test::HasFailure())
      imgdisk::sh("rm -rf " + rx.dir + " " + img);
  }
}

// The vendor webcam set: no streaming interface; the host switches the
// vendor unit's video control on and starts the stream, the recorder's
// MJPEG pictures go out whole on the bulk endpoint 0x81, and the host cuts
// them out of the byte stream by their markers.
std::vector<uint8_t> pcm_rx;  // the sound the host took from 0x82
void on_pcm(void *, const uint8_t *data, uint32_t len) { pcm_rx.insert(pcm_rx.end(), data, data + len); }

struct bulk_result {
  int to_stream = -9, to_idle = -9;
  usbh_uvc_bulk_t bulk{};
  bool vendor_set = false;
};

void vendor_session(bulk_result *r)
{
  uvc_select_uvc_desc();
  ASSERT_EQ(mw_usb_start_class7(), 0);
  usb_bus_plug(1);
  ASSERT_TRUE(wait_for([] { return usbh_enum_state() == 2; }));
  r->vendor_set = get_le16(usbh_device_desc() + 10) == 0x0008 && !strcmp(usbh_string(2), "WebCam");
  ASSERT_TRUE(wait_for([] { return udf_class_state(0) == 3; }));
  r->bulk = {};
  r->bulk.ep = 0x81;
  r->bulk.frame = on_frame;
  r->bulk.audio_ep = 0x82;
  r->bulk.pcm = on_pcm;
  ASSERT_EQ(usbh_uvc_bulk_start(&r->bulk), 0);
  ASSERT_TRUE(wait_for([r] { return r->bulk.status == 0; }));
  ASSERT_EQ(VXP_rec_config_streams(3, VXP_MUX_PCCAM), 0);
  rec_pccam_inst_t *p = rec_pccam_get(0);
  ASSERT_NE(p, nullptr);
  set_pictures(640, 480, 30);
  r->to_stream = mw_rec_transit(PCCAM_ST_STREAMING, PCCAM | WAIT);
  (void)wait_for([] { return !rx.sizes.empty(); }, 500, 10);
  (void)dly_tsk(3000);
  r->to_idle = mw_rec_transit(PCCAM_ST_IDLE, PCCAM | WAIT);
  usbh_uvc_bulk_stop();
  (void)dly_tsk(20);
  usb_bus_unplug();
  (void)mw_usb_release_class();
}

TEST(PcCamRecorder, TheVendorSetsBulkEndpointCarriesTheMjpegPicturesThatFfmpegDecodes)
{
  rx = {};
  rx.dir = imgdisk::tmp_name("pccam_bulk_frames");
  ASSERT_EQ(imgdisk::sh("rm -rf " + rx.dir + " && mkdir -p " + rx.dir), 0);
  const std::string img = imgdisk::tmp_name("pccam_bulk_card.img");
  ASSERT_EQ(imgdisk::sh("rm -f " + img + " && truncate -s 64M " + img + " && mkfs.fat -F 32 " + img +
                        " >/dev/null"),
            0);
  // The microphone: a stereo sweep of 8 s, 48 kHz, made by sox.
  const std::string mic = rx.dir + "/mic.wav";
  ASSERT_EQ(imgdisk::sh("sox -n -r 48000 -c 2 -b 16 " + mic + " synth 8 sine 200-4000 sine 300-5000 vol 0.6"),
            0);
  static std::vector<int16_t> mic_pcm;
  {
    FILE *f = fopen(mic.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> all(8u << 20);
    all.resize(fread(all.data(), 1, all.size(), f));
    fclose(f);
    ASSERT_GT(all.size(), 44u);
    mic_pcm.resize((all.size() - 44) / 2);
    memcpy(mic_pcm.data(), all.data() + 44, mic_pcm.size() * 2);
  }
  pcm_rx.clear();
  bulk_result r;
  const sdsys::result &b = aiotest::boot_factory(
      img, [&] { vendor_session(&r); }, 600,
      [] {
        usb_bus_set_speed(1);
        i2s_model_set_input(mic_pcm.data(), mic_pcm.size() / 2, 2, 48000, "mic");
      },
      "sdspeed=high app=disable");
  EXPECT_TRUE(r.vendor_set);
  EXPECT_EQ(r.to_stream, 0) << b.ring;
  EXPECT_EQ(r.to_idle, 0) << b.ring;
  EXPECT_EQ(r.bulk.dropped_bytes, 0u) << "bytes outside a picture";
  EXPECT_EQ(r.bulk.status, 0) << r.bulk.transfers << " transfers";
  EXPECT_GT(r.bulk.audio_bytes, 0u) << b.ring.substr(b.ring.size() > 6000 ? b.ring.size() - 6000 : 0);
  ASSERT_GT(rx.sizes.size(), 60u) << b.ring;
  uint32_t in_window = 0;
  for (uint32_t t : rx.at_ms)
    in_window += t >= rx.at_ms.front() && t < rx.at_ms.front() + 3000;
  EXPECT_NEAR(double(in_window), 90.0, 1.0);
  std::string out;
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                            rx.dir + "/000010.jpg",
                        &out),
            0);
  EXPECT_EQ(out, "mjpeg,640,480\n");
  ASSERT_EQ(imgdisk::sh("cat " + rx.dir + "/*.jpg | ffmpeg -v error -xerror -f mjpeg -i - -f null - && cat " +
                            rx.dir +
                            "/*.jpg | ffprobe -v error -f mjpeg -count_frames -show_entries "
                            "stream=nb_read_frames -of csv=p=0 -",
                        &out),
            0)
      << out;
  EXPECT_EQ(out, std::to_string(rx.sizes.size()) + "\n");
  (void)imgdisk::sh("jpeginfo -c " + rx.dir + "/*.jpg", &out);
  size_t ok = 0;
  for (size_t at = out.find(" OK"); at != std::string::npos; at = out.find(" OK", at + 1))
    ok++;
  EXPECT_EQ(ok, rx.sizes.size()) << out.substr(0, 2000);
  // The sound on 0x82 is the microphone's: past the fade-in (the first
  // half second), a stretch of it is found in the input and from there on,
  // up to the fade-out of the stop, every sample equals the input within
  // 1 LSB, as sox's statistics of the difference say.
  ASSERT_GT(pcm_rx.size(), 4u * 48000 * 2) << "at least two seconds of stereo sound";
  std::vector<int16_t> got(pcm_rx.size() / 2);
  memcpy(got.data(), pcm_rx.data(), got.size() * 2);
  const size_t skip = 48000 * 2 / 2 * 2;  // half a second of stereo samples
  const size_t probe = 2000;
  long at = -1;
  for (size_t k = 0; k + probe < mic_pcm.size() && at < 0; k += 2) {
    bool same = true;
    for (size_t i = 0; i < probe && same; i++)
      same = std::abs(int(mic_pcm[k + i]) - int(got[skip + i])) <= 1;
    if (same)
      at = long(k);
  }
  ASSERT_GE(at, 0) << "the received sound is found in the microphone's";
  // The stop fades the input out: the last tenth of a second is left out too.
  const size_t fade_out = 48000 / 10 * 2;
  const size_t n = (std::min(got.size() - skip, mic_pcm.size() - size_t(at)) - fade_out) / 2 * 2;
  auto wav = [&](const std::string &path, const int16_t *pcm, size_t samples) {
    FILE *f = fopen(path.c_str(), "wb");
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                     'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   2,   0};
    put_le32(h + 4, uint32_t(36 + samples * 2));
    put_le32(h + 24, 48000);
    put_le32(h + 28, 48000 * 4);
    put_le16(h + 32, 4);
    put_le16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put_le32(h + 40, uint32_t(samples * 2));
    fwrite(h, 1, 44, f);
    fwrite(pcm, 2, samples, f);
    fclose(f);
  };
  wav(rx.dir + "/audio.wav", got.data() + skip, n);
  wav(rx.dir + "/ref.wav", mic_pcm.data() + at, n);
  std::string diff;
  ASSERT_EQ(imgdisk::sh("sox -m -v 1 " + rx.dir + "/ref.wav -v -1 " + rx.dir +
                            "/audio.wav -n stat 2>&1 | grep 'Maximum amplitude'",
                        &diff),
            0);
  const double max = atof(diff.substr(diff.find(':') + 1).c_str());
  // sox prints six decimals: 1 LSB (1/32768) reads 0.000031.
  EXPECT_LE(max, 1.5 / 32768) << diff << " over " << n / 2 << " frames";
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + rx.dir + " " + img);
}

// The boot option mwaudio=disable: the recorder streams pictures alone, no
// sound reaches the host.
TEST(PcCamRecorder, WithMwaudioDisableOnlyPicturesStream)
{
  rx = {};
  rx.dir = imgdisk::tmp_name("pccam_noaudio_frames");
  ASSERT_EQ(imgdisk::sh("rm -rf " + rx.dir + " && mkdir -p " + rx.dir), 0);
  const std::string img = imgdisk::tmp_name("pccam_noaudio_card.img");
  ASSERT_EQ(imgdisk::sh("rm -f " + img + " && truncate -s 64M " + img + " && mkfs.fat -F 32 " + img +
                        " >/dev/null"),
            0);
  pcm_rx.clear();
  bulk_result r;
  const sdsys::result &b = aiotest::boot_factory(
      img, [&] { vendor_session(&r); }, 600, [] { usb_bus_set_speed(1); },
      "sdspeed=high app=disable mwaudio=disable");
  EXPECT_EQ(r.to_stream, 0) << b.ring;
  EXPECT_NE(b.ring.find("force video only record"), std::string::npos);
  EXPECT_GT(rx.sizes.size(), 60u);
  EXPECT_EQ(r.bulk.audio_bytes, 0u);
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + rx.dir + " " + img);
}

// The monitor's webcam session on the vendor set (`usb webcam start mjpeg
// 640x480 30 DIR`): the pictures into NNNNNN.jpg, the sound into audio.wav.
TEST(PcCamRecorder, TheMonitorsVendorSessionWritesThePicturesAndAudioWav)
{
  const std::string dir = imgdisk::tmp_name("pccam_monitor");
  ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir), 0);
  const std::string img = imgdisk::tmp_name("pccam_monitor_card.img");
  ASSERT_EQ(imgdisk::sh("rm -f " + img + " && truncate -s 64M " + img + " && mkfs.fat -F 32 " + img +
                        " >/dev/null"),
            0);
  int started = -9, stopped = -9;
  const sdsys::result &b = aiotest::boot_factory(
      img,
      [&] {
        ASSERT_NO_FATAL_FAILURE(start_monitor_session("mjpeg", dir, &started));
        ASSERT_EQ(VXP_rec_config_streams(3, VXP_MUX_PCCAM), 0);
        ASSERT_EQ(mw_rec_transit(PCCAM_ST_STREAMING, PCCAM | WAIT), 0);
        (void)dly_tsk(2000);
        (void)mw_rec_transit(PCCAM_ST_IDLE, PCCAM | WAIT);
        stopped = usbh_webcam_stop();
        (void)dly_tsk(300);  // the stop request served before the cable goes
        usb_bus_unplug();
        (void)mw_usb_release_class();
      },
      600,
      [] {
        usb_bus_set_speed(1);
        static std::vector<int16_t> tone(48000 * 2 * 4);
        for (size_t i = 0; i < tone.size(); i++)
          tone[i] = int16_t(8000 * ((i / 2) % 96 < 48 ? 1 : -1));
        i2s_model_set_input(tone.data(), tone.size() / 2, 2, 48000, "tone");
      },
      "sdspeed=high app=disable");
  EXPECT_EQ(started, 0) << b.ring;
  EXPECT_GT(stopped, 40) << "pictures written";
  std::string out;
  ASSERT_EQ(imgdisk::sh("cat " + dir + "/*.jpg | ffmpeg -v error -xerror -f mjpeg -i - -f null -", &out), 0)
      << out;
  ASSERT_EQ(imgdisk::sh("soxi -r " + dir + "/audio.wav; soxi -c " + dir + "/audio.wav; soxi -D " + dir +
                            "/audio.wav",
                        &out),
            0);
  std::istringstream in(out);
  double rate = 0, ch = 0, seconds = 0;
  in >> rate >> ch >> seconds;
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(ch, 2);
  EXPECT_GT(seconds, 1.0) << out;
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + dir + " " + img);
}

// Movie recording (MRECORD) to the vendor set: the recorder has the DSP
// code the camera's pictures as H.264 into the movie mux context, the USB
// muxer hands every picture to the PC-camera stream, and the monitor's
// session (`usb webcam start h264 ...`) keeps the bulk endpoint's bytes as
// stream.h264, which ffprobe reads as 640x480 H.264 and ffmpeg decodes
// without an error; the sound comes beside it into audio.wav. Back to idle
// the stream closes and every context goes back.
TEST(PcCamRecorder, MovieRecordingSendsTheH264StreamThatTheHostKeepsAsStreamH264)
{
  const std::string dir = imgdisk::tmp_name("pccam_mrecord");
  ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir), 0);
  const std::string img = imgdisk::tmp_name("pccam_mrecord_card.img");
  ASSERT_EQ(imgdisk::sh("rm -f " + img + " && truncate -s 64M " + img + " && mkfs.fat -F 32 " + img +
                        " >/dev/null"),
            0);
  int started = -9, to_rec = -9, to_idle = -9, stopped = -9;
  uint8_t state_rec = 0xff, state_after = 0xff;
  bool contexts_back = false;
  uint32_t recorded_ms = 0;
  const sdsys::result &b = aiotest::boot_factory(
      img,
      [&] {
        ASSERT_NO_FATAL_FAILURE(start_monitor_session("h264", dir, &started));
        ASSERT_EQ(VXP_rec_config_streams(3, VXP_MUX_PCCAM), 0);
        rec_pccam_inst_t *p = rec_pccam_get(0);
        ASSERT_NE(p, nullptr);
        set_pictures(640, 480, 30);
        to_rec = mw_rec_transit(PCCAM_ST_MRECORD, PCCAM | WAIT);
        state_rec = p->head.state;
        (void)wait_for([] { return usbh_webcam_frames() > 0; }, 500, 10);
        const uint32_t first = now_ms();
        (void)dly_tsk(3000);
        recorded_ms = now_ms() - first;
        to_idle = mw_rec_transit(PCCAM_ST_IDLE, PCCAM | WAIT);
        state_after = p->head.state;
        contexts_back = wait_for([p] { return !p->pool->movie_in_use[0] && !p->pool->movie_in_use[1]; });
        (void)dly_tsk(100);
        stopped = usbh_webcam_stop();
        (void)dly_tsk(300);
        usb_bus_unplug();
        (void)mw_usb_release_class();
      },
      600,
      [] {
        usb_bus_set_speed(1);
        static std::vector<int16_t> tone(48000 * 2 * 6);
        for (size_t i = 0; i < tone.size(); i++)
          tone[i] = int16_t(8000 * ((i / 2) % 96 < 48 ? 1 : -1));
        i2s_model_set_input(tone.data(), tone.size() / 2, 2, 48000, "tone");
      },
      "sdspeed=high app=disable");
  EXPECT_EQ(started, 0) << b.ring;
  EXPECT_EQ(to_rec, 0) << b.ring;
  EXPECT_EQ(state_rec, PCCAM_ST_MRECORD);
  EXPECT_EQ(to_idle, 0) << b.ring;
  EXPECT_EQ(state_after, PCCAM_ST_IDLE);
  EXPECT_TRUE(contexts_back);
  EXPECT_GT(stopped, 0);
  const std::string h264 = dir + "/stream.h264";
  std::string out;
  ASSERT_EQ(
      imgdisk::sh("ffprobe -v error -f h264 -show_entries stream=codec_name,width,height -of csv=p=0 " + h264,
                  &out),
      0)
      << b.ring;
  EXPECT_EQ(out, "h264,640,480\n");
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -xerror -f h264 -i " + h264 + " -f null - 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "");
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -f h264 -count_frames -show_entries stream=nb_read_frames -of "
                        "csv=p=0 " +
                            h264,
                        &out),
            0);
  // The pictures of the recorded time at 30 a second, and the stop's last few.
  const double frames = atof(out.c_str()), expected = recorded_ms * 30.0 / 1000;
  EXPECT_GE(frames, expected - 2) << out << " in " << recorded_ms << " ms";
  EXPECT_LE(frames, expected + 15) << out << " in " << recorded_ms << " ms";
  ASSERT_EQ(imgdisk::sh("soxi -D " + dir + "/audio.wav", &out), 0);
  EXPECT_GT(atof(out.c_str()), 2.0) << "seconds of sound beside the pictures";
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + dir + " " + img);
}

// A stream that keeps every frame the USB muxer hands it, with the kind,
// time and frame type of the description before it.
struct noted_frame {
  uint32_t kind, pts, type;
  std::vector<uint8_t> bytes;
};
struct {
  uint32_t desc[7];
  std::vector<noted_frame> frames;
  int opens, closes;
} ts;

int ts_init() { return 0; }
int ts_set(ctx_stream_t *, uint32_t param, uint32_t value)
{
  if (param != MW_STREAM_IO_DESC)
    return -1;
  memcpy(ts.desc, reinterpret_cast<const void *>(uintptr_t(value)), sizeof ts.desc);
  return 0;
}
int ts_get(ctx_stream_t *, uint32_t, uint32_t *) { return 0; }
int ts_open(ctx_stream_t *, const uint16_t *, const uint16_t *) { return ++ts.opens, 0; }
int ts_close(ctx_stream_t *) { return ++ts.closes, 0; }
int32_t ts_read(ctx_stream_t *, int32_t, void *) { return 0; }
// The frame whole, also where it wraps at the end of its ring.
int32_t ts_write(ctx_stream_t *, int32_t count, const void *buf)
{
  noted_frame f{ts.desc[0], ts.desc[2], ts.desc[3], {}};
  const uint8_t *p = static_cast<const uint8_t *>(buf),
                *limit = reinterpret_cast<const uint8_t *>(uintptr_t(ts.desc[6]));
  const uint32_t first = std::min(uint32_t(count), uint32_t(limit - p));
  f.bytes.assign(p, p + first);
  const uint8_t *base = reinterpret_cast<const uint8_t *>(uintptr_t(ts.desc[5]));
  f.bytes.insert(f.bytes.end(), base, base + (uint32_t(count) - first));
  ts.frames.push_back(std::move(f));
  return count;
}
int64_t ts_seek(ctx_stream_t *, int64_t, int) { return 0; }
int ts_eos(ctx_stream_t *) { return 1; }
int64_t ts_pos(ctx_stream_t *) { return 0; }
int ts_func(uint32_t, uint32_t) { return 0; }  // no file: no free-space check, nothing to wait for
const mw_stream_ops_t test_stream = {ts_init,  ts_set,  ts_get, ts_open, ts_close, ts_read,
                                     ts_write, ts_seek, ts_eos, ts_pos,  ts_pos,   ts_func};

// The PC-camera recorder into the test stream: movie recording gives H.264
// pictures, streaming MJPEG ones, both with the sound. Every picture comes
// with the video kind and its frame type, in coding order; their 90 kHz
// presentation times, sorted, step by 3003 (6006 of the 180 kHz time base
// at the 29.97 rate code); the H.264 pictures concatenated decode with
// ffmpeg to as many pictures of the same types, each MJPEG picture passes
// jpeginfo; the sound frames are the microphone at the input's fade-in
// levels, then at full level; "mwaudio" = "disable" leaves the sound out.
TEST(PcCamRecorder, PicturesAndSoundReachTheStreamWithTheirKindsTypesAndTimes)
{
  struct row {
    uint32_t state;
    const char *cmdline;
    bool sound;
  };
  for (const row &r : {row{PCCAM_ST_MRECORD, "sdspeed=high app=disable", true},
                       row{PCCAM_ST_STREAMING, "sdspeed=high app=disable", true},
                       row{PCCAM_ST_MRECORD, "sdspeed=high app=disable mwaudio=disable", false}}) {
    SCOPED_TRACE(std::to_string(r.state) + " " + r.cmdline);
    ts.frames.clear();
    ts.opens = ts.closes = 0;
    const std::string dir = imgdisk::tmp_name("pccam_notes");
    ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir), 0);
    const std::string img = dir + "/card.img";
    ASSERT_EQ(imgdisk::sh("truncate -s 64M " + img + " && mkfs.fat -F 32 " + img + " >/dev/null"), 0);
    int to_state = -9, to_idle = -9;
    const sdsys::result &b = aiotest::boot_factory(
        img,
        [&] {
          ASSERT_EQ(VXP_rec_config_streams(3, VXP_MUX_PCCAM), 0);
          int32_t id = -1;
          ASSERT_EQ(mw_stream_register(&test_stream, &id), 0);
          const uint32_t out[2] = {3, uint32_t(id)};
          ASSERT_EQ(mw_rec_cmd(MW_REC_SET_STREAM, mw_impl_ids.rec_inst[3], mw_cmd_arg(out)), 0);
          set_pictures(640, 480, 30);
          to_state = mw_rec_transit(r.state, PCCAM | WAIT);
          (void)dly_tsk(2000);
          to_idle = mw_rec_transit(PCCAM_ST_IDLE, PCCAM | WAIT);
        },
        600,
        [] {
          static std::vector<int16_t> tone(48000 * 2 * 5);
          for (size_t i = 0; i < tone.size(); i++)
            tone[i] = int16_t(8000 * ((i / 2) % 96 < 48 ? 1 : -1));
          i2s_model_set_input(tone.data(), tone.size() / 2, 2, 48000, "tone");
        },
        r.cmdline);
    ASSERT_EQ(to_state, 0) << b.ring;
    EXPECT_EQ(to_idle, 0) << b.ring;
    EXPECT_EQ(ts.opens, 1);
    EXPECT_EQ(ts.closes, 1);
    std::vector<uint32_t> pts;
    std::map<uint32_t, int> types;
    size_t audio = 0;
    std::string h264;
    int n = 0;
    for (const noted_frame &f : ts.frames) {
      if (f.kind == USBMUX_DESC_AUDIO) {
        audio++;
        continue;
      }
      ASSERT_EQ(f.kind, USBMUX_DESC_VIDEO);
      pts.push_back(f.pts);
      types[f.type]++;
      if (r.state == PCCAM_ST_MRECORD) {
        h264.append(f.bytes.begin(), f.bytes.end());
      } else {
        char name[32];
        snprintf(name, sizeof name, "/%06d.jpg", n++);
        FILE *jf = fopen((dir + name).c_str(), "wb");
        ASSERT_NE(jf, nullptr);
        fwrite(f.bytes.data(), 1, f.bytes.size(), jf);
        fclose(jf);
      }
    }
    EXPECT_EQ(audio > 0, r.sound) << audio << " sound frames";
    if (r.sound) {
      // The sound is the microphone's square wave (period 96, +-8000), each
      // frame at one gain: the input's fade-in steps from its first frame up
      // to full level, then full level (8000 reads 7999 there) to the stop's
      // fade-out; no frame is lost, so the wave's phase runs on.
      std::vector<std::vector<int16_t>> snd;
      for (const noted_frame &f : ts.frames)
        if (f.kind == USBMUX_DESC_AUDIO) {
          snd.emplace_back(f.bytes.size() / 2);
          memcpy(snd.back().data(), f.bytes.data(), snd.back().size() * 2);
        }
      ASSERT_GT(snd.size(), 30u);
      const uint32_t step = ain_ctx.fade_in_step, peak = ain_ctx.peak;
      ASSERT_LT(step, peak) << "a fade-in to see";
      auto input = [](size_t n) { return (n % 96) < 48 ? 8000 : -8000; };
      size_t at = 0;  // stereo samples before frame 10
      for (size_t f = 0; f < 10; f++)
        at += snd[f].size() / 2;
      long phase = -1;
      for (long o = 0; o < 96 && phase < 0; o++) {
        bool same = true;
        for (size_t n = 0; n < snd[10].size() / 2 && same; n++)
          same = snd[10][2 * n] == (input(at + n + size_t(o)) * int(peak)) >> 15;
        if (same)
          phase = o;
      }
      ASSERT_GE(phase, 0) << "frame 10 is the input at full level";
      size_t n0 = 0, wrong = 0;
      std::string first_wrong;
      std::vector<int> levels;
      for (size_t f = 0; f + 8 < snd.size(); f++) {
        const int g = int(std::min<uint32_t>(peak, uint32_t(f + 1) * step));
        levels.push_back((8000 * g) >> 15);
        for (size_t n = 0; n < snd[f].size() / 2; n++) {
          const int want = (input(n0 + n + size_t(phase)) * g) >> 15;
          if (snd[f][2 * n] != want || snd[f][2 * n + 1] != want) {
            if (wrong++ == 0)
              first_wrong = "frame " + std::to_string(f) + " sample " + std::to_string(n) + ": " +
                            std::to_string(snd[f][2 * n]) + " for " + std::to_string(want);
          }
        }
        n0 += snd[f].size() / 2;
      }
      EXPECT_EQ(wrong, 0u) << first_wrong;
      EXPECT_LT(levels[0], 7999);
      EXPECT_EQ(levels.back(), 7999);
    }
    ASSERT_GT(pts.size(), 55u);
    std::sort(pts.begin(), pts.end());
    for (size_t i = 1; i < pts.size(); i++)
      ASSERT_EQ(pts[i] - pts[i - 1], 3003u) << "picture " << i;
    std::string out;
    if (r.state == PCCAM_ST_MRECORD) {
      EXPECT_EQ(types.count(5), 0u);
      FILE *hf = fopen((dir + "/stream.h264").c_str(), "wb");
      ASSERT_NE(hf, nullptr);
      fwrite(h264.data(), 1, h264.size(), hf);
      fclose(hf);
      ASSERT_EQ(
          imgdisk::sh("ffmpeg -v error -xerror -f h264 -i " + dir + "/stream.h264 -f null - 2>&1", &out), 0)
          << out;
      EXPECT_EQ(out, "");
      ASSERT_EQ(
          imgdisk::sh("ffprobe -v error -f h264 -show_frames -show_entries frame=pict_type -of csv=p=0 " +
                          dir + "/stream.h264 | sort | uniq -c",
                      &out),
          0);
      // I (the IDR and the other I pictures), P and B as the notes' types say.
      char want[128];
      snprintf(want, sizeof want, "%7d B\n%7d I\n%7d P\n", types[4], types[1] + types[2], types[3]);
      EXPECT_EQ(out, want);
    } else {
      EXPECT_EQ(types.size(), 1u);
      EXPECT_EQ(types.count(5), 1u);
      (void)imgdisk::sh("jpeginfo -c " + dir + "/*.jpg", &out);
      size_t ok = 0;
      for (size_t at = out.find(" OK"); at != std::string::npos; at = out.find(" OK", at + 1))
        ok++;
      EXPECT_EQ(ok, pts.size()) << out.substr(0, 1000);
    }
    if (!::testing::Test::HasFailure())
      imgdisk::sh("rm -rf " + dir);
  }
}

// The UAC microphone set with the recorder: the host starts the sound
// stream, the recorder's mono PCM goes out in the stream's replicated form,
// and the audio.wav the host keeps equals the microphone past the fade-in
// within 1 LSB.
TEST(PcCamRecorder, TheMicrophoneSetCarriesTheRecordersSoundThatEqualsTheMicrophone)
{
  const std::string dir = imgdisk::tmp_name("pccam_uac");
  ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir + " && sox -n -r 48000 -c 1 -b 16 " + dir +
                        "/mic.wav synth 8 sine 200-4000 vol 0.6"),
            0);
  static std::vector<int16_t> mic;
  {
    FILE *f = fopen((dir + "/mic.wav").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> all(4u << 20);
    all.resize(fread(all.data(), 1, all.size(), f));
    fclose(f);
    mic.resize((all.size() - 44) / 2);
    memcpy(mic.data(), all.data() + 44, mic.size() * 2);
  }
  const std::string img = imgdisk::tmp_name("pccam_uac_card.img");
  ASSERT_EQ(imgdisk::sh("rm -f " + img + " && truncate -s 64M " + img + " && mkfs.fat -F 32 " + img +
                        " >/dev/null"),
            0);
  const std::string wav = dir + "/audio.wav";
  static usbh_uac_stream_t s;
  int to_stream = -9;
  const sdsys::result &b = aiotest::boot_factory(
      img,
      [&] {
        uvc_select_uac_desc();
        ASSERT_EQ(mw_usb_start_class7(), 0);
        usb_bus_plug(1);
        ASSERT_TRUE(wait_for([] { return usbh_enum_state() == 2; }));
        ASSERT_TRUE(wait_for([] { return udf_class_state(0) == 3; }));
        s = {};
        s.ep = 0x83;
        s.iface = 1;
        s.packet = 512;
        s.rate = 48000;
        s.channels = 1;
        s.wav_path = wav.c_str();
        ASSERT_EQ(usbh_uac_start(&s), 0);
        ASSERT_TRUE(wait_for([] { return s.status == 0; }));
        ASSERT_EQ(VXP_rec_config_streams(3, VXP_MUX_PCCAM), 0);
        rec_audio_set_t a{};
        a.type = 0;
        a.sample_rate = 48000;
        a.channels = 1;
        (void)mw_rec_cmd(MW_REC_SET_SOUND, mw_impl_ids.rec_inst[3], mw_cmd_arg(&a));
        to_stream = mw_rec_transit(PCCAM_ST_STREAMING, PCCAM | WAIT);
        (void)dly_tsk(3000);
        (void)mw_rec_transit(PCCAM_ST_IDLE, PCCAM | WAIT);
        volatile int stopped = 0;
        usbh_uac_stop(&stopped);
        (void)wait_for([&] { return stopped != 0; });
        usb_bus_unplug();
        (void)mw_usb_release_class();
      },
      600,
      [] {
        usb_bus_set_speed(1);
        i2s_model_set_input(mic.data(), mic.size(), 1, 48000, "mic");
      },
      "sdspeed=high app=disable");
  EXPECT_EQ(to_stream, 0) << b.ring.substr(b.ring.size() > 4000 ? b.ring.size() - 4000 : 0);
  EXPECT_EQ(s.bad_copies, 0u);
  ASSERT_GT(s.bytes_out, 2u * 48000 * 2) << s.bytes_in << " in";
  std::vector<int16_t> got;
  {
    FILE *f = fopen(wav.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> all(4u << 20);
    all.resize(fread(all.data(), 1, all.size(), f));
    fclose(f);
    got.resize((all.size() - 44) / 2);
    memcpy(got.data(), all.data() + 44, got.size() * 2);
  }
  const size_t skip = 24000, probe = 1000;
  long at = -1;
  for (size_t k = 0; k + probe < mic.size() && at < 0; k++) {
    bool same = true;
    for (size_t i = 0; i < probe && same; i++)
      same = std::abs(int(mic[k + i]) - int(got[skip + i])) <= 1;
    if (same)
      at = long(k);
  }
  ASSERT_GE(at, 0) << "the received sound is found in the microphone's";
  size_t bad = 0;
  // Up to the stop (its fade-out and last frame: the final 0.2 s left out).
  const size_t n = std::min(got.size() - skip, mic.size() - size_t(at)) - 9600;
  for (size_t i = 0; i < n; i++)
    bad += std::abs(int(mic[size_t(at) + i]) - int(got[skip + i])) > 1;
  EXPECT_EQ(bad, 0u) << "of " << n << " samples past the fade-in";
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + dir + " " + img);
}

// The uncompressed format on the UVC set (`usb webcam start yuy2 320x240
// FPS DIR` with a clip as the sensor): the recorder codes 640x480 at 30 a
// second, as the Webcam application sets it up, and each frame the host's
// rate lets through is the DSP's preview picture scaled to 320x240 and
// packed as YUY2. ffprobe reads stream.yuv as 320x240 yuyv422 frames, the
// host counts the committed rate within a frame, and every frame matches
// ffmpeg's own scale of the clip (PSNR over Y, Cb and Cr, by numpy).
TEST(PcCamRecorder, TheUncompressedFormatSendsThePreviewPicturesAsYuy2Frames)
{
  constexpr uint32_t FPS = 20, SECONDS = 5, FRAME = 320 * 240 * 2;
  const std::string dir = imgdisk::tmp_name("pccam_yuy2");
  const std::string clip = dir + "/clip.y4m", ref = dir + "/ref.yuv";
  ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir), 0);
  // A moving, smooth scene at 640x480: the DSP scales it to the encode
  // picture, ffmpeg to the reference frames.
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30 -frames:v 30 -vf "
                        "boxblur=2 -pix_fmt yuv420p " +
                        clip + " && ffmpeg -v error -i " + clip +
                        " -vf scale=320:240:flags=area -pix_fmt yuyv422 -f rawvideo " + ref),
            0);
  const std::string img = imgdisk::tmp_name("pccam_yuy2_card.img");
  ASSERT_EQ(imgdisk::sh("rm -f " + img + " && truncate -s 64M " + img + " && mkfs.fat -F 32 " + img +
                        " >/dev/null"),
            0);
  int started = -9, stopped = -9;
  uint32_t in_window = 0, late = 99;
  const sdsys::result &b = aiotest::boot_factory(
      img,
      [&] {
        uvc_select_vendor_desc();  // the UVC set
        ASSERT_EQ(mw_usb_start_class7(), 0);
        usb_bus_plug(1);
        ASSERT_TRUE(wait_for([] { return usbh_enum_state() == 2; }));
        ASSERT_TRUE(wait_for([] { return udf_class_state(0) == 3; }));
        char err[96] = {};
        started = usbh_webcam_start("yuy2", 320, 240, FPS, dir.c_str(), err, sizeof err);
        ASSERT_EQ(started, 0) << err;
        ASSERT_TRUE(wait_for([] { return usbh_webcam_status() == 0; }));
        EXPECT_EQ(uavc_get_format(), UAVC_FORMAT_YUY2);
        ASSERT_EQ(VXP_rec_config_streams(3, VXP_MUX_PCCAM), 0);
        set_pictures(640, 480, 30);
        ASSERT_EQ(mw_rec_transit(PCCAM_ST_STREAMING, PCCAM | WAIT), 0);
        ASSERT_TRUE(wait_for([] { return usbh_webcam_frames() > 0; }, 500, 10));
        const uint32_t first = usbh_webcam_frames();
        (void)dly_tsk(SECONDS * 1000);
        in_window = usbh_webcam_frames() - first;
        late = udc_model_iso_late();
        (void)mw_rec_transit(PCCAM_ST_IDLE, PCCAM | WAIT);
        stopped = usbh_webcam_stop();
        (void)dly_tsk(300);
        usb_bus_unplug();
        (void)mw_usb_release_class();
      },
      600,
      [&] {
        usb_bus_set_speed(1);
        EXPECT_EQ(dsp_model_set_sensor(clip.c_str()), 0);
      },
      "sdspeed=high app=disable");
  (void)dsp_model_set_sensor(nullptr);
  EXPECT_EQ(started, 0) << b.ring;
  EXPECT_NEAR(double(in_window), double(SECONDS * FPS), 1.0) << b.ring.substr(0, 4000);
  EXPECT_EQ(late, 0u) << "isochronous packets past their micro-frame";
  std::string out;
  ASSERT_EQ(
      imgdisk::sh(
          "ffprobe -v error -f rawvideo -pixel_format yuyv422 -video_size 320x240 -count_frames -show_entries "
          "stream=codec_name,width,height,pix_fmt,nb_read_frames -of csv=p=0 " +
              dir + "/stream.yuv",
          &out),
      0)
      << out;
  EXPECT_EQ(out, "rawvideo,320,240,yuyv422," + std::to_string(stopped) + "\n");
  const std::vector<uint8_t> got = read_file(dir + "/stream.yuv");
  ASSERT_EQ(got.size(), size_t(stopped) * FRAME);
  ASSERT_GT(stopped, 10);
  // Every frame against the clip frame it is closest to, by numpy.
  ASSERT_EQ(imgdisk::sh("/usr/bin/python3 " TEST_SOURCE_DIR "/tests/usb/apps/yuy2_psnr.py " + dir +
                            "/stream.yuv " + ref + " 320 240",
                        &out),
            0)
      << out;
  int frames = 0;
  double worst = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%d %lf", &frames, &worst), 2) << out;
  EXPECT_EQ(frames, stopped);
  EXPECT_GE(worst, 35.0);
  // The pictures move: not one frame sent again.
  EXPECT_NE(memcmp(&got[size_t(stopped / 2) * FRAME], &got[size_t(stopped / 2 + 5) * FRAME], FRAME), 0);
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + dir + " " + img);
}

}  // namespace
