// PWM channel configuration and enabling.
#include "comsvc/pwm/pwm.h"

#include <string.h>

#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "platform/bus/io.h"
#include "chip/pwm.h"

// Programs five PWM channels: channel 0 through registers of its own, channels 1 to 4 through pair
// registers. pwm_init must run first; pwm_config then checks the request, sets the clock, stores
// the configuration and writes the registers. The two partial setters read the stored
// configuration, replace some fields and go back through pwm_config. Switching on and off is
// separate, and configuring does not start a stopped channel. A semaphore keeps register updates
// of different tasks apart, while the CPU lock covers the stored copy and the enable bits.
uint32_t pwm_initialised;
pwm_state_t pwm_state;

namespace {

constexpr int PIN[PWM_CHANNELS] = {PWM0_PIN, PWM1_PIN, PWM2_PIN, PWM3_PIN, PWM4_PIN};
// The partner pin of each channel of a pair (the other channel's pin).
constexpr int PARTNER_PIN[PWM_CHANNELS] = {-1, PWM2_PIN, PWM1_PIN, PWM4_PIN, PWM3_PIN};

bool bad_channel(int ch)
{
  if (ch >= 0 && ch < PWM_CHANNELS)
    return false;
  printk("Unknow PWM ID");
  return true;
}

void config_ch0(const pwm_config_t &c)
{
  gpio_config(PWM0_PIN, GPIO_MODE_FUNC);
  // Tick counts are stored less one: 100 on and 50 off become 99 and 49. A count of 0 wraps to the
  // largest field value.
  uint32_t period = ((uint32_t(c.on_ticks) - 1) & PWM0_PERIOD_FIELD) << PWM0_PERIOD_ON_SHIFT |
                    ((uint32_t(c.off_ticks) - 1) & PWM0_PERIOD_FIELD);
  // The subtraction relies on pwm_config having turned a pulse_div of 0 into 1.
  uint32_t ctrl = (c.pulse_div - 1) << PWM0_CTRL_PDIV_SHIFT | c.sync_vin;
  if (readl(PWM0_BASE + PWM0_ENABLE) & 1) {
    // A running channel takes a new period at the end of its cycle.
    do
      writel(PWM0_BASE + PWM0_PERIOD, period);
    while (readl(PWM0_BASE + PWM0_PERIOD) != period);
    writel(PWM0_BASE + PWM0_PERIOD2, period);
    writel(PWM0_BASE + PWM0_CTRL, ctrl);
  } else {
    // A stopped channel has no cycle end to wait for, so control is cleared, both periods are
    // written and control is set last.
    writel(PWM0_BASE + PWM0_CTRL, 0);
    writel(PWM0_BASE + PWM0_PERIOD, period);
    writel(PWM0_BASE + PWM0_PERIOD2, period);
    writel(PWM0_BASE + PWM0_CTRL, ctrl);
  }
}

// Channels 1-4: the pair's enable bit is kept, so configuring one channel
// leaves its partner running as it was.
void config_pair(int ch, const pwm_config_t &c)
{
  gpio_config(PIN[ch], GPIO_MODE_FUNC);
  uint32_t period = ((uint32_t(c.off_ticks) - 1) & PWM_PERIOD_OFF_MASK) | (uint32_t(c.on_ticks) - 1)
                                                                              << PWM_PERIOD_ON_SHIFT;
  uint32_t ctrl_reg = PWM_BASE + PWM_PAIR_CTRL(ch);
  uint32_t invert = 0;
  if (c.inverted == 1) {
    gpio_config(PARTNER_PIN[ch], GPIO_MODE_FUNC);
    invert = PWM_CTRL_INVERT;
  }
  cpu_lock_guard lock;  // the enable bit is shared with pwm_enable/pwm_disable
  // Read and write back under one lock; otherwise a pwm_enable or pwm_disable in between would be
  // undone by the old bit.
  uint32_t enabled = readl(ctrl_reg) & PWM_CTRL_EN;
  if (ch == 1 || ch == 3) {
    writel(PWM_BASE + PWM_PAIR_PERIOD(ch), period);
    // On channels 1 and 3 control passes through 0, so the enable bit drops briefly before its
    // saved value returns.
    writel(ctrl_reg, 0);
    writel(ctrl_reg, enabled | invert);
  } else {
    writel(PWM_BASE + PWM_PAIR_PERIOD(ch), period);
    writel(ctrl_reg, enabled | invert);
  }
}

int set_enable(int ch, bool on, const char *who)
{
  if (!pwm_initialised) {
    printk("%s() called before pwm_init() is done", who);
    return -1;
  }
  if (bad_channel(ch))
    return -1;
  cpu_lock_guard lock;
  if (ch == 0) {
    writel(PWM0_BASE + PWM0_ENABLE, on ? 1 : 0);
  } else {
    // The mask holds only the enable bit, so the invert bit from config_pair is not part of the
    // update.
    writel_mask(PWM_BASE + PWM_PAIR_CTRL(ch), PWM_CTRL_EN, on ? PWM_CTRL_EN : 0);
  }
  return 0;
}

}  // namespace

void pwm_init(void)
{
  // A repeated call must not clear the stored configurations or create another semaphore.
  if (pwm_initialised)
    return;
  pwm_initialised = 1;
  memset(&pwm_state, 0, sizeof(pwm_state));
  T_CSEM csem = {TA_TFIFO, 1, 1};
  ER_ID id = acre_sem(&csem);
  if (id < 0) {
    printk("pwm_init: no semaphore (%d)", id);
    return;
  }
  pwm_state.sem_id = uint16_t(id);
}

int pwm_config(int ch, pwm_config_t *cfg)
{
  if (!pwm_initialised) {
    printk("pwm_config() called before pwm_init() is done");
    return -1;
  }
  if (bad_channel(ch) || !cfg)
    return -1;
  // The off count is stored less one, so 0 would wrap to the largest value. Channel 0 is not
  // checked here; config_ch0 masks its counts.
  if (ch != 0 && (cfg->off_ticks == 0 || cfg->off_ticks > PWM_OFF_TICKS_MAX)) {
    printk("pwm_config: off ticks %u outside 1..%u", cfg->off_ticks, PWM_OFF_TICKS_MAX);
    return -1;
  }
  uint32_t div = cfg->clk_div ? cfg->clk_div : 1;
  uint32_t pwm_clk = rct_get_sensor_clk_freq() / div;
  // Integer division gives 0 once the divider exceeds the clock, as 100 / 101 does.
  if (pwm_clk == 0) {
    printk("pwm_config: clock divider %u above the sensor clock", unsigned(div));
    return -1;
  }
  // Defaults are written back to the caller's structure and so also reach the stored copy: a
  // divider of 0 comes back as 1.
  cfg->clk_div = div;
  if (ch == 0 && cfg->pulse_div == 0)
    cfg->pulse_div = 1;
  rct_set_pwm_clk_div(pwm_clk);

  ER er = wai_sem(pwm_state.sem_id);
  if (er != E_OK) {
    printk("pwm_config: semaphore wait failed (%d)", er);
    return -1;
  }
  {
    // pwm_get_config copies under this lock without taking the semaphore, so it cannot see a
    // half-written configuration.
    cpu_lock_guard lock;
    pwm_state.ch[ch].cfg = *cfg;
    pwm_state.ch[ch].total_levels = cfg->total_levels;
  }
  if (ch == 0)
    config_ch0(*cfg);
  else
    config_pair(ch, *cfg);
  sig_sem(pwm_state.sem_id);
  return 0;
}

int pwm_get_config(int ch, pwm_config_t *cfg)
{
  if (bad_channel(ch) || !cfg)
    return -1;
  cpu_lock_guard lock;
  *cfg = pwm_state.ch[ch].cfg;
  return 0;
}

// Works as the first configuration of a channel: the stored clock divider is then 0, which
// pwm_config turns into 1.
int pwm_config_levels(int ch, uint16_t on_ticks, uint16_t off_ticks, uint16_t total_levels)
{
  pwm_config_t c;
  if (pwm_get_config(ch, &c) != 0)
    return -1;
  c.on_ticks = on_ticks;
  c.off_ticks = off_ticks;
  c.total_levels = total_levels;
  return pwm_config(ch, &c);
}

// On channels 1 to 4 the tick counts must be set first: with the stored off count still 0,
// pwm_config refuses and returns -1.
int pwm_config_clocks(int ch, uint32_t clk_div, uint32_t pulse_div, uint8_t sync_vin, uint16_t inverted)
{
  pwm_config_t c;
  if (pwm_get_config(ch, &c) != 0)
    return -1;
  c.clk_div = clk_div;
  c.pulse_div = pulse_div;
  c.sync_vin = sync_vin;
  c.inverted = inverted;
  return pwm_config(ch, &c);
}

int pwm_enable(int ch) { return set_enable(ch, true, "pwm_enable"); }

int pwm_disable(int ch) { return set_enable(ch, false, "pwm_disable"); }
