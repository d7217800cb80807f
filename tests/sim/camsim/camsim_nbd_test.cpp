// camsim --nbd: the host on the USB cable serves the device's mass-storage
// LUN to the computer's own tools over NBD. A whole card is read and written
// with nbdcopy through the firmware's class, and the capture of such a
// session decodes in tshark as SCSI over Bulk-Only.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "support/camsim_runner.h"

namespace {

// A card with one file; the board with the cable, a host and the NBD server,
// the mass-storage class started from the console.
struct session {
  std::string img = imgdisk::tmp_name("card.img"), sock = imgdisk::tmp_name("nbd.sock");
  std::string uri = "nbd+unix:///0?socket=" + sock;
  std::unique_ptr<camsim::process> board;

  void start(const std::vector<std::string> &extra = {})
  {
    std::string out;
    ASSERT_EQ(imgdisk::sh("truncate -s 16M " + img + " && mkfs.fat -F 16 " + img +
                              " >/dev/null && echo hello | mcopy -i " + img + " - ::/HELLO.TXT",
                          &out),
              0)
        << out;
    std::vector<std::string> args = {"--usb", "--sd", img, "--nbd", sock, "--cmdline", "app=disable"};
    args.insert(args.end(), extra.begin(), extra.end());
    board = std::make_unique<camsim::process>(args);
    ASSERT_TRUE(board->input("usbclass msc\n"));
    // The LUN is there once the host has enumerated the device.
    bool up = false;
    for (int i = 0; i < 600 && !up; i++) {
      up = imgdisk::sh("timeout 10 nbdinfo --size '" + uri + "' 2>&1", &out) == 0;
      if (!up)
        usleep(100000);
    }
    ASSERT_TRUE(up) << out << board->output();
    EXPECT_EQ(out, "16777216\n");
  }
  // Powers the board off (SIGINT) and waits for its end.
  void stop()
  {
    board->signal(SIGINT);
    EXPECT_EQ(board->wait(), 0) << board->output();
  }
  ~session()
  {
    board.reset();
    unlink(img.c_str());
    unlink(sock.c_str());
  }
};

TEST(CamsimNbd, TheComputersToolsReadAndWriteTheCardThroughTheMassStorageClass)
{
  session s;
  ASSERT_NO_FATAL_FAILURE(s.start());
  std::string copy = imgdisk::tmp_name("copy.img"), out;
  ASSERT_EQ(imgdisk::sh("timeout 120 nbdcopy '" + s.uri + "' " + copy + " 2>&1", &out), 0) << out;
  EXPECT_EQ(imgdisk::sh("cmp " + copy + " " + s.img + " 2>&1", &out), 0) << out;
  // A file added on the computer's copy goes back whole.
  ASSERT_EQ(imgdisk::sh("head -c 300000 /dev/urandom > " + copy + ".data && mcopy -i " + copy + " " + copy +
                            ".data ::/DATA.BIN && timeout 120 nbdcopy " + copy + " '" + s.uri + "' 2>&1",
                        &out),
            0)
      << out;
  s.stop();
  EXPECT_EQ(imgdisk::sh("cmp " + copy + " " + s.img + " 2>&1", &out), 0) << out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + s.img + " 2>&1", &out), 0) << out;
  EXPECT_EQ(imgdisk::sh("mtype -i " + s.img + " ::/DATA.BIN | cmp - " + copy + ".data 2>&1", &out), 0) << out;
  unlink(copy.c_str());
  unlink((copy + ".data").c_str());
}

TEST(CamsimNbd, TheCaptureOfAMassStorageSessionDecodesAsScsiOverBulkOnly)
{
  session s;
  std::string cap = imgdisk::tmp_name("msc.pcap"), out;
  ASSERT_NO_FATAL_FAILURE(s.start({"--usb-pcap", cap}));
  s.stop();
  ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -V 2>&1", &out), 0) << out;
  EXPECT_EQ(out.find("Malformed"), std::string::npos) << out.substr(0, 20000);
  ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -q -z expert,error 2>&1", &out), 0) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  // The commands the size query sends; the statuses good but for the unit
  // attention of the first TEST UNIT READY after the medium came.
  ASSERT_EQ(imgdisk::sh("tshark -r " + cap + " -Y usbms -T fields -e scsi_sbc.opcode 2>/dev/null", &out), 0);
  for (const char *op : {"0x00", "0x12", "0x1a", "0x25"})
    EXPECT_NE(out.find(op), std::string::npos) << op << "\n" << out;
  ASSERT_EQ(imgdisk::sh("tshark -r " + cap +
                            " -Y 'usbms.dCSWSignature' -T fields -e usbms.dCSWStatus "
                            "2>/dev/null | sort | uniq -c",
                        &out),
            0);
  EXPECT_NE(out.find(" 0x00\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" 0x02\n"), std::string::npos) << "no phase error\n" << out;
  unlink(cap.c_str());
}

}  // namespace

namespace {

// Faults on the bus during a session: the host's driver recovers (the
// class's reset and the halts cleared, a port reset when the device still
// does not answer), and the tools still read the whole card unchanged.
TEST(CamsimNbd, AfterAFaultOnTheBusTheHostRecoversAndReadsTheCard)
{
  session s;
  std::string msock = imgdisk::tmp_name("mon.sock"), copy = imgdisk::tmp_name("copy.img"), out;
  ASSERT_NO_FATAL_FAILURE(s.start({"--monitor", msock}));
  ASSERT_TRUE(camsim::wait_for_socket(msock));
  for (const char *fault : {"crc-error 0x81", "babble 0x81", "crc-error 0x01"}) {
    SCOPED_TRACE(fault);
    EXPECT_NE(camsim::monitor(msock, std::string("usb fault ") + fault + "\\n").find("usb: fault"),
              std::string::npos);
    ASSERT_EQ(imgdisk::sh("timeout 120 nbdcopy '" + s.uri + "' " + copy + " 2>&1", &out), 0) << out;
    EXPECT_EQ(imgdisk::sh("cmp " + copy + " " + s.img + " 2>&1", &out), 0) << out;
  }
  s.stop();
  std::string log = s.board->output();
  auto count = [&log](const char *what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
      n++;
    return n;
  };
  // One recovery at least per fault; the status wrapper lost on the way in
  // leaves the device waiting to send it, so the host escalates to a port
  // reset and enumerates it again.
  EXPECT_GE(count("reset recovery"), 3u) << log;
  EXPECT_EQ(count("no answer; port reset"), 1u) << log;
  EXPECT_EQ(count("configured at address 1"), 2u) << log;
  unlink(copy.c_str());
  unlink(msock.c_str());
}

}  // namespace
