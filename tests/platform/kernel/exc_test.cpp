// Processor exceptions: host signals of firmware code reach the trap and
// exception handlers with their context, and end in a halt.
#include <gtest/gtest.h>

#include <signal.h>

#include "support/kernel_fixture.h"

// The sanitizers would catch these faults before the processor does; what
// is tested here is the kernel's own handling of the signals.
#ifdef __SANITIZE_ADDRESS__
extern "C" const char *__asan_default_options()
{
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}
#endif

namespace {

volatile int zero = 0;

// The division in machine code: a C division by zero is undefined and may
// be removed by the compiler.
int divide(int a, int d)
{
  int q;
  asm volatile("cltd\n\tidivl %2" : "=a"(q) : "a"(a), "r"(d) : "edx", "cc");
  return q;
}

volatile int *volatile bad_pointer = reinterpret_cast<int *>(0x10);

__attribute__((noinline, no_sanitize("address", "undefined"))) void bad_store() { *bad_pointer = 1; }

int trap_seen;
void *trap_context;
EXCNO exc_seen;
bool returned;

TEST(Exception, DivisionByZeroReachesTheTrapHandlerAndHalts)
{
  trap_seen = -1;
  trap_context = nullptr;
  returned = false;
  kernel_set_trap_handler(KERNEL_TRAP_DIV0, [](int trap, void *ctx) {
    trap_seen = trap;
    trap_context = ctx;
    kernel_halt();
  });
  int code = kfix::run({{10, [] {
                           divide(7, zero);
                           returned = true;
                         }}});
  EXPECT_EQ(code, KERNEL_HALT_CODE);
  EXPECT_EQ(trap_seen, KERNEL_TRAP_DIV0);
  EXPECT_NE(trap_context, nullptr);
  EXPECT_FALSE(returned);
}

TEST(Exception, FaultsReachTheirDefExcHandler)
{
  struct {
    const char *what;
    void (*fault)();
    EXCNO excno;
  } cases[] = {
      {"bad store", bad_store, 4},
      {"undefined instruction", [] { __builtin_trap(); }, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    static void (*fault)();
    fault = c.fault;
    exc_seen = 99;
    returned = false;
    int code = kfix::run({{10, [] {
                             T_DEXC d = {0, reinterpret_cast<FP>(+[](EXCNO n, void *ctx) {
                                           exc_seen = n;
                                           EXPECT_NE(ctx, nullptr);
                                           EXPECT_FALSE(sns_ctx());  // the faulting task's context
                                           // A handler that returns halts too.
                                         })};
                             for (EXCNO n = 0; n <= TMAX_EXCNO; n++)
                               ASSERT_EQ(def_exc(n, &d), E_OK);
                             EXPECT_EQ(def_exc(TMAX_EXCNO + 1, &d), E_PAR);
                             fault();
                             returned = true;
                           }}});
    EXPECT_EQ(code, KERNEL_HALT_CODE);
    EXPECT_EQ(exc_seen, c.excno);
    EXPECT_FALSE(returned);
  }
}

TEST(Exception, WithoutHandlerTheFaultIsReportedAndHalts)
{
  struct sigaction before, after;
  sigaction(SIGSEGV, nullptr, &before);
  testing::internal::CaptureStderr();
  int code = kfix::run({{10, [] { bad_store(); }}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, KERNEL_HALT_CODE);
  EXPECT_NE(err.find("SIGSEGV"), std::string::npos) << err;
  // The host's own handling is back after the boot.
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(reinterpret_cast<void *>(after.sa_handler), reinterpret_cast<void *>(before.sa_handler));
}

TEST(Exception, FaultInsideTheHandlerHalts)
{
  exc_seen = 99;
  testing::internal::CaptureStderr();
  int code = kfix::run({{10, [] {
                           T_DEXC d = {0, reinterpret_cast<FP>(+[](EXCNO n, void *) {
                                         exc_seen = n;
                                         bad_store();  // the handler faults in turn
                                       })};
                           ASSERT_EQ(def_exc(4, &d), E_OK);
                           bad_store();
                         }}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, KERNEL_HALT_CODE);
  EXPECT_EQ(exc_seen, 4u);
  EXPECT_NE(err.find("SIGSEGV at 0x10 inside the exception handler"), std::string::npos) << err;
}

}  // namespace
