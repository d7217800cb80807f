// Pattern unit: up to three channels that play ten pattern words at a
// programmable step rate for a given number of steps.
#include <string.h>

#include "comsvc/print/printk.h"
#include "comsvc/pwm/pwm.h"
#include "comsvc/rct/rct.h"
#include "platform/bus/io.h"
#include "chip/pwm.h"

namespace {

struct pgen_state {
  ID sem_id;
  // Upper half of each channel's control word from its last configuration
  // (flag, parameter bytes), OR-ed in by pgen_start.
  uint32_t ctrl_hi[PGEN_CHANNELS];
};

pgen_state pgen;

bool bad_channel(int ch, const char *who)
{
  if (ch >= 0 && ch < PGEN_CHANNELS)
    return false;
  printk("%s: no pattern channel %d", who, ch);
  return true;
}

bool take(const char *who)
{
  ER er = wai_sem(pgen.sem_id);
  if (er == E_OK)
    return true;
  printk("%s: semaphore wait failed (%d)", who, er);
  return false;
}

uint32_t reg(uint32_t off) { return PGEN_BASE + off; }

}  // namespace

int pgen_init(void)
{
  memset(&pgen, 0, sizeof(pgen));
  T_CSEM csem = {TA_TFIFO, 1, 2};
  ER_ID id = acre_sem(&csem);
  if (id < 0) {
    printk("pgen_init: no semaphore (%d)", id);
    return -1;
  }
  pgen.sem_id = id;
  rct_set_pgen_clk_freq(PGEN_CLK_HZ);
  return 0;
}

int pgen_config(int ch, const pgen_pattern_t *pattern, uint32_t rate_hz, int flag, uint8_t param_a,
                uint8_t param_b)
{
  if (bad_channel(ch, "pgen_config") || !pattern)
    return -1;
  if (rate_hz == 0) {
    printk("pgen_config: step rate 0");
    return -1;
  }
  writel(PGEN_AUX_CLEAR_REG, 0);
  uint32_t clk = rct_get_pgen_clk_freq();
  if (!take("pgen_config"))
    return -1;
  // Nearest divider; a rate above the clock gets the fastest step.
  uint32_t steps = uint32_t((uint64_t(clk) + rate_hz / 2) / rate_hz);
  uint32_t div = steps ? steps - 1 : 0;
  if (div > PGEN_RATE_DIV_MASK)
    div = PGEN_RATE_DIV_MASK;
  writel(reg(PGEN_RATE(ch)), div | uint32_t(pattern->mode) << PGEN_RATE_MODE_SHIFT);
  pgen.ctrl_hi[ch] = (flag ? PGEN_CTRL_FLAG : 0) | uint32_t(param_b) << PGEN_CTRL_PARAM_B_SHIFT |
                     uint32_t(param_a) << PGEN_CTRL_PARAM_A_SHIFT;
  for (int i = 0; i < PGEN_WORDS; i++)
    writel(reg(PGEN_PATTERN(ch, i)), pattern->words[i]);
  sig_sem(pgen.sem_id);
  return 0;
}

int pgen_start(int ch, uint16_t count)
{
  if (bad_channel(ch, "pgen_start") || !take("pgen_start"))
    return -1;
  writel(reg(PGEN_CTRL(ch)), count | pgen.ctrl_hi[ch]);
  sig_sem(pgen.sem_id);
  return 0;
}

int pgen_stop(int ch)
{
  if (bad_channel(ch, "pgen_stop") || !take("pgen_stop"))
    return -1;
  clrbitsl(reg(PGEN_CTRL(ch)), PGEN_CTRL_COUNT_MASK);
  sig_sem(pgen.sem_id);
  return 0;
}
