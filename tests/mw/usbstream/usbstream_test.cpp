// The USB MJPEG page ring, the USB video stream of the vendor webcam and
// the PC-camera stream: the ring gives back pages in order, refuses a write
// when full and reads nothing from an empty ring; the USB video stream
// sends its full buffers on the bulk endpoint as they fill and the partly
// filled one at close, so the host receives exactly the bytes written; the
// PC-camera stream sends each frame behind UVC 1.0 payload headers, paces
// MJPEG to the host's rate and stops the encoder after failed sends.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/byteorder.h"
#include "iav/iav_state.h"
#include "mw/mw_stream.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/usbstream/usbstream.h"
#include "tests/usb/video/uavc_host.h"
#include "usb/stack/udc_drv.h"

namespace {

using namespace uavchost;

TEST(UsbMjpegStream, PagesComeBackInOrderAFullRingRefusesAndAnEmptyOneReadsNothing)
{
  usbfix::run([] {
    const mw_stream_ops_t &o = str_mjpeg_ops;
    ASSERT_EQ(o.init(), 0);
    ctx_stream_t h{};
    ASSERT_EQ(o.open(&h, nullptr, nullptr), 0);
    std::vector<uint8_t> page(4096), out(4096, 0xee);
    EXPECT_EQ(o.read(&h, 4096, out.data()), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xee), 4096) << "an empty ring leaves the buffer alone";
    EXPECT_EQ(o.eos(&h), 1);
    for (int i = 0; i < 29; i++) {
      std::fill(page.begin(), page.end(), uint8_t(i + 1));
      ASSERT_EQ(o.write(&h, 4096, page.data()), 0) << i;
    }
    std::fill(page.begin(), page.end(), 0x77);
    EXPECT_EQ(o.write(&h, 4096, page.data()), 4096) << "the ring is full";
    std::vector<uint8_t> two(8192);
    ASSERT_EQ(o.read(&h, 8192, two.data()), 8192);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[4096], 2);
    for (int i = 2; i < 29; i++) {
      ASSERT_EQ(o.read(&h, 4096, out.data()), 4096);
      EXPECT_EQ(out[100], uint8_t(i + 1));
    }
    EXPECT_EQ(o.read(&h, 4096, out.data()), 0);
    EXPECT_EQ(o.close(&h), 0);
  });
}

TEST(ExternalStream, AWriteRecordsTheFrameInTheSharedRecordAndFourInstancesAtMost)
{
  usbfix::run([] {
    const mw_stream_ops_t &o = str_ext_ops;
    ASSERT_EQ(o.init(), 0);
    EXPECT_EQ(o.init(), -1);
    EXPECT_TRUE(usbfix::printed("STREAM_EXTERNAL: Already initialized"));
    ctx_stream_t h[5]{};
    for (int i = 0; i < 4; i++)
      ASSERT_EQ(o.open(&h[i], nullptr, nullptr), 0) << i;
    EXPECT_EQ(o.open(&h[4], nullptr, nullptr), -1);
    EXPECT_TRUE(usbfix::printed("STREAM_EXTERNAL: too many instances"));
    EXPECT_EQ(str_ext_frame()->magic, 0x56455841u);
    const uint32_t desc[7] = {2, 0x11, 0x2233, 0x1ff, 0, 0x1000, 0x2000};
    EXPECT_EQ(o.set(&h[1], MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc))), 0);
    EXPECT_EQ(o.set(&h[1], MW_STREAM_IO_DESC + 1, 0), -1);
    EXPECT_TRUE(usbfix::printed("STREAM_EXTERNAL: PARAM_SET ID unknown"));
    uint8_t frame[1];
    EXPECT_EQ(o.write(&h[1], 5000, frame), 5000);
    const str_ext_frame_t &f = *str_ext_frame();
    EXPECT_EQ(f.kind, 2u);
    EXPECT_EQ(f.word1, 0x11u);
    EXPECT_EQ(f.pts, 0x2233u);
    EXPECT_EQ(f.flags, 0xffu | 5000u << 8);
    EXPECT_EQ(f.buffer, uint32_t(reinterpret_cast<uintptr_t>(frame)));
    EXPECT_EQ(f.base, 0x1000u);
    EXPECT_EQ(f.limit, 0x2000u);
    EXPECT_EQ(o.close(&h[1]), 0);
    EXPECT_EQ(h[1].inst, nullptr);
    EXPECT_EQ(o.close(&h[1]), -1);
    EXPECT_TRUE(usbfix::printed("VEXA custom io private_context of stream has NULL"));
    EXPECT_EQ(o.open(&h[4], nullptr, nullptr), 0) << "a closed instance is free again";
  });
}

std::vector<uint8_t> sent_data;
int writes_done;

void writer(intptr_t)
{
  const mw_stream_ops_t &o = str_uvc_ops;
  ctx_stream_t h{};
  if (o.open(&h, nullptr, nullptr) == 0) {
    for (int i = 0; i < 3; i++) {
      o.write(&h, 10000, sent_data.data() + i * 10000);
      writes_done++;
    }
    o.close(&h);
  }
  writes_done = 100;
  ext_tsk();
}

TEST(UsbVideoStream, FullBuffersGoOutAsTheyFillAndCloseSendsTheRest)
{
  usbfix::run([] {
    start(false);
    ASSERT_EQ(str_uvc_ops.init(), 0) << usbfix::ring();
    sent_data.resize(30000);
    for (size_t i = 0; i < sent_data.size(); i++)
      sent_data[i] = uint8_t(i * 7 + i / 251);
    writes_done = 0;
    T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(writer), 10, 4096, nullptr};
    ASSERT_GT(acre_tsk(&ct), 0);
    std::vector<uint8_t> got, pkt(65536);  // the model hands over a whole transfer
    for (int t = 0; t < 4000 && writes_done != 100; t++) {
      int n = udc_model_in(1, pkt.data(), uint32_t(pkt.size()));
      if (n > 0)
        got.insert(got.end(), pkt.begin(), pkt.begin() + n);
      else
        settle(1);
    }
    for (int t = 0; t < 50; t++) {
      int n = udc_model_in(1, pkt.data(), uint32_t(pkt.size()));
      if (n > 0)
        got.insert(got.end(), pkt.begin(), pkt.begin() + n);
      else
        settle(1);
    }
    EXPECT_EQ(writes_done, 100);
    // 30000 bytes: three full buffers while writing, 5328 at close.
    ASSERT_EQ(got.size(), sent_data.size());
    EXPECT_TRUE(got == sent_data);
    EXPECT_TRUE(usbfix::printed("close device"));
    stop();
  });
}


// ---- PC-camera stream ---------------------------------------------------------------

// The muxer's side of the stream in a task of its own: body runs there, the
// test's thread plays the host.
std::function<void()> muxer_body;
volatile int muxer_done;

void muxer_task(intptr_t)
{
  muxer_body();
  muxer_done = 1;
  ext_tsk();
}

void run_muxer(std::function<void()> body)
{
  muxer_body = std::move(body);
  muxer_done = 0;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(muxer_task), 10, 8192, nullptr};
  ASSERT_GT(acre_tsk(&ct), 0);
}

// The packets the host takes from the isochronous endpoint, one a
// (micro-)frame, until the muxer is done.
std::vector<std::vector<uint8_t>> host_reads(int bound_ms = 8000)
{
  std::vector<std::vector<uint8_t>> got;
  std::vector<uint8_t> pkt(4096);
  for (int t = 0; t < bound_ms && !muxer_done; t++) {
    int n = udc_model_in(3, pkt.data(), uint32_t(pkt.size()));
    if (n >= 0)
      got.emplace_back(pkt.begin(), pkt.begin() + n);
    else
      settle(1);
  }
  return got;
}

// The payloads the host received, each 6-byte header checked, cut into
// frames at the end-of-frame bit.
struct uvc_frame {
  std::vector<uint8_t> data;
  int fid;
  uint32_t pts;
};
std::vector<uvc_frame> parse_payloads(const std::vector<std::vector<uint8_t>> &packets)
{
  std::vector<uvc_frame> frames;
  uvc_frame cur{{}, -1, 0};
  for (size_t i = 0; i < packets.size(); i++) {
    const auto &p = packets[i];
    if (p.size() < 6 || p[0] != 6) {
      ADD_FAILURE() << "packet " << i << " of " << p.size() << " bytes has no 6-byte header";
      continue;
    }
    EXPECT_LE(p.size(), 512u) << i;
    const uint8_t flags = p[1];
    const uint32_t pts = get_le32(&p[2]);
    const int fid = flags & 1;
    if (cur.fid < 0) {
      cur.fid = fid;
      cur.pts = pts;
    }
    EXPECT_EQ(fid, cur.fid) << "the frame id changed inside a frame at packet " << i;
    EXPECT_EQ(pts, cur.pts) << i;
    cur.data.insert(cur.data.end(), p.begin() + 6, p.end());
    if (flags & 2) {
      frames.push_back(cur);
      cur = {{}, -1, 0};
    } else {
      EXPECT_EQ(p.size(), 512u) << "a short packet without the end-of-frame bit: " << i;
    }
  }
  EXPECT_EQ(cur.fid, -1) << "the last frame has no end-of-frame bit";
  return frames;
}

// The UVC set configured, its stream switched on by the host.
void start_streaming(uint32_t fps, uint32_t format)
{
  start();
  // This test's host pulls the packets back to back, not one a micro-frame.
  udc_model_iso_timing(0);
  const uint8_t on[8] = {0x01, 11, 1, 0, 1, 0, 0, 0};
  udc_model_setup(on);
  for (int t = 0; t < 200 && count(UAVC_EV_STREAM_ON) == 0; t++)
    settle(1);
  ASSERT_EQ(uavc_get_xu54(), 2u);
  uavc_set_frame_rate(fps);
  uavc_set_format(format);
}

std::vector<uint8_t> pattern(uint32_t n, uint32_t seed)
{
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; i++)
    v[i] = uint8_t(i * 13 + seed + i / 509);
  return v;
}

TEST(PcCamStream, FramesGoBehindPayloadHeadersWithTheFrameIdTogglingAndAWrappedFrameArrivesWhole)
{
  usbfix::run([] {
    start_streaming(30, 2);
    ASSERT_EQ(str_pccam_ops.init(), 0);
    // Frames of one packet, exactly two, two and a byte, a large one, and
    // one that wraps from the ring's limit to its base.
    const std::vector<uint32_t> sizes = {100, 1012, 1013, 60000, 3000};
    std::vector<std::vector<uint8_t>> sent;
    for (size_t i = 0; i < sizes.size(); i++)
      sent.push_back(pattern(sizes[i], uint32_t(i)));
    static std::vector<uint8_t> ring(8192);
    run_muxer([&] {
      ctx_stream_t h{};
      if (str_pccam_ops.open(&h, nullptr, nullptr) != 0)
        return;
      for (size_t i = 0; i < sent.size(); i++) {
        uint32_t desc[7] = {2, 0, uint32_t(9000 * (i + 1)), 0, 0, 0, 0};
        const uint8_t *start = sent[i].data();
        if (i == sent.size() - 1) {  // 1000 bytes before the limit, the rest from the base
          const uint32_t first = 1000;
          memcpy(ring.data() + ring.size() - first, sent[i].data(), first);
          memcpy(ring.data(), sent[i].data() + first, sent[i].size() - first);
          start = ring.data() + ring.size() - first;
          desc[5] = uint32_t(reinterpret_cast<uintptr_t>(ring.data()));
          desc[6] = uint32_t(reinterpret_cast<uintptr_t>(ring.data() + ring.size()));
        }
        str_pccam_ops.set(&h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
        EXPECT_EQ(str_pccam_ops.write(&h, int32_t(sent[i].size()), start), 0) << i;
      }
      // The end of the stream frees nothing: a frame after it still goes.
      EXPECT_EQ(str_pccam_ops.eos(&h), 1);
      uint32_t desc[7] = {2, 0, 9000 * 9, 0, 0, 0, 0};
      str_pccam_ops.set(&h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
      sent.push_back(pattern(2000, 77));
      EXPECT_EQ(str_pccam_ops.write(&h, 2000, sent.back().data()), 0);
      EXPECT_EQ(str_pccam_ops.close(&h), 0);
    });
    auto frames = parse_payloads(host_reads());
    ASSERT_EQ(frames.size(), sent.size()) << usbfix::ring();
    for (size_t i = 0; i < frames.size(); i++) {
      EXPECT_TRUE(frames[i].data == sent[i]) << i;
      if (i) {
        EXPECT_NE(frames[i].fid, frames[i - 1].fid) << i;
      }
    }
    EXPECT_EQ(frames[1].pts, 9000u * 2 * 1000 / 9);  // the 90 kHz time scaled by 1000/9
    EXPECT_TRUE(usbfix::printed("uvc 1.0: data wrap around."));
    EXPECT_TRUE(usbfix::printed("pccam stream closed"));
    stop();
  });
}

TEST(PcCamStream, OversizedFramesAreDroppedAndMjpegIsPacedToTheHostsRate)
{
  usbfix::run([] {
    struct rate_case {
      uint32_t fps, format;
      int sent_of_12;
    } const rates[] = {{30, 2, 12}, {15, 2, 6}, {10, 8, 4}};
    for (const auto &rc : rates) {
      SCOPED_TRACE(rc.fps);
      start_streaming(rc.fps, rc.format);
      if (rc.fps == 30) {
        ASSERT_EQ(str_pccam_ops.init(), 0);
      }
      std::vector<uint8_t> frame = pattern(102400, 5);
      std::vector<int32_t> big_results;
      run_muxer([&] {
        ctx_stream_t h{};
        if (str_pccam_ops.open(&h, nullptr, nullptr) != 0)
          return;
        uint32_t desc[7] = {2, 0, 0, 0, 0, 0, 0};
        str_pccam_ops.set(&h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
        if (rc.fps == 30) {
          // Above the send buffer, and one that fits it only without its
          // packets' headers.
          big_results.push_back(str_pccam_ops.write(&h, 102401, frame.data()));
          big_results.push_back(str_pccam_ops.write(&h, 102000, frame.data()));
        }
        for (int i = 0; i < 12; i++)
          str_pccam_ops.write(&h, 700, frame.data());
        str_pccam_ops.close(&h);
      });
      auto frames = parse_payloads(host_reads());
      EXPECT_EQ(int(frames.size()), rc.sent_of_12);
      if (rc.fps == 30) {
        EXPECT_EQ(big_results, (std::vector<int32_t>{102401, 102000}));
        EXPECT_TRUE(usbfix::printed("[Warning] size(102401) > 102400, drop it."));
        EXPECT_TRUE(usbfix::printed("[Warning] size(102000) > 102400, drop it."));
      }
      stop();
    }
  });
}

// The vendor set: the stream sends each frame on the bulk pair, video on
// endpoint 0x81 and audio on 0x82; the host takes a transfer to its short
// packet.
TEST(PcCamStream, TheVendorSetCarriesVideoAndAudioFramesWholeOnTheBulkPair)
{
  usbfix::run([] {
    start(false);
    uavc_video_ctrl_on_b0(1);
    uavc_audio_ctrl_on_b0(1);
    uavc_set_xu54(0);
    ASSERT_EQ(str_pccam_ops.init(), 0);
    struct frame_case {
      uint32_t kind, size;
    } const cases[] = {{2, 3000}, {0, 800}, {2, 20000}, {0, 1000}};
    std::vector<std::vector<uint8_t>> sent;
    for (size_t i = 0; i < std::size(cases); i++)
      sent.push_back(pattern(cases[i].size, uint32_t(i) + 40));
    run_muxer([&] {
      ctx_stream_t h{};
      if (str_pccam_ops.open(&h, nullptr, nullptr) != 0)
        return;
      for (size_t i = 0; i < sent.size(); i++) {
        uint32_t desc[7] = {cases[i].kind, 0, 0, 0, 0, 0, 0};
        str_pccam_ops.set(&h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
        EXPECT_EQ(str_pccam_ops.write(&h, int32_t(sent[i].size()), sent[i].data()), 0) << i;
      }
      str_pccam_ops.close(&h);
    });
    std::vector<std::vector<uint8_t>> video, audio;
    std::vector<uint8_t> pkt(65536), part[3];
    for (int t = 0; t < 4000 && !muxer_done; t++) {
      bool any = false;
      for (int hw : {1, 2}) {
        int n = udc_model_in(hw, pkt.data(), uint32_t(pkt.size()));
        if (n <= 0)
          continue;
        any = true;
        part[hw].insert(part[hw].end(), pkt.begin(), pkt.begin() + n);
        if (uint32_t(n) % udc_get_ep_mps(hw * 2 + 1) != 0) {
          (hw == 1 ? video : audio).push_back(part[hw]);
          part[hw].clear();
        }
      }
      if (!any)
        settle(1);
    }
    ASSERT_EQ(video.size(), 2u);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_TRUE(video[0] == sent[0]);
    EXPECT_TRUE(audio[0] == sent[1]);
    EXPECT_TRUE(video[1] == sent[2]);
    EXPECT_TRUE(audio[1] == sent[3]);
    stop();
  });
}

TEST(PcCamStream, EverySixthFailedSendInARowStopsTheEncoder)
{
  usbfix::run([] {
    start_streaming(30, 2);
    ASSERT_EQ(str_pccam_ops.init(), 0);
    std::vector<uint8_t> frame = pattern(600, 1);
    int posted_after_6 = -1;
    run_muxer([&] {
      ctx_stream_t h{};
      if (str_pccam_ops.open(&h, nullptr, nullptr) != 0)
        return;
      uint32_t desc[7] = {2, 0, 0, 0, 0, 0, 0};
      str_pccam_ops.set(&h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
      // Nobody reads the endpoint: every send times out.
      for (int i = 0; i < 12; i++) {
        str_pccam_ops.write(&h, 600, frame.data());
        if (i == 5)
          posted_after_6 = count(UAVC_EV_STREAM_OFF);
      }
      str_pccam_ops.close(&h);
    });
    for (int t = 0; t < 20000 && !muxer_done; t++)
      settle(1);
    ASSERT_TRUE(muxer_done);
    EXPECT_EQ(posted_after_6, 1);
    EXPECT_EQ(count(UAVC_EV_STREAM_OFF), 2);
    EXPECT_TRUE(usbfix::printed("tx fail count reach 6 * 2, stop encode."));
    // Each send gave up after its bounded wait and counted the time-out.
    EXPECT_TRUE(usbfix::printed("uavc_tx : timeout("));
    stop();
  });
}

// The uncompressed format: in each turn of a frame the stream sends the
// DSP's preview picture (here a 320x240 picture of 4:2:2 planes, luma then
// one CbCr line a luma line) packed as YUY2, at the host's frame rate; a
// stream opened before the commit has no room for it and drops it; without
// a picture nothing goes.
TEST(PcCamStream, TheUncompressedFormatSendsThePreviewPictureAsYuy2AtTheHostsRate)
{
  constexpr uint32_t W = 320, H = 240;
  static std::vector<uint8_t> pic(W * H * 2);
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++) {
      pic[y * W + x] = uint8_t(x + 3 * y);                          // Y
      pic[W * H + y * W + x] = uint8_t(x * 5 + y + (x & 1) * 100);  // Cb at even, Cr at odd columns
    }
  std::vector<uint8_t> want;
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x += 2)
      for (uint8_t b :
           {pic[y * W + x], pic[W * H + y * W + x], pic[y * W + x + 1], pic[W * H + y * W + x + 1]})
        want.push_back(b);
  usbfix::run([&want] {
    const dsp_enc_msg_t saved = dsp_enc_msg;
    auto show_picture = [](bool on) {
      const uint32_t y = uint32_t(reinterpret_cast<uintptr_t>(pic.data()));
      dsp_enc_msg.preview_y_pic_addr = on ? y : 0xdeadbeefu;
      dsp_enc_msg.preview_uv_pic_addr = on ? y + W * H : 0xdeadbeefu;
      dsp_enc_msg.preview_yuv_pitch = W;
    };
    start_streaming(15, 2);
    ASSERT_EQ(str_pccam_ops.init(), 0);
    std::vector<uint8_t> mjpeg = pattern(700, 3);
    int32_t before_commit = -9, no_picture = -9;
    run_muxer([&] {
      uint32_t desc[7] = {2, 0, 0, 0, 0, 0, 0};
      ctx_stream_t h{};
      // Opened while MJPEG is committed: the send buffer holds no
      // uncompressed frame.
      if (str_pccam_ops.open(&h, nullptr, nullptr) != 0)
        return;
      str_pccam_ops.set(&h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
      uavc_set_format(UAVC_FORMAT_YUY2);
      show_picture(true);
      before_commit = str_pccam_ops.write(&h, 700, mjpeg.data());
      str_pccam_ops.close(&h);
      if (str_pccam_ops.open(&h, nullptr, nullptr) != 0)
        return;
      str_pccam_ops.set(&h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
      show_picture(false);
      no_picture = str_pccam_ops.write(&h, 700, mjpeg.data());
      show_picture(true);
      // Six frames at 15 of 30 a second: three pictures go.
      for (int i = 0; i < 6; i++) {
        desc[2] = uint32_t(3000 * (i + 1));
        str_pccam_ops.set(&h, MW_STREAM_IO_DESC, uint32_t(reinterpret_cast<uintptr_t>(desc)));
        str_pccam_ops.write(&h, 700, mjpeg.data());
      }
      str_pccam_ops.close(&h);
    });
    auto frames = parse_payloads(host_reads());
    dsp_enc_msg = saved;
    EXPECT_EQ(before_commit, 700);
    EXPECT_TRUE(usbfix::printed("[Warning] size(153600) > 102400, drop it.")) << usbfix::ring();
    EXPECT_EQ(no_picture, 700);
    EXPECT_TRUE(usbfix::printed("[Warning] pccam_stream(): no preview picture for the uncompressed frame."));
    ASSERT_EQ(frames.size(), 3u) << usbfix::ring();
    for (size_t i = 0; i < frames.size(); i++) {
      EXPECT_TRUE(frames[i].data == want) << i;
      if (i) {
        EXPECT_NE(frames[i].fid, frames[i - 1].fid) << i;
      }
    }
    stop();
  });
}

}  // namespace
