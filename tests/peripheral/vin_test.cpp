// The video input block's accessors on the block's model: each setter's
// register word, the readers' widths and signs, the reset and the restart's
// sequence of control words.
#include <gtest/gtest.h>

#include <vector>

#include "chip/vin.h"
#include "peripheral/vin.h"
#include "platform/bus/io.h"
#include "sim/models/board_fixture.h"
#include "sim/models/vin_model.h"

namespace {

// The model's hooks are plain functions that can't capture, so the control words are collected
// here, in the order written. Clear it before each sequence to be checked.
std::vector<uint32_t> ctrl_writes;
void record_ctrl(uint32_t v) { ctrl_writes.push_back(v); }
uint32_t field_set() { return VIN_STATUS_FIELD; }

TEST(Vin, EachSetterWritesItsRegisterInTheBlocksForm)
{
  int code = board_fixture::run([] {
    const uint8_t cfg[12] = {0x5, 0xd, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1};
    ASSERT_EQ(vin_enable(), 0);
    // The configuration replaces the whole control word: bit 7, set by the enable, is absent from
    // the expected 0x5db37.
    ASSERT_EQ(vin_config(cfg), 0);  // the enable bit goes with it
    vin_sync_rec_t sync = {1, 1, 0x0123, 0x0456};
    vin_timing_rec_t t = {0x9, 0, 0x1111, 0x2222, 0x3333, 0x4444, 0x7};
    // The registers differ in what they subtract: 0x0C stores 1280 and 720 - 1, 0x14 and 0x18
    // store both values less 1, and 0x10 stores both unchanged.
    ASSERT_EQ(vin_set_reg0c(1280, 720), 0);
    ASSERT_EQ(vin_set_reg10(12, 34), 0);
    ASSERT_EQ(vin_set_reg14(1650, 750), 0);
    ASSERT_EQ(vin_set_reg18(1300, 740), 0);
    ASSERT_EQ(vin_set_reg1c(&sync), 0);
    sync.a = 0;
    // The same record goes to the second register with one flag cleared, so bit 29 drops out while
    // bit 28 and both halves stay.
    ASSERT_EQ(vin_set_reg20(&sync), 0);
    // One record fills three registers: 0x24, 0x34 and 0x38.
    ASSERT_EQ(vin_set_regs_24_38(&t), 0);
    ASSERT_EQ(vin_set_reg28(0, 0xabcd), 0);
    // The end is inclusive: 8 to 1287 is 1280 columns and 4 to 723 is 720 lines. The values are
    // written as given.
    ASSERT_EQ(vin_set_capture_window(8, 4, 1287, 723), 0);
    const struct {
      uint32_t off, word;
    } want[] = {
        {0x00,
         0x5u << 16 | 0xdu << 12 | 1u << 11 | 1u << 9 | 1u << 8 | 1u << 5 | 1u << 4 | 1u << 2 | 1u << 1 | 1u},
        {VIN_REG_0C, 1280u << 16 | 719u},
        {VIN_REG_10, 12u << 16 | 34u},
        {VIN_REG_14, 1649u << 16 | 749u},
        {VIN_REG_18, 1299u << 16 | 739u},
        {VIN_REG_1C, 1u << 29 | 1u << 28 | 0x0456u << 16 | 0x0123u},
        {VIN_REG_20, 1u << 28 | 0x0456u << 16 | 0x0123u},
        {VIN_REG_24, 0x2222u},
        {VIN_REG_38, 0x3333u << 16 | 0x1111u},
        {VIN_REG_34, 0x9u << 20 | 0x7u << 16 | 0x4444u},
        {VIN_REG_28, 0xabcdu},
        {VIN_CAP_START, 8u << 16 | 4u},
        {VIN_CAP_END, 1287u << 16 | 723u},
    };
    for (const auto &w : want)
      EXPECT_EQ(vin_model_peek(w.off), w.word) << std::hex << w.off;
    // The register holds 0xabcd, but the reader returns only the low 12 bits.
    EXPECT_EQ(vin_get_reg28(), 0xbcdu);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Vin, ReadersKeepTheWidthsAndSignsOfTheirRegisters)
{
  int code = board_fixture::run([] {
    // Bits above the 13-bit x and the 12-bit y are dropped.
    writel(VIN_BASE + VIN_CAP_START, 0xe123f456u);
    writel(VIN_BASE + VIN_CAP_END, 0x1fff0fffu);
    uint16_t x0, y0, x1, y1;
    // The high half 0xe123 masked with 0x1fff gives x = 0x0123; the low half 0xf456 masked with
    // 0x0fff gives y = 0x0456.
    ASSERT_EQ(vin_decode_window(&x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(x0, 0x0123u);
    EXPECT_EQ(y0, 0x0456u);
    EXPECT_EQ(x1, 0x1fffu);
    EXPECT_EQ(y1, 0x0fffu);
    // Bit 14 is the sign of the 15-bit registers; the block keeps 15 bits.
    ASSERT_EQ(vin_set_regs_4c_58(0x4000, 0x3fff, 0xffff, 0x0001), 0);
    EXPECT_EQ(vin_model_peek(VIN_REG_4C + 8), 0x7fffu);
    uint16_t v[4];
    ASSERT_EQ(vin_read_regs_4c_58(&v[0], &v[1], &v[2], &v[3]), 0);
    // 0x4000 has bit 14 set, so it is extended to 0xc000. 0x3fff has it clear and comes back
    // unchanged, and the stored 0x7fff becomes 0xffff again.
    EXPECT_EQ(v[0], 0xc000u);
    EXPECT_EQ(v[1], 0x3fffu);
    EXPECT_EQ(v[2], 0xffffu);
    EXPECT_EQ(v[3], 0x0001u);
    // Each word has a different nonzero high half, which the reader must drop: the last word,
    // 0x00040300, reads back as 0x300.
    for (uint32_t i = 0; i < 4; i++)
      writel(VIN_BASE + VIN_REG_3C + 4 * i, 0x00010000u * (i + 1) + 0x100u * i);
    ASSERT_EQ(vin_read_regs_3c_48(&v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(v[0], 0x000u);
    EXPECT_EQ(v[3], 0x300u);
    vin_model_set_hooks(nullptr, field_set);
    uint8_t field = 0;
    ASSERT_EQ(vin_get_status_field(&field), 0);
    EXPECT_EQ(field, 1u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Vin, AResetClearsTheBlockAndARestartPulsesBetweenDisableAndEnable)
{
  int code = board_fixture::run([] {
    writel(VIN_BASE + VIN_REG_0C, 0x12345678u);
    writel(VIN_CTRL, 0x00d0085u);
    ctrl_writes.clear();
    vin_model_set_hooks(record_ctrl, nullptr);
    ASSERT_EQ(vin_reset(), 0);
    EXPECT_EQ(readl(VIN_CTRL), VIN_CTRL_DONE);
    EXPECT_EQ(vin_model_peek(VIN_REG_0C), 0u);
    // The reset cleared the configuration, so it is written again before the enable.
    writel(VIN_CTRL, 0x00d0005u);
    ASSERT_EQ(vin_enable(), 0);
    EXPECT_EQ((readl(VIN_STATUS) >> VIN_STATUS_STATE_SHIFT) & VIN_STATUS_STATE_MASK, VIN_STATE_RUN);
    // The reset and the enable were recorded as well; only the restart's own writes may be
    // compared.
    ctrl_writes.clear();
    ASSERT_EQ(vin_restart(), 0);
    // Bit 7 goes off, bit 10 is raised and dropped, then bit 7 comes back on; the other
    // configuration bits stay the same throughout.
    const std::vector<uint32_t> want = {0x00d0005u, 0x00d0405u, 0x00d0005u, 0x00d0085u};
    EXPECT_EQ(ctrl_writes, want);
    ASSERT_EQ(vin_disable(), 0);
    EXPECT_EQ((readl(VIN_STATUS) >> VIN_STATUS_STATE_SHIFT) & VIN_STATUS_STATE_MASK, VIN_STATE_IDLE);
    vin_model_set_hooks(nullptr, nullptr);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
