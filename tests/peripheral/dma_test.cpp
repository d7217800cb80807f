// The DMA driver on the board's controller model: copies on every channel,
// the descriptor form, failures, FIFO-paced transfers that complete only
// when their peripheral has moved the bytes, and the argument checks.
#include <gtest/gtest.h>

#include <string.h>

#include "chip/dma.h"
#include "chip/fio.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "peripheral/dma.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/board_fixture.h"
#include "sim/models/dma_model.h"

namespace {

constexpr uint32_t SRC = 0xc2000000u;
constexpr uint32_t DST = 0xc2100000u;
constexpr uint32_t DESC = 0xc2200000u;  // a descriptor in DRAM, as the flash driver keeps it

uint8_t *at(uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); }

// Runs body as a task with the interrupt manager and the driver started.
int run(std::function<void()> body)
{
  return board_fixture::run([&] {
    printk_preinit();
    irq_port_init();
    irq_table_init();
    ASSERT_EQ(dma_init(), 0);
    body();
  });
}

void fill(uint32_t a, uint32_t n, uint8_t seed)
{
  for (uint32_t i = 0; i < n; i++)
    at(a)[i] = uint8_t(seed + i * 7);
}

TEST(Dma, CopiesExactlyTheCountOnEveryChannelAndClearsTheInterrupt)
{
  int code = run([] {
    for (int ch = 0; ch < DMA_CHANNELS; ch++) {
      SCOPED_TRACE(ch);
      const uint32_t n = 1000 + 24 * uint32_t(ch);
      fill(SRC, n + 64, uint8_t(ch));
      memset(at(DST), 0xee, n + 64);
      dma_req_t r = {SRC, DST, 0, 0, n, 0};
      ASSERT_EQ(dma_start(&r, ch), 0);
      EXPECT_EQ(dma_wait(ch), 0);
      EXPECT_EQ(memcmp(at(DST), at(SRC), n), 0);
      for (uint32_t i = n; i < n + 64; i++)
        ASSERT_EQ(at(DST)[i], 0xee) << "byte " << i << " past the count";
      // The handler acknowledged the channel: the line is low again.
      EXPECT_EQ(readl(DMA_BASE + DMA_INT_STA), 0u);
      EXPECT_EQ(readl(DMA_BASE + DMA_CH_STA(ch)), 0u);
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Dma, DescriptorModeTakesTheTransferFromTheRequestInMemory)
{
  int code = run([] {
    fill(SRC, 512, 3);
    memset(at(DST), 0, 512);
    auto *d = reinterpret_cast<dma_req_t *>(at(DESC));
    *d = {SRC, DST, 1, 0, 256, 0};
    ASSERT_EQ(dma_start(d, 2), 0);
    EXPECT_EQ(readl(DMA_BASE + DMA_CH_DESC(2)), DESC);
    EXPECT_EQ(dma_wait(2), 0);
    EXPECT_EQ(memcmp(at(DST), at(SRC), 256), 0);
    EXPECT_EQ(at(DST)[256], 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// A failed transfer is a failure, and only on its own channel.
TEST(Dma, TransferOutsideMemoryFailsWithoutDisturbingAnotherChannel)
{
  int code = run([] {
    fill(SRC, 128, 9);
    memset(at(DST), 0, 128);
    dma_req_t bad = {0x10000000u, DST, 0, 0, 128, 0};
    dma_req_t good = {SRC, DST, 0, 0, 128, 0};
    ASSERT_EQ(dma_start(&bad, 3), 0);
    ASSERT_EQ(dma_start(&good, 4), 0);
    EXPECT_EQ(dma_wait(4), 0);
    EXPECT_EQ(dma_wait(3), -1);
    EXPECT_EQ(memcmp(at(DST), at(SRC), 128), 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// A channel paced by the flash FIFO completes when the peripheral has
// moved its bytes: until then the wait times out, and a completion left
// from the channel's previous transfer does not count.
TEST(Dma, FifoTransferCompletesOnlyWhenThePeripheralMovedItsBytes)
{
  int code = run([] {
    fill(SRC, 64, 1);
    dma_req_t copy = {SRC, DST, 0, 0, 64, 0};
    ASSERT_EQ(dma_start(&copy, DMA_CH_FIO), 0);
    ASSERT_EQ(dma_wait(DMA_CH_FIO), 0);

    memset(at(DST), 0, 2048);
    dma_req_t in = {FIO_FIFO_BASE, DST, 0, 0, 2048, 0};
    ASSERT_EQ(dma_start(&in, DMA_CH_FIO), 0);
    vtime_t t0 = vcpu_now();
    EXPECT_EQ(dma_wait(DMA_CH_FIO), E_TMOUT);
    EXPECT_GE(vcpu_now() - t0, 5000 * VTIME_MS);
    EXPECT_EQ(dma_model_left(DMA_CH_FIO), 2048u);

    uint8_t page[2048];
    for (uint32_t i = 0; i < sizeof page; i++)
      page[i] = uint8_t(i ^ 0x5a);
    EXPECT_EQ(dma_model_fifo(DMA_CH_FIO, page, 1024, 1), 1024);
    EXPECT_EQ(dma_wait(DMA_CH_FIO), E_TMOUT);  // half the page is not the page
    EXPECT_EQ(dma_model_fifo(DMA_CH_FIO, page + 1024, 1024, 1), 1024);
    EXPECT_EQ(dma_wait(DMA_CH_FIO), 0);
    EXPECT_EQ(memcmp(at(DST), page, sizeof page), 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Dma, RefusesBadChannelsAndRequests)
{
  int code = run([] {
    dma_req_t r = {SRC, DST, 0, 0, 16, 0};
    EXPECT_EQ(dma_start(nullptr, 0), -1);
    for (int ch : {-1, DMA_CHANNELS}) {
      EXPECT_EQ(dma_start(&r, ch), -1) << ch;
      EXPECT_EQ(dma_wait(ch), -1) << ch;
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
