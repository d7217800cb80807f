/*
 * Runs the clock controller driver on a simulated board and checks the registers it leaves, the
 * frequencies it reports and the order of its writes. A test body goes through run() and first
 * picks what answers at the controller's addresses: with_model() for a behaving controller,
 * without_model() for plain storage with a write log. Tests of write order clear the log before
 * the call and compare the (offset, value) pairs from rct_writes(). Clock source, external
 * frequency and table row carry over between calls, so the order of calls within a body matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "comsvc/rct/rct.h"
#include "comsvc/util/util.h"
#include "sim/board/board.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "sim/models/board_fixture.h"
#include "sim/models/rct/rct_model.h"
#include "chip/rct.h"

namespace {

uint32_t rd(uint32_t off) { return readl(RCT_BASE + off); }
void wr(uint32_t off, uint32_t v) { writel(RCT_BASE + off, v); }

// The controller's model in its reset state.
void with_model()
{
  // A model may still be attached from an earlier test, in which case it is reset instead of
  // attached twice at one address.
  if (bus_model_at(RCT_BASE) == nullptr) {
    ASSERT_EQ(rct_model_attach(), 0);
  } else {
    rct_model_reset();
  }
}

// Plain storage at the controller's addresses, so that the write log shows
// every register the driver writes; the core PLL as at reset (216 MHz) and
// both PLLs showing lock.
void without_model()
{
  if (bus_model_at(RCT_BASE) != nullptr) {
    ASSERT_EQ(bus_detach(RCT_BASE), 0);
  }
  // get_core_freq() depends on all three core PLL words, so the fraction and extension are zeroed
  // along with the control word.
  wr(RCT_CORE_PLL_CTRL, RCT_CORE_PLL_CTRL_RESET);
  wr(RCT_CORE_PLL_FRAC, 0);
  wr(RCT_CORE_PLL_EXT, 0);
  wr(RCT_PLL_LOCK, RCT_LOCK_VOUT | RCT_LOCK_SENSOR);
  bus_log_clear();
}

// RCT writes logged since the last clear, as (offset, value) pairs.
std::vector<std::pair<uint32_t, uint32_t>> rct_writes()
{
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (size_t i = 0; i < bus_log_count(); i++) {
    bus_write_t w;
    bus_log_get(i, &w);
    if (w.addr >= RCT_BASE && w.addr < RCT_BASE + RCT_SIZE)
      out.emplace_back(w.addr - RCT_BASE, w.value);
  }
  return out;
}

// The writes to the video PLL's control, fraction and divider words.
std::vector<std::pair<uint32_t, uint32_t>> vout_pll_writes()
{
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto &w : rct_writes())
    if (w.first == RCT_VOUT_PLL_CTRL || w.first == RCT_VOUT_PLL_FRAC || w.first == RCT_VOUT_PLL_DIV_A ||
        w.first == RCT_VOUT_PLL_DIV_B)
      out.push_back(w);
  return out;
}

bool ring_has(const std::string &s)
{
  return std::string(printk_ctrl.ring, printk_ctrl.in_off).find(s) != std::string::npos;
}

// True only if the board stopped by powering off. Failed expectations inside the body are reported
// on their own and do not change this result.
bool run(std::function<void()> body)
{
  return board_fixture::run([&] {
           printk_preinit();
           body();
         }) == BOARD_STOP_POWER_OFF;
}

TEST(Rct, ClocksFromTheModelsResetValues)
{
  ASSERT_TRUE(run([] {
    with_model();
    EXPECT_EQ(get_core_freq(), 216000000u);
    EXPECT_EQ(get_apb_freq(), 108000000u);
    EXPECT_EQ(rct_get_apb_freq(), 108000000u);
    EXPECT_EQ(get_dram_freq(), 216000000u);
    EXPECT_EQ(get_idsp_freq(), 216000000u);
    EXPECT_EQ(get_flash_clk_freq(), 216000000u);
    EXPECT_EQ(rct_get_uart_clk_freq(), 13500000u);
    EXPECT_EQ(rct_get_ref_freq(), 27000000u);
    EXPECT_EQ(rct_get_boot_from(), RCT_BOOT_NAND);
  }));
}

// Bits 24 and up of the control word hold the multiplier less one, in steps of 13.5 MHz: 0x0f
// gives 16 x 13.5 = 216 MHz. RCT_CORE_PLL_EXT_PLUS1 adds a step, 17 x 13.5 = 229.5 MHz. A fraction
// with bits set below the sign bit reads as 0 Hz, and so does the peripheral clock derived from
// it.
TEST(Rct, CoreFrequencyFromThePllWord)
{
  struct {
    uint32_t ctrl, frac, ext, hz;
  } cases[] = {
      {0x0f000000, 0, 0, 216000000},
      {0x0f000000, 0x80000000, 0, 216000000},  // only the sign bit: still integer
      {0x0f000000, 0x00000001, 0, 0},
      {0x0f000000, 0x80000001, 0, 0},
      {0x0f000000, 0, RCT_CORE_PLL_EXT_PLUS1, 229500000},
      {0x0f011000, 0, 0, 216000000},  // scaler 2, output divider 2
      {0x13000000, 0, 0, 270000000},
      {0x07000000, 0, 0, 108000000},
  };
  ASSERT_TRUE(run([&] {
    without_model();
    for (auto &c : cases) {
      wr(RCT_CORE_PLL_CTRL, c.ctrl);
      wr(RCT_CORE_PLL_FRAC, c.frac);
      wr(RCT_CORE_PLL_EXT, c.ext);
      EXPECT_EQ(get_core_freq(), c.hz) << std::hex << c.ctrl << " " << c.frac;
      EXPECT_EQ(get_apb_freq(), c.hz / 2);
    }
  }));
}

// Dividers are picked by bands of core frequency, so 216 and 229.5 MHz share the SD divider 9
// while 243 MHz moves to 11. A limit belongs to the band above it: 270 MHz exactly already takes
// 12.
TEST(Rct, SdAndMemoryStickDividersByCoreFrequency)
{
  struct {
    uint32_t mult;  // core = 13.5 MHz x (mult + 1)
    uint32_t sd, ms;
  } cases[] = {
      {7, 5, 0x10},    // 108 MHz
      {9, 6, 0x0b},    // 135 MHz
      {11, 7, 0x0b},   // 162 MHz
      {13, 8, 0x0b},   // 189 MHz
      {15, 9, 0x16},   // 216 MHz
      {16, 9, 0x16},   // 229.5 MHz: below 230
      {17, 11, 0x18},  // 243 MHz
      {18, 11, 0x18},  // 256.5 MHz: below 270
      {19, 12, 0x18},  // 270 MHz exactly
  };
  ASSERT_TRUE(run([&] {
    without_model();
    // The patterns in the upper halves must survive the driver's update. The loop also shows that
    // the old divider is replaced: ORing 6 over 5 would leave 7.
    wr(RCT_SD_CLK, 0xabcd0000u);
    wr(RCT_MS_CLK, 0x12340000u);
    for (auto &c : cases) {
      wr(RCT_CORE_PLL_CTRL, c.mult << 24);
      rct_set_sd_clk_div();
      rct_set_ms_clk_div();
      EXPECT_EQ(rd(RCT_SD_CLK), 0xabcd0000u | RCT_DIV_STROBE | c.sd) << c.mult;
      EXPECT_EQ(rd(RCT_MS_CLK), 0x12340000u | RCT_DIV_STROBE | c.ms) << c.mult;
      EXPECT_EQ(get_sd_freq(), 2 * get_core_freq() / c.sd);
    }
  }));
}

// A row is written in a fixed order: the control word without bit 0, the fraction and divider
// words, a strobe on 0x04c that raises and drops bit 1, and last the control word with bit 0 set.
// Comparing the whole log catches an extra or misplaced write.
TEST(Rct, SensorPllFromItsTable)
{
  ASSERT_TRUE(run([] {
    without_model();
    EXPECT_EQ(rct_set_sensor_clk_freq(27000000), 27000000u);
    using W = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(rct_writes(), (W{{0x11c, 0x3f770000},
                               {0x120, 0x00068300},
                               {0x024, 0x0f110100},
                               {0x028, 0},
                               {0x030, 0x00010008},
                               {0x04c, 0x00010003},
                               {0x04c, 0x00010001},
                               {0x024, 0x0f110101}}));
    EXPECT_EQ(rct_get_sensor_clk_freq(), 27000000u);

    // A fractional row switches the PLL's mode first.
    bus_log_clear();
    EXPECT_EQ(rct_set_sensor_clk_freq(13000000), 13000000u);
    // The old multiplier 0x0f is still in place while bit 3 and then bit 4 are set (0x0f110108,
    // 0x0f110118). The new row's multiplier comes only after that, and the control word ends as
    // 0x16020109.
    W w = rct_writes();
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(w[0], (std::pair<uint32_t, uint32_t>{0x11c, 0x00f10000}));
    EXPECT_EQ(w[2], (std::pair<uint32_t, uint32_t>{0x024, 0x0f110108}));
    EXPECT_EQ(w[3], (std::pair<uint32_t, uint32_t>{0x024, 0x0f110118}));
    EXPECT_EQ(rd(RCT_SENSOR_PLL_CTRL), 0x16020109u);
    EXPECT_EQ(rd(RCT_SENSOR_PLL_FRAC), 0x1c71c71du);

    // An unknown frequency programs the default row and stores 0.
    EXPECT_EQ(rct_set_sensor_clk_freq(12345), 0u);
    // The PLL has been programmed here, so a stored 0 means an unknown request and not a stopped
    // clock.
    EXPECT_EQ(rct_get_sensor_clk_freq(), 0u);
    EXPECT_EQ(rd(RCT_SENSOR_PLL_CTRL), 0x17100105u);
    EXPECT_EQ(rd(RCT_SENSOR_PLL_DIV_B), 0x00010018u);
  }));
}

// Clock source and external frequency together choose the table. The call returns the output's
// status word, here 5, and not a frequency.
TEST(Rct, VideoPllTableByClockSource)
{
  ASSERT_TRUE(run([] {
    without_model();
    writel(RCT_VOUT_STATUS_ADDR, 0x5);  // the output runs
    // External 24 MHz, mode 1: the external-reference row.
    rct_set_ext_clk_freq(24000000);
    rct_set_vout_clk_src(RCT_VOUT_SRC_EXT_PLL1);
    EXPECT_EQ(rct_set_vout2_freq(27000000), 5u);
    EXPECT_EQ(rd(RCT_VOUT_PLL_CTRL), 0x08100103u);
    // An external-reference row writes its 0x01c word ahead of the fraction.
    using writes = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(
        vout_pll_writes(),
        (writes{
            {0x014, 0x08100102}, {0x01c, 0x00010001}, {0x018, 0}, {0x0a0, 0x00010008}, {0x014, 0x08100103}}));
    EXPECT_EQ(rd(RCT_VOUT_PLL_DIV_B), 0x00010008u);
    EXPECT_EQ(rd(RCT_VOUT_REF_SEL_A) & 0xff, 1u);
    EXPECT_EQ(rct_get_vout_pll_freq(), 27000000u);
    // External 27 MHz: the 27 MHz table.
    rct_set_ext_clk_freq(27000000);
    bus_log_clear();
    EXPECT_EQ(rct_set_vout2_freq(27000000), 5u);
    EXPECT_EQ(rd(RCT_VOUT_PLL_CTRL), 0x09111101u);
    // A 27 MHz row writes it after the strobe.
    EXPECT_EQ(
        vout_pll_writes(),
        (writes{
            {0x014, 0x09111100}, {0x018, 0}, {0x0a0, 0x0001000a}, {0x014, 0x09111101}, {0x01c, 0x00010001}}));
    // No external row for the pair: the 27 MHz table, default row.
    rct_set_ext_clk_freq(24000000);
    EXPECT_EQ(rct_set_vout2_freq(12000000), 5u);
    EXPECT_EQ(rd(RCT_VOUT_PLL_CTRL), 0x17100101u);
    EXPECT_EQ(rct_get_vout_pll_freq(), 0u);
    // Mode 3 leaves the PLL alone and selects the external clock.
    wr(RCT_VOUT_PLL_CTRL, 0);
    rct_set_vout_clk_src(RCT_VOUT_SRC_EXT);
    EXPECT_EQ(rct_set_vout2_freq(27000000), 5u);
    EXPECT_EQ(rd(RCT_VOUT_PLL_CTRL), 0u);
    EXPECT_EQ(rd(RCT_VOUT_REF_SEL_B) & 0xff, 1u);
  }));
}

// With the status word at 0 the driver gives up and returns 0. Comparing the whole ring, not just
// searching it, shows that mode 2 printed its ten lines and nothing else.
TEST(Rct, VideoPllRetriesTenTimesAndReportsOnlyInMode2)
{
  ASSERT_TRUE(run([] {
    without_model();
    writel(RCT_VOUT_STATUS_ADDR, 0);  // the output never runs
    rct_set_ext_clk_freq(24000000);
    for (uint32_t mode : {0u, 1u, 7u}) {
      rct_set_vout_clk_src(mode);
      EXPECT_EQ(rct_set_vout2_freq(74250000), 0u);
    }
    EXPECT_FALSE(ring_has("Retry"));
    rct_set_vout_clk_src(RCT_VOUT_SRC_EXT_PLL2);
    EXPECT_EQ(rct_set_vout2_freq(74250000), 0u);
    std::string want;
    for (int i = 9; i >= 0; i--)
      want += "Retry(" + std::to_string(i) + ")\r\n";
    EXPECT_EQ(std::string(printk_ctrl.ring, printk_ctrl.in_off), want);
  }));
}

// A step is sign and magnitude: bit 31 is the sign, the low 31 bits the amount added to or taken
// from the row's fraction. The fraction register is a signed 32-bit number, so a sum that leaves
// its range has to move the integer multiplier by one.
TEST(Rct, FractionalStepsStartFromTheTableRow)
{
  ASSERT_TRUE(run([] {
    without_model();
    writel(RCT_VOUT_STATUS_ADDR, 1);
    rct_set_vout_clk_src(RCT_VOUT_SRC_REF);
    ASSERT_EQ(rct_set_vout2_freq(27000000), 1u);  // row 0x09111100, fraction 0

    bus_log_clear();
    EXPECT_EQ(rct_set_vout_freq(0x80000000u), 0);  // zero magnitude
    EXPECT_EQ(bus_log_count(), 0u);
    EXPECT_EQ(rct_get_vout_freq(), 0x80000000u);

    // The second pass gives the same writes because the sum starts from the row's fraction 0, not
    // from the 0x40000000 already in the register.
    for (int i = 0; i < 2; i++) {
      bus_log_clear();
      EXPECT_EQ(rct_set_vout_freq(0x40000000u), 0);
      using W = std::vector<std::pair<uint32_t, uint32_t>>;
      EXPECT_EQ(rct_writes(), (W{{0x130, 0x3ff10000},
                                 {0x134, 0x00069300},
                                 {0x014, 0x00111108},
                                 {0x014, 0x00111118},
                                 {0x014, 0x09111108},
                                 {0x018, 0x40000000},
                                 {0x014, 0x09111109}}));
    }
    // Lowering past the fraction borrows: the multiplier stays, F = -1.
    EXPECT_EQ(rct_set_vout_freq(0x80000001u), 0);
    EXPECT_EQ(rd(RCT_VOUT_PLL_CTRL), 0x09111109u);
    EXPECT_EQ(rd(RCT_VOUT_PLL_FRAC), 0xffffffffu);
    // Raising a negative fraction past zero.
    ASSERT_EQ(rct_set_vout2_freq(74175824), 1u);  // 0x0d113108, F = 0xbc7bc7bc
    // 0xbc7bc7bc + 0x50000000 wraps to 0x0c7bc7bc. As signed numbers this is a plain step from
    // negative to positive, so the multiplier stays 0x0d.
    EXPECT_EQ(rct_set_vout_freq(0x50000000u), 0);
    EXPECT_EQ(rd(RCT_VOUT_PLL_CTRL), 0x0d113109u);
    EXPECT_EQ(rd(RCT_VOUT_PLL_FRAC), 0x0c7bc7bcu);
    // Raising a positive fraction past 2^31 carries into the multiplier.
    ASSERT_EQ(rct_set_vout2_freq(27027000), 1u);  // 0x09111108, F = 0x04189375
    // 0x04189375 + 0x7c000000 = 0x80189375, which reads as a negative number, 2^32 too low.
    // Raising the multiplier from 0x09 to 0x0a makes up for it.
    EXPECT_EQ(rct_set_vout_freq(0x7c000000u), 0);
    EXPECT_EQ(rd(RCT_VOUT_PLL_CTRL), 0x0a111109u);
    EXPECT_EQ(rd(RCT_VOUT_PLL_FRAC), 0x80189375u);

    // The sensor PLL takes the same step from its own row.
    ASSERT_EQ(rct_set_sensor_clk_freq(27000000), 27000000u);
    EXPECT_EQ(rct_set_sensor_freq_step(0x40000000u), 0);
    EXPECT_EQ(rd(RCT_SENSOR_PLL_CTRL), 0x0f110109u);
    EXPECT_EQ(rd(RCT_SENSOR_PLL_FRAC), 0x40000000u);

    rct_set_vout_clk_src(RCT_VOUT_SRC_EXT);
    bus_log_clear();
    EXPECT_EQ(rct_set_vout_freq(0x1000u), -1);
    EXPECT_EQ(bus_log_count(), 0u);
    EXPECT_TRUE(ring_has("Not supported for the external cloc\r\n"));
  }));
}

std::vector<std::pair<uint32_t, uint32_t>> clock_events;
int on_clock(void *, uint32_t event, uint32_t hz)
{
  clock_events.emplace_back(event, hz);
  return 0;
}

// The ramp moves in steps of 13.5 MHz and stops at the first one that reaches or passes the
// target, so the result can differ from the request. The callback is told once per successful
// call, with the frequency reached and not the one asked for.
TEST(Rct, CoreClockChangeRampsToTheFirstFrequencyPastTheTarget)
{
  clock_events.clear();
  ASSERT_TRUE(run([] {
    with_model();
    ASSERT_EQ(sys_callback_register(on_clock, nullptr, SYS_EVENT_CLOCK_CHANGE), 0);
    EXPECT_EQ(rct_change_core_freq(243000000), 243000000u);
    EXPECT_EQ(rct_change_core_freq(230000000), 229500000u);  // down: first at or below
    EXPECT_EQ(rct_change_core_freq(240000000), 243000000u);  // up: overshoots one step
    EXPECT_EQ(rct_change_core_freq(243000000), 243000000u);  // no change, still told
    EXPECT_EQ(rct_model_peek(RCT_CORE_PLL_CTRL) & 0x7fffffffu, 0x11100001u);
    EXPECT_EQ(get_apb_freq(), 121500000u);

    // Out of the 7-bit multiplier's reach: refused, the clock stays.
    EXPECT_EQ(rct_change_core_freq(3900000000u), 0u);
    // Seven bits span 1 x 13.5 = 13.5 MHz to 128 x 13.5 = 1728 MHz, so 1 MHz and 3.9 GHz both fall
    // outside. Refusals send no event: six calls leave four entries.
    EXPECT_EQ(rct_change_core_freq(1000000), 0u);
    EXPECT_EQ(get_core_freq(), 243000000u);
    EXPECT_TRUE(ring_has("cannot be reached"));
    EXPECT_FALSE(sns_loc());
    ASSERT_EQ(sys_callback_unregister(on_clock, nullptr), 0);
  }));
  using E = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(clock_events, (E{{1, 243000000}, {1, 229500000}, {1, 243000000}, {1, 243000000}}));
}

// Bit 0 raises the value by one. Bit 11 moves it to 4 and up, and bit 10 counts only together with
// bit 11: 0x0400 still gives 1, 0x0c00 gives 5. Bit 8 adds 0x8000, and bit 15 is left to its own
// call.
TEST(Rct, BootDeviceFromTheModePins)
{
  struct {
    uint32_t pins, boot;
  } cases[] = {
      {0x0000, 1}, {0x0001, 2}, {0x0400, 1},      {0x0401, 2}, {0x0800, 4},
      {0x0c00, 5}, {0x0c01, 6}, {0x0100, 0x8001}, {0x8000, 1},
  };
  ASSERT_TRUE(run([&] {
    without_model();
    for (auto &c : cases) {
      wr(RCT_BOOT_MODE, c.pins);
      EXPECT_EQ(rct_get_boot_from(), c.boot) << std::hex << c.pins;
      EXPECT_EQ(rct_get_bootmode_bit15(), (c.pins >> 15) & 1u);
    }
  }));
}

// The clock word depends on the core frequency and is set apart from the power bits:
// rct_usb_phy_on() does both, rct_usb_phy_setup() only the first.
TEST(Rct, UsbPhyClockBySetting)
{
  ASSERT_TRUE(run([] {
    without_model();
    wr(RCT_USB_PHY_CLK, 0xffe0ff00u);
    rct_usb_phy_on();
    EXPECT_EQ(rd(RCT_USB_PHY_CLK), 0xfff0ff12u);
    EXPECT_EQ(rd(RCT_USB_PHY_PREP) & 1u, 1u);
    EXPECT_EQ(rd(RCT_POWER_CTRL) & RCT_POWER_USB_PHY, RCT_POWER_USB_PHY);
    wr(RCT_POWER_CTRL, rd(RCT_POWER_CTRL) | 0x100);
    rct_usb_phy_off();
    EXPECT_EQ(rd(RCT_POWER_CTRL), 0x100u);
    EXPECT_FALSE(ring_has("need external clock"));

    wr(RCT_CORE_PLL_CTRL, 0x0b000000u);  // 162 MHz
    rct_usb_phy_setup();
    EXPECT_EQ(rd(RCT_USB_PHY_CLK), 0xffe1ff1bu);
    EXPECT_EQ(rd(RCT_POWER_CTRL), 0x100u);  // setup alone leaves the clock off
    wr(RCT_CORE_PLL_CTRL, 0x11000000u);     // 243 MHz
    rct_usb_phy_setup();
    EXPECT_EQ(rd(RCT_USB_PHY_CLK), 0xfff0ff12u);
    EXPECT_TRUE(ring_has("need external clock for usb phy\r\n"));
    rct_usb_phy_clk_on();
    EXPECT_EQ(rd(RCT_POWER_CTRL), 0x106u);
    rct_clear_power_ctrl();
    EXPECT_EQ(rd(RCT_POWER_CTRL), 0u);
  }));
}

TEST(Rct, SmallSettings)
{
  ASSERT_TRUE(run([] {
    without_model();
    // Only bits 0 and 2 change: source 0 clears both (0xff to 0xfa), source 2 trades bit 2 for bit
    // 0, and source 5 sets bit 2 and leaves bit 0 alone.
    struct {
      uint32_t src;
      uint8_t before, after;
    } hdmi[] = {{0, 0xff, 0xfa}, {2, 0x04, 0x01}, {1, 0x00, 0x04}, {5, 0x01, 0x05}};
    for (auto &h : hdmi) {
      writeb(RCT_BASE + RCT_HDMI_CLK_SRC, h.before);
      rct_set_hdmi_clk_src(h.src);
      EXPECT_EQ(readb(RCT_BASE + RCT_HDMI_CLK_SRC), h.after) << h.src;
    }
    rct_set_aux_pll(240000000, 320000000);
    EXPECT_EQ(rd(RCT_AUX_PLL_CTRL), 0x0f017101u);
    EXPECT_EQ(rct_get_aux_pll_freq(), 320000000u);
    rct_set_aux_pll(1, 2);  // not in the table: the second row
    EXPECT_EQ(rd(RCT_AUX_PLL_CTRL), 0x0f01f101u);
    EXPECT_EQ(rd(RCT_AUX_PLL_DIV_B), 0x00010050u);
    // The video and sensor PLLs store 0 for an unknown request; this one reports the frequency of
    // the row it used.
    EXPECT_EQ(rct_get_aux_pll_freq(), 384000000u);

    rct_set_uart_clk_div();
    EXPECT_EQ(rct_get_uart_clk_freq(), 13500000u);
    rct_set_spi_clk();
    EXPECT_EQ(rd(RCT_SPI_CLK_DIV), 8u);
    EXPECT_EQ(rct_get_spi_clk_freq(), 13500000u);
    rct_set_ir_clk();
    EXPECT_EQ(rct_get_ir_clk_freq(), 27000000u / 2048);
    rct_set_ms_delay(1000);
    EXPECT_EQ(rd(RCT_MS_DELAY), 27000u);
    // Zero dividers read as a stopped clock, not a division fault.
    wr(RCT_PGEN_CLK_DIV, 0);
    EXPECT_EQ(rct_get_pgen_clk_freq(), 0u);
    rct_set_pgen_clk_freq(0);
    EXPECT_EQ(rd(RCT_PGEN_CLK_DIV), 0u);

    // The third value starts at 9, so the 0 expected below must come from the call.
    uint32_t f = 0, r = 0, s = 9;
    get_chip_version(&f, &r, &s);
    EXPECT_EQ(f, 2u);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(rct_calc_rate(1000, 48, 3, 1), 2000u);
    EXPECT_EQ(rct_delay_loop(5, 10), 10u);
    EXPECT_EQ(rct_change_idsp_freq(1234), 1234u);
  }));
}

}  // namespace
