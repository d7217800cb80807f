// RCT clock reports, dividers and the shell's core-clock change.
#include <stdio.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "comsvc/rct/rct_state.h"
#include "comsvc/util/util.h"
#include "platform/bus/io.h"

namespace {

// Audio master clock as the audio PLL's set-up reports it once the audio
// layer has handed its reader over; 12.288 MHz until then.
uint32_t (*audio_mclk_fn)(void);

constexpr uint32_t kAudioMclkDefault = 12288000u;
// A loop count, not a time: how long a step settles depends on how fast the CPU runs
// rct_delay_loop.
constexpr uint32_t kCoreStepLoops = 3000000u;  // settling time after each multiplier step
constexpr uint32_t kMultMax = 127;

// Core frequency for a control word as get_core_freq computes it: a 32-bit
// product, one division and a shift.
uint32_t core_freq_of(uint32_t ctrl, uint32_t frac, uint32_t ext)
{
  // Bit 31 alone is ignored; with another fraction bit set the result is 0, and clocks derived
  // from the core then read 0 too.
  if (frac & 0x7fffffffu)
    return 0;
  uint32_t e = (ext & RCT_CORE_PLL_EXT_PLUS1) ? 1 : 0;
  // The fields hold one less than their factors: multiplier 15 with scaler, output divider and e
  // at 0 gives 27 MHz * 16 / 1 / 2 = 216 MHz. The product fits 32 bits while the two factors
  // multiply to at most 159.
  uint32_t prod = RCT_REF_FREQ * (RCT_PLL_MULT(ctrl) + e + 1) * (RCT_PLL_SCALER(ctrl) + 1);
  return (prod / (RCT_PLL_OUTDIV(ctrl) + 1)) >> 1;
}

// Control word of one ramp step: the new multiplier, the dividers and bits
// 11:1 kept, the change bit set, bits 23:21 and the strobe clear.
uint32_t ramp_word(uint32_t ctrl, uint32_t mult)
{
  // mult is shifted in unmasked, so the caller has to keep it within 0..kMultMax.
  return (mult << RCT_PLL_MULT_SHIFT) | (RCT_PLL_OUTDIV(ctrl) << RCT_PLL_OUTDIV_SHIFT) |
         (RCT_PLL_SCALER(ctrl) << RCT_PLL_SCALER_SHIFT) | (ctrl & 0x00000ffeu) | RCT_PLL_CHANGE;
}

// A zero divider gives 0 instead of a division by zero. The setters below also use it the other
// way round, passing a wanted rate to get a divider.
uint32_t divided(uint32_t clk, uint32_t div) { return div != 0 ? clk / div : 0; }

// (old & 0xffff0000) | strobe | divider, the form of the SD and memory-stick
// clock registers.
void write_div(uint32_t off, uint32_t div)
{
  uint32_t old = readl(rct_reg(off));
  writel(rct_reg(off), (old & 0xffff0000u) | RCT_DIV_STROBE | (div & RCT_DIV_MASK));
}

// One step of a divider table by core frequency: the divider from this
// frequency up; a table ends with the step from 0.
struct divider_step {
  uint32_t from;
  uint32_t div;
};

template <size_t N>
uint32_t divider_for(uint32_t core, const divider_step (&table)[N])
{
  // The first match wins, so rows must run from the highest frequency down.
  for (const divider_step &s : table)
    if (core >= s.from)
      return s.div;
  return table[N - 1].div;
}

}  // namespace

// Recorded rates, not register reads. The PLL routines update the sensor, video and auxiliary
// slots; until then each slot reads as the reference.
uint32_t rct_clk_src[RCT_SRC_COUNT] = {
    RCT_REF_FREQ, RCT_REF_FREQ, RCT_REF_FREQ, RCT_REF_FREQ, RCT_REF_FREQ, RCT_REF_FREQ,
};

uint32_t get_core_freq(void)
{
  uint32_t ctrl = readl(rct_reg(RCT_CORE_PLL_CTRL));
  uint32_t frac = readl(rct_reg(RCT_CORE_PLL_FRAC));
  uint32_t ext = readl(rct_reg(RCT_CORE_PLL_EXT));
  return core_freq_of(ctrl, frac, ext);
}

uint32_t get_apb_freq(void) { return get_core_freq() / 2; }
uint32_t rct_get_apb_freq(void) { return get_apb_freq(); }
uint32_t get_flash_clk_freq(void) { return get_core_freq(); }
uint32_t get_dram_freq(void) { return get_core_freq(); }
uint32_t get_idsp_freq(void) { return get_core_freq(); }

// The SD divider works on twice the core clock: 216 MHz with divider 9 gives 432 / 9 = 48 MHz.
uint32_t get_sd_freq(void) { return divided(2 * get_core_freq(), readl(rct_reg(RCT_SD_CLK)) & RCT_DIV_MASK); }

uint32_t rct_get_ms_freq(void)
{
  return divided(2 * get_core_freq(), readl(rct_reg(RCT_MS_CLK)) & RCT_DIV_MASK);
}

uint32_t rct_get_uart_clk_freq(void) { return divided(RCT_REF_FREQ, readl(rct_reg(RCT_UART_CLK_DIV))); }
uint32_t rct_get_spi_clk_freq(void) { return divided(get_apb_freq(), readl(rct_reg(RCT_SPI_CLK_DIV))); }
uint32_t rct_get_pgen_clk_freq(void) { return divided(RCT_REF_FREQ, readl(rct_reg(RCT_PGEN_CLK_DIV))); }
uint32_t rct_get_ir_clk_freq(void) { return divided(RCT_REF_FREQ, readw(rct_reg(RCT_IR_CLK_DIV))); }
uint32_t rct_get_sensor_clk_freq(void) { return rct_clk_src[RCT_SRC_SENSOR]; }

uint32_t rct_get_pwm_clk_freq(void)
{
  // The PWM clock comes from the recorded sensor clock, so reprogramming the sensor PLL shifts it
  // while the divider stays the same.
  return divided(rct_clk_src[RCT_SRC_SENSOR], readl(rct_reg(RCT_PWM_CLK_DIV)));
}

uint32_t rct_get_ext_clk_freq(void) { return rct_clk_src[RCT_SRC_EXT]; }
uint32_t rct_get_vout_pll_freq(void) { return rct_clk_src[RCT_SRC_VOUT]; }
uint32_t rct_get_spare_clk_freq(void) { return rct_clk_src[RCT_SRC_SPARE]; }
uint32_t rct_get_aux_pll_freq(void) { return rct_clk_src[RCT_SRC_AUX]; }
uint32_t rct_get_spare2_clk_freq(void) { return rct_clk_src[RCT_SRC_SPARE2]; }

uint32_t rct_get_audio_clk_freq(void)
{
  if (readl(rct_reg(RCT_AUDIO_CLK_SRC)) & 1u)
    return audio_mclk_fn != nullptr ? audio_mclk_fn() : kAudioMclkDefault;
  return divided(RCT_REF_FREQ, readl(rct_reg(RCT_AUDIO_CLK_DIV)));
}

uint32_t rct_get_ref_freq(void) { return RCT_REF_FREQ; }

// Passing null brings back the 12.288 MHz default.
void rct_set_audio_mclk_fn(uint32_t (*fn)(void)) { audio_mclk_fn = fn; }

// Only records the rate; rct_set_vout2_freq uses it in modes 1 and 2 to pick the PLL row.
void rct_set_ext_clk_freq(uint32_t freq) { rct_clk_src[RCT_SRC_EXT] = freq; }
// vout_selects writes this same register, so a later rct_set_vout2_freq in a mode other than 3
// replaces the value.
void rct_set_sensor_clk_div(uint32_t value) { writeb(rct_reg(RCT_VOUT_REF_SEL_D), uint8_t(value)); }

void rct_set_sd_clk_div(void)
{
  static constexpr divider_step sd[] = {
      {270000000u, 12}, {243000000u, 11}, {230000000u, 10}, {216000000u, 9},
      {182250000u, 8},  {162000000u, 7},  {135000000u, 6},  {0, 5},
  };
  // Chosen once from the current core clock, so it must be called again after a core change. A
  // core reported as 0 takes the last row.
  write_div(RCT_SD_CLK, divider_for(get_core_freq(), sd));
}

void rct_set_ms_clk_div(void)
{
  static constexpr divider_step ms[] = {
      {243000000u, 0x18},
      {216000000u, 0x16},
      {135000000u, 0x0b},
      {0, 0x10},
  };
  write_div(RCT_MS_CLK, divider_for(get_core_freq(), ms));
}

void rct_set_ms_clk_div_raw(uint32_t div) { write_div(RCT_MS_CLK, div); }
void rct_enable_ms_clk(void) { writel(rct_reg(RCT_MS_CLK_EN), 1); }
void rct_disable_ms_clk(void) { writel(rct_reg(RCT_MS_CLK_EN), 0); }
void rct_latch_ms_clk(void) { writel(rct_reg(RCT_MS_LATCH), readl(rct_reg(RCT_MS_LATCH))); }
void rct_set_ms_delay(uint32_t div) { writel(rct_reg(RCT_MS_DELAY), divided(RCT_REF_FREQ, div)); }
void rct_set_ir_clk(void) { writew(rct_reg(RCT_IR_CLK_DIV), 0x800); }
void rct_set_uart_clk_div(void) { writel(rct_reg(RCT_UART_CLK_DIV), 2); }
// Aims at 13.5 MHz: a 216 MHz core means a 108 MHz APB and divider 8. The quotient rounds down, so
// the SPI clock can end up above the target.
void rct_set_spi_clk(void) { writel(rct_reg(RCT_SPI_CLK_DIV), get_apb_freq() / 13500000u); }
// Despite its name, div is a rate in Hz: 13183 gives 27000000 / 13183 = 2048.
void rct_set_pgen_clk_freq(uint32_t div) { writel(rct_reg(RCT_PGEN_CLK_DIV), divided(RCT_REF_FREQ, div)); }

void rct_set_pwm_clk_div(uint32_t div)
{
  // div is again a rate in Hz; one above the sensor clock yields a divider of 0, which
  // rct_get_pwm_clk_freq reports as 0 Hz.
  writel(rct_reg(RCT_PWM_CLK_DIV), divided(rct_clk_src[RCT_SRC_SENSOR], div));
}

void rct_set_audio_clk_src(uint32_t bit) { writel(rct_reg(RCT_AUDIO_CLK_SRC), bit & 1u); }
uint32_t rct_get_misc_bit(void) { return readb(rct_reg(RCT_MISC_BIT)) & 1u; }
void rct_set_misc_bit(uint32_t bit) { writeb(rct_reg(RCT_MISC_BIT), uint8_t(bit & 1u)); }

uint32_t rct_delay_loop(uint32_t from, uint32_t to)
{
  // volatile keeps the compiler from removing the empty loop.
  volatile uint32_t n = from;
  while (n < to)
    n = n + 1;
  return n;
}

uint32_t rct_calc_rate(uint32_t a, uint32_t b, uint32_t c, uint32_t shift)
{
  // A shift of 30 or more would push the 4 out of 32 bits and make the divisor 0.
  if (c == 0 || shift > 29)
    return 0;
  return (a * b / c) / (4u << shift);
}

uint32_t rct_change_core_freq(uint32_t target)
{
  uint32_t ctrl = readl(rct_reg(RCT_CORE_PLL_CTRL));
  uint32_t frac = readl(rct_reg(RCT_CORE_PLL_FRAC));
  uint32_t ext = readl(rct_reg(RCT_CORE_PLL_EXT));
  uint32_t cur = core_freq_of(ctrl, frac, ext);
  // When the clock already matches, the ramp is skipped but the subscribers are still told.
  if (cur != target) {
    bool up = target > cur;
    // Find the number of steps first: the ramp runs with interrupts held
    // off and must stop even when the 7-bit multiplier cannot reach target.
    uint32_t mult = RCT_PLL_MULT(ctrl);
    uint32_t steps = 0;
    for (;;) {
      // Tested before stepping, so the multiplier never leaves its field. With a fractional PLL
      // each trial computes 0, so a nonzero target ends here.
      if (up ? mult == kMultMax : mult == 0) {
        printk("rct_change_core_freq: %u Hz cannot be reached from %u Hz", unsigned(target), unsigned(cur));
        return 0;
      }
      mult = up ? mult + 1 : mult - 1;
      steps++;
      // Trial arithmetic only, nothing is written yet. From 108 MHz (multiplier 7, other factors
      // 1) to a target of 130 MHz: 121.5, then 135, so two steps.
      uint32_t f = core_freq_of(ramp_word(ctrl, mult), frac, ext);
      if (up ? f >= target : f <= target)
        break;
    }
    {
      // Held across all steps and their delays, so interrupts stay off for the whole ramp;
      // released before the subscribers run.
      cpu_lock_guard lock;
      for (uint32_t i = 0; i < steps; i++) {
        uint32_t now = readl(rct_reg(RCT_CORE_PLL_CTRL));
        uint32_t m = RCT_PLL_MULT(now);
        uint32_t word = ramp_word(now, up ? m + 1 : m - 1);
        writel(rct_reg(RCT_CORE_PLL_CTRL), word);
        // ramp_word leaves the strobe clear, so this second write raises it anew on each step.
        writel(rct_reg(RCT_CORE_PLL_CTRL), word | RCT_PLL_STROBE);
        rct_delay_loop(0, kCoreStepLoops);
      }
    }
    cur = get_core_freq();
  }
  // Subscribers get the frequency read back, not the target. The ramp leaves the SD, memory-stick
  // and SPI dividers untouched, so those clocks move with the core.
  sys_callback_invoke(SYS_EVENT_CLOCK_CHANGE, cur);
  return cur;
}

// Returns the request without touching a register; get_idsp_freq goes on reporting the core clock.
uint32_t rct_change_idsp_freq(uint32_t freq) { return freq; }
uint32_t rct_change_dram_freq(uint32_t freq) { return freq; }

uint64_t dmesg_get_timestamp(void) { return 0; }
