// The LCD panel driver on the board: the VOUT register trace of its two
// modes, the panel's initialisation words on SPI chip select 1 as the
// panel model received them, its power word, and the generic descriptor
// set-up's background, progressive and BT.656 cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/vout.h"
#include "comsvc/print/printk_ctrl.h"
#include "comsvc/spi/spi.h"
#include "peripheral/lcd_txdt200l.h"
#include "peripheral/vout/vout_chan.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "sim/models/board_fixture.h"
#include "sim/models/lcd_model.h"

namespace {

using reg_list = std::vector<std::pair<uint32_t, uint32_t>>;

// Picks the writes to the 0x1000 bytes from VOUT_BASE out of the bus log, as offsets and in the
// order they were made. Two writes to one register stay two entries, which the trace relies on for
// 0x400 and 0x438.
reg_list vout_writes()
{
  reg_list v;
  for (size_t i = 0; i < bus_log_count(); i++) {
    bus_write_t w;
    bus_log_get(i, &w);
    if (w.addr >= VOUT_BASE && w.addr < VOUT_BASE + 0x1000)
      v.emplace_back(w.addr - VOUT_BASE, w.value);
  }
  return v;
}

// The vector starts at the model's full capacity and is then cut to the count the model returns,
// so a comparison also checks how many words were sent.
std::vector<uint16_t> panel_words()
{
  std::vector<uint16_t> w(LCD_MODEL_WORDS);
  w.resize(size_t(lcd_model_words(w.data(), int(w.size()))));
  return w;
}

// The length comes from the write offset, so the text needs no terminator.
std::string ring() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

}  // namespace

TEST(LcdPanel, ModesGiveTheirRegisterTraceAndPanelWords)
{
  // Both modes begin with these seven words. The six in a row's tail follow, and they differ
  // between the modes only in the first and the fourth.
  const std::vector<uint16_t> head = {0x000f, 0x0005, 0x000f, 0x0005, 0x000f, 0x5000, 0x6001};
  struct row {
    uint32_t mode;
    int rc;
    uint16_t width;
    std::vector<uint16_t> tail;
  } rows[] = {
      {LCD_MODE_320X240, 0, 320, {0x6001, 0x4000, 0x300a, 0x703a, 0xc005, 0xe013}},
      {LCD_MODE_360X240, 0, 360, {0x6002, 0x4000, 0x300a, 0x7035, 0xc005, 0xe013}},
      {0x25, -1, 0, {}},
  };
  // Control, matrix A (row 2, limits 601), frame 1716 x 262, syncs, the
  // output format after its pattern is switched off, window, black.
  const reg_list trace = {
      {0x400, 0x40000000}, {0x400, 0x400c0000},      {0x66c, 0x1ea70400},        {0x670, 0x04001d35},
      {0x674, 0x000006ed}, {0x678, 0x00000400},      {0x67c, 0x0084057b},        {0x680, 0x7f507f22},
      {0x684, 0x00eb0010}, {0x688, 0x00f00010},      {0x68c, 0x00f00010},        {0x408, 1715u << 16 | 261},
      {0x49c, 261},        {0x40c, 1u << 16},        {0x410, 1715u << 16},       {0x438, 0},
      {0x438, 0x300},      {0x418, 253u << 16 | 13}, {0x41c, 1692u << 16 | 252}, {0x428, 0x108080},
  };
  for (const row &r : rows) {
    // No row expects -9, so a call that was never reached shows up as a wrong result.
    int rc = -9;
    reg_list regs;
    std::vector<uint16_t> words;
    vout_mode_info_t mi{};
    std::string log;
    ASSERT_EQ(board_fixture::run([&] {
                // The panel words travel over SPI, so the bus has to be up before the driver is
                // called.
                ASSERT_EQ(spi_init(), 0);
                bus_detach(VOUT_BASE);  // plain storage: its writes are logged
                (void)vout_init();
                // Cleared after vout_init(), so that the trace holds the panel driver's writes and
                // nothing from the set-up.
                bus_log_clear();
                lcd_dev_t d{};
                d.channel = 0;
                rc = lcd_txdt200l_init(&d, r.mode, 2);
                regs = vout_writes();
                words = panel_words();
                // A copy of the channel's record, because the checks run after the board has
                // stopped.
                mi = *vout_get_channel(0);
                log = ring();
              }),
              BOARD_STOP_POWER_OFF);
    EXPECT_EQ(rc, r.rc) << r.mode;
    // A refused mode must leave no trace at all: neither a VOUT register nor a panel word may have
    // been written before the mode was rejected.
    if (r.rc < 0) {
      EXPECT_TRUE(regs.empty());
      EXPECT_TRUE(words.empty());
      continue;
    }
    EXPECT_EQ(regs, trace) << r.mode;
    std::vector<uint16_t> want = head;
    want.insert(want.end(), r.tail.begin(), r.tail.end());
    EXPECT_EQ(words, want) << r.mode;
    EXPECT_EQ(mi.mode, r.mode);
    EXPECT_EQ(mi.width, r.width);
    EXPECT_EQ(mi.height, 240);
    EXPECT_EQ(mi.field_height, 240);
    EXPECT_EQ(mi.clocks_per_pixel, 4);
    EXPECT_EQ(mi.format, 2);
    EXPECT_STREQ(mi.name, "TOPPOLY_TD025THEB5");
    EXPECT_NE(log.find("Initing TXDT200L_OTA5182A " + std::to_string(r.width) + "x240"), std::string::npos);
  }
}

// Each call sends one word, 0x4000 for off and 0x4003 for on. The device is zeroed, so its channel
// is 0, and the state is read back from that channel's mode info.
TEST(LcdPanel, PowerWordsAndTheStateLeftInTheModeInfo)
{
  std::vector<uint16_t> words;
  int power_off = -1, power_on = -1;
  // Starts at a value that neither power state uses, so the final 1 must have come from the
  // driver.
  uint16_t state = 9;
  ASSERT_EQ(board_fixture::run([&] {
              ASSERT_EQ(spi_init(), 0);
              lcd_dev_t d{};
              ASSERT_EQ(lcd_txdt200l_set_power(&d, 0), 0);
              power_off = lcd_model_power();
              ASSERT_EQ(lcd_txdt200l_set_power(&d, 1), 0);
              power_on = lcd_model_power();
              state = vout_get_channel(0)->panel_state;
              words = panel_words();
            }),
            BOARD_STOP_POWER_OFF);
  EXPECT_EQ(words, (std::vector<uint16_t>{0x4000, 0x4003}));
  EXPECT_EQ(power_off, 0);
  EXPECT_EQ(power_on, 1);
  EXPECT_EQ(state, 1);
}

// Background, field 1 of an interlaced descriptor and the BT.656 forms of
// the generic set-up, on plain storage.
TEST(LcdPanel, DescriptorBackgroundFieldOneAndBt656)
{
  // The last two columns are what the registers hold afterwards. 0x5a5a is the value the test puts
  // there first, so it means the set-up did not write that register. With scan 2 this holds for
  // the field 1 register, and the refused BT.656 row must not even reach the background.
  struct row {
    const char *name;
    uint32_t background, scan, bt656;
    int rc;
    uint32_t bg, vsync1;
  } rows[] = {
      {"black as given", 0x108080, 2, 0, 0, 0x108080, 0x5a5a},
      {"an unlisted colour is black", 0x123456, 2, 0, 0, 0x108080, 0x5a5a},
      {"a listed colour", 0xeb8080, 2, 0, 0, 0xeb8080, 0x5a5a},
      {"interlaced: field 1 from its own values", 0x108080, 1, 0, 0, 0x108080, 1715u << 16 | 1716},
      {"BT.656 with scan 2 is refused", 0x108080, 2, 1, -1, 0x5a5a, 0x5a5a},
  };
  for (const row &r : rows) {
    int rc = -9;
    uint32_t bg = 0, vs1 = 0;
    std::string log;
    ASSERT_EQ(board_fixture::run([&] {
                bus_detach(VOUT_BASE);
                (void)vout_init();
                // Written after vout_init(), so that nothing it does can replace the markers.
                writel(VOUT_REG(VOUT_BG), 0x5a5a);
                writel(VOUT_REG(VOUT_VSYNC1), 0x5a5a);
                // Changes a copy, so the driver's own descriptor stays as it is for the next row.
                lcd_panel_desc_t d = *lcd_txdt200l_desc();
                d.background = r.background, d.scan = r.scan, d.bt656 = r.bt656;
                // Only the interlaced row shows this value. Its expected low half, 1716, is the
                // length of one line in clocks.
                d.vsync1_start_line = 1;
                rc = lcd_vout_config(0, &d);
                bg = readl(VOUT_REG(VOUT_BG));
                vs1 = readl(VOUT_REG(VOUT_VSYNC1));
                log = ring();
              }),
              BOARD_STOP_POWER_OFF)
        << r.name;
    EXPECT_EQ(rc, r.rc) << r.name;
    EXPECT_EQ(bg, r.bg) << r.name;
    EXPECT_EQ(vs1, r.vsync1) << r.name;
    if (r.rc < 0) {
      EXPECT_NE(log.find("The format 2 is not supported"), std::string::npos);
    }
  }
}
