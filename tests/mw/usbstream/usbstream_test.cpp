// The USB MJPEG page ring and the USB video stream of the vendor webcam:
// the ring gives back pages in order, refuses a write when full and reads
// nothing from an empty ring; the USB video stream sends its full buffers
// on the bulk endpoint as they fill and the partly filled one at close, so
// the host receives exactly the bytes written.
#include <gtest/gtest.h>

#include <vector>

#include "mw/mw_stream.h"
#include "mw/usbstream/usbstream.h"
#include "tests/usb/video/uavc_host.h"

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

}  // namespace
