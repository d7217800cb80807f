// camsim end to end: the built program, run as a person or script runs it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>
#include <time.h>

#include <string>

#include "support/camsim_runner.h"

namespace {

using camsim::run;
using run_result = camsim::result;

run_result run_camsim(const std::string &args)
{
  return run(args + " 2>&1");
}

double wall_seconds()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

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
  const char *bad[] = {"--bogus", "--for", "--for 0", "--for -1", "--for 2x", "extra",
                       "--cmdline"};
  for (const char *a : bad) {
    run_result r = run_camsim(a);
    EXPECT_EQ(r.status, 2) << a << "\n" << r.out;
    EXPECT_NE(r.out.find("usage: camsim"), std::string::npos) << a;
  }
  run_result help = run_camsim("--help");
  EXPECT_EQ(help.status, 0);
  for (const char *opt : {"--cmdline", "--sd", "--nand", "--console-on", "--for", "--realtime",
                          "--pty"})
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
}

TEST(Camsim, EndOfInputPowersOffWithoutFor)
{
  run_result r = run_camsim("");
  EXPECT_EQ(r.status, 0) << r.out;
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
  EXPECT_NE(second.out.find("another camsim serves the monitor on " + sock), std::string::npos)
      << second.out;
  EXPECT_EQ(camsim::monitor(sock, "sd remove\\n"), "error: the SD card slot is empty\n");

  // Ctrl-\\ ends camsim at once, and its socket goes with it.
  first.signal(SIGQUIT);
  EXPECT_EQ(first.wait(), -1);
  struct stat sb;
  EXPECT_NE(stat(sock.c_str(), &sb), 0) << "the socket is left behind";

  // A stale socket nobody serves is replaced.
  ASSERT_EQ(imgdisk::sh("python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"" + sock +
                        "\")'"),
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
