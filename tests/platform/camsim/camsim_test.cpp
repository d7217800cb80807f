// camsim end to end: the built program, run as a person or script runs it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <time.h>

#include <string>

namespace {

struct run_result {
  int status;        // exit status, or -1 when it did not exit normally
  std::string out;   // stdout and stderr
};

// Output is read to its end before pclose, because a child still writing to a full pipe would
// block or be cut off. Standard input is /dev/null, so the program meets end of input at once.
run_result run_camsim(const std::string &args)
{
  std::string cmd = std::string(TEST_BINARY_DIR) + "/platform/camsim/camsim " + args +
                    " </dev/null 2>&1";
  // The -1 stays when popen fails or the shell does not exit normally, so a status of 0 is a real
  // exit.
  run_result r{-1, {}};
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  int st = pclose(p);
  if (WIFEXITED(st))
    r.status = WEXITSTATUS(st);
  return r;
}

// The monotonic clock does not jump when the system time is set, so differences between two calls
// are usable durations.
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
  // The measured time is only printed. The test fails on the exit status, not on slowness.
  double t0 = wall_seconds();
  run_result r = run_camsim("--for 10 --cmdline \"audio=disable ui\"");
  double t = wall_seconds() - t0;
  EXPECT_EQ(r.status, 0) << r.out;
  printf("camsim --for 10 took %.3f s of real time\n", t);
}

TEST(Camsim, BadOptionsGiveUsageAndStatus2)
{
  // Each string is a whole argument list: "--for" and "--cmdline" come without their value, "--for
  // 2x" has trailing characters after the number.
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
  // Without --for, only the end of input can stop this run.
  run_result r = run_camsim("");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Camsim, PtyNameIsPrinted)
{
  run_result r = run_camsim("--pty --for 0.5");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("UART 0 on /dev/pts/"), std::string::npos) << r.out;
}

}  // namespace
