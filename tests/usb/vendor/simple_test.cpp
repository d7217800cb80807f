// The simple class on the stack and the controller model: the bulk
// loop-back of a 16384-byte block, the refusals of its command, and the
// vendor requests answered from the control buffer.
#include <gtest/gtest.h>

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

}  // namespace
