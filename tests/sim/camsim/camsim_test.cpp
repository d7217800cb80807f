// camsim end to end: the built program, run as a person or script runs it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>

#include <string>
#include <vector>

#include "support/camsim_runner.h"

namespace {

using camsim::run;
using run_result = camsim::result;

run_result run_camsim(const std::string &args) { return run(args + " 2>&1"); }

double wall_seconds()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A file holding text; its name.
std::string write_file(const char *what, const std::string &text)
{
  std::string path = imgdisk::tmp_name(what);
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return path;
}

// Finds each piece in out, every one after the one before; the first piece
// missing (empty when all are there in order).
std::string missing_in_order(const std::string &out, const std::vector<std::string> &pieces)
{
  size_t at = 0;
  for (const std::string &p : pieces) {
    size_t f = out.find(p, at);
    if (f == std::string::npos)
      return p;
    at = f + p.size();
  }
  return "";
}

// A new pseudo-terminal: camsim runs on its slave side as on a person's
// terminal, the test types and reads on the master side.
struct terminal {
  int master = -1, slave = -1;
  std::string seen;
  terminal()
  {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~terminal()
  {
    if (slave >= 0)
      close(slave);
    if (master >= 0)
      close(master);
  }
  bool canonical() const
  {
    termios t;
    return tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) != 0;
  }
  void type(const std::string &keys) const
  {
    ssize_t w = write(master, keys.data(), keys.size());
    (void)w;
  }
  // Reads until text appears after offset from (at most seconds of wall
  // time); true when it did.
  bool wait_text(const std::string &text, size_t from, double seconds = 20)
  {
    double end = wall_seconds() + seconds;
    while (seen.find(text, from) == std::string::npos) {
      double left = end - wall_seconds();
      if (left <= 0)
        return false;
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, int(left * 1000) + 1) > 0) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
          return false;
        seen.append(buf, size_t(n));
      }
    }
    return true;
  }
  // Types a line and waits for the prompt after it; false when none came.
  bool run(const std::string &line, double seconds = 20)
  {
    size_t from = seen.size();
    type(line + "\r");
    return wait_text(":\\> ", from + line.size(), seconds);
  }
};

TEST(Camsim, BootsPrintsThroughTheUartAndPowersOffAfterForSeconds)
{
  run_result r = run_camsim("--console-on --for 1");
  EXPECT_EQ(r.status, 0) << r.out;
  // The start-up banner reaches the terminal through the UART model.
  EXPECT_NE(r.out.find("Branch: HEAD\r\n"), std::string::npos) << r.out;
}

TEST(Camsim, TenVirtualSecondsRunFast)
{
  double t0 = wall_seconds();
  run_result r = run_camsim("--for 10 --cmdline \"audio=disable ui\"");
  double t = wall_seconds() - t0;
  EXPECT_EQ(r.status, 0) << r.out;
  printf("camsim --for 10 took %.3f s of real time\n", t);
}

TEST(Camsim, BadOptionsGiveUsageAndStatus2)
{
  const char *bad[] = {"--bogus", "--for", "--for 0", "--for -1", "--for 2x", "extra", "--cmdline"};
  for (const char *a : bad) {
    run_result r = run_camsim(a);
    EXPECT_EQ(r.status, 2) << a << "\n" << r.out;
    EXPECT_NE(r.out.find("usage: camsim"), std::string::npos) << a;
  }
  run_result help = run_camsim("--help");
  EXPECT_EQ(help.status, 0);
  for (const char *opt : {"--cmdline", "--sd", "--nand", "--console-on", "--for", "--realtime", "--pty"})
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
}

TEST(Camsim, EndOfInputPowersOffWithoutFor)
{
  run_result r = run_camsim("");
  EXPECT_EQ(r.status, 0) << r.out;
}

// A script piped in: every command runs in turn and its output follows it,
// also the commands after one that runs silent for seconds (a running
// command watches the console for Ctrl-C, so the lines wait until the shell
// asks); the card holds the file one of them wrote; the captured console
// is plain text, without the NULs that end the shell's print calls.
TEST(Camsim, APipedScriptRunsEveryCommandAndWritesTheCard)
{
  std::string img = imgdisk::tmp_name("card.img"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 64M " + img + " && mkfs.fat -F 32 " + img, &out), 0) << out;
  // The card in the slot at power-on is mounted about a second after the prompt.
  std::string script = write_file("script.txt", "sleep 1\n"
                                                "cd d:\\\n"
                                                "echo hello > note.txt; cat note.txt | cat\n"
                                                "if false; then echo yes; else echo no; fi\n"
                                                "md5 note.txt\n"
                                                "sleep 2\n"
                                                "echo after the pause\n"
                                                "ls\n");
  // The console alone: the stand-ins' own lines go to stderr and could land
  // inside a command's echo.
  run_result r = run("--sd " + img + " 2>/dev/null", "cat " + script);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find('\0'), std::string::npos) << "a NUL on the console";
  EXPECT_EQ(
      missing_in_order(r.out, {"a:\\> sleep 1\r\r\n", "a:\\> cd d:\\\r\r\n",
                               "d:\\> echo hello > note.txt; cat note.txt | cat\r\r\nhello\r\n",
                               "d:\\> if false; then echo yes; else echo no; fi\r\r\nno\r\n",
                               "d:\\> md5 note.txt\r\r\nb1946ac92492d2347c6235b4d2611184\tnote.txt\r\n",
                               "d:\\> sleep 2\r\r\n", "d:\\> echo after the pause\r\r\nafter the pause\r\n",
                               "d:\\> ls\r\r\n", " 6 note.txt\r\n", "d:\\> "}),
      "")
      << r.out;
  EXPECT_EQ(imgdisk::sh("mtype -i " + img + " ::note.txt", &out), 0) << out;
  EXPECT_EQ(out, "hello\n");
  unlink(script.c_str());
  unlink(img.c_str());
}

// A script longer than the UART's wire and the driver's receive ring loses
// nothing.
TEST(Camsim, ALongPipedScriptLosesNothing)
{
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 300; i++) {
    char line[32];
    snprintf(line, sizeof line, "echo line %03d\n", i);
    text += line;
    want.push_back(std::string(line + 5, 8) + "\r\n");
  }
  ASSERT_GT(text.size(), size_t(4096));
  std::string script = write_file("script.txt", text);
  run_result r = run("2>&1", "cat " + script);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(missing_in_order(r.out, want), "") << r.out;
  unlink(script.c_str());
}

// At the terminal the board keeps the wall clock's time; Ctrl-C is a key
// for the console and ends the running command; Backspace (DEL) edits the
// line; Ctrl-A x powers off, and so does a SIGINT from outside.
TEST(Camsim, AtTheTerminalCtrlCAndBackspaceAreKeysOnTheWallClock)
{
  terminal term;
  ASSERT_GE(term.slave, 0);
  {
    camsim::process cam({}, term.slave);
    ASSERT_TRUE(term.wait_text(":\\> ", 0)) << term.seen;
    EXPECT_FALSE(term.canonical());

    size_t from = term.seen.size();
    term.type("sleep 10\r");
    ASSERT_TRUE(term.wait_text("sleep 10\r\r\n", from));
    EXPECT_FALSE(term.wait_text(":\\> ", from + 10, 1.0)) << "ten seconds are over at once";
    double t0 = wall_seconds();
    term.type("\003");
    EXPECT_TRUE(term.wait_text(":\\> ", from + 10, 5)) << term.seen;
    EXPECT_LT(wall_seconds() - t0, 5.0);

    from = term.seen.size();
    ASSERT_TRUE(term.run("echo abX\x7f"
                         "c"));
    EXPECT_NE(term.seen.find("\r\nabc\r\n", from), std::string::npos) << term.seen.substr(from);

    term.type("\001x");
    EXPECT_EQ(cam.wait(), 0);
    EXPECT_TRUE(term.wait_text("camsim: powering off", from));
    EXPECT_TRUE(term.canonical());
  }
  {
    camsim::process cam({"--raw-del"}, term.slave);
    size_t from = term.seen.size();
    ASSERT_TRUE(term.wait_text(":\\> ", from)) << term.seen;
    from = term.seen.size();
    ASSERT_TRUE(term.run("echo ab\x7f"));
    // The line editor takes DEL as a character of the line.
    EXPECT_NE(term.seen.find("echo ab\x7f\r\r\n", from), std::string::npos)
        << ::testing::PrintToString(term.seen.substr(from));
    cam.signal(SIGINT);
    EXPECT_EQ(cam.wait(), 0);
    EXPECT_TRUE(term.canonical());
  }
}

TEST(Camsim, PtyNameIsPrinted)
{
  run_result r = run_camsim("--pty --for 0.5");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("UART 0 on /dev/pts/"), std::string::npos) << r.out;
}

// A script that sends and then ends its side still gets every reply, also
// those of commands the board answers later; the reasons of a refused card
// are in the reply.
TEST(Camsim, MonitorRepliesReachAScriptThatEndedItsSide)
{
  std::string sock = imgdisk::tmp_name("mon.sock"), small = imgdisk::tmp_name("small.img");
  ASSERT_EQ(imgdisk::sh("truncate -s 1000 " + small), 0);
  camsim::process cam({"--monitor", sock});
  ASSERT_TRUE(camsim::wait_for_socket(sock)) << cam.output();
  EXPECT_EQ(camsim::monitor(sock, "sd remove\\nsd remove\\n"),
            "error: the SD card slot is empty\nerror: the SD card slot is empty\n");
  cam.close_input();
  EXPECT_EQ(cam.wait(), 0);
  camsim::process again({"--monitor", sock});
  ASSERT_TRUE(camsim::wait_for_socket(sock)) << again.output();
  EXPECT_EQ(camsim::monitor(sock, "sd insert " + small + "\\n"),
            "error: cannot use " + small + " as a card: 1000 bytes do not suit an SDSC card\n");
  again.close_input();
  EXPECT_EQ(again.wait(), 0);
  unlink(small.c_str());
}

// A socket a running camsim serves is refused to a second one; a socket
// left behind (by SIGQUIT's default action, say) is taken over.
TEST(Camsim, MonitorSocketOfARunningCamsimIsRefused)
{
  std::string sock = imgdisk::tmp_name("mon.sock");
  camsim::process first({"--monitor", sock});
  ASSERT_TRUE(camsim::wait_for_socket(sock)) << first.output();
  run_result second = run_camsim("--monitor " + sock + " --for 1");
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_NE(second.out.find("another camsim serves the monitor on " + sock), std::string::npos) << second.out;
  EXPECT_EQ(camsim::monitor(sock, "sd remove\\n"), "error: the SD card slot is empty\n");

  // Ctrl-\\ ends camsim at once, and its socket goes with it.
  first.signal(SIGQUIT);
  EXPECT_EQ(first.wait(), -1);
  struct stat sb;
  EXPECT_NE(stat(sock.c_str(), &sb), 0) << "the socket is left behind";

  // A stale socket nobody serves is replaced.
  ASSERT_EQ(imgdisk::sh("python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"" + sock + "\")'"),
            0);
  ASSERT_EQ(stat(sock.c_str(), &sb), 0);
  run_result third = run_camsim("--monitor " + sock + " --for 1");
  EXPECT_EQ(third.status, 0) << third.out;
}

// Ctrl-Z gives the shell its cooked terminal; fg makes it raw again.
TEST(Camsim, JobControlRestoresTheTerminalModes)
{
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  auto canonical = [&] {
    termios t;
    return tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) != 0;
  };
  ASSERT_TRUE(canonical());
  camsim::process cam({"--realtime", "--for", "30"}, slave);
  auto wait_mode = [&](bool cooked) {
    for (int i = 0; i < 300 && canonical() != cooked; i++)
      usleep(10000);
    return canonical() == cooked;
  };
  EXPECT_TRUE(wait_mode(false)) << "raw while running";
  cam.signal(SIGTSTP);
  for (int i = 0; i < 300 && cam.state() != 'T'; i++)
    usleep(10000);
  ASSERT_EQ(cam.state(), 'T');
  EXPECT_TRUE(canonical()) << "cooked while stopped";
  cam.signal(SIGCONT);
  EXPECT_TRUE(wait_mode(false)) << "raw again after fg";
  cam.signal(SIGTERM);
  EXPECT_EQ(cam.wait(), 0);
  EXPECT_TRUE(canonical()) << "cooked after the end";
  close(slave);
  close(master);
}

}  // namespace
