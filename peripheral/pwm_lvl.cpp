// PWM duty levels: the level word of each channel, written whole.
#include "peripheral/pwm_lvl.h"

#include "chip/pwm.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/pwm/pwm.h"
#include "platform/bus/io.h"

namespace {

constexpr int LAST_CHANNEL = 4;
constexpr int CH0_SHIFT = 16, PAIR_SHIFT = 10;
constexpr int READBACK_TRIES = 1000000;  // channel 0 takes a new word at its cycle's end

}  // namespace

void pwm_set_lvl(int ch, uint32_t level)
{
  if (!pwm_initialised) {
    printk("pwm_set_lvl() called before pwm_init() is done");
    return;
  }
  if (ch < 0 || ch > LAST_CHANNEL) {
    printk("Unknow PWM ID");
    return;
  }
  uint32_t total = pwm_state.ch[ch].cfg.total_levels;
  // Both fields hold a count minus one and stop at 0 instead of wrapping: with total 1000, level
  // 250 gives high 249 and low 749, level 0 gives high 0 and low 999.
  uint32_t low = total > level ? total - level - 1 : 0;
  uint32_t high = level ? level - 1 : 0;
  cpu_lock_guard lock;
  if (ch == 0) {
    uint32_t word = high << CH0_SHIFT | (low & PWM0_PERIOD_FIELD);
    writel(PWM0_BASE + PWM0_PERIOD, word);
    // A running channel 0 is rewritten until the word reads back, at most READBACK_TRIES times,
    // and only then does PWM0_PERIOD2 get the same word. A stopped one needs just the write above.
    if (readl(PWM0_BASE + PWM0_ENABLE) & 1) {
      for (int i = 0; i < READBACK_TRIES && readl(PWM0_BASE + PWM0_PERIOD) != word; i++)
        writel(PWM0_BASE + PWM0_PERIOD, word);
      writel(PWM0_BASE + PWM0_PERIOD2, word);
    }
    return;
  }
  writel(PWM_BASE + PWM_PAIR_PERIOD(ch), high << PAIR_SHIFT | (low & PWM_PERIOD_OFF_MASK));
}

uint32_t pwm_get_lvl(int ch)
{
  if (!pwm_initialised) {
    printk("pwm_get_lvl() called before pwm_init() is done");
    return 0;
  }
  if (ch < 0 || ch > LAST_CHANNEL) {
    printk("Unknow PWM ID");
    return 0xffff;
  }
  if (ch == 0)
    return readl(PWM0_BASE + PWM0_PERIOD) >> CH0_SHIFT;
  // The upper field holds level minus one, so levels 0 and 1 both read as 0.
  return (readl(PWM_BASE + PWM_PAIR_PERIOD(ch)) >> PAIR_SHIFT) & 0x3fffffu;
}
