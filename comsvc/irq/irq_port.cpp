// Kernel-port interrupt routines: enable, disable, clear and configure an
// interrupt number on the interrupt controller (0-31) or a GPIO bank
// (32-127). The kernel's ena_int/dis_int reach irq_unmask/irq_mask through
// the port registered by irq_port_init.
#include "comsvc/irq/irq.h"

#include "comsvc/irq/cpu_lock.h"
#include "platform/bus/io.h"
#include "platform/kernel/kernel_host.h"
#include "chip/gpio.h"
#include "chip/intc.h"

namespace {

// Register block and bit of a valid number.
struct irq_reg {
  bool gpio;
  uint32_t base;
  uint32_t bit;
};

bool irq_locate(INTNO irq, irq_reg *r)
{
  if (irq >= IRQ_NUM_HW)
    return false;
  if (irq < IRQ_NUM_LINES) {
    *r = {false, INTC_BASE, INTC_BIT(irq)};
  } else {
    // GPIO pins: the bank's set-up and the demultiplexing of its controller
    // line belong to the GPIO driver.
    uint32_t pin = irq - GPIO_IRQ_NUM_BASE;
    *r = {true, gpio_bank_base(gpio_pin_bank(pin)), gpio_pin_bit(pin)};
  }
  return true;
}

void port_enable(INTNO irq) { (void)irq_unmask(irq); }
void port_disable(INTNO irq) { (void)irq_mask(irq); }

const kernel_int_port_t irq_kernel_port = {port_enable, port_disable};

}  // namespace

void irq_port_init(void)
{
  // All lines edge-triggered on the falling edge, routed to IRQ, disabled,
  // with no edge latched.
  writel(INTC_BASE + INTC_LEVEL, 0);
  writel(INTC_BASE + INTC_HIGH_RISING, 0);
  writel(INTC_BASE + INTC_SELECT, 0);
  writel(INTC_BASE + INTC_DISABLE, 0xffffffffu);
  writel(INTC_BASE + INTC_EDGE_CLEAR, 0xffffffffu);
  kernel_set_int_port(&irq_kernel_port);
}

int irq_config_type(INTNO irq, int type)
{
  irq_reg r;
  if (!irq_locate(irq, &r))
    return -1;

  bool level, both, high;
  switch (type) {
  case IRQ_TYPE_EDGE_RISING:
    level = false;
    both = false;
    high = true;
    break;
  case IRQ_TYPE_EDGE_FALLING:
    level = false;
    both = false;
    high = false;
    break;
  case IRQ_TYPE_EDGE_BOTH:
    level = false;
    both = true;
    high = false;
    break;
  case IRQ_TYPE_LEVEL_LOW:
    level = true;
    both = false;
    high = false;
    break;
  case IRQ_TYPE_LEVEL_HIGH:
    level = true;
    both = false;
    high = true;
    break;
  default: return 0;
  }

  uint32_t o_level = r.gpio ? GPIO_INT_LEVEL : INTC_LEVEL;
  uint32_t o_both = r.gpio ? GPIO_INT_BOTH : INTC_BOTH_EDGES;
  uint32_t o_high = r.gpio ? GPIO_INT_HIGH : INTC_HIGH_RISING;
  cpu_lock_guard lock;
  writel_mask(r.base + o_level, r.bit, level ? r.bit : 0);
  writel_mask(r.base + o_both, r.bit, both ? r.bit : 0);
  writel_mask(r.base + o_high, r.bit, high ? r.bit : 0);
  return 0;
}

int irq_unmask(INTNO irq)
{
  irq_reg r;
  if (!irq_locate(irq, &r))
    return -1;
  if (!r.gpio) {
    writel(r.base + INTC_ENABLE, r.bit);
  } else {
    cpu_lock_guard lock;
    setbitsl(r.base + GPIO_INT_EN, r.bit);
  }
  return 0;
}

int irq_mask(INTNO irq)
{
  irq_reg r;
  if (!irq_locate(irq, &r))
    return -1;
  if (!r.gpio) {
    writel(r.base + INTC_DISABLE, r.bit);
  } else {
    cpu_lock_guard lock;
    clrbitsl(r.base + GPIO_INT_EN, r.bit);
    writel(r.base + GPIO_INT_CLEAR, r.bit);
  }
  return 0;
}

int irq_clear(INTNO irq)
{
  irq_reg r;
  if (!irq_locate(irq, &r))
    return -1;
  writel(r.base + (r.gpio ? GPIO_INT_CLEAR : INTC_EDGE_CLEAR), r.bit);
  return 0;
}

void irq_set_enable_mask(uint32_t mask) { writel(INTC_BASE + INTC_ENABLE, mask); }

uint32_t irq_get_enable_mask(void) { return readl(INTC_BASE + INTC_ENABLE); }

uint32_t irq_mask_all(void)
{
  cpu_lock_guard lock;
  uint32_t saved = readl(INTC_BASE + INTC_ENABLE);
  writel(INTC_BASE + INTC_DISABLE, saved);
  return saved;
}

void irq_restore_mask(uint32_t saved) { writel(INTC_BASE + INTC_ENABLE, saved); }
