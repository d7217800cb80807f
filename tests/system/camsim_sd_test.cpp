// camsim with a card: --sd puts it in the slot at power-on, --monitor takes
// it out while the firmware runs.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fat/image_disk.h"

namespace {

const std::string CAMSIM = std::string(TEST_BINARY_DIR) + "/platform/camsim/camsim";

TEST(CamsimSd, ACardAtPowerOnShowsTheCardManagerOnTheConsole)
{
  std::string img = imgdisk::tmp_name("card.img"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 8G " + img + " && mkfs.fat -F 32 " + img, &out), 0) << out;
  int rc = imgdisk::sh(CAMSIM + " --sd " + img + " --console-on --for 5 </dev/null 2>/dev/null", &out);
  EXPECT_EQ(rc, 0);
  for (const char *line : {"Initialize SCM\r\n", "Initialize STK task\r\n", "Initialize debou task\r\n",
                           "Initialize SD0 block driver ...\r\n", "Initialize VEX SD host controller 0\r\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;

  rc = imgdisk::sh(CAMSIM + " --sd /nonexistent/card.img --for 1 </dev/null", &out);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("error: /nonexistent/card.img is not a card image"), std::string::npos) << out;
  unlink(img.c_str());
}

TEST(CamsimSd, TheMonitorSocketTakesTheCardOut)
{
  std::string img = imgdisk::tmp_name("card.img"), sock = imgdisk::tmp_name("mon.sock"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 256M " + img + " && mkfs.fat -F 16 " + img, &out), 0) << out;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(CAMSIM.c_str(), "camsim", "--sd", img.c_str(), "--monitor", sock.c_str(), "--realtime",
          "--for", "2", static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int fd = -1;
  for (int i = 0; i < 300 && fd < 0; i++) {
    usleep(10000);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, sock.c_str());
    if (connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
      fd = s;
    else
      close(s);
  }
  ASSERT_GE(fd, 0) << "no monitor socket";
  ASSERT_EQ(write(fd, "sd remove\nsd remove\n", 20), 20);
  std::string got;
  char buf[512];
  ssize_t n;
  while (got.find("empty") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0)
    got.append(buf, size_t(n));
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, "sd: card removed\nerror: the SD card slot is empty\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat sb;
  EXPECT_NE(stat(sock.c_str(), &sb), 0) << "camsim removes its socket";
  unlink(img.c_str());
}

// On the terminal, Ctrl-A c leads to the monitor and back to the console.
TEST(CamsimSd, CtrlACOnTheTerminalReachesTheMonitor)
{
  std::string img = imgdisk::tmp_name("card.img"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 256M " + img + " && mkfs.fat -F 16 " + img, &out), 0) << out;
  int rc = imgdisk::sh("printf '\\001csd remove\\r\\001c' | (" + CAMSIM + " --sd " + img +
                           " --realtime --for 2 2>/dev/null)",
                       &out);
  EXPECT_EQ(rc, 0);
  // The reply comes from the board after the prompt and takes the prompt's line.
  size_t typed = out.find("(camsim) sd remove\r\n(camsim) ");
  EXPECT_NE(typed, std::string::npos) << out;
  EXPECT_NE(out.find("\r\x1b[Ksd: card removed\r\n", typed), std::string::npos) << out;
  unlink(img.c_str());
}

}  // namespace
