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
                           dly_tsk(10);  // a waiting service with the CPU locked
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
  int code = kfix::run({{10,
                         [&] {
                           loc_cpu();
                           in_locked = dly_tsk(10);
                           unl_cpu();
                         }}},
                       {true, [&] { in_handler = slp_tsk(); }});  // init table: no task context
  EXPECT_EQ(code, 0);
  EXPECT_EQ(in_locked, E_CTX);
  EXPECT_EQ(in_handler, E_CTX);
}

namespace {

bool line_up;

int one_line_source() { return line_up ? 5 : -1; }

// An interrupt handler with service calls of its own, delivered at the
// entry of the faulty call.
void busy_handler(INTNO)
{
  line_up = false;
  vcpu_set_irq(0);
  T_RTSK r;
  ref_tsk(1, &r);
}

}  // namespace

TEST(CtxAssert, ReportNamesTheFaultyCallNotAHandlerRunAtItsEntry)
{
  reported_file.clear();
  reported_line = 0;
  line_up = false;
  kernel_set_irq_source(one_line_source);
  int call_line = 0;
  int code = kfix::run({{10, [&] {
                           T_DINH d = {0, reinterpret_cast<FP>(busy_handler)};
                           ASSERT_EQ(def_inh(5, &d), E_OK);
                           ASSERT_EQ(ena_int(5), E_OK);
                           kernel_set_ctx_assert(report);
                           dis_dsp();
                           line_up = true;
                           vcpu_set_irq(1);
                           call_line = __LINE__ + 1;
                           slp_tsk();  // waits with dispatching disabled
                         }}});
  EXPECT_EQ(code, KERNEL_HALT_CODE);
  EXPECT_FALSE(line_up);  // the handler ran
  EXPECT_EQ(reported_line, call_line);
}
