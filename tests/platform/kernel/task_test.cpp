// Task management: preemption, activation, exit, termination, priorities.
#include <gtest/gtest.h>

#include <string>

#include "support/kernel_fixture.h"

namespace {

std::string trace;

void mark(const char *s)
{
  trace += s;
}

TEST(Task, HigherPriorityPreemptsAtOnce)
{
  trace.clear();
  int code = kfix::run({
      {20, [] {
         mark("a");
         act_tsk(2);   // higher: runs before act_tsk returns
         mark("c");
       }},
      {10, [] { mark("b"); }, false},
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "abc");
}

}  // namespace

namespace {
TEST(Smoke, DelayAndTwoTasks)
{
  for (int rep = 0; rep < 3; rep++) {
    trace.clear();
    int code = kfix::run({
        {20, [] { dly_tsk(10000); mark("x"); }},
        {10, [] { dly_tsk(5); mark("y"); }},
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(trace, "yx");
  }
}
TEST(Smoke, Deadlock)
{
  int code = kfix::run({{10, [] { slp_tsk(); }}});
  EXPECT_EQ(code, KERNEL_DEADLOCK_CODE);
}
}
