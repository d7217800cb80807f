/*
 * Provokes processor faults inside a kernel task, or calls the handlers and dump functions
 * directly, then compares the text they left in the print ring. exc_fixture::run installs the
 * handlers and returns the stop code: KERNEL_HALT_CODE when a fault ended the run,
 * BOARD_STOP_POWER_OFF when the body came back. The ring is read after run has returned, so its
 * contents have to outlive the stopped board. The later tests feed in chosen cause codes,
 * registers and modes to pin down the exact wording.
 */
#include <gtest/gtest.h>

#include <string>

#include "comsvc/exc/oops.h"
#include "exc_fixture.h"

namespace {

using exc_fixture::printed;

// The sanitizers would catch these faults before the processor does; the
// firmware's own handlers are what is tested here.
#define NO_SANITIZE __attribute__((noinline, no_sanitize("address", "undefined")))

// Volatile on both the pointer and its target forces the load of the address and the store through
// it, so the compiler can't drop the access.
volatile int *volatile bad_pointer = reinterpret_cast<int *>(0x10);
// Read at run time, so the compiler can't see that the divisor is zero.
volatile int zero = 0;
volatile double fzero = 0.0;
volatile double fresult;
volatile int iresult;

NO_SANITIZE void bad_access() { *bad_pointer = 1; }

NO_SANITIZE int divide(int a) { return a / zero; }

NO_SANITIZE void undefined_instruction() { __builtin_trap(); }

NO_SANITIZE void fp_divide()
{
  fresult = 1.0 / fzero;
  fresult = fresult + 1.0;  // the pending trap is taken here at the latest
}

struct fault_case {
  const char *name;
  void (*fault)();
  const char *title;
};

void do_divide() { iresult = divide(7); }

const fault_case FAULTS[] = {
    {"bad pointer", bad_access, "--- ARM ABORT EXCEPTION ---"},
    {"integer division by zero", do_divide, "--- DIV0 Trapped! ---"},
    {"undefined instruction", undefined_instruction, "--- ARM UNDEFINED INSTRUCTION EXCEPTION ---"},
    {"floating-point division by zero", fp_divide, "--- FP DIV0 Trapped! ---"},
};

TEST(Exc, FaultsInATaskEndInTheirDumpTheFlushedRingAndTheHalt)
{
  for (const fault_case &f : FAULTS) {
    SCOPED_TRACE(f.name);
    // Stays false only if the kernel halts inside the fault instead of resuming the task behind
    // it.
    bool returned = false;
    int code = exc_fixture::run([&] {
      f.fault();
      returned = true;
    });
    EXPECT_EQ(code, KERNEL_HALT_CODE);
    EXPECT_FALSE(returned);
    std::string ring = print_capture::text();
    size_t title = ring.find(f.title);
    size_t oops = ring.find("Oops: CPU Exception!");
    ASSERT_NE(title, std::string::npos) << ring;
    ASSERT_NE(oops, std::string::npos) << ring;
    EXPECT_LT(title, oops);
    EXPECT_TRUE(printed("IRQs on  FIQs on  Mode SVC_32")) << ring;
    // Flushed: the console got the dump although no print daemon runs.
    EXPECT_NE(exc_fixture::console.find(f.title), std::string::npos);
    EXPECT_NE(exc_fixture::console.find("r1 : "), std::string::npos);
  }
}

TEST(Exc, AbortDumpShowsTheFaultingInstructionAndItsCaller)
{
  int code = exc_fixture::run([] { bad_access(); });
  ASSERT_EQ(code, KERNEL_HALT_CODE);
  std::string ring = print_capture::text();
  size_t at = ring.find("pc : [<");
  ASSERT_NE(at, std::string::npos);
  // The marker is 7 characters long, so the 8 hex digits of the address begin at at + 7.
  uint32_t pc = uint32_t(std::stoul(ring.substr(at + 7, 8), nullptr, 16));
  uint32_t fn = uint32_t(reinterpret_cast<uintptr_t>(&bad_access));
  EXPECT_GE(pc, fn);
  // The store has to lie in the first 64 bytes of bad_access; noinline keeps it there instead of
  // in the calling lambda.
  EXPECT_LT(pc, fn + 64);
  at = ring.find("lr : [<");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(ring.substr(at + 7, 8), "00000000");
}

TEST(Exc, ResetHandlerPrintsAndReturns)
{
  // Unlike the faults above, this handler returns to its caller, so the run ends in a normal
  // power-off.
  int code = exc_fixture::run([] { exc_reset_handler(0, nullptr); });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_TRUE(printed("--- ARM RESET EXCEPTION ---"));
}

TEST(Exc, SigfpeNamesItsCause)
{
  const struct {
    uint32_t code;
    const char *text;
  } cases[] = {
      {0x4000000u, "--- SIGFPE (Invalid Operation) Trapped! ---"},
      {0x8000000u, "--- SIGFPE (Divide by Zero) Trapped! ---"},
      {0x10000000u, "--- SIGFPE (Overflow) Trapped! ---"},
      {0x20000000u, "--- SIGFPE (Underflow) Trapped! ---"},
      {0x40000000u, "--- SIGFPE (Inexact Result) Trapped! ---"},
      {0x1u, "--- SIGFPE (Unknown) Trapped! ---"},
  };
  for (const auto &c : cases) {
    int code = exc_fixture::run([&] { exc_sigfpe_handler(c.code); });
    EXPECT_EQ(code, KERNEL_HALT_CODE);
    EXPECT_TRUE(printed(c.text)) << c.text;
  }
}

TEST(Exc, OopsDumpPrintsEveryRegisterFlagAndMode)
{
  int code = exc_fixture::run([] {
    exc_regs_t r = {};
    for (int i = 0; i < 13; i++)
      r.r[i] = 0x1000u + uint32_t(i);
    r.sp = 0xc0001000;
    r.lr = 0xc0102004;
    r.pc = 0xc0102000;
    r.psr = EXC_PSR_N | EXC_PSR_C | EXC_PSR_I | 0x17;  // abort mode, IRQs masked
    oops_dump(&r);
  });
  ASSERT_EQ(code, BOARD_STOP_POWER_OFF);
  // r11 and r12 appear as fp and ip, hence 0000100b and 0000100c. A set flag prints in upper case:
  // N and C set with Z and V clear give NzCv.
  const char *lines[] = {
      "Oops: CPU Exception!\r\n",
      "pc : [<c0102000>]    lr : [<c0102004>]\r\n",
      "sp : c0001000  ip : 0000100c  fp : 0000100b\r\n",
      "r10: 0000100a  r9 : 00001009  r8 : 00001008\r\n",
      "r7 : 00001007  r6 : 00001006  r5 : 00001005\r\n",
      "r4 : 00001004  r3 : 00001003  r2 : 00001002\r\n",
      "r1 : 00001001  r0 : 00001000\r\n",
      "Flags: NzCv\r\n",
      "IRQs off  FIQs on  Mode ABT_32\r\n",
  };
  std::string want;
  for (const char *l : lines)
    want += l;
  EXPECT_EQ(print_capture::text(), want);
}

TEST(Exc, ModeNamesFollowThePsrModeField)
{
  const struct {
    uint32_t mode;
    const char *name;
  } cases[] = {{0, "USER_26"},  {3, "SVC_26"},  {4, "UK4_26"},   {15, "UK15_26"},
               {16, "USER_32"}, {18, "IRQ_32"}, {20, "UK4_32"},  {23, "ABT_32"},
               {24, "UK8_32"},  {27, "UND_32"}, {30, "UK14_32"}, {31, "SYS_32"}};
  // The top four bits hold condition flags and must not change the name. Modes below 16 end in _26
  // and the others in _32; one without a name of its own prints UK and its low four bits, so 24
  // gives UK8_32.
  for (const auto &c : cases)
    EXPECT_STREQ(exc_mode_name(0xf0000000u | c.mode), c.name);
}

}  // namespace
