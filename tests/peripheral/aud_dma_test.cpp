// The audio DMA rings on the controller model: progress, stamps, stop
// marks, interrupts that merged, a failed start, the second port's writer.
#include <gtest/gtest.h>

#include <vector>

#include "chip/aud_port.h"
#include "chip/dma.h"
#include "chip/i2s.h"
#include "comsvc/util/print_capture.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "peripheral/aud_dma.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "sim/models/board_fixture.h"
#include "sim/models/dma_model.h"

namespace {

constexpr uint32_t RING = 0xc2500000u;
constexpr uint32_t RPT = 0xc2501000u;
constexpr uint32_t BUF = 0xc2510000u;
constexpr uint32_t LEN = 32;
constexpr int CH = DMA_CH_AUD_RX;

dma_req_t *ring() { return reinterpret_cast<dma_req_t *>(uintptr_t(RING)); }
uint32_t *rpt() { return reinterpret_cast<uint32_t *>(uintptr_t(RPT)); }

void build_ring(uint32_t n)
{
  for (uint32_t i = 0; i < n; i++) {
    ring()[i] = {I2S_BASE + I2S_RX_PORT, BUF + LEN * i, RING + 24u * ((i + 1) % n),
                 RPT + 4u * i,           LEN,           0x00b20007u};
    rpt()[i] = 0;
  }
}

uint32_t pts = 1000;
uint32_t next_pts() { return pts += 3003; }

int run(std::function<void()> body)
{
  return board_fixture::run([&] {
    printk_preinit();
    irq_port_init();
    irq_table_init();
    ASSERT_EQ(dma_init(), 0);
    ASSERT_EQ(aud_dma_install_callbacks(), 0);
    aud_dma_set_pts_source(next_pts);
    body();
  });
}

// n descriptors' bytes at once, then the CPU takes the (merged) interrupt.
void feed(uint32_t descs)
{
  std::vector<uint8_t> d(LEN * descs, 0x11);
  ASSERT_EQ(dma_model_fifo(CH, d.data(), uint32_t(d.size()), 1), int(d.size()));
  dly_tsk(1);
}

struct pos {
  uint32_t completed, index, stopped;
};
pos input_pos()
{
  pos p{};
  aud_dma_tx_get_pos(&p.completed, &p.index, &p.stopped);  // ring 1
  return p;
}

// Per batch of descriptors completed before the handler ran, the ring's
// completion count and index afterwards: merged interrupts must not leave
// the ring lagging behind the controller.
TEST(AudDmaRing, EveryCompletedDescriptorIsCountedWhenInterruptsMerge)
{
  int code = run([] {
    build_ring(16);
    static uint32_t stamps[16];
    ASSERT_EQ(aud_dma_ring_start(1, ring(), CH, 16, stamps, 0), 0);
    const struct {
      uint32_t batch, completed, index;
    } steps[] = {{1, 1, 1}, {2, 3, 3}, {2, 5, 5}, {3, 8, 8}, {8, 16, 0}, {1, 17, 1}};
    uint32_t pts_before = pts;
    for (const auto &s : steps) {
      SCOPED_TRACE(s.completed);
      feed(s.batch);
      pos p = input_pos();
      EXPECT_EQ(p.completed, s.completed);
      EXPECT_EQ(p.index, s.index);
      EXPECT_EQ(p.stopped, 0u);
    }
    // Every descriptor got its own stamp, in order; the status words were
    // consumed.
    for (uint32_t i = 2; i < 16; i++)
      EXPECT_EQ(stamps[i], stamps[i - 1] + 3003) << i;
    EXPECT_EQ(stamps[0], pts_before + 17 * 3003);  // descriptor 0 again, last
    for (uint32_t i = 0; i < 16; i++)
      EXPECT_EQ(rpt()[i], 0u) << i;
    uint32_t c = 0;
    aud_dma_tx_get_completed(&c);
    EXPECT_EQ(c, 17u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(AudDmaRing, StopMarksTheThreeAfterTheIndexAndTheRingReportsStopped)
{
  int code = run([] {
    build_ring(3);
    ASSERT_EQ(aud_dma_ring_start(1, ring(), CH, 3, nullptr, 2), 0);  // from descriptor 2
    ASSERT_EQ(aud_dma_ring_stop(1), 0);
    for (int i = 0; i < 3; i++)
      EXPECT_TRUE(ring()[i].ctrl & DMA_DESC_STOP) << i;
    // The controller fetched descriptor 2 before the marks: the chain ends
    // after descriptor 0, whose report has both bits and still counts.
    feed(1);
    EXPECT_EQ(input_pos().stopped, 0u);
    feed(1);
    EXPECT_EQ(rpt()[0], 0u);  // consumed
    pos p = input_pos();
    EXPECT_EQ(p.completed, 2u);
    EXPECT_EQ(p.index, 1u);
    EXPECT_EQ(p.stopped, 1u);
    EXPECT_EQ(dma_model_port(I2S_BASE + I2S_RX_PORT), -1);
    EXPECT_EQ(aud_dma_ring(1)->running, 0u);
    aud_dma_tx_clear_count();
    EXPECT_EQ(input_pos().stopped, 0u);

    // Four descriptors, index 1: 2, 3 and 0 are marked, 1 is not.
    build_ring(4);
    ASSERT_EQ(aud_dma_ring_start(1, ring(), CH, 4, nullptr, 1), 0);
    ASSERT_EQ(aud_dma_ring_stop(1), 0);
    EXPECT_FALSE(ring()[1].ctrl & DMA_DESC_STOP);
    for (int i : {0, 2, 3})
      EXPECT_TRUE(ring()[i].ctrl & DMA_DESC_STOP) << i;
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(AudDmaRing, FailedStartIsPrintedAndLeavesTheRingRunning)
{
  int code = run([] {
    build_ring(2);
    EXPECT_EQ(aud_dma_ring_start(0, ring(), 7, 2, nullptr, 0), -1);
    EXPECT_EQ(aud_dma_ring(0)->running, 1u);
    EXPECT_EQ(print_capture::count("Can not issue DMA"), 1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// The second port's writer covers the HDMI transmitter's words 0x00-0x14;
// the DMA enable bit alone leaves them alone.
TEST(AudDmaRing, PortSetupWritesItsWordsAndTheDmaEnableTouchesOnlyItsBit)
{
  int code = run([] {
    bus_log_clear();
    extaud_dma_enable();
    extaud_dma_disable();
    for (size_t i = 0; i < bus_log_count(); i++) {
      bus_write_t w;
      ASSERT_EQ(bus_log_get(i, &w), 0);
      EXPECT_EQ(w.addr, AUD_PORT_BASE + AUD_PORT_CTRL);
    }
    bus_log_clear();
    extaud_i2s_setup(0, 16);
    const uint32_t want[][2] = {
        {AUD_PORT_EN, 0}, {AUD_PORT_CTRL, 0}, {0x00, 4},     {0x04, 2},    {0x08, 0x28}, {0x0c, 0xf},
        {0x10, 0},        {0x14, 0},          {0x20, 0x3f0}, {0x18, 0x30}, {0x1c, 0x20},
    };
    std::vector<bus_write_t> got;
    for (size_t i = 0; i < bus_log_count(); i++) {
      bus_write_t w;
      ASSERT_EQ(bus_log_get(i, &w), 0);
      got.push_back(w);
    }
    // (the clock controller's word is a modelled register, not in the log)
    ASSERT_EQ(got.size(), std::size(want) + 1);
    for (size_t i = 0; i < std::size(want); i++) {
      EXPECT_EQ(got[i].addr, AUD_PORT_BASE + want[i][0]) << i;
      EXPECT_EQ(got[i].value, want[i][1]) << i;
    }
    EXPECT_EQ(got[11].addr, AUD_PORT_BASE + AUD_PORT_EN);
    EXPECT_EQ(got[11].value, 1u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
