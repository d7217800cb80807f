// The boot option "prksys_assert=on" turns a service call from the wrong
// context into a report with the caller's place and a halt.
#include <gtest/gtest.h>

#include "boot_fixture.h"

namespace {

void wrong_context_call()
{
  loc_cpu();
  (void)dly_tsk(1);  // waiting with the CPU locked
}

}  // namespace

TEST(CtxAssertOption, OnHaltsWithTheCallersPlace)
{
  boot_fixture::after_probe = wrong_context_call;
  const auto &r = boot_fixture::boot("prksys_assert=on");
  boot_fixture::after_probe = nullptr;
  EXPECT_EQ(r.code, KERNEL_HALT_CODE);
  EXPECT_NE(r.console.find("PRKSYS CONTEXT ASSERTION!("), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("ctx_assert_test.cpp:"), std::string::npos);
}

TEST(CtxAssertOption, OffTheCallAnswersECtx)
{
  ER er = E_OK;
  boot_fixture::after_probe = [&] {
    loc_cpu();
    er = dly_tsk(1);
    unl_cpu();
  };
  const auto &r = boot_fixture::boot("");
  boot_fixture::after_probe = nullptr;
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(er, E_CTX);
  EXPECT_EQ(r.console.find("PRKSYS CONTEXT ASSERTION!"), std::string::npos);
}
