// The board monitor: its commands, the card they put into the SD slot (the
// card-detect line follows), the terminal's switch between console and
// monitor, and the socket and FIFO that scripts write to.
#define _FILE_OFFSET_BITS 64

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/board/monitor.h"
#include "sim/models/board_fixture.h"
#include "sim/models/gpio_model.h"
#include "sim/models/sdcard.h"

namespace {

// The GPIO input of the card-detect line. It reads 1 with the slot empty and 0 with a card in it.
constexpr int CD_PIN = 67;

std::vector<std::string> replies;
void capture(void *, const char *line) { replies.push_back(line); }

// The process id keeps parallel test runs apart, and the counter keeps apart the names made within
// one run.
std::string tmp(const char *what)
{
  static int n;
  return "/tmp/fwmon_" + std::to_string(getpid()) + "_" + std::to_string(n++) + "_" + what;
}

// ftruncate sets the size without writing data, so on file systems with sparse files even the 8 GB
// image takes hardly any disk space. A size of 8 << 30 needs the 64-bit off_t chosen at the top of
// the file.
std::string blank_image(uint64_t bytes)
{
  std::string p = tmp("card.img");
  int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, off_t(bytes)), 0);
  close(fd);
  return p;
}

// Lets the board take posted input: the body sleeps on the virtual clock
// while the host gives the monitor's thread time, until cond holds.
template <typename F>
bool wait_for(F cond)
{
  // At most 3000 rounds of 1 ms host sleep each, so a condition that does not come true ends the
  // wait after a few seconds and not in a hang.
  for (int i = 0; i < 3000 && !cond(); i++) {
    usleep(1000);
    (void)dly_tsk(1);
  }
  return cond();
}

class Monitor : public ::testing::Test {
protected:
  void SetUp() override { replies.clear(); }
  void TearDown() override
  {
    // The slots outlive a test, so a card left in one would make the next test's "sd insert" fail
    // as occupied.
    for (int s = 0; s < SDCARD_SLOTS; s++)
      sdcard_close(sdcard_remove(s));
  }
};

// Runs without a booted board: these commands are answered during the call, so the replies can be
// checked at once.
TEST_F(Monitor, CommandsAreCheckedWhereTheyArrive)
{
  const struct {
    const char *line;
    // 0 for an accepted line, the blank one included, and -1 for a refused one.
    int rc;
    const char *reply;  // start of the first reply line
  } cases[] = {
      {"help", 0, "help"},
      {"  ", 0, nullptr},
      {"sd insert", -1, "error: sd insert IMAGE | sd remove"},
      {"sd remove now", -1, "error: sd insert IMAGE | sd remove"},
      {"sd", -1, "error: sd insert IMAGE | sd remove"},
      {"eject", -1, "error: unknown command \"eject\""},
      {"help me", -1, "error: unknown command \"help\""},
  };
  for (const auto &c : cases) {
    replies.clear();
    EXPECT_EQ(monitor_command(c.line, capture, nullptr), c.rc) << c.line;
    if (c.reply) {
      ASSERT_FALSE(replies.empty()) << c.line;
      // rfind with position 0 can match at the start alone, which makes this a test for a prefix.
      EXPECT_EQ(replies[0].rfind(c.reply, 0), 0u) << c.line << ": " << replies[0];
    } else {
      EXPECT_TRUE(replies.empty()) << c.line;
    }
  }
  replies.clear();
  monitor_command("help", capture, nullptr);
  std::string all;
  for (auto &r : replies)
    all += r + "\n";
  for (const char *cmd : {"sd insert IMAGE", "sd remove", "quit", "Ctrl-A c"})
    EXPECT_NE(all.find(cmd), std::string::npos) << cmd;
}

// Shows that a return of 0 means the command was accepted, not that it worked. A card for a full
// slot, a removal from an empty one and an unreadable image all return 0 and report their error in
// a later reply.
TEST_F(Monitor, InsertAndRemoveDriveTheCardDetectLine)
{
  // The sizes choose the card type: 64 MB becomes an SDSC card and 8 GB an SDHC card.
  std::string small = blank_image(64ull << 20), big = blank_image(8ull << 30);
  std::vector<int> levels;
  std::vector<std::string> r;
  int code = board_fixture::run([&] {
    levels.push_back(gpio_model_get_input(CD_PIN));
    EXPECT_EQ(monitor_command(("sd insert " + small).c_str(), capture, nullptr), 0);
    EXPECT_TRUE(wait_for([] { return sdcard_in_slot(0) != nullptr; }));
    levels.push_back(gpio_model_get_input(CD_PIN));
    EXPECT_EQ(monitor_command(("sd insert " + big).c_str(), capture, nullptr), 0);
    // The slot was already filled before this command, so the second reply is the sign that it has
    // been handled.
    EXPECT_TRUE(wait_for([] { return replies.size() >= 2; }));
    EXPECT_EQ(monitor_command("sd remove", capture, nullptr), 0);
    EXPECT_TRUE(wait_for([] { return sdcard_in_slot(0) == nullptr; }));
    levels.push_back(gpio_model_get_input(CD_PIN));
    // These three commands are posted without a wait between them. Their replies must come in the
    // same order, as numbers four to six.
    EXPECT_EQ(monitor_command("sd remove", capture, nullptr), 0);
    EXPECT_EQ(monitor_command("sd insert /nonexistent/card.img", capture, nullptr), 0);
    EXPECT_EQ(monitor_command(("sd insert " + big).c_str(), capture, nullptr), 0);
    EXPECT_TRUE(wait_for([] { return replies.size() >= 6; }));
    ASSERT_NE(sdcard_in_slot(0), nullptr);
    // 8 GB in sectors of 512 bytes is 16777216.
    EXPECT_EQ(sdcard_sectors(sdcard_in_slot(0)), uint32_t((8ull << 30) / 512));
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(levels, (std::vector<int>{1, 0, 1}));
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_EQ(replies[0], "sd: SDSC card " + small + " inserted");
  EXPECT_EQ(replies[1], "error: the SD card slot is occupied");
  EXPECT_EQ(replies[2], "sd: card removed");
  EXPECT_EQ(replies[3], "error: the SD card slot is empty");
  EXPECT_EQ(replies[4], "error: /nonexistent/card.img is not a card image");
  EXPECT_EQ(replies[5], "sd: SDHC card " + big + " inserted");
  unlink(small.c_str());
  unlink(big.c_str());
}

std::string term_out;
void term_put(void *, const char *s, size_t n) { term_out.append(s, n); }

// Gives the bytes that pass on to the console. The output buffer is as long as the input, so the
// filter must not return more bytes than it got.
std::string filter(const std::string &in)
{
  std::vector<uint8_t> out(in.size());
  size_t n = monitor_term_filter(reinterpret_cast<const uint8_t *>(in.data()), in.size(), out.data());
  return std::string(out.begin(), out.begin() + long(n));
}

// The filter keeps its state from call to call: a Ctrl-A at the end of one call is completed by
// the first byte of the next. The calls therefore depend on their order, and the reset at the
// start drops what an earlier test left.
TEST_F(Monitor, TerminalSwitchesBetweenConsoleAndMonitorWithCtrlAC)
{
  monitor_term_reset();
  term_out.clear();
  monitor_set_term_output(term_put, nullptr);
  EXPECT_EQ(filter("ls\r"), "ls\r");
  EXPECT_EQ(filter("a\x01"), "a");    // the escape waits for its second byte
  EXPECT_EQ(filter("\x01"), "\x01");  // Ctrl-A Ctrl-A: one Ctrl-A to the console
  EXPECT_EQ(filter("\x01z"), "");     // an unknown escape is dropped
  EXPECT_TRUE(term_out.empty());

  // The literal is split because "\x01c" would be read as the single character 0x1c.
  EXPECT_EQ(filter("\x01"
                   "c"),
            "");
  EXPECT_TRUE(monitor_term_active());
  EXPECT_NE(term_out.find("(camsim) "), std::string::npos);
  term_out.clear();
  // Typed text is echoed, a backspace takes a character back, Enter runs it.
  EXPECT_EQ(filter("hexp\x7f\x7flp\r"), "");
  EXPECT_EQ(term_out.substr(0, 4), "hexp");
  EXPECT_NE(term_out.find("sd insert IMAGE"), std::string::npos) << term_out;
  // The prompt has nine characters with its blank, and it must be the last thing written.
  EXPECT_EQ(term_out.substr(term_out.size() - 9), "(camsim) ");
  term_out.clear();
  EXPECT_EQ(filter("bogus\r"), "");
  EXPECT_NE(term_out.find("error: unknown command \"bogus\""), std::string::npos) << term_out;

  // The second Ctrl-A c leaves the monitor in the middle of the input; "dir" behind it already
  // goes to the console.
  EXPECT_EQ(filter("\x01"
                   "cdir\r"),
            "dir\r");
  EXPECT_FALSE(monitor_term_active());
  monitor_set_term_output(nullptr, nullptr);
}

int connect_to(const std::string &path)
{
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  // Non-blocking, so that a read with no data returns at once and the wait loop can go on moving
  // the virtual clock.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

TEST_F(Monitor, ScriptsTalkThroughASocket)
{
  std::string img = blank_image(64ull << 20), sock = tmp("mon.sock");
  ASSERT_EQ(monitor_listen(sock.c_str()), 0);
  std::string got;
  int code = board_fixture::run([&] {
    int fd = connect_to(sock);
    ASSERT_GE(fd, 0);
    std::string cmds = "sd insert " + img + "\nhelp";  // the second line is not ended yet
    ASSERT_EQ(write(fd, cmds.data(), cmds.size()), ssize_t(cmds.size()));
    EXPECT_TRUE(wait_for([] { return sdcard_in_slot(0) != nullptr; }));
    // Completes "help" with the line feed and adds a second command that ends in CR LF: 1 + 9 + 2
    // = 12 bytes.
    ASSERT_EQ(write(fd, "\nsd remove\r\n", 12), 12);
    EXPECT_TRUE(wait_for([&] {
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0)
        got.append(buf, size_t(n));
      // A reply may arrive in pieces, so the search runs over the text gathered so far and not
      // over the last read.
      return got.find("sd: card removed\n") != std::string::npos;
    }));
    close(fd);
  });
  monitor_stop();
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  // The answer to "help" directly follows the one for the card, so the half line was kept until
  // its end came and was not answered early.
  EXPECT_EQ(got.rfind("sd: SDSC card " + img + " inserted\nhelp ", 0), 0u) << got;
  struct stat sb;
  EXPECT_NE(stat(sock.c_str(), &sb), 0) << "the socket is removed at the end";
  unlink(img.c_str());
}

TEST_F(Monitor, ScriptsWriteIntoAFifoAndQuitPowersOff)
{
  std::string img = blank_image(64ull << 20), fifo = tmp("mon.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(monitor_listen(fifo.c_str()), 0);
  bool inserted = false;
  int code = board_fixture::run([&] {
    // Opening a FIFO for writing blocks until it has a reader, so monitor_listen has to come
    // first.
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    {
      // The inner block frees the command string before the part of the task that does not return.
      std::string cmd = "sd insert " + img + "\n";
      ASSERT_EQ(write(fd, cmd.data(), cmd.size()), ssize_t(cmd.size()));
    }
    close(fd);  // the writer goes; the monitor keeps reading
    inserted = wait_for([] { return sdcard_in_slot(0) != nullptr; });
    // The power-off ends this task where it waits: nothing of its own may
    // still need freeing then.
    fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_EQ(write(fd, "quit\n", 5), 5);
    close(fd);
    // The condition cannot come true, so the loop just keeps the task waiting until the power-off
    // ends it. Getting past it means that "quit" had no effect.
    wait_for([] { return false; });  // the board is powered off meanwhile
    ADD_FAILURE() << "still running after quit";
  });
  monitor_stop();
  EXPECT_TRUE(inserted);
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  struct stat sb;
  // Unlike the socket, which monitor_listen creates and which is gone after monitor_stop, this
  // FIFO was made by the test and is the test's to delete.
  EXPECT_EQ(stat(fifo.c_str(), &sb), 0) << "a FIFO the monitor did not create stays";
  unlink(fifo.c_str());
  unlink(img.c_str());
}

}  // namespace
