/*
 * Checks the SPI driver from both ends: the settings and return codes it gives its caller, and the
 * frames that arrive at a recording device on chip select 1. run() builds the bus, attaches the
 * recorder and initialises the driver before a body starts. A body then calls spi_config() ahead
 * of its transfers, since frame size, clock polarity and divider come from the stored chip select
 * settings. Replies are loaded into the recorder before a read, and its frame list is checked
 * afterwards.
 */
#include <gtest/gtest.h>

#include <functional>

#include "comsvc/print/printk.h"
#include "comsvc/spi/spi.h"
#include "comsvc/util/print_capture.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/board_fixture.h"
#include "sim/models/gpio_model.h"
#include "sim/models/spi_model.h"
#include "chip/spi.h"

namespace {

// Shared by all tests here; run() attaches it again each time, and the tests count its frames from
// zero.
spi_recorder_t rec;

// The SPI model on a fresh board with a recorder on chip select 1, the
// print ring empty and the driver initialised.
int run(std::function<void()> body)
{
  return board_fixture::run([&] {
    printk_preinit();
    if (!bus_model_at(SPI_BASE)) {
      ASSERT_EQ(spi_model_attach(), 0);
    }
    spi_model_set_clock(nullptr);
    ASSERT_EQ(spi_recorder_attach(&rec, 1), 0);
    ASSERT_EQ(spi_init(), 0);
    body();
  });
}

// One spi_config() call and its outcome. For a result of -1 the want field is not used, because
// the settings must then stay as they were.
struct config_case {
  int mode, size, rate;
  int result;
  spi_cs_cfg_t want;  // mode, cpol, cpha, format, dfs, cfs, clk_div, handshake, -, seq
};

TEST(Spi, ConfigStoresTheChipSelectSettings)
{
  // The divider is the 13.5 MHz clock over the rate, rounded up to an even number: 500000 gives
  // 27, stored as 28, and 100000 gives 135, stored as 136. The size packs two fields, so 0x37 is
  // dfs 7 and cfs 3. In modes 0 to 3, bit 1 is cpol and bit 0 is cpha. SPI_RATE_NONE is accepted
  // with divider 0, while other rates of zero or below are refused.
  const config_case cases[] = {
      {0, 15, 500000, 0, {0, 0, 0, 0, 15, 0, 28, 0, 0, 0, 0}},  // the LCD's set-up
      {3, 7, 1000000, 0, {3, 1, 1, 0, 7, 0, 14, 0, 0, 0, 0}},
      {2, 0x37, 100000, 0, {2, 1, 0, 0, 7, 3, 136, 0, 0, 0, 0}},
      {4, 15, SPI_RATE_NONE, 0, {4, 0, 0, 1, 15, 0, 0, 0, 0, 0, 0}},
      {6, 15, 500000, 0, {6, 0, 0, 2, 15, 0, 28, 0, 0, 1, 0}},
      {7, 15, 500000, 0, {7, 0, 0, 2, 15, 0, 28, 1, 0, 0, 0}},
      {8, 15, 500000, 0, {8, 0, 0, 2, 15, 0, 28, 1, 0, 1, 0}},
      {0, 15, 100, 0, {0, 0, 0, 0, 15, 0, SPI_CLK_DIV_MAX, 0, 0, 0, 0}},  // capped
      {0, 15, 20000000, 0, {0, 0, 0, 0, 15, 0, 2, 0, 0, 0, 0}},           // above the clock: fastest
      {0, 15, 0, -1, {}},                                                 // would divide by zero
      {0, 15, -2, -1, {}},
      {9, 15, 500000, -1, {}},
  };
  int code = run([&] {
    for (const config_case &c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " rate " << c.rate);
      spi_cs_cfg_t before, got;
      ASSERT_EQ(spi_get_cs_cfg(1, &before), 0);
      EXPECT_EQ(spi_config(0, 1, c.mode, c.size, c.rate), c.result);
      ASSERT_EQ(spi_get_cs_cfg(1, &got), 0);
      // A refused call must not leave half of its settings behind, so the snapshot taken before it
      // is what is expected after it.
      const spi_cs_cfg_t &w = c.result == 0 ? c.want : before;
      EXPECT_EQ(got.mode, w.mode);
      EXPECT_EQ(got.cpol, w.cpol);
      EXPECT_EQ(got.cpha, w.cpha);
      EXPECT_EQ(got.format, w.format);
      EXPECT_EQ(got.dfs, w.dfs);
      EXPECT_EQ(got.cfs, w.cfs);
      EXPECT_EQ(got.clk_div, w.clk_div);
      EXPECT_EQ(got.mw_handshake, w.mw_handshake);
      EXPECT_EQ(got.mw_seq, w.mw_seq);
    }
    EXPECT_EQ(spi_config(0, 8, 0, 15, 500000), -1);
    EXPECT_EQ(spi_config(1, 0, 0, 15, 500000), -1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Spi, ConfigClaimsTheChipSelectPins)
{
  int code = run([] {
    // The pins start as inputs, so finding them in function mode later can only be the work of
    // spi_config().
    for (int pin : {6, 48, 86, 82, 77})
      gpio_model_set_input(pin, 0);
    ASSERT_EQ(spi_config(0, 1, 0, 15, 500000), 0);
    ASSERT_EQ(spi_config(0, 2, 0, 15, 500000), 0);
    ASSERT_EQ(spi_config(0, 4, 0, 15, 500000), 0);
    gpio_model_pin_t st;
    for (int pin : {6, 48, 86, 77}) {
      ASSERT_EQ(gpio_model_pin_state(pin, &st), 0);
      EXPECT_EQ(st.mode, GPIO_MODEL_FUNC) << "pin " << pin;
    }
    ASSERT_EQ(gpio_model_pin_state(82, &st), 0);  // shared with chip select 4
    EXPECT_NE(st.mode, GPIO_MODEL_FUNC);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Spi, WriteOfTwentyFramesReachesTheDeviceInOrder)
{
  int code = run([] {
    ASSERT_EQ(spi_config(0, 1, 0, 15, 500000), 0);
    uint16_t frames[20];
    // Each frame has a different value, so a lost, repeated or swapped one shows up.
    for (int i = 0; i < 20; i++)
      frames[i] = uint16_t(0x7000 + i * 3);
    vtime_t t0 = vcpu_now();
    EXPECT_EQ(spi_write(0, 1, frames, 20), 0);
    vtime_t took = vcpu_now() - t0;
    ASSERT_EQ(rec.count, 20);
    EXPECT_EQ(rec.selects, 1);
    for (int i = 0; i < 20; i++) {
      EXPECT_EQ(rec.frames[i].tx, frames[i]) << i;
      EXPECT_EQ(rec.frames[i].clk_div, 28);
      EXPECT_EQ(rec.frames[i].bits, 16);
      EXPECT_EQ(rec.frames[i].format, SPI_FRF_SPI);
      EXPECT_EQ(rec.frames[i].cpol, 0);
      EXPECT_EQ(rec.frames[i].cpha, 0);
      EXPECT_EQ(rec.frames[i].tmod, SPI_TMOD_TX);
    }
    // 20 frames of 16 bits at 13.5 MHz / 28 take 664 us on the wire.
    EXPECT_GE(took, 663000u);
    // The transfer ended deselected and disabled.
    EXPECT_EQ(readl(SPI_BASE + SPI_SLAVE_SEL), 0u);
    EXPECT_EQ(readl(SPI_BASE + SPI_ENABLE), 0u);
    // A length of zero succeeds without sending a frame, while a chip select out of range is an
    // error.
    EXPECT_EQ(spi_write(0, 1, frames, 0), 0);
    EXPECT_EQ(rec.count, 20);
    EXPECT_EQ(spi_write(0, 9, frames, 1), -1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Spi, ReadAndWriteReadStoreTheDeviceReplies)
{
  int code = run([] {
    ASSERT_EQ(spi_config(0, 1, 1, 7, 1000000), 0);
    for (int i = 0; i < 40; i++)
      rec.reply[i] = uint16_t(0xa0 + i);
    // The list covers both transfers, 24 + 5 = 29 frames. It is not rewound between them, so the
    // second starts at reply 24.
    rec.nreply = 40;
    uint16_t in[24] = {};
    EXPECT_EQ(spi_read(0, 1, in, 24), 0);
    for (int i = 0; i < 24; i++)
      EXPECT_EQ(in[i], 0xa0 + i) << i;
    EXPECT_EQ(rec.count, 24);
    EXPECT_EQ(rec.frames[0].bits, 8);
    EXPECT_EQ(rec.frames[0].cpha, 1);

    // Three frames out, five in: zero frames fill up the transmit side.
    const uint16_t out[3] = {0x11, 0x22, 0x33};
    uint16_t back[5] = {};
    EXPECT_EQ(spi_write_read(0, 1, out, back, 3, 5), 0);
    ASSERT_EQ(rec.count, 29);
    const uint16_t sent[5] = {0x11, 0x22, 0x33, 0, 0};
    for (int i = 0; i < 5; i++) {
      EXPECT_EQ(rec.frames[24 + i].tx, sent[i]) << i;
      EXPECT_EQ(back[i], 0xa0 + 24 + i) << i;
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Spi, MicrowireReadSendsControlFramesAndStoresRepliesInPlace)
{
  int code = run([] {
    // Mode 5: Microwire, 8-bit control frames, 16-bit data frames.
    ASSERT_EQ(spi_config(0, 1, 5, 0x7f, 500000), 0);
    // Frames alternate between control and data, so the replies go in the odd places 1, 3 and 5.
    // The buffer supplies the control words and is then overwritten with the data, one entry for
    // each pair.
    for (int i = 0; i < 3; i++)
      rec.reply[2 * i + 1] = uint16_t(0xbee0 + i);
    rec.nreply = 6;
    uint16_t buf[3] = {0x81, 0x82, 0x83};
    EXPECT_EQ(spi_read(0, 1, buf, 3), 0);
    ASSERT_EQ(rec.count, 6);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(rec.frames[2 * i].kind, SPI_FRAME_CONTROL);
      EXPECT_EQ(rec.frames[2 * i].tx, 0x81 + i);
      EXPECT_EQ(rec.frames[2 * i].bits, 8);
      EXPECT_EQ(rec.frames[2 * i + 1].kind, SPI_FRAME_DATA);
      EXPECT_EQ(buf[i], 0xbee0 + i);
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Spi, ReadGivesUpWhenFramesAreLost)
{
  int code = run([] {
    ASSERT_EQ(spi_config(0, 1, 0, 15, 500000), 0);
    rec.reply_fill = 0x5555;
    spi_model_drop_rx(2);
    uint16_t in[4] = {};
    vtime_t t0 = vcpu_now();
    // Two of the four replies never arrive, so a driver waiting for the full count would hang. It
    // has to return an error and print one message instead.
    EXPECT_EQ(spi_read(0, 1, in, 4), -1);
    // Bounded: within a few frame times, not 2^32 polls.
    EXPECT_LT(vcpu_now() - t0, 100 * VTIME_MS);
    EXPECT_EQ(print_capture::count("SPI at "), 1);
    // The bus works again afterwards.
    EXPECT_EQ(spi_read(0, 1, in, 4), 0);
    EXPECT_EQ(in[3], 0x5555);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
