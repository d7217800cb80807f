// Interrupt handlers by number and their delivery.
//
// Delivery happens at dispatch points of a task and in the idle loop, never
// while the CPU is locked or inside a handler: first the builtin ticks, then,
// while the IRQ input is asserted, the number the board's source names. A
// number without a handler is reported and masked; so is a number
// delivered KERNEL_INT_RUNAWAY times at one dispatch point (a handler that
// never clears its source, or handlers that keep raising each other's).
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

constexpr unsigned INT_COUNT = TMAX_INTNO + 1;

FP handlers[INT_COUNT];
bool own_disabled[INT_COUNT];   // the kernel's own state when no port is set
bool kernel_masked[INT_COUNT];  // masked by the kernel until the next ena_int
int (*irq_source)(void);
kernel_int_port_t port;

// Deliveries of each number at the current dispatch point: a count is
// valid while its stamp is the dispatch point's.
uint32_t deliver_stamp;
uint32_t count_stamp[INT_COUNT];
int delivered[INT_COUNT];

void port_call(void (*fn)(INTNO), INTNO n)
{
  // The port reaches registers: as kernel work, not a dispatch point.
  if (fn)
    with_ctx(CTX_HW, [&] { fn(n); });
}

void mask_line(INTNO n)
{
  kernel_masked[n] = true;
  port_call(port.disable, n);
}

void run_handler(INTNO n, void (*fn)(INTNO))
{
  as_handler([&] {
    if (g_hooks.int_enter)
      g_hooks.int_enter(n);
    fn(n);
    if (g_hooks.int_exit)
      g_hooks.int_exit(n);
  });
}

void tick_handler(INTNO) { isig_tim(); }

}  // namespace

void int_deliver()
{
  if (g_halted || g_cpu_locked || g_hlock || g_in_exc)
    return;
  deliver_stamp++;
  for (;;) {
    if (g_tick_pending > 0) {
      g_tick_pending--;
      run_handler(KERNEL_TICK_INTNO, tick_handler);
      continue;
    }
    if (!g_irq_level || !irq_source)
      return;
    int n = irq_source();
    if (n < 0)
      return;
    if (n >= (int)INT_COUNT) {
      kprint("kernel: interrupt source gave number %d, out of range\n", n);
      return;
    }
    if (kernel_masked[n] || (!port.disable && own_disabled[n]))
      return;
    if (!handlers[n]) {
      kprint("kernel: interrupt %d has no handler; it is disabled\n", n);
      mask_line(n);
      continue;
    }
    if (count_stamp[n] != deliver_stamp) {
      count_stamp[n] = deliver_stamp;
      delivered[n] = 0;
    }
    if (++delivered[n] > KERNEL_INT_RUNAWAY) {
      kprint("kernel: interrupt %d still asserted after %d handler runs at one dispatch point; "
             "it is disabled\n",
             n, KERNEL_INT_RUNAWAY);
      mask_line(n);
      continue;
    }
    run_handler(n, reinterpret_cast<void (*)(INTNO)>(handlers[n]));
  }
}

void int_reset()
{
  for (unsigned i = 0; i < INT_COUNT; i++) {
    handlers[i] = nullptr;
    own_disabled[i] = false;
    kernel_masked[i] = false;
  }
}

}  // namespace kern

using namespace kern;

ER def_inh(INHNO inhno, const T_DINH *pk_dinh)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    if (inhno > TMAX_INTNO)
      return E_PAR;
    if (!pk_dinh) {
      handlers[inhno] = nullptr;
      return E_OK;
    }
    if (pk_dinh->inhatr & ~TA_ASM)
      return E_RSATR;
    if (!pk_dinh->inthdr)
      return E_PAR;
    handlers[inhno] = pk_dinh->inthdr;
    return E_OK;
  });
}

ER ena_int(INTNO intno)
{
  return svc_call(svc_enter(SVC_ANY), [&] {
    if (intno > TMAX_INTNO)
      return E_PAR;
    own_disabled[intno] = false;
    kernel_masked[intno] = false;
    if (port.enable)
      port.enable(intno);
    return E_OK;
  });
}

ER dis_int(INTNO intno)
{
  return svc_call(svc_enter(SVC_ANY), [&] {
    if (intno > TMAX_INTNO)
      return E_PAR;
    own_disabled[intno] = true;
    if (port.disable)
      port.disable(intno);
    return E_OK;
  });
}

void kernel_set_irq_source(int (*pending)(void)) { irq_source = pending; }

void kernel_set_int_port(const kernel_int_port_t *p) { port = p ? *p : kernel_int_port_t{}; }
