// The simple class on the stack and the controller model: the bulk
// loop-back of a 16384-byte block, the refusals of its command, and the
// vendor requests answered from the control buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/usb/msc/msc_host.h"
#include "usb/vendor/simple.h"

namespace {

using namespace mschost;

void start_simple()
{
  ASSERT_EQ(usb_class_init(USB_CLASS_SIMPLE), 0);
  udc_model_bus_reset(1);
  dly_tsk(25);
  const uint8_t s[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
  udc_model_setup(s);
  dly_tsk(20);
}

bytes command(uint32_t sig, uint32_t code, uint32_t len, uint32_t check)
{
  bytes b(16);
  put_le32(b.data(), sig);
  put_le32(b.data() + 4, code);
  put_le32(b.data() + 8, len);
  put_le32(b.data() + 12, check);
  return b;
}

// Sends a command and its data; the bytes that come back (data, then the
// reply) within a while.
bytes exchange(const bytes &cmd, const bytes &data = {}, int ms = 200)
{
  bool stalled = false;
  out_all(cmd.data(), 16, &stalled);
  settle();
  if (!data.empty())
    out_all(data.data(), uint32_t(data.size()), &stalled);
  bytes got;
  std::vector<uint8_t> buf(65536);
  for (int t = 0; t < ms; t++) {
    int n = udc_model_in(1, buf.data(), uint32_t(buf.size()));
    if (n > 0)
      got.insert(got.end(), buf.begin(), buf.begin() + n);
    else
      settle(1);
  }
  return got;
}

TEST(UsbSimple, ABlockWrittenComesBackUnchangedAndBadCommandsGetNoReply)
{
  usbfix::run([] {
    start_simple();
    // Nothing written yet in this run: a read gets nothing.
    EXPECT_TRUE(exchange(command(SIMPLE_SIG, SIMPLE_READ, 64, SIMPLE_CHECK)).empty());
    EXPECT_TRUE(usbfix::printed("No data in buffer now"));
    bytes block(SIMPLE_MAX);
    for (size_t i = 0; i < block.size(); i++)
      block[i] = uint8_t(i * 31 + 7);
    bytes r = exchange(command(SIMPLE_SIG, SIMPLE_WRITE, SIMPLE_MAX, SIMPLE_CHECK), block);
    EXPECT_EQ(r, command(SIMPLE_SIG, SIMPLE_READ, SIMPLE_MAX, SIMPLE_CHECK));
    // A wrong signature with the right check word is accepted.
    r = exchange(command(0x11111111u, SIMPLE_READ, SIMPLE_MAX, SIMPLE_CHECK));
    ASSERT_EQ(r.size(), SIMPLE_MAX + 16);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), r.begin()));
    EXPECT_EQ(bytes(r.end() - 16, r.end()), command(SIMPLE_SIG, SIMPLE_WRITE, SIMPLE_MAX, SIMPLE_CHECK));
    EXPECT_TRUE(exchange(command(SIMPLE_SIG, SIMPLE_WRITE, SIMPLE_MAX + 1, SIMPLE_CHECK)).empty());
    EXPECT_TRUE(usbfix::printed("You request too much data"));
    EXPECT_TRUE(exchange(command(1, SIMPLE_READ, 16, 2)).empty());
    EXPECT_TRUE(exchange(command(SIMPLE_SIG, 0x555, 16, SIMPLE_CHECK)).empty());
    // Still serving.
    EXPECT_EQ(exchange(command(SIMPLE_SIG, SIMPLE_READ, 16, SIMPLE_CHECK)).size(), 32u);
    usb_device_release();
  });
}

TEST(UsbSimple, VendorRequestsAreAnsweredFromTheControlBuffer)
{
  usbfix::run([] {
    start_simple();
    // OUT with 10 bytes of data, then IN of 300 gives the 256-byte buffer.
    const uint8_t out_req[8] = {0x40, 0x01, 5, 0, 7, 0, 10, 0};
    udc_model_setup(out_req);
    settle(5);
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int n = UDC_MODEL_NAK;
    for (int t = 0; t < 100 && n == UDC_MODEL_NAK; t++) {
      n = udc_model_out(0, data, 10);
      settle(1);
    }
    EXPECT_EQ(n, 10);
    int st = UDC_MODEL_NAK;
    for (int t = 0; t < 100 && st == UDC_MODEL_NAK; t++) {
      st = udc_model_in(0, nullptr, 0);
      settle(1);
    }
    EXPECT_EQ(st, 0);  // the zero-length status packet
    EXPECT_TRUE(usbfix::printed("[Simple Ctrl] Receive 10 bytes."));
    const uint8_t in_req[8] = {0xc0, 0x02, 0, 0, 0, 0, 0x2c, 0x01};  // wLength 300
    bytes got;
    EXPECT_EQ(control(in_req, &got), 256);
    ASSERT_EQ(got.size(), 256u);
    EXPECT_TRUE(std::equal(data, data + 10, got.begin()));
    EXPECT_EQ(std::count(got.begin() + 10, got.end(), 0), 246);
    EXPECT_TRUE(usbfix::printed("[Simple Ctrl] Send 256 bytes."));
    // No data stage: only the status packet.
    const uint8_t zero[8] = {0x40, 0x03, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(control(zero), 0);
    EXPECT_TRUE(usbfix::printed("wLength:\t0"));
    usb_device_release();
  });
}

// SETUP, an OUT data stage in packets of 64 bytes (each NAKed packet sent
// again), then the status stage: 0, or the first failing result.
int control_out(const uint8_t s[8], const bytes &data)
{
  udc_model_setup(s);
  settle();
  for (size_t at = 0; at < data.size();) {
    const uint32_t k = uint32_t(std::min<size_t>(64, data.size() - at));
    int n = UDC_MODEL_NAK;
    for (int t = 0; t < 100 && n == UDC_MODEL_NAK; t++) {
      n = udc_model_out(0, data.data() + at, k);
      settle(1);
    }
    if (n != int(k))
      return n < 0 ? n : -100;
    at += k;
  }
  for (int t = 0; t < 100; t++) {
    int n = udc_model_in(0, nullptr, 0);
    if (n != UDC_MODEL_NAK)
      return n;
    settle(1);
  }
  return UDC_MODEL_NAK;
}

// Vendor OUT data stages of several packets are received whole, a short
// last packet or none; the control buffer gives them back.
TEST(UsbSimple, MultiPacketVendorDataStagesAreReceivedWhole)
{
  usbfix::run([] {
    start_simple();
    for (uint16_t len : {64, 65, 128, 200, 256}) {
      SCOPED_TRACE(len);
      bytes data(len);
      for (uint16_t i = 0; i < len; i++)
        data[i] = uint8_t(i * 7 + len);
      const uint8_t out_req[8] = {0x40, 0x01, 0, 0, 0, 0, uint8_t(len), uint8_t(len >> 8)};
      EXPECT_EQ(control_out(out_req, data), 0);
      EXPECT_TRUE(usbfix::printed("[Simple Ctrl] Receive " + std::to_string(len) + " bytes."));
      const uint8_t in_req[8] = {0xc0, 0x02, 0, 0, 0, 0, uint8_t(len), uint8_t(len >> 8)};
      bytes got;
      EXPECT_EQ(control(in_req, &got), int(len));
      EXPECT_EQ(got, data);
    }
    usb_device_release();
  });
}

// What the class cannot serve ends at once instead of at the host's
// time-out: class requests (it has none) and an OUT data stage beyond its
// 256-byte control buffer stall; an IN request for more than the buffer
// gets the 256 bytes in whole packets and a zero-length packet behind them.
TEST(UsbSimple, RequestsTheClassCannotServeEndAtOnce)
{
  usbfix::run([] {
    start_simple();
    const uint8_t class_out[8] = {0x21, 0x01, 0, 0, 0, 0, 0, 0};
    const uint8_t class_in[8] = {0xa1, 0x81, 0, 1, 0, 0, 8, 0};
    bytes got;
    EXPECT_EQ(control(class_out), UDC_MODEL_STALL);
    EXPECT_EQ(control(class_in, &got), UDC_MODEL_STALL);
    const uint8_t long_out[8] = {0x40, 0x01, 0, 0, 0, 0, 0x2c, 0x01};  // wLength 300
    EXPECT_EQ(control_out(long_out, bytes(300, 0x5a)), UDC_MODEL_STALL);
    EXPECT_FALSE(usbfix::printed("[Simple Ctrl] Receive 256 bytes."));

    const uint8_t long_in[8] = {0xc0, 0x02, 0, 0, 0, 0, 0x2c, 0x01};
    udc_model_setup(long_in);
    settle();
    std::vector<int> packets;
    uint8_t pkt[64];
    for (int t = 0; t < 200 && (packets.empty() || packets.back() == 64); t++) {
      int n = udc_model_in(0, pkt, sizeof pkt);
      if (n == UDC_MODEL_NAK)
        settle(1);
      else
        packets.push_back(n);
    }
    EXPECT_EQ(packets, (std::vector<int>{64, 64, 64, 64, 0}));
    udc_model_out(0, nullptr, 0);
    settle();
    // The pipe still serves the next request.
    const uint8_t in_req[8] = {0xc0, 0x02, 0, 0, 0, 0, 10, 0};
    EXPECT_EQ(control(in_req, &got), 10);
    usb_device_release();
  });
}

}  // namespace
