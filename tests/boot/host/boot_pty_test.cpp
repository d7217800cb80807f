// The boot loader's console on a pty, as a person or a terminal program
// meets it: a key in the 50 ms window gives the prompt, and lrzsz's sx sends
// files over the same pty with XMODEM (128-byte CRC blocks and 1 KB blocks)
// into memory, where the hand-over of the jump that follows carries them,
// and a package into the flash with "xmdl firmware".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "boot/host/handover_file.h"

namespace {

const std::string BIN = TEST_BINARY_DIR;
const std::string SRC = TEST_SOURCE_DIR;

double now_s(void)
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int sh(const std::string &cmd, std::string *out = nullptr)
{
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    if (out)
      out->append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void write_file(const std::string &path, const std::vector<uint8_t> &b)
{
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// vexboot with its console on a pty; the test is the terminal.
class Vexboot {
public:
  pid_t pid = -1;
  int tty = -1;
  std::string seen;  // everything read from the console so far

  ~Vexboot() { stop(); }

  void stop()
  {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
    if (tty >= 0)
      close(tty);
    tty = -1;
    seen.clear();
  }

  // Starts it and opens the pty it names; false on failure.
  bool start(const std::string &args)
  {
    int out[2];
    if (pipe(out) != 0)
      return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      std::string cmd = "exec " + BIN + "/boot/vexboot --pty " + args;
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    double end = now_s() + 30;
    while (now_s() < end && read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    close(out[0]);
    size_t at = line.find("UART 0 on ");
    if (at == std::string::npos)
      return false;
    tty = open(line.substr(at + 10).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return tty >= 0;
  }

  void send(const std::string &s) { ASSERT_EQ(write(tty, s.data(), s.size()), ssize_t(s.size())); }

  // Reads until text has appeared after position from (or the program
  // ended, or the time ran out); true when it appeared. Bytes are taken
  // one at a time and nothing after the text: what follows may be for
  // another program on the line (XMODEM's first "C" for sx).
  bool expect(const std::string &text, size_t from = 0, double timeout_s = 60)
  {
    double end = now_s() + timeout_s;
    while (seen.find(text, from) == std::string::npos) {
      char c;
      if (read(tty, &c, 1) == 1) {
        seen += c;
        continue;
      }
      if (now_s() > end || exited())
        return false;
      pollfd p = {tty, POLLIN, 0};
      (void)poll(&p, 1, 20);
    }
    return true;
  }

  int status = -1;
  bool exited()
  {
    if (pid <= 0)
      return true;
    int st;
    if (waitpid(pid, &st, WNOHANG) != pid)
      return false;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid = -1;
    return true;
  }

  // Waits for the end; the exit status or -1.
  int wait_exit(double timeout_s = 60)
  {
    double end = now_s() + timeout_s;
    while (!exited() && now_s() < end)
      usleep(10000);
    return pid > 0 ? -1 : status;
  }

  // lrzsz's sx with the pty as its line; its exit status.
  int sx(const std::string &flags, const std::string &file)
  {
    pid_t s = fork();
    if (s == 0) {
      int fd = open(ttyname_of().c_str(), O_RDWR | O_NOCTTY);
      dup2(fd, 0);
      dup2(fd, 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      std::string cmd = "exec sx " + flags + " " + file;
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    int st = 0;
    double end = now_s() + 120;
    while (waitpid(s, &st, WNOHANG) != s) {
      if (now_s() > end) {
        kill(s, SIGKILL);
        waitpid(s, &st, 0);
        return -1;
      }
      usleep(10000);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  std::string ttyname_of() { return ptsname_of_fd(); }

private:
  std::string ptsname_of_fd()
  {
    char link[64], name[256] = {};
    snprintf(link, sizeof(link), "/proc/self/fd/%d", tty);
    ssize_t n = readlink(link, name, sizeof(name) - 1);
    return n > 0 ? std::string(name, size_t(n)) : std::string();
  }
};

class BootPty : public ::testing::Test {
protected:
  std::string dir;
  void SetUp() override
  {
    if (sh("command -v sx >/dev/null") != 0)
      GTEST_SKIP() << "lrzsz's sx is not installed";
    char tmpl[] = "/tmp/boot_pty_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    if (!dir.empty())
      (void)sh("rm -rf " + dir);
  }

  // Starts vexboot on a copy of the board's flash and stops its automatic
  // boot with a key in the window: true at the prompt. The key goes as
  // soon as the pty is there; a host too slow for the 50 ms window lets the
  // loader boot, and the run is tried again.
  bool at_prompt(Vexboot &v, const std::string &args = "")
  {
    for (int attempt = 0; attempt < 3; attempt++) {
      v.stop();
      if (!v.start("--nand " + dir + "/nand.bin --handover-out " + dir + "/handover.bin " + args))
        return false;
      v.send("\r");
      if (v.expect("vexboot> ", 0, 30))
        return true;
    }
    return false;
  }
};

}  // namespace

// Memory after "xmdl 0xc0100000 exec" equals what sx sent (the last block
// padded with 0x1a): the jump that follows hands the region over. Both
// block sizes, and a file whose length is no multiple of either.
TEST_F(BootPty, XmodemFromSxIntoMemoryThenTheJump)
{
  ASSERT_EQ(sh(BIN + "/tools/mkhostimg/mkhostimg --name camsim --length 64 " + dir + "/id.img"), 0);
  std::vector<uint8_t> file = read_whole(dir + "/id.img");
  std::mt19937 rng(51);
  while (file.size() < 70000 + 37)
    file.push_back(uint8_t(rng()));
  write_file(dir + "/app.img", file);
  for (const char *flags : {"-X", "-k -X"}) {
    SCOPED_TRACE(flags);
    Vexboot v;
    ASSERT_TRUE(at_prompt(v)) << v.seen;
    size_t mark = v.seen.size();
    v.send("xmdl 0xc0100000 exec\r");
    ASSERT_TRUE(v.expect("press ^X to quit\r\n", mark)) << v.seen;
    EXPECT_EQ(v.sx(flags, dir + "/app.img"), 0);
    uint32_t block = strcmp(flags, "-X") ? 1024 : 128;
    uint32_t padded = uint32_t((file.size() + block - 1) / block * block);
    // sx -k ends with 128-byte blocks once less than 1 KB remains.
    if (block == 1024)
      padded = uint32_t(file.size() / 1024 * 1024 + (file.size() % 1024 + 127) / 128 * 128);
    // What the loader prints right after its last ACK may go to sx: the
    // jump's hand-over shows what was received.
    EXPECT_EQ(v.wait_exit(), 0) << v.seen;
    std::vector<uint8_t> got = handover_region(dir + "/handover.bin", 0xc0100000);
    ASSERT_EQ(got.size(), padded);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), got.begin()));
    for (size_t i = file.size(); i < got.size(); i++)
      ASSERT_EQ(got[i], 0x1a) << i;
  }
}

// A package sent with sx -k -X to "xmdl firmware" is programmed; a block
// whose programs fail (injected through the monitor) is marked and the image
// goes on past it; the flash then holds every image, as a reader of the
// package layout finds them.
TEST_F(BootPty, XmodemFirmwarePackageIsProgrammed)
{
  std::string mk = BIN + "/tools/mkhostimg/mkhostimg ";
  ASSERT_EQ(sh(mk + "--name bootstrap " + dir + "/bst.img"), 0);
  ASSERT_EQ(sh(mk + "--name vexboot " + dir + "/bld.img"), 0);
  ASSERT_EQ(sh(mk + "--name camsim --length 40000 " + dir + "/pri.img"), 0);
  ASSERT_EQ(sh(BIN + "/tools/mkfwpkg/mkfwpkg --bst " + dir + "/bst.img --bld " + dir + "/bld.img --pri " +
               dir + "/pri.img " + dir + "/pkg.bin >/dev/null"),
            0);
  {
    std::ofstream(dir + "/faults.txt") << "# the second block of pri\nnand fault program 34\n";
  }
  Vexboot v;
  ASSERT_TRUE(at_prompt(v, "--monitor-script " + dir + "/faults.txt")) << v.seen;
  size_t mark = v.seen.size();
  v.send("xmdl firmware\r");
  ASSERT_TRUE(v.expect("press ^X to quit\r\n", mark)) << v.seen;
  EXPECT_EQ(v.sx("-k -X", dir + "/pkg.bin"), 0);
  EXPECT_TRUE(v.expect("PRI:\tsuccess\r\n", mark)) << v.seen;
  EXPECT_NE(v.seen.find("BST:\tsuccess\r\nBLD:\tsuccess\r\nPRI:\tsuccess\r\n", mark), std::string::npos)
      << v.seen;
  EXPECT_TRUE(v.expect("vexboot> ", v.seen.find("PRI:\tsuccess", mark))) << v.seen;
  EXPECT_NE(v.seen.find("program failed. <block 34, page 0>", mark), std::string::npos) << v.seen;
  v.send("reboot\r");
  EXPECT_EQ(v.wait_exit(), 4) << v.seen;
  std::string rd;
  EXPECT_EQ(sh("python3 " + SRC + "/tests/boot/host/nand_reader.py " + dir + "/nand.bin bst=" + dir +
                   "/bst.img bld=" + dir + "/bld.img pri=" + dir + "/pri.img",
               &rd),
            0)
      << rd;
  EXPECT_NE(rd.find("pri 40000"), std::string::npos) << rd;
}
