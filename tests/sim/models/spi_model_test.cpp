/*
 * Drives the SPI controller model through its registers on the simulated board and compares
 * levels, status bits and virtual time with the frames a recorder on chip select 1 received. Each
 * test passes its body to run, which brings the model to its reset state inside the board fixture
 * and returns the stop code for a check outside. A body calls setup, queues data and selects the
 * slave, because queued frames stay in the FIFO until a slave is selected.
 */
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/spi_model.h"
#include "chip/spi.h"

namespace {

uint32_t sreg(uint32_t off) { return readl(SPI_BASE + off); }
void sset(uint32_t off, uint32_t v) { writel(SPI_BASE + off, v); }

spi_recorder_t rec;

uint32_t clk_13m5() { return 13500000; }

// The controller in its reset state with a recorder on chip select 1,
// whether or not the board lists the model.
void spi_fresh()
{
  // The frame times expected below are worked out from this input clock.
  spi_model_set_clock(clk_13m5);
  if (!bus_model_at(SPI_BASE)) {
    ASSERT_EQ(spi_model_attach(), 0);
  } else {
    spi_model_reset();
  }
  ASSERT_EQ(spi_recorder_attach(&rec, 1), 0);
}

int run(std::function<void()> body)
{
  return board_fixture::run([&] {
    spi_fresh();
    body();
  });
}

// Enabled, 16-bit Motorola frames in the given transfer mode, divider div.
void setup(uint32_t tmod, uint32_t div)
{
  // Disabling first also empties the FIFOs, so a second setup in one test starts without leftover
  // frames.
  sset(SPI_ENABLE, 0);
  // The low bits hold the frame length minus one, so 15 gives 16 bits.
  sset(SPI_CTRL0, tmod << SPI_CTRL0_TMOD_SHIFT | 15);
  sset(SPI_CLK_DIV, div);
  sset(SPI_INT_MASK, 0x3f);
  sset(SPI_ENABLE, 1);
}

void wait_idle()
{
  // Bounded, so a controller that stays busy ends in a failed check after a million reads and not
  // in a hang.
  for (int n = 0; n < 1000000 && (sreg(SPI_STATUS) & SPI_STATUS_BUSY); n++) {
  }
}

TEST(SpiModel, FramesShiftAtTheDividedClockOnlyWhileSelected)
{
  int code = run([] {
    setup(SPI_TMOD_TXRX, 28);
    rec.reply[0] = 0x1234;
    rec.reply[1] = 0xabcd;
    rec.nreply = 2;
    sset(SPI_DATA, 0x0101);
    sset(SPI_DATA, 0x0202);
    EXPECT_EQ(sreg(SPI_TX_LEVEL), 2u);
    EXPECT_EQ(sreg(SPI_STATUS) & SPI_STATUS_BUSY, 0u);  // nothing selected yet
    vtime_t t0 = vcpu_now();
    sset(SPI_SLAVE_SEL, 1u << 1);
    EXPECT_NE(sreg(SPI_STATUS) & SPI_STATUS_BUSY, 0u);
    wait_idle();
    // Two 16-bit frames at 13.5 MHz / 28: 66.4 us.
    vtime_t took = vcpu_now() - t0;
    // 2 x 16 x 28 = 896 clocks take 66,370 ns; the upper bound leaves about 0.9 us for the
    // register accesses around them.
    EXPECT_GE(took, 66300u);
    EXPECT_LE(took, 67300u);
    EXPECT_EQ(sreg(SPI_RX_LEVEL), 2u);
    EXPECT_EQ(sreg(SPI_DATA), 0x1234u);
    EXPECT_EQ(sreg(SPI_DATA), 0xabcdu);
    ASSERT_EQ(rec.count, 2);
    EXPECT_EQ(rec.frames[0].tx, 0x0101);
    EXPECT_EQ(rec.frames[1].tx, 0x0202);
    EXPECT_EQ(rec.frames[1].bits, 16);
    EXPECT_EQ(rec.frames[1].clk_div, 28);
    EXPECT_EQ(rec.selects, 1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(SpiModel, OverflowUnderflowAndDisableClearingTheFifos)
{
  int code = run([] {
    setup(SPI_TMOD_TX, 28);
    // No slave is selected, so nothing drains the FIFO while it fills.
    for (int i = 0; i < SPI_FIFO_DEPTH; i++)
      sset(SPI_DATA, i);
    EXPECT_EQ(sreg(SPI_STATUS) & SPI_STATUS_TX_NOT_FULL, 0u);
    EXPECT_EQ(sreg(SPI_INT_STATUS), 0u);
    sset(SPI_DATA, 99);  // a 17th frame is lost
    EXPECT_EQ(sreg(SPI_INT_STATUS), uint32_t(SPI_INT_TX_OVERFLOW));
    EXPECT_EQ(sreg(SPI_DATA), 0u);  // nothing received
    EXPECT_EQ(sreg(SPI_INT_STATUS), uint32_t(SPI_INT_TX_OVERFLOW | SPI_INT_RX_UNDERFLOW));
    // The read itself clears both latched bits.
    sreg(SPI_INT_CLEAR);
    EXPECT_EQ(sreg(SPI_INT_STATUS), 0u);
    sset(SPI_ENABLE, 0);
    EXPECT_EQ(sreg(SPI_TX_LEVEL), 0u);
    sset(SPI_ENABLE, 1);
    sset(SPI_SLAVE_SEL, 1u << 1);
    EXPECT_EQ(sreg(SPI_STATUS) & SPI_STATUS_BUSY, 0u);
    EXPECT_EQ(rec.count, 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(SpiModel, ReceiveOnlyClocksInTheProgrammedFrameCount)
{
  int code = run([] {
    setup(SPI_TMOD_RX, 2);
    // The register takes the count minus one.
    sset(SPI_RX_FRAMES, 4);  // five frames
    for (int i = 0; i < 5; i++)
      rec.reply[i] = uint16_t(0x100 + i);
    rec.nreply = 5;
    sset(SPI_SLAVE_SEL, 1u << 1);
    EXPECT_EQ(sreg(SPI_STATUS) & SPI_STATUS_BUSY, 0u);  // waits for the start word
    sset(SPI_DATA, 0);
    wait_idle();
    ASSERT_EQ(sreg(SPI_RX_LEVEL), 5u);
    for (int i = 0; i < 5; i++)
      EXPECT_EQ(sreg(SPI_DATA), uint32_t(0x100 + i));
    EXPECT_EQ(rec.count, 5);
    EXPECT_EQ(rec.frames[0].tx, 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(SpiModel, StoppedClockKeepsTheControllerBusy)
{
  int code = run([] {
    setup(SPI_TMOD_TX, 0);  // divider 0: no serial clock
    sset(SPI_DATA, 1);
    sset(SPI_SLAVE_SEL, 1u << 1);
    for (int i = 0; i < 1000; i++)
      sreg(SPI_STATUS);
    EXPECT_NE(sreg(SPI_STATUS) & SPI_STATUS_BUSY, 0u);
    EXPECT_EQ(sreg(SPI_TX_LEVEL), 1u);

    // The disable inside setup drops the frame still held from the divider 0 part, so the recorder
    // ends with one frame, not two.
    setup(SPI_TMOD_TX, 2);
    spi_model_set_stuck(1);
    sset(SPI_DATA, 1);
    sset(SPI_SLAVE_SEL, 1u << 1);
    for (int i = 0; i < 1000; i++)
      sreg(SPI_STATUS);
    EXPECT_NE(sreg(SPI_STATUS) & SPI_STATUS_BUSY, 0u);
    spi_model_set_stuck(0);
    wait_idle();
    EXPECT_EQ(rec.count, 1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
