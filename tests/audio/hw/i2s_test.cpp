// The I2S controller functions on the controller's model: the start-up's
// register set-up, the divider table, the paths, the receive drain, and
// the clock set-up that reprograms the PLL only on a change.
#include <gtest/gtest.h>

#include "audio/audio_pll.h"
#include "chip/aic31.h"
#include "chip/i2s.h"
#include "chip/rct.h"
#include "comsvc/rct/rct.h"
#include "comsvc/util/print_capture.h"
#include "platform/bus/io.h"
#include "sim/models/aic31_model.h"
#include "sim/models/i2s_model.h"
#include "tests/audio/hw/audio_hw_fixture.h"

namespace {

uint32_t reg(uint32_t off) { return readl(I2S_BASE + off); }

TEST(I2s, StartBringsUpClockControllerAndCodecWithBothPathsOff)
{
  int code = audio_hw::run([] {
    i2s_cfg.pll->src = 0;
    i2s_cfg.pll->mode = 2;
    i2s_start();
    EXPECT_EQ(reg(I2S_CTRL), I2S_CTRL_ON);
    const struct {
      uint32_t off, value;
    } want[] = {{I2S_MODE, 4},      {I2S_REG04, 2},     {I2S_FRAME_CTRL, 0x20}, {I2S_WLEN, 15},
                {I2S_WLEN2, 15},    {I2S_SLOT, 0},      {I2S_REG18, 0x10},      {I2S_REG1C, 0x40},
                {I2S_TX_THRESH, 8}, {I2S_RX_THRESH, 8}, {I2S_WIDE, 0},          {I2S_CLK_DIV, 0x7c1}};
    for (const auto &w : want)
      EXPECT_EQ(reg(w.off), w.value) << std::hex << w.off;
    EXPECT_EQ(i2s_cfg.shadow->clk_div, 0x3c1);  // the shadow before the codec's gate
    // Clock: the PLL locked at 12.288 MHz; 48 kHz at divider 1.
    EXPECT_EQ(audio_pll_get_mclk(), 12288000u);
    EXPECT_EQ(rct_model_audio_mclk_hz(), 12288000u);
    EXPECT_EQ(i2s_model_rate(), 48000u);
    // The clock controller's report of the audio clock follows the PLL.
    rct_model_poke(RCT_AUDIO_CLK_SRC, 1);
    EXPECT_EQ(rct_get_audio_clk_freq(), 12288000u);
    i2s_cfg.pll->mode = 0;
    audio_clk_setup();
    EXPECT_EQ(rct_get_audio_clk_freq(), 18432000u);
    i2s_cfg.pll->mode = 2;
    audio_clk_setup();
    // Codec: initialised, its rate set (48000: register 7 bit 7 clear).
    EXPECT_EQ(aic31_model_reg(AIC31_DAC_POWER) & 0xc0, 0xc0);
    EXPECT_EQ(aic31_model_reg(AIC31_DATAPATH) & 0x80, 0);
    EXPECT_EQ(rct_model_peek(RCT_ANALOG_124), 0x3f770000u);
    EXPECT_TRUE(readl(0x7000e018u) & 0x3de000u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(I2s, DividerTableByRowAndSlotWidthKeepsTheGateBit)
{
  int code = audio_hw::run([] {
    const uint8_t table[8][2] = {{1, 0}, {3, 1}, {5, 2}, {7, 3}, {11, 5}, {15, 7}, {17, 8}, {23, 11}};
    for (uint8_t gate : {0, 1}) {
      gate ? i2s_clk_gate_on() : i2s_clk_gate_off();
      for (uint8_t row = 0; row < 8; row++) {
        for (uint8_t slot : {0x20, 0x40}) {
          i2s_cfg.div_idx = row;
          i2s_cfg.slot_bits = slot;
          i2s_set_clk_div();
          EXPECT_EQ(reg(I2S_CLK_DIV), table[row][slot == 0x40] | 0x3c0u | (gate ? 0x400u : 0u))
              << int(row) << " " << int(slot);
        }
      }
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(I2s, FormatFieldsByModeWidthAndSlot)
{
  int code = audio_hw::run([] {
    const struct {
      uint8_t mode, wide, slot, sel;
      uint32_t wlen, wlen2, slotreg, frame;
    } cases[] = {
        {4, 0, 0x40, 1, 15, 15, 0, 0x20},    {1, 1, 0x40, 0, 23, 7, 0, 0x28},
        {2, 1, 0x40, 1, 23, 7, 0, 0x20},     {4, 1, 0x40, 1, 23, 0, 0, 0x20},
        {6, 0, 0x40, 1, 15, 15, 0x40, 0x20}, {1, 1, 0x20, 1, 23, 0, 0, 0x20},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << int(c.mode) << " " << int(c.wide) << " " << int(c.slot));
      i2s_cfg.mode = c.mode;
      i2s_cfg.wide = c.wide;
      i2s_cfg.slot_bits = c.slot;
      i2s_cfg.slot_sel = c.sel;
      i2s_init();
      EXPECT_EQ(reg(I2S_MODE), c.mode);
      EXPECT_EQ(reg(I2S_WLEN), c.wlen);
      EXPECT_EQ(reg(I2S_WLEN2), c.wlen2);
      EXPECT_EQ(reg(I2S_SLOT), c.slotreg);
      EXPECT_EQ(reg(I2S_WIDE), c.wide);
      EXPECT_EQ(reg(I2S_FRAME_CTRL), c.frame);
      EXPECT_EQ(i2s_cfg.shadow->wlen2, c.wlen2);
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// Each path switches only its own bit; receive off drains a full FIFO.
TEST(I2s, PathsAndTheReceiveDrain)
{
  int code = audio_hw::run([] {
    i2s_cfg.pll->mode = 2;
    i2s_start();
    i2s_tx_on();
    i2s_rx_on();
    EXPECT_EQ(reg(I2S_CTRL), I2S_CTRL_ON | I2S_CTRL_RX | I2S_CTRL_TX);
    i2s_tx_off();
    EXPECT_EQ(reg(I2S_CTRL), I2S_CTRL_ON | I2S_CTRL_RX);
    dly_tsk(5);  // no DMA serves the port: the FIFO fills and overflows
    EXPECT_EQ(reg(I2S_RX_COUNT), uint32_t(I2S_FIFO_WORDS));
    EXPECT_GT(i2s_model_rx_overflows(), 0u);
    i2s_rx_off();
    EXPECT_EQ(reg(I2S_CTRL), I2S_CTRL_ON);
    EXPECT_EQ(reg(I2S_RX_COUNT), 0u);
    EXPECT_EQ(print_capture::count("I2S_RX_FIFO_CNTR_REG"), 0);
    uint32_t st = 0;
    i2s_get_status(&st);
    EXPECT_EQ(st & I2S_STA_TX_EMPTY, I2S_STA_TX_EMPTY);
    i2s_aux_on();
    EXPECT_EQ(reg(I2S_AUX_EN), 1u);
    i2s_aux_off();
    EXPECT_EQ(reg(I2S_AUX_EN), 0u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(I2s, ClockSetupReprogramsThePllOnlyOnAChange)
{
  int code = audio_hw::run([] {
    i2s_cfg.pll->src = 0;
    i2s_cfg.pll->mode = 2;
    i2s_cfg.pll_src_cache = i2s_cfg.pll_mode_cache = 0xff;
    audio_clk_setup();
    EXPECT_GT(audio_hw::pll_writes().size(), 0u);
    audio_clk_setup();
    EXPECT_EQ(audio_hw::pll_writes().size(), 0u);  // unchanged: no PLL register
    i2s_cfg.pll->mode = 3;
    audio_clk_setup();
    EXPECT_GT(audio_hw::pll_writes().size(), 0u);
    EXPECT_EQ(audio_pll_get_mclk(), 11289600u);
    // Source 1: a changed external clock reprograms, the same one does not.
    rct_set_ext_clk_freq(24000000);
    i2s_cfg.pll->src = 1;
    audio_clk_setup();
    EXPECT_GT(audio_hw::pll_writes().size(), 0u);
    audio_clk_setup();
    EXPECT_EQ(audio_hw::pll_writes().size(), 0u);
    rct_set_ext_clk_freq(48000000);
    audio_clk_setup();
    EXPECT_GT(audio_hw::pll_writes().size(), 0u);
    rct_set_ext_clk_freq(27000000);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// Each rate as the rate programming leaves it: the codec's rate setting
// gives the divider row, the PLL mode the MCLK; the divider register, the
// codec's rate registers and the pace the controller runs at follow.
TEST(I2s, EachRateProgramsTheDividerTheCodecsRateAndThePace)
{
  int code = audio_hw::run([] {
    i2s_cfg.pll->src = 0;
    i2s_cfg.pll->mode = 2;
    i2s_start();
    const struct {
      uint32_t rate;
      uint8_t mode, code, bit7;
    } rates[] = {
        {48000, 2, 2, 0}, {44100, 3, 3, 0x80}, {32000, 6, 6, 0}, {24000, 7, 7, 0}, {16000, 11, 11, 0}};
    for (const auto &r : rates) {
      SCOPED_TRACE(r.rate);
      uint8_t setting[2] = {0xff, 0xff};
      adda_get_rate_setting(r.rate, setting);
      EXPECT_EQ(setting[0], r.code);
      i2s_cfg.div_idx = setting[1];
      i2s_cfg.hw_rate = r.rate;
      i2s_cfg.pll->mode = r.mode;
      aic31_model_trace_clear();
      audio_clk_setup();
      i2s_set_clk_div();
      adda_set_rate();
      EXPECT_EQ(reg(I2S_CLK_DIV), 0x7c1u);  // row 1 of the 64-bit column, the codec's gate kept
      EXPECT_EQ(aic31_model_reg(AIC31_DATAPATH) & 0x80, r.bit7);
      EXPECT_EQ(aic31_model_reg(AIC31_RATE), 0);
      EXPECT_EQ(audio_pll_get_mclk(), 256 * r.rate);
      EXPECT_EQ(i2s_model_rate(), r.rate);
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
