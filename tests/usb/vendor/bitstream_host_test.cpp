// The bit-stream class against the host side that serves a directory of
// the computer (monitor `usb bitstream DIR`): the host enumerates the
// device, and a task on the camcorder opens, sizes, reads, seeks, writes and
// closes files there; the files equal what was read and written, and a name
// that would leave the directory is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fat/image_disk.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_bitstream.h"
#include "sim/usb/usb_bus.h"
#include "tests/usb/stack/usb_fixture.h"
#include "usb/stack/usb_stack.h"
#include "usb/usb_class.h"
#include "usb/vendor/bitstream.h"

namespace {

std::string slurp(const std::string &p)
{
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string dir;
std::vector<uint8_t> got(5000);
int fid, bad, out_fid, rd, wr, sk, cl, cl2;
int32_t size;
bool done;

void caller(intptr_t)
{
  fid = usbfile_open("clip.bin", "rb");
  size = usbfile_size(fid);
  rd = usbfile_read(got.data(), uint32_t(size), fid);
  sk = usbfile_seek(fid);
  cl = usbfile_close(fid);
  bad = usbfile_open("../up.bin", "wb");
  out_fid = usbfile_open("out.bin", "wb");
  for (auto &b : got)
    b = uint8_t(b ^ 0x5a);
  wr = usbfile_write(got.data(), uint32_t(size), out_fid);
  cl2 = usbfile_close(out_fid);
  done = true;
  ext_tsk();
}

TEST(UsbBitstreamHost, ATaskUsesTheFilesOfTheServedDirectory)
{
  std::string out;
  dir = imgdisk::tmp_name("bsdir");
  ASSERT_EQ(imgdisk::sh("mkdir -p " + dir + " && head -c 5000 /dev/urandom > " + dir + "/clip.bin", &out), 0);
  usbfix::run([] {
    ASSERT_EQ(usb_class_init(USB_CLASS_BITSTREAM), 0);
    usb_bus_plug(1);
    for (int i = 0; i < 200 && usbh_enum_state() != 2; i++)
      dly_tsk(5);
    ASSERT_EQ(usbh_enum_state(), 2);
    ASSERT_EQ(usbh_bitstream_serve((dir + "/missing").c_str()), -1);
    ASSERT_EQ(usbh_bitstream_serve(dir.c_str()), 0);
    done = false;
    T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(caller), 20, 8192, nullptr};
    ASSERT_GT(acre_tsk(&ct), 0);
    for (int i = 0; i < 400 && !done; i++)
      dly_tsk(5);
    EXPECT_TRUE(done);
    usbh_bitstream_stop();
    usb_bus_unplug();
    usb_device_release();
  });
  EXPECT_GT(fid, 0);
  EXPECT_EQ(size, 5000);
  EXPECT_EQ(rd, 0);
  EXPECT_EQ(sk, 0);
  EXPECT_EQ(cl, 0);
  EXPECT_EQ(bad, -1) << "a name outside the directory";
  EXPECT_GT(out_fid, 0);
  EXPECT_EQ(wr, 0);
  EXPECT_EQ(cl2, 0);
  std::string clip = slurp(dir + "/clip.bin"), back = slurp(dir + "/out.bin");
  ASSERT_EQ(back.size(), clip.size());
  for (size_t i = 0; i < clip.size(); i++)
    ASSERT_EQ(uint8_t(back[i]), uint8_t(clip[i] ^ 0x5a)) << i;
  EXPECT_EQ(imgdisk::sh("test ! -e " + dir + "/../up.bin", &out), 0);
  imgdisk::sh("rm -rf " + dir, &out);
}

}  // namespace
