// camsim with a card: --sd puts it in the slot at power-on, --monitor takes
// it out while the firmware runs.
#define _FILE_OFFSET_BITS 64
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/camsim_runner.h"

namespace {

TEST(CamsimSd, ACardAtPowerOnShowsTheCardManagerOnTheConsole)
{
  std::string img = imgdisk::tmp_name("card.img"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 8G " + img + " && mkfs.fat -F 32 " + img, &out), 0) << out;
  camsim::result r = camsim::run("--sd " + img + " --console-on --for 5 2>/dev/null");
  EXPECT_EQ(r.status, 0);
  for (const char *line : {"Initialize SCM\r\n", "Initialize STK task\r\n", "Initialize debou task\r\n",
                           "Initialize SD0 block driver ...\r\n", "Initialize VEX SD host controller 0\r\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

  r = camsim::run("--sd /nonexistent/card.img --for 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error: /nonexistent/card.img is not a card image"), std::string::npos) << r.out;
  unlink(img.c_str());
}

TEST(CamsimSd, TheMonitorSocketTakesTheCardOut)
{
  std::string img = imgdisk::tmp_name("card.img"), sock = imgdisk::tmp_name("mon.sock"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 256M " + img + " && mkfs.fat -F 16 " + img, &out), 0) << out;
  camsim::process cam({"--sd", img, "--monitor", sock, "--realtime", "--for", "2"});
  ASSERT_TRUE(camsim::wait_for_socket(sock)) << "no monitor socket";
  EXPECT_EQ(camsim::monitor(sock, "sd remove\\nsd remove\\n"),
            "sd: card removed\nerror: the SD card slot is empty\n");
  EXPECT_EQ(cam.wait(), 0);
  struct stat sb;
  EXPECT_NE(stat(sock.c_str(), &sb), 0) << "camsim removes its socket";
  unlink(img.c_str());
}

// On the terminal, Ctrl-A c leads to the monitor and back to the console.
TEST(CamsimSd, CtrlACOnTheTerminalReachesTheMonitor)
{
  std::string img = imgdisk::tmp_name("card.img"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 256M " + img + " && mkfs.fat -F 16 " + img, &out), 0) << out;
  camsim::result r = camsim::run("--sd " + img + " --realtime --for 2 2>/dev/null",
                                 "printf '\\001csd remove\\r\\001c'");
  EXPECT_EQ(r.status, 0);
  out = r.out;
  // The reply comes from the board after the prompt and takes the prompt's line.
  size_t typed = out.find("(camsim) sd remove\r\n(camsim) ");
  EXPECT_NE(typed, std::string::npos) << out;
  EXPECT_NE(out.find("\r\x1b[Ksd: card removed\r\n", typed), std::string::npos) << out;
  unlink(img.c_str());
}

}  // namespace
