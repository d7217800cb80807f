// Register dump of a fault and the halt.
#include "comsvc/exc/oops.h"

#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"
#include "platform/kernel/kernel_host.h"

namespace {

// Formats a saved register set as the Oops text and provides the final halt. The low psr bits pick
// a name from this table, so its order is the mode encoding: entry 0x13 (19) is SVC_32. The mask
// EXC_PSR_MODE must not let an index above 31 through.
constexpr const char *MODE_NAMES[32] = {
    "USER_26", "FIQ_26", "IRQ_26",  "SVC_26",  "UK4_26",  "UK5_26",  "UK6_26",  "UK7_26",
    "UK8_26",  "UK9_26", "UK10_26", "UK11_26", "UK12_26", "UK13_26", "UK14_26", "UK15_26",
    "USER_32", "FIQ_32", "IRQ_32",  "SVC_32",  "UK4_32",  "UK5_32",  "UK6_32",  "ABT_32",
    "UK8_32",  "UK9_32", "UK10_32", "UND_32",  "UK12_32", "UK13_32", "UK14_32", "SYS_32",
};

// Upper case means the bit is set: for 'n', 110 - 97 + 65 = 78, which is 'N'.
char flag(uint32_t psr, uint32_t bit, char c) { return (psr & bit) ? char(c - 'a' + 'A') : c; }

// Widens to the type %lx expects, as variadic arguments are not converted to match the format.
unsigned long w(uint32_t v) { return v; }

}  // namespace

const char *exc_mode_name(uint32_t psr) { return MODE_NAMES[psr & EXC_PSR_MODE]; }

void oops_dump(const exc_regs_t *regs)
{
  // A null regs dumps as all zeros, which shows mode USER_26.
  static const exc_regs_t zero = {};
  const exc_regs_t &r = regs ? *regs : zero;
  printk("Oops: CPU Exception!");
  printk("pc : [<%08lx>]    lr : [<%08lx>]", w(r.pc), w(r.lr));
  printk("sp : %08lx  ip : %08lx  fp : %08lx", w(r.sp), w(r.r[12]), w(r.r[11]));
  printk("r10: %08lx  r9 : %08lx  r8 : %08lx", w(r.r[10]), w(r.r[9]), w(r.r[8]));
  printk("r7 : %08lx  r6 : %08lx  r5 : %08lx", w(r.r[7]), w(r.r[6]), w(r.r[5]));
  printk("r4 : %08lx  r3 : %08lx  r2 : %08lx", w(r.r[4]), w(r.r[3]), w(r.r[2]));
  printk("r1 : %08lx  r0 : %08lx", w(r.r[1]), w(r.r[0]));
  printk("Flags: %c%c%c%c", flag(r.psr, EXC_PSR_N, 'n'), flag(r.psr, EXC_PSR_Z, 'z'),
         flag(r.psr, EXC_PSR_C, 'c'), flag(r.psr, EXC_PSR_V, 'v'));
  printk("IRQs %s  FIQs %s  Mode %s%s", (r.psr & EXC_PSR_I) ? "off" : "on",
         (r.psr & EXC_PSR_F) ? "off" : "on", exc_mode_name(r.psr), "");
}

void exc_halt(void)
{
  // The host's form of masking IRQ and looping for ever: the virtual CPU
  // stops with interrupts masked and the boot ends.
  kernel_halt();
  // Keeps this function from returning, which its [[noreturn]] caller fatal relies on.
  for (;;) {
  }
}
