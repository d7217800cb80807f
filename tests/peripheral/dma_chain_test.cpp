// DMA descriptor chains on the controller model: a looping ring paced by its
// peripheral reports every descriptor in its status word and interrupts once
// per descriptor, a stop bit ends the chain there, and the completion
// callbacks are called, enabled ones only, in their order.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "chip/dma.h"
#include "chip/i2s.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "peripheral/dma.h"
#include "sim/models/board_fixture.h"
#include "sim/models/dma_model.h"

namespace {

constexpr uint32_t RING = 0xc2300000u;  // four descriptors
constexpr uint32_t RPT = 0xc2301000u;   // their status words
constexpr uint32_t BUF = 0xc2310000u;   // four buffers of LEN bytes
constexpr uint32_t LEN = 64;
constexpr uint32_t RX_PORT = I2S_BASE + I2S_RX_PORT;
constexpr int CH = DMA_CH_AUD_RX;

dma_req_t *ring() { return reinterpret_cast<dma_req_t *>(uintptr_t(RING)); }
uint32_t *rpt() { return reinterpret_cast<uint32_t *>(uintptr_t(RPT)); }
uint8_t *buf(int i) { return reinterpret_cast<uint8_t *>(uintptr_t(BUF + LEN * uint32_t(i))); }

void build_ring(int n)
{
  for (int i = 0; i < n; i++) {
    ring()[i] = {
        RX_PORT,    BUF + LEN * uint32_t(i), RING + 24u * uint32_t((i + 1) % n), RPT + 4u * uint32_t(i), LEN,
        0x00b20007u};
    rpt()[i] = 0;
  }
}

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

std::vector<uint32_t> calls;
void cb_a(uint32_t arg) { calls.push_back(arg); }
void cb_b(uint32_t arg) { calls.push_back(100 + arg); }
void cb_c(uint32_t arg) { calls.push_back(200 + arg); }
void cb_d(uint32_t) {}
void cb_e(uint32_t) {}

// Moves one descriptor's bytes through the port, then lets the CPU take the
// interrupt.
void feed(uint8_t seed, uint32_t n = LEN)
{
  std::vector<uint8_t> data(n);
  for (uint32_t i = 0; i < n; i++)
    data[i] = uint8_t(seed + i);
  ASSERT_EQ(dma_model_fifo(CH, data.data(), n, 1), int(n));
  dly_tsk(1);
}

TEST(DmaChain, LoopingRingOfFourGivesTenCompletionsAndAStopEndsAtItsDescriptor)
{
  int code = run([] {
    calls.clear();
    build_ring(4);
    ASSERT_EQ(dma_add_callback(CH, cb_a, 7), 0);
    ASSERT_EQ(dma_enable_callback(CH, cb_a), 0);
    ASSERT_EQ(dma_start_chain(ring(), CH), 0);
    for (int k = 0; k < 10; k++) {
      SCOPED_TRACE(k);
      feed(uint8_t(k * 16));
      EXPECT_EQ(calls.size(), size_t(k + 1));
      EXPECT_EQ(dma_model_served(CH), uint32_t(k + 1));
      // The loop went round: descriptor k % 4 holds this pass's bytes.
      EXPECT_EQ(buf(k % 4)[0], uint8_t(k * 16));
      EXPECT_EQ(rpt()[k % 4] & (DMA_RPT_DONE | DMA_RPT_STOP), DMA_RPT_DONE);
      rpt()[k % 4] = 0;
    }
    // Ten completions served descriptors 0-3, 0-3, 0-1: the next is 2.
    ring()[3].ctrl |= DMA_DESC_STOP;
    feed(0xa0);
    EXPECT_EQ(rpt()[2], DMA_RPT_DONE);
    feed(0xb0);
    EXPECT_EQ(rpt()[3], DMA_RPT_DONE | DMA_RPT_STOP);
    EXPECT_EQ(calls.size(), 12u);
    // The chain ended at descriptor 3: the port has no channel any more.
    EXPECT_EQ(dma_model_port(RX_PORT), -1);
    uint8_t more[LEN] = {};
    EXPECT_EQ(dma_model_fifo(CH, more, LEN, 1), 0);
    EXPECT_EQ(rpt()[0], 0u);
    for (uint32_t v : calls)
      EXPECT_EQ(v, 7u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// Bytes that span two descriptors go on into the next one; both report, and
// the interrupts the CPU had no time for merge into one.
TEST(DmaChain, BytesSpanningDescriptorsContinueInTheNextAndBothReport)
{
  int code = run([] {
    calls.clear();
    build_ring(4);
    ASSERT_EQ(dma_add_callback(CH, cb_a, 1), 0);
    ASSERT_EQ(dma_enable_callback(CH, cb_a), 0);
    ASSERT_EQ(dma_start_chain(&ring()[1], CH), 0);  // from descriptor 1
    feed(0, 2 * LEN + 8);
    EXPECT_EQ(rpt()[1], DMA_RPT_DONE);
    EXPECT_EQ(rpt()[2], DMA_RPT_DONE);
    EXPECT_EQ(rpt()[3], 0u);
    EXPECT_EQ(buf(2)[0], uint8_t(LEN));
    EXPECT_EQ(buf(3)[7], uint8_t(2 * LEN + 7));
    EXPECT_EQ(calls.size(), 1u);  // one interrupt for both
    EXPECT_EQ(dma_model_left(CH), LEN - 8);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(DmaChain, CallbacksFourAtMostEnabledOnesCalledInOrderRemovalKeepsTheRest)
{
  int code = run([] {
    calls.clear();
    build_ring(2);
    ASSERT_EQ(dma_add_callback(CH, cb_a, 1), 0);
    ASSERT_EQ(dma_add_callback(CH, cb_b, 2), 0);
    ASSERT_EQ(dma_add_callback2(CH, cb_c, 3), 0);
    ASSERT_EQ(dma_add_callback(CH, cb_d, 0), 0);
    EXPECT_EQ(dma_add_callback(CH, cb_e, 0), -1);  // a fifth
    EXPECT_EQ(dma_enable_callback(CH, cb_e), -1);  // not registered
    for (dma_callback_t f : {cb_a, cb_b, cb_c})
      ASSERT_EQ(dma_enable_callback(CH, f), 0);
    ASSERT_EQ(dma_start_chain2(ring(), CH), 0);
    feed(0);
    EXPECT_EQ(calls, (std::vector<uint32_t>{1, 102, 203}));  // cb_d added, not enabled

    calls.clear();
    ASSERT_EQ(dma_remove_callback(CH, cb_b), 0);
    EXPECT_EQ(dma_remove_callback(CH, cb_b), -1);
    ASSERT_EQ(dma_disable_callback(CH, cb_a), 0);
    feed(0);
    EXPECT_EQ(calls, (std::vector<uint32_t>{203}));
    ASSERT_EQ(dma_add_callback(CH, cb_e, 9), 0);  // the freed place is usable again
    ASSERT_EQ(dma_enable_callback(CH, cb_e), 0);
    EXPECT_EQ(dma_add_callback(CH, cb_b, 0), -1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// A channel that completed before the wait: the wait returns at once.
TEST(DmaChain, WaitAfterTheCompletionReturnsAtOnce)
{
  int code = run([] {
    uint8_t *src = buf(0), *dst = buf(2);
    for (int i = 0; i < 32; i++)
      src[i] = uint8_t(i * 3);
    dma_req_t r = {uint32_t(uintptr_t(src)), uint32_t(uintptr_t(dst)), 0, 0, 32, 0};
    ASSERT_EQ(dma_start(&r, 3), 0);
    dly_tsk(5);
    vtime_t t0 = vcpu_now();
    EXPECT_EQ(dma_wait(3), 0);
    EXPECT_LT(vcpu_now() - t0, VTIME_MS);
    EXPECT_EQ(dma_start_wait(&r, 4), 0);
    EXPECT_EQ(memcmp(src, dst, 32), 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
