// I2S serial audio controller functions.
#include "audio/i2s.h"

#include "audio/adda.h"
#include "audio/audio_pll.h"
#include "chip/i2s.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "platform/bus/io.h"

namespace {

// Programs the controller's registers from i2s_cfg and mirrors the format, frame and divider
// settings in a shadow record. Start-up runs from the PLL through word format and divider to the
// codec, and sets the controller's on bit last. Afterwards the transmit, receive and clock gate
// bits are switched separately, each by a read-modify-write that keeps its register's other bits.
i2s_shadow_t shadow;
i2s_pll_t pll;

// Divider register values by row, for slot widths below 64 bits and 64.
constexpr uint8_t div_table[8][2] = {{1, 0}, {3, 1}, {5, 2}, {7, 3}, {11, 5}, {15, 7}, {17, 8}, {23, 11}};

constexpr uint32_t RX_DRAIN_MAX = 256;

uint32_t reg(uint32_t off) { return readl(I2S_BASE + off); }
void set_reg(uint32_t off, uint32_t v) { writel(I2S_BASE + off, v); }

void ctrl_bits(uint32_t bits, bool on)
{
  uint32_t v = reg(I2S_CTRL);
  set_reg(I2S_CTRL, on ? v | bits : v & ~bits);
}

// Falls back to the local record while no hook is set, so the setters work before i2s_cfg_hook.
i2s_shadow_t &sh() { return i2s_cfg.shadow ? *i2s_cfg.shadow : shadow; }
i2s_pll_t &pl() { return i2s_cfg.pll ? *i2s_cfg.pll : pll; }

}  // namespace

i2s_cfg_t i2s_cfg = {48000, 0x40, 4, 0, 1, 1, 0xff, 0xff, 0, 0, nullptr, nullptr, 0x40, 4, 0, 0};

extern "C" {

void i2s_cfg_hook(void)
{
  i2s_cfg.shadow = &shadow;
  i2s_cfg.pll = &pll;
}

void i2s_set_clk_div(void)
{
  // The mask keeps the row inside the eight-row table. The initial div_idx 1 with slot_bits 0x40
  // picks 1; slot_bits 0x20 would pick 3.
  uint32_t row = i2s_cfg.div_idx & 7u;
  uint32_t col = (i2s_cfg.slot_bits & 0x40) ? 1 : 0;
  // The gate bit is carried over from the register, so a new divider leaves the clock gated or
  // running as it was.
  uint32_t v = div_table[row][col] | I2S_DIV_FIXED | (reg(I2S_CLK_DIV) & I2S_DIV_GATE);
  set_reg(I2S_CLK_DIV, v);
  sh().clk_div = uint16_t(v);
}

void i2s_set_format(void)
{
  const bool wide = i2s_cfg.wide != 0;
  const uint32_t wlen = wide ? 23 : 15;
  uint32_t wlen2 = 15;
  if (wide)
    wlen2 = (i2s_cfg.mode == 1 || i2s_cfg.mode == 2) ? 7 : 0;
  // A 0x20 slot overrides the 7 chosen above for wide samples in modes 1 and 2.
  if (i2s_cfg.slot_bits == 0x20 && wide)
    wlen2 = 0;
  const uint32_t slot = i2s_cfg.mode == 6 ? i2s_cfg.slot_bits : 0;
  set_reg(I2S_MODE, i2s_cfg.mode);
  set_reg(I2S_WLEN, wlen);
  set_reg(I2S_WLEN2, wlen2);
  set_reg(I2S_SLOT, slot);
  set_reg(I2S_WIDE, wide ? 1 : 0);
  sh().mode = i2s_cfg.mode;
  sh().wlen = wlen;
  sh().wlen2 = wlen2;
  sh().slot = slot;
  sh().wide = wide ? 1 : 0;
}

void i2s_init(void)
{
  i2s_set_format();
  i2s_set_clk_div();
  const uint32_t frame = i2s_cfg.slot_sel == 1 ? 0x20 : 0x28;
  set_reg(I2S_REG04, 2);
  set_reg(I2S_FRAME_CTRL, frame);
  set_reg(I2S_REG18, 0x10);
  set_reg(I2S_REG1C, 0x40);
  set_reg(I2S_TX_THRESH, 8);
  set_reg(I2S_RX_THRESH, 8);
  sh().reg04 = 2;
  sh().frame_ctrl = frame;
  sh().reg18 = 0x10;
  sh().reg1c = 0x40;
}

void audio_clk_setup(void)
{
  const i2s_pll_t &p = pl();
  const uint32_t ext = rct_get_ext_clk_freq();
  // The external frequency counts only for source 1; for other sources a change there does not
  // reprogram the PLL.
  bool changed = p.src != i2s_cfg.pll_src_cache || p.mode != i2s_cfg.pll_mode_cache;
  if (p.src == 1 && ext != i2s_cfg.ext_clk_cache)
    changed = true;
  if (!changed)
    return;
  i2s_cfg.pll_src_cache = p.src;
  i2s_cfg.pll_mode_cache = p.mode;
  if (p.src == 1)
    i2s_cfg.ext_clk_cache = ext;
  audio_pll_program(p.src, p.mode);
}

void i2s_start(void)
{
  rct_set_audio_mclk_fn(audio_pll_get_mclk);
  audio_pll_prepare_a();
  audio_pll_prepare_b();
  // Invalidates the cached settings so that audio_clk_setup programs the PLL even if source and
  // mode are unchanged.
  i2s_cfg.pll_src_cache = 0xff;
  i2s_cfg.pll_mode_cache = 0xff;
  i2s_cfg.ext_clk_cache = 0;
  audio_clk_setup();
  i2s_init();
  adda_init();
  adda_set_rate();
  adda_start();
  ctrl_bits(I2S_CTRL_ON, true);
}

void i2s_clk_gate_on(void) { set_reg(I2S_CLK_DIV, reg(I2S_CLK_DIV) | I2S_DIV_GATE); }
void i2s_clk_gate_off(void) { set_reg(I2S_CLK_DIV, reg(I2S_CLK_DIV) & ~I2S_DIV_GATE); }

void i2s_get_status(uint32_t *out)
{
  if (out)
    *out = reg(I2S_STATUS);
}

void i2s_tx_on(void) { ctrl_bits(I2S_CTRL_TX, true); }
void i2s_tx_off(void) { ctrl_bits(I2S_CTRL_TX, false); }
void i2s_rx_on(void) { ctrl_bits(I2S_CTRL_RX, true); }

void i2s_rx_off(void)
{
  // Reception stops before the drain so that new samples do not refill the FIFO.
  ctrl_bits(I2S_CTRL_RX, false);
  // The bound ends the loop even if the count never reaches zero; words still left are then
  // reported.
  for (uint32_t n = 0; n < RX_DRAIN_MAX && reg(I2S_RX_COUNT) != 0; n++)
    (void)reg(I2S_RX_DATA);
  uint32_t left = reg(I2S_RX_COUNT);
  if (left != 0)
    printk("ERROR!! I2S_RX_FIFO_CNTR_REG: 0x%x", unsigned(left));
}

void i2s_aux_on(void) { set_reg(I2S_AUX_EN, 1); }
void i2s_aux_off(void) { set_reg(I2S_AUX_EN, 0); }

}  // extern "C"
