// Context assertions: a service from the wrong context reports its caller's
// place and halts when the switch is on, and answers E_CTX when it is off.
#include <gtest/gtest.h>

#include <string>

#include "support/kernel_fixture.h"

namespace {

std::string reported_file;
int reported_line;

void report(const char *file, int line)
{
  reported_file = file;
  reported_line = line;
}

}  // namespace

TEST(CtxAssert, WrongContextCallReportsItsPlaceAndHalts)
{
  reported_file.clear();
  int call_line = 0;
  bool returned = false;
  int code = kfix::run({{10, [&] {
    kernel_set_ctx_assert(report);
    loc_cpu();
    call_line = __LINE__ + 1;
    dly_tsk(10);   // a waiting service with the CPU locked
    returned = true;
  }}});
  EXPECT_EQ(code, KERNEL_HALT_CODE);
  EXPECT_FALSE(returned);
  EXPECT_NE(reported_file.find("ctx_assert_test.cpp"), std::string::npos) << reported_file;
  EXPECT_EQ(reported_line, call_line);
}

TEST(CtxAssert, WithoutTheSwitchTheServiceAnswersECtx)
{
  ER in_locked = E_OK, in_handler = E_OK;
  int code = kfix::run({{10, [&] {
    loc_cpu();
    in_locked = dly_tsk(10);
    unl_cpu();
  }}}, {true, [&] { in_handler = slp_tsk(); }});   // init table: no task context
  EXPECT_EQ(code, 0);
  EXPECT_EQ(in_locked, E_CTX);
  EXPECT_EQ(in_handler, E_CTX);
}
