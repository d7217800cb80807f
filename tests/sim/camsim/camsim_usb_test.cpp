// camsim's --usb and --usb-speed: the cable and a host from power-on at the
// port's speed, as the monitor's usb status reports it; a bad speed is an
// option error. The host enumerates the device once it connects, as a
// computer does, and --usb-pcap captures its requests for tshark.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/audio_ref.h"
#include "support/camsim_runner.h"

namespace {

TEST(CamsimUsb, TheCableAndAHostFromPowerOnAtThePortsSpeed)
{
  std::string dir = test_dir("camsim_usb");
  std::ofstream(dir + "/status.txt") << "wait 0.5\nusb status\n";
  struct row {
    const char *args;
    const char *status;
  };
  const row rows[] = {
      {"--usb", "usb: host, high speed"},
      {"--usb --usb-speed full", "usb: host, full speed"},
      {"", "usb: detached"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args);
    camsim::result res = camsim::run(
        std::string(r.args) + " --for 1 --cmdline app=disable --monitor-script " + dir + "/status.txt 2>&1");
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_NE(res.out.find(r.status), std::string::npos) << res.out;
  }
  camsim::result bad = camsim::run("--usb-speed slow 2>&1");
  EXPECT_EQ(bad.status, 2) << bad.out;
  EXPECT_NE(bad.out.find("--usb-speed takes full or high"), std::string::npos) << bad.out;
}

// The shell starts the mass-storage class; the host enumerates it at each
// speed: the endpoints fit the speed, `usb lsusb` decodes what was read and
// tshark reads the capture without a malformed frame or an expert error.
TEST(CamsimUsb, TheHostEnumeratesTheMassStorageClassAndTsharkReadsTheCapture)
{
  std::string dir = test_dir("camsim_usb_enum");
  std::ofstream(dir + "/mon.txt") << "wait 5\nusb status\nusb lsusb\n";
  std::ofstream(dir + "/console.txt") << "usbclass msc\n";
  struct row {
    const char *speed;
    const char *mps;
  };
  for (const row &r : {row{"high", "wMaxPacketSize     0x0200  1x 512 bytes"},
                       row{"full", "wMaxPacketSize     0x0040  1x 64 bytes"}}) {
    SCOPED_TRACE(r.speed);
    std::string cap = dir + "/" + r.speed + ".pcap", out;
    camsim::result res = camsim::run("--usb --usb-speed " + std::string(r.speed) + " --usb-pcap " + cap +
                                         " --for 6 --cmdline app=disable --monitor-script " + dir +
                                         "/mon.txt 2>&1",
                                     "cat " + dir + "/console.txt");
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_NE(res.out.find("usb init msc successfully"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("usb host: device 3a5c:1000 configured at address 1, " + std::string(r.speed) +
                           " speed"),
              std::string::npos)
        << res.out;
    EXPECT_EQ(res.out.find("does not serve"), std::string::npos) << res.out;
    EXPECT_NE(
        res.out.find("camsim: usb: host, " + std::string(r.speed) + " speed, address 1, configuration 1"),
        std::string::npos)
        << res.out;
    for (const char *line : {"bInterfaceClass         8", "bInterfaceProtocol     80",
                             "bEndpointAddress     0x81  EP 1 IN", "bEndpointAddress     0x01  EP 1 OUT"})
      EXPECT_NE(res.out.find(line), std::string::npos) << line << "\n" << res.out;
    EXPECT_NE(res.out.find(r.mps), std::string::npos) << res.out;

    ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -V 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_NE(out.find("bRequest: SET CONFIGURATION (9)"), std::string::npos) << out;
    ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -q -z expert,error 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    // The configuration as the capture holds it: its total and the mass
    // storage interface.
    ASSERT_EQ(imgdisk::sh("tshark -r " + cap +
                              " -T fields -e usb.wTotalLength -e usb.bInterfaceClass "
                              "-Y 'usb.bDescriptorType == 2 && usb.urb_type == 67' 2>/dev/null",
                          &out),
              0);
    EXPECT_NE(out.find("32\t0x08"), std::string::npos) << out;
  }
}

}  // namespace
