// The bit-stream class on the stack and the controller model: a task on
// the camcorder opens, sizes, reads and writes a file the test's host
// serves; a failed data phase fails the call; a name that does not fit is
// refused; a pending request survives the parameter and 0xf000 commands.
#include <gtest/gtest.h>

#include <functional>

#include "tests/usb/msc/msc_host.h"
#include "usb/vendor/bitstream.h"

namespace {

using namespace mschost;

void start_bitstream()
{
  ASSERT_EQ(usb_class_init(USB_CLASS_BITSTREAM), 0);
  udc_model_bus_reset(1);
  dly_tsk(25);
  const uint8_t s[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
  udc_model_setup(s);
  dly_tsk(20);
}

bytes in_bytes(uint32_t want, int ms = 200)
{
  bytes got;
  std::vector<uint8_t> buf(65536);
  for (int t = 0; t < ms && got.size() < want; t++) {
    int n = udc_model_in(1, buf.data(), uint32_t(buf.size()));
    if (n > 0)
      got.insert(got.end(), buf.begin(), buf.begin() + n);
    else
      settle(1);
  }
  return got;
}

void out_bytes(const bytes &b)
{
  bool stalled = false;
  out_all(b.data(), uint32_t(b.size()), &stalled);
  settle();
}

// A command and its reply (empty: none within a while).
bytes command(uint32_t code, size_t size = 32, uint32_t sig = BITSTREAM_CMD_SIG)
{
  bytes c(size, 0);
  put_le32(c.data(), sig);
  if (size >= 8)
    put_le32(c.data() + 4, code);
  out_bytes(c);
  return in_bytes(16, 40);
}

uint32_t word(const bytes &b, int i)
{
  return b.size() >= size_t(4 * i + 4) ? get_le32(b.data() + 4 * i) : 0xdeadbeef;
}

// The camcorder's side runs in a task of its own.
std::function<void()> caller_body;
bool caller_done;
void caller(intptr_t)
{
  caller_body();
  caller_done = true;
  ext_tsk();
}
void start_caller(std::function<void()> body)
{
  caller_body = std::move(body);
  caller_done = false;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(caller), 20, 8192, nullptr};
  ASSERT_GT(acre_tsk(&ct), 0);
  settle(5);
}

TEST(UsbBitstream, ATaskOpensSizesReadsAndWritesAHostFile)
{
  usbfix::run([] {
    start_bitstream();
    // Nothing pending: reply code 0; bad commands get nothing.
    bytes r = command(BITSTREAM_POLL);
    EXPECT_EQ(word(r, 0), BITSTREAM_REPLY_SIG);
    EXPECT_EQ(word(r, 1), 0u);
    EXPECT_TRUE(command(BITSTREAM_POLL, 31).empty());
    EXPECT_TRUE(command(BITSTREAM_POLL, 32, 0x12345678).empty());
    EXPECT_TRUE(command(0x4444).empty());
    bytes file(3000);
    for (size_t i = 0; i < file.size(); i++)
      file[i] = uint8_t(i * 5 + 1);
    static uint8_t got[3000];
    static int fid, rd, wr, cl;
    static int32_t size;
    start_caller([] {
      fid = usbfile_open("clip.bin", "rb");
      size = usbfile_size(fid);
      rd = usbfile_read(got, uint32_t(size), fid);
      for (auto &b : got)
        b = uint8_t(b ^ 0xff);
      wr = usbfile_write(got, 3000, fid);
      cl = usbfile_close(fid);
    });
    r = command(BITSTREAM_POLL);
    ASSERT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_OPEN));
    EXPECT_EQ(word(r, 2), uint32_t('r'));
    bytes name = in_bytes(16);
    ASSERT_EQ(name.size(), 16u);
    EXPECT_STREQ(reinterpret_cast<const char *>(name.data()), "clip.bin");
    out_bytes(bytes(32, 0xac));
    bytes id(4);
    put_le32(id.data(), 0x77);
    out_bytes(id);
    out_bytes(bytes(32, 0xac));
    r = command(BITSTREAM_POLL);
    ASSERT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_SIZE));
    EXPECT_EQ(word(r, 2), 0x77u);
    bytes sz(8, 0);
    put_le32(sz.data(), uint32_t(file.size()));
    out_bytes(sz);
    r = command(BITSTREAM_POLL);
    ASSERT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_READ));
    EXPECT_EQ(word(r, 3), 3000u);
    out_bytes(file);
    r = command(BITSTREAM_POLL);
    ASSERT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_WRITE));
    bytes back = in_bytes(3000);
    r = command(BITSTREAM_POLL);
    EXPECT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_CLOSE));
    settle(20);
    EXPECT_TRUE(caller_done);
    EXPECT_EQ(fid, 0x77);
    EXPECT_EQ(size, 3000);
    EXPECT_EQ(rd, 0);
    EXPECT_EQ(wr, 0);
    EXPECT_EQ(cl, 0);
    ASSERT_EQ(back.size(), file.size());
    for (size_t i = 0; i < file.size(); i++)
      ASSERT_EQ(back[i], uint8_t(file[i] ^ 0xff)) << i;
    usb_device_release();
  });
}

TEST(UsbBitstream, FailedDataPhasesLongNamesAndCommandsBetweenAPollAndItsRequest)
{
  usbfix::run([] {
    start_bitstream();
    static int long_name, rd;
    static uint8_t buf[1000];
    start_caller([] {
      long_name = usbfile_open("a_name_of_twenty_ch", "r");
      rd = usbfile_read(buf, 1000, 5);
    });
    // The long name was refused at once: the pending request is the read.
    // The parameter and 0xf000 commands are answered and leave it pending.
    bytes r = command(BITSTREAM_PARAMS);
    EXPECT_EQ(word(r, 1), 0x1001u);
    r = command(BITSTREAM_F000);
    EXPECT_EQ(word(r, 1), 0xf001u);
    r = command(BITSTREAM_POLL);
    ASSERT_EQ(word(r, 1), uint32_t(BITSTREAM_REQ_READ));
    EXPECT_EQ(word(r, 2), 5u);
    // The host sends ten bytes of the thousand: the read fails.
    out_bytes(bytes(10, 1));
    settle(20);
    EXPECT_TRUE(caller_done);
    EXPECT_EQ(long_name, -1);
    EXPECT_EQ(rd, -1);
    EXPECT_TRUE(usbfix::printed("fread failed"));
    EXPECT_EQ(word(command(BITSTREAM_POLL), 1), 0u);
    usb_device_release();
  });
}

}  // namespace
