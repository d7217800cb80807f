/*
 * Builds artificial frame chains in a task's local storage and checks how many frames the walk
 * accepts and what it prints. The bodies run through exc_fixture::run, so a chain lies on the
 * running task's own stack, and the power-off stop code shows that the body came back instead of
 * faulting.
 */
#include <gtest/gtest.h>

#include <string>

#include "comsvc/exc/oops.h"
#include "exc_fixture.h"

namespace {

using exc_fixture::printed;

uint32_t addr(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// A frame chain built on the task's stack: frame k links to frame k + 1.
struct chain {
  // Room for 100 frames of two words: the link at w[2k] and a made-up code address at w[2k + 1].
  uint32_t w[2 * 100];
  void link(int frames, int last_to)
  {
    for (int k = 0; k < frames; k++) {
      w[2 * k] = k + 1 < frames ? addr(&w[2 * (k + 1)]) : uint32_t(last_to);
      w[2 * k + 1] = 0xc0100000u + 4u * uint32_t(k);
    }
  }
};

TEST(Backtrace, WalksTheChainUpTheStackToItsEnd)
{
  int code = exc_fixture::run([] {
    chain c;
    c.link(3, 0);
    EXPECT_EQ(backtrace(addr(&c.w[0]), EXC_MODE_SVC), 3);
    char line[128];
    // Frame 0 takes pc from its own w[1] and lr from frame 1's w[3]; sp is the frame's address
    // plus its 8 bytes.
    snprintf(line, sizeof line, "[pc : 0x%8x] <lr : 0x%8x> <sp : 0x%8x> <fp : 0x%8x>", 0xc0100000u,
             0xc0100004u, addr(&c.w[0]) + 8, addr(&c.w[0]));
    EXPECT_TRUE(printed(line)) << print_capture::text();
    EXPECT_TRUE(printed("backtrace (ARM/ACPS):"));
    EXPECT_TRUE(printed("backtraced 3 stack frames"));
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Backtrace, CorruptChainsEndTheWalk)
{
  int code = exc_fixture::run([] {
    chain c;
    c.link(100, 0);  // longer than any real chain
    EXPECT_EQ(backtrace(addr(&c.w[0]), EXC_MODE_SVC), BACKTRACE_MAX_FRAMES);
    // The downward link must end the walk at 4 frames, well before the frame limit.
    c.link(4, int(addr(&c.w[0])));  // the last frame points back to the first
    EXPECT_EQ(backtrace(addr(&c.w[0]), EXC_MODE_SVC), 4);
    EXPECT_EQ(backtrace(0x10, EXC_MODE_SVC), 0);               // outside the stack
    EXPECT_EQ(backtrace(addr(&c.w[0]) + 2, EXC_MODE_SVC), 0);  // misaligned
    EXPECT_EQ(backtrace(0, EXC_MODE_SVC), 0);
    EXPECT_EQ(backtrace(addr(&c.w[0]), EXC_MODE_SVC | EXC_PSR_T), 0);
    EXPECT_TRUE(printed("backtrace (THUMB/ACPS): not supported!"));
    EXPECT_GE(backtrace_here(), 1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
