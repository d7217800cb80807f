// USB download through vexboot: the loader's own device stack on the
// controller model, the host's download driver sending files queued with
// --usbdl, the image started only with its CRC-32 matching, and the
// capture judged by tshark.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <zlib.h>

#include <string>

#include "boot/host/handover_file.h"

namespace {

const std::string BIN = TEST_BINARY_DIR;

struct result {
  int status = -1;
  std::string out;
};

result sh(const std::string &cmd)
{
  result r;
  FILE *p = popen(("(" + cmd + ") 2>&1").c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string hex8(uint32_t v)
{
  char b[16];
  snprintf(b, sizeof b, "%08x", v);
  return b;
}

class BootUsb : public ::testing::Test {
protected:
  std::string dir;
  void SetUp() override
  {
    char tmpl[] = "/tmp/boot_usb_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { (void)sh("rm -rf " + dir); }

  // A main-application image of len bytes; its CRC-32.
  uint32_t image(const std::string &name, uint32_t len)
  {
    EXPECT_EQ(sh(BIN + "/tools/mkhostimg/mkhostimg --name camsim --length " + std::to_string(len) + " " +
                 dir + "/" + name)
                  .status,
              0);
    std::vector<uint8_t> d = read_whole(dir + "/" + name);
    EXPECT_EQ(d.size(), len);
    return uint32_t(crc32(0, d.data(), uInt(d.size())));
  }

  // vexboot with the console text typed and the options given.
  result vexboot(const std::string &typed, const std::string &opts)
  {
    return sh("printf '" + typed + "' | " + BIN + "/boot/vexboot --nand " + dir +
              "/nand.bin --handover-out " + dir + "/ho.bin " + opts);
  }
};

}  // namespace

// usbdl ADDRESS exec (one session) and usbdl (host-controlled sessions,
// the host's set command starting the image), with a file ending in a short
// packet, one of whole packets (ended by a zero-length packet) and one at
// full speed (64-byte packets end no file before its end): the
// loader reports the file's own CRC-32, the hand-over's region at the
// address equals the file, and tshark decodes every request of the capture
// with the loader's descriptors and no malformed frame.
TEST_F(BootUsb, AFileDownloadedToAnAddressIsStartedWithItsCrc)
{
  struct {
    const char *typed;
    uint32_t len, addr;
    const char *usbdl;
    const char *mps;  // the bulk endpoints' packet size, as tshark decodes the configuration
  } cases[] = {
      {"\\rusbdl 0xc0200000 exec\\r", 1000003, 0xc0200000, "c0200000", "512,512"},
      {"\\rusbdl\\r", 131072, 0xc0300000, "c0300000,exec", "512,512"},
      {"\\rusbdl 0xc0200000 exec\\r", 20000, 0xc0200000, "c0200000 --usb-speed full", "64,64"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    uint32_t crc = image("pri.img", c.len);
    std::string cap = dir + "/cap.pcap";
    result r = vexboot(c.typed, "--usbdl " + dir + "/pri.img," + c.usbdl + " --usb-pcap " + cap);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("init_usb_hardware done\r\ninit_usb_dev done\r\n"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("totoal rcv data length = " + std::to_string(c.len) + " bytes, crc32 = 0x" + hex8(crc)),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("status 0, device length " + std::to_string(c.len)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Start to run...\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("does not serve"), std::string::npos) << r.out;
    std::vector<uint8_t> mem = handover_region(dir + "/ho.bin", c.addr);
    EXPECT_EQ(mem, read_whole(dir + "/pri.img"));

    result ts = sh("tshark -r " + cap + " -V -z expert,error");
    EXPECT_EQ(ts.status, 0) << ts.out.substr(0, 2000);
    EXPECT_EQ(ts.out.find("Malformed"), std::string::npos);
    EXPECT_EQ(ts.out.find("Error/"), std::string::npos);
    result f = sh("tshark -r " + cap +
                  " -Y 'usb.bDescriptorType == 1 || usb.bDescriptorType == 5' -T fields -e usb.idVendor -e "
                  "usb.idProduct -e usb.bEndpointAddress | sort -u | tr '\\n' ' '");
    EXPECT_NE(f.out.find("0x3a5c\t0x0001"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("0x01,0x81"), std::string::npos) << f.out;
    result str = sh("tshark -r " + cap +
                    " -T fields -e usb.bString -e usb.wMaxPacketSize | sort -u | tr '\\n' ' '");
    for (const char *want : {"VEXA", "Vexarinth USB generic class", "123456789ABC", c.mps})
      EXPECT_NE(str.out.find(want), std::string::npos) << want << ": " << str.out;
    // The command blocks and responses crossed on the bulk endpoints.
    result b = sh("tshark -r " + cap +
                  " -Y 'usb.endpoint_address == 0x81 && usb.data_len == 16' -T fields -e "
                  "usb.capdata | grep -c ^50535255");
    EXPECT_NE(b.out, "0\n") << b.out;
  }
}

// Without a cable the transport does not start; a bad --usbdl is a usage
// error.
TEST_F(BootUsb, NoCableFailsTheTransferAndABadOptionIsRefused)
{
  result r = vexboot("\\rusbdl 0xc0200000 exec\\r", "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("init_usb_hardware failed\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\ntransfer failed!\r\n"), std::string::npos) << r.out;
  (void)image("pri.img", 4096);
  for (const char *bad : {",c02x", ",c0200000,run", ",,exec"}) {
    result u = vexboot("\\r", "--usbdl " + dir + "/pri.img" + bad);
    EXPECT_EQ(u.status, 2) << bad << u.out;
  }
}

// Host-controlled sessions from the monitor's queue: a file sent, the
// memory it went to got back (the host checks the region's CRC-32 against
// the loader's), the partition table got, then a set command ending the
// sessions without a start.
TEST_F(BootUsb, TheHostGetsMemoryAndThePartitionTableBack)
{
  (void)image("pri.img", 70000);
  std::string script = "usb download " + dir + "/pri.img c0300000\\nusb get 1 c0300000 11170 " + dir +
                       "/mem.bin\\nusb get 16 0 0 " + dir + "/ptb.bin\\nusb set 11\\n";
  ASSERT_EQ(sh("printf '" + script + "' > " + dir + "/mon.txt").status, 0);
  result r = vexboot("\\rusbdl\\r", "--usb --monitor-script " + dir + "/mon.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Start to send data 70000 bytes...\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Start to send data 2048 bytes...\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\nSuccessfully transferred "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Start to run"), std::string::npos) << r.out;
  EXPECT_EQ(read_whole(dir + "/mem.bin"), read_whole(dir + "/pri.img"));
  EXPECT_EQ(read_whole(dir + "/ptb.bin").size(), 2048u);
  EXPECT_EQ(r.out.find("usb host: usbdl: the"), std::string::npos) << r.out;  // no failed operation
}

// The cable pulled during a download: the transfer fails, nothing is
// started, and the loader is back at its prompt.
TEST_F(BootUsb, ACablePulledDuringTheDownloadFailsItWithoutAStart)
{
  (void)image("pri.img", 4000000);
  ASSERT_EQ(sh("printf 'usb fault detach-in c8\\n' > " + dir + "/mon.txt").status, 0);  // 200 ms
  result r = vexboot("\\rusbdl 0xc0200000 exec\\r",
                     "--usbdl " + dir + "/pri.img,c0200000 --monitor-script " + dir + "/mon.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("start to recv data"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\ntransfer failed!\r\nvexboot> "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Start to run"), std::string::npos) << r.out;
}

// usbdl_mode 1 at power-on: without bus power the loader boots on; with
// the cable it downloads the four kernel files to their addresses and
// starts the first, the hand-over carrying each one whole.
TEST_F(BootUsb, PowerOnKernelModeNeedsTheCableAndLoadsFourFiles)
{
  ASSERT_EQ(vexboot("\\rsetenv usbdl_mode 1\\r", "").status, 0);
  result off = vexboot("", "");
  EXPECT_EQ(off.out.find("Entered USB download mode"), std::string::npos) << off.out;
  (void)image("pri.img", 300000);
  struct {
    const char *name;
    uint32_t addr, len;
  } files[] = {{"pri.img", 0xc0100000, 0},
               {"code.bin", 0xc3e00000, 5000},
               {"memd.bin", 0xc3f00000, 7000},
               {"default.bin", 0xc3eb9c00, 3000}};
  std::string opts;
  for (const auto &f : files) {
    if (f.len) {
      ASSERT_EQ(sh("head -c " + std::to_string(f.len) + " /dev/urandom > " + dir + "/" + f.name).status, 0);
    }
    opts += " --usbdl " + dir + "/" + f.name;
  }
  result r = vexboot("", opts);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Entered USB download mode (01)...\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Download 4 kernel files\r\n"), std::string::npos) << r.out;
  for (const char *line : {"Prkernel is loaded", "code is loaded", "memd is loaded", "default_bin is loaded"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  EXPECT_NE(r.out.find("Start to run...\r\n"), std::string::npos) << r.out;
  for (const auto &f : files)
    EXPECT_EQ(handover_region(dir + "/ho.bin", f.addr), read_whole(dir + "/" + f.name)) << f.name;
}
