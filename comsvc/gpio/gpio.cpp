// GPIO pin driver over the three banks' registers.
#include "comsvc/gpio/gpio.h"

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/irq/irq.h"
#include "platform/bus/io.h"
#include "chip/gpio.h"

namespace {

// Turns a pin number into a bank base and a bit, and edits that bit in the bank's registers; no
// pin state is kept in memory. gpio_init resets all banks and runs first, since it would undo any
// earlier gpio_config. Pins are then claimed one by one and driven or read through the data
// register.
constexpr int kBankLines[GPIO_BANKS] = {GPIO_BANK0_IRQ_LINE, GPIO_BANK1_IRQ_LINE, GPIO_BANK2_IRQ_LINE};

// Must pass before reg() or gpio_pin_bit() is used, as a negative pin would turn into a huge
// unsigned number there.
bool valid_pin(int pin) { return pin >= 0 && pin < GPIO_PINS; }

uint32_t reg(int pin, uint32_t off) { return gpio_bank_base(gpio_pin_bank(pin)) + off; }

// Pin interrupts are demultiplexed from the bank lines into their own
// numbers; the bank lines themselves only carry this placeholder.
void gpio_bank_isr(void *) {}

}  // namespace

void gpio_init(void)
{
  for (uint32_t n = 0; n < GPIO_BANKS; n++) {
    uint32_t base = gpio_bank_base(n);
    writel(base + GPIO_ENABLE, 1);
    writel(base + GPIO_FUNC, GPIO_ALL_PINS);
    writel(base + GPIO_DIR, 0);
    writel(base + GPIO_MASK, GPIO_ALL_PINS);
    writel(base + GPIO_DATA, 0);
    // Pending pin interrupts are cleared before the bank lines are enabled below.
    writel(base + GPIO_INT_CLEAR, GPIO_ALL_PINS);
  }
  for (int line : kBankLines) {
    irq_config_type(INTNO(line), IRQ_TYPE_LEVEL_HIGH);
    if (irq_request(INTNO(line), IRQ_OPT_MASK | IRQ_OPT_SHARED, gpio_bank_isr, nullptr) == 0)
      irq_enable_handler(INTNO(line), gpio_bank_isr);
  }
}

int gpio_config(int pin, int mode)
{
  if (!valid_pin(pin) || mode < GPIO_MODE_INPUT || mode > GPIO_MODE_FUNC)
    return -1;
  uint32_t bit = gpio_pin_bit(uint32_t(pin));
  if (mode == GPIO_MODE_FUNC) {
    setbitsl(reg(pin, GPIO_FUNC), bit);
    // The mask bit is cleared and then set, so it ends set as in the other two modes.
    clrbitsl(reg(pin, GPIO_MASK), bit);
    setbitsl(reg(pin, GPIO_MASK), bit);
    return 0;
  }
  // Takes the pin from its on-chip function before the direction is chosen.
  clrbitsl(reg(pin, GPIO_FUNC), bit);
  setbitsl(reg(pin, GPIO_MASK), bit);
  if (mode == GPIO_MODE_OUTPUT)
    setbitsl(reg(pin, GPIO_DIR), bit);
  else
    clrbitsl(reg(pin, GPIO_DIR), bit);
  setbitsl(reg(pin, GPIO_MASK), bit);
  return 0;
}

void gpio_set(int pin)
{
  if (!valid_pin(pin))
    return;
  // Setting a bit reads and rewrites the whole register; without the lock, a handler's change to
  // another pin of the bank in between would be lost.
  cpu_lock_guard lock;
  setbitsl(reg(pin, GPIO_DATA), gpio_pin_bit(uint32_t(pin)));
}

void gpio_clr(int pin)
{
  if (!valid_pin(pin))
    return;
  cpu_lock_guard lock;
  clrbitsl(reg(pin, GPIO_DATA), gpio_pin_bit(uint32_t(pin)));
}

void gpio_get(int pin, uint16_t *value)
{
  // *value stays as it was for a bad pin, so the caller should preset it.
  if (!valid_pin(pin) || !value)
    return;
  *value = (readl(reg(pin, GPIO_DATA)) & gpio_pin_bit(uint32_t(pin))) ? 1 : 0;
}

int gpio_get_state(int pin, uint8_t *func, uint8_t *level)
{
  if (!valid_pin(pin) || !func || !level)
    return -1;
  uint32_t bit = gpio_pin_bit(uint32_t(pin));
  *func = (readl(reg(pin, GPIO_FUNC)) & bit) ? 1 : 0;
  *level = (readl(reg(pin, GPIO_DATA)) & bit) ? 1 : 0;
  return 0;
}

// The length of the shell's list, not the pin limit: pins 81 to 95 are valid too.
int gpio_count(void) { return GPIO_LIST_COUNT; }
