// The system tick on timer 1 of the timer block, and the interrupts of the
// free timers 2 and 3.
//
// The three service routines are the kernel's handlers of lines 12-14
// directly, not through the interrupt manager: the tick runs every
// millisecond and must cost as little as possible.
#include "comsvc/timer/timer.h"

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "comsvc/util/util.h"
#include "platform/bus/io.h"
#include "chip/timer.h"

namespace {

constexpr uint32_t TICK_HZ = 1000;
constexpr uint32_t PRETIMER_REG = 0x60004034u;
constexpr uint32_t PRETIMER_VALUE = 0x0bb80000u;

uint32_t tick_count;
uint32_t tick_reload;
ID timer_flg[2];  // timer 2, timer 3

void tick_program(uint32_t reload)
{
  tick_reload = reload;
  writel(TIMER_BASE + TIMER1_COUNT, reload);
  writel(TIMER_BASE + TIMER1_RELOAD, reload);
  writel(TIMER_BASE + TIMER1_MATCH1, 0);
  writel(TIMER_BASE + TIMER1_MATCH2, 0);
}

void tick_isr(INTNO)
{
  (void)irq_mask(SYS_TICK_IRQ);
  tick_count++;
  (void)irq_clear(SYS_TICK_IRQ);
  (void)isig_tim();
  (void)irq_unmask(SYS_TICK_IRQ);
}

void timer_isr(INTNO irq, ID flg)
{
  (void)irq_mask(irq);
  (void)iset_flg(flg, HW_TIMER_FLG_EXPIRED);
  (void)irq_clear(irq);
  (void)irq_unmask(irq);
}

void timer2_isr(INTNO irq) { timer_isr(irq, timer_flg[0]); }
void timer3_isr(INTNO irq) { timer_isr(irq, timer_flg[1]); }

// A core clock change: the peripheral clock is half the core clock.
int tick_clock_changed(void *, uint32_t event, uint32_t core_freq)
{
  if (event & SYS_EVENT_CLOCK_CHANGE)
    tick_program(core_freq / 2 / TICK_HZ);
  return 0;
}

void define_handler(INTNO irq, void (*isr)(INTNO))
{
  const T_DINH dinh = {0, reinterpret_cast<FP>(isr)};
  ER er = def_inh(irq, &dinh);
  if (er != E_OK)
    printk("sys_timer_init: def_inh(%d) failed (%d)", static_cast<int>(irq), er);
}

// Register offset of timer 2 (id 1) or timer 3 (id 2), or 0 for another id.
uint32_t timer_regs(int id)
{
  return id == HW_TIMER_ID_2 ? TIMER2_COUNT : id == HW_TIMER_ID_3 ? TIMER3_COUNT : 0;
}

uint32_t timer_enable_bit(int id) { return id == HW_TIMER_ID_2 ? TIMER2_CTRL_EN : TIMER3_CTRL_EN; }

}  // namespace

void sys_timer_preinit(void) { writel(PRETIMER_REG, PRETIMER_VALUE); }

void sys_timer_init(void)
{
  uint32_t apb = get_apb_freq();
  tick_count = 0;

  define_handler(SYS_TICK_IRQ, tick_isr);
  define_handler(HW_TIMER2_IRQ, timer2_isr);
  define_handler(HW_TIMER3_IRQ, timer3_isr);

  // Timer 1: the 1 ms tick, counting and interrupting at underflow.
  (void)dis_int(SYS_TICK_IRQ);
  writel(TIMER_BASE + TIMER_CTRL, 0);
  tick_program(apb / TICK_HZ);
  writel(TIMER_BASE + TIMER_CTRL, TIMER1_CTRL_EN | TIMER1_CTRL_OF);
  (void)irq_config_type(SYS_TICK_IRQ, IRQ_TYPE_EDGE_RISING);
  (void)ena_int(SYS_TICK_IRQ);

  // Timers 2 and 3: stopped and cleared, their lines ready for their users.
  const T_CFLG cflg = {TA_TFIFO | TA_WMUL | TA_CLR, 0};
  for (ID &flg : timer_flg) {
    ER_ID id = acre_flg(&cflg);
    if (id <= 0)
      printk("sys_timer_init: acre_flg failed (%d)", id);
    flg = id > 0 ? id : 0;
  }
  (void)dis_int(HW_TIMER2_IRQ);
  (void)dis_int(HW_TIMER3_IRQ);
  for (uint32_t off = TIMER2_COUNT; off <= TIMER3_MATCH2; off += 4)
    writel(TIMER_BASE + off, 0);
  {
    cpu_lock_guard lock;
    uint32_t ctrl = readl(TIMER_BASE + TIMER_CTRL);
    writel(TIMER_BASE + TIMER_CTRL, ctrl | TIMER3_CTRL_CLKSEL | TIMER3_CTRL_OF);
  }
  (void)irq_config_type(HW_TIMER2_IRQ, IRQ_TYPE_EDGE_RISING);
  (void)irq_config_type(HW_TIMER3_IRQ, IRQ_TYPE_EDGE_RISING);
  (void)ena_int(HW_TIMER2_IRQ);
  (void)ena_int(HW_TIMER3_IRQ);

  // A registration left by an earlier boot of the same process (the host
  // keeps zero-initialised data across a soft reset) is replaced.
  (void)sys_callback_unregister(tick_clock_changed, nullptr);
  if (sys_callback_register(tick_clock_changed, nullptr, SYS_EVENT_CLOCK_CHANGE) != 0)
    printk("sys_timer_init: sys_callback_register failed");
}

uint32_t sys_tick_count(void) { return tick_count; }

uint32_t sys_tick_reload(void) { return tick_reload; }

int hw_timer_enable(int id)
{
  if (timer_regs(id) == 0)
    return -1;
  cpu_lock_guard lock;
  writel(TIMER_BASE + TIMER_CTRL, readl(TIMER_BASE + TIMER_CTRL) | timer_enable_bit(id));
  return 0;
}

int hw_timer_disable(int id)
{
  if (timer_regs(id) == 0)
    return -1;
  cpu_lock_guard lock;
  writel(TIMER_BASE + TIMER_CTRL, readl(TIMER_BASE + TIMER_CTRL) & ~timer_enable_bit(id));
  return 0;
}

int hw_timer_irq_mode(int id, int on)
{
  if (timer_regs(id) == 0)
    return -1;
  uint32_t bit = id == HW_TIMER_ID_2 ? TIMER2_CTRL_OF : TIMER3_CTRL_OF;
  cpu_lock_guard lock;
  uint32_t ctrl = readl(TIMER_BASE + TIMER_CTRL);
  writel(TIMER_BASE + TIMER_CTRL, on ? ctrl | bit : ctrl & ~bit);
  return 0;
}

int hw_timer_set(int id, uint32_t count, uint32_t reload)
{
  uint32_t regs = timer_regs(id);
  if (regs == 0)
    return -1;
  writel(TIMER_BASE + regs, count);
  writel(TIMER_BASE + regs + (TIMER2_RELOAD - TIMER2_COUNT), reload);
  return 0;
}

int hw_timer_get(int id, uint32_t *count)
{
  uint32_t regs = timer_regs(id);
  if (regs == 0 || count == nullptr)
    return -1;
  *count = readl(TIMER_BASE + regs);
  return 0;
}

ID hw_timer_flag_id(int id) { return timer_regs(id) == 0 ? 0 : timer_flg[id - 1]; }
