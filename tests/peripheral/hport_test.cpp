// The host port against a peer of the test: words with sync words go into
// the receive port through DMA channel 3 (as the port's FIFO delivers
// them), and what the transmit side sends on channel 4 is collected. The
// receive task cuts the stream into messages, waits a tick when no buffer
// is free, and never writes past a consumer's buffer.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "chip/aud_port.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "peripheral/dma.h"
#include "peripheral/hport.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"
#include "sim/models/dma_model.h"

namespace {

constexpr uint16_t SYNC1 = 0xeb90, SYNC2 = 0x146f;
constexpr uint32_t MSG_BYTES = 64;  // 16 words
constexpr hport_rx_cfg_t CFG = {8, 16, SYNC1, SYNC2, 4, MSG_BYTES};

uint32_t non_heap_free()
{
  T_RMPL r{};
  (void)ref_mpl(NON_HEAP_MPL_ID, &r);
  return uint32_t(r.fmplsz);
}

int run(std::function<void()> body)
{
  return board_fixture::run([&] {
    printk_preinit();
    T_CMPL heap = {TA_TFIFO, 8u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
    T_CMPL non_heap = {TA_TFIFO, 8u << 20, reinterpret_cast<VP>(uintptr_t(0xc2000000u))};
    ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &heap), E_OK);
    ASSERT_EQ(cre_mpl(NON_HEAP_MPL_ID, &non_heap), E_OK);
    irq_port_init();
    irq_table_init();
    ASSERT_EQ(dma_init(), 0);
    body();
  });
}

std::string ring_text() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

// The peer: words into the receive port, then time for the receive task.
void send(const std::vector<uint32_t> &words)
{
  ASSERT_EQ(dma_model_port(AUD_PORT_BASE + AUD_PORT_DATA), HPORT_RX_DMA_CH);
  // A slot at a time, as a port at its pace: the task keeps up with the ring.
  std::vector<uint32_t> w = words;
  for (size_t at = 0; at < w.size(); at += CFG.slot_bytes / 4) {
    uint32_t n = uint32_t(std::min<size_t>(CFG.slot_bytes / 4, w.size() - at)) * 4;
    ASSERT_EQ(dma_model_fifo(HPORT_RX_DMA_CH, reinterpret_cast<uint8_t *>(&w[at]), n, 1), int(n));
    (void)dly_tsk(2);
  }
  (void)dly_tsk(20);
}

// sync words, the header in two halves, the payload.
std::vector<uint32_t> message(uint32_t header, const std::vector<uint32_t> &payload)
{
  std::vector<uint32_t> m = {SYNC1, SYNC2, header & 0xffff, header >> 16};
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

std::vector<uint32_t> counting(uint32_t from, uint32_t n)
{
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; i++)
    v.push_back(from + i);
  return v;
}

// Message buffers with a guard after each: 16 words and 4 guard words.
struct buffers {
  uint32_t words[4][20];
  buffers() { memset(words, 0xa5, sizeof words); }
  bool guards_intact() const
  {
    for (const auto &b : words)
      for (int i = 16; i < 20; i++)
        if (b[i] != 0xa5a5a5a5u)
          return false;
    return true;
  }
};

TEST(HostPort, MessagesAreCutFromTheStreamAcrossSlots)
{
  int code = run([] {
    static buffers b;
    ASSERT_EQ(hport_rx_init(), 0);
    ASSERT_EQ(hport_rx_mem_init(&CFG), 0);
    for (auto &w : b.words)
      ASSERT_EQ(hport_give_buffer(w), 0);
    std::vector<uint32_t> stream = {0x1234, SYNC1, 0x9999};  // noise, a broken sync
    for (uint32_t w : message(0x0005, counting(100, 16)))
      stream.push_back(w);
    // A long message: 16 + 8 / 2 words, of which the first 16 are skipped.
    for (uint32_t w : message(0x80000008u, counting(200, 20)))
      stream.push_back(w);
    stream.resize(48, 0);  // whole slots of four words
    send(stream);
    void *m = nullptr;
    ASSERT_EQ(hport_poll_message(&m), 0);
    EXPECT_EQ(m, b.words[0]);
    EXPECT_EQ(std::vector<uint32_t>(b.words[0], b.words[0] + 16), counting(100, 16));
    ASSERT_EQ(hport_wait_message(&m), 0);
    EXPECT_EQ(m, b.words[1]);
    EXPECT_EQ(std::vector<uint32_t>(b.words[1], b.words[1] + 4), counting(216, 4));
    EXPECT_EQ(b.words[1][4], 0xa5a5a5a5u);
    EXPECT_EQ(hport_poll_message(&m), -1);
    EXPECT_EQ(hport_rx_messages(), 2u);
    // A long message beyond the buffer is cut to it: the guard stays.
    std::vector<uint32_t> big = message(0x80000000u | 48u, counting(300, 40));
    big.resize(44, 0);
    send(big);
    ASSERT_EQ(hport_poll_message(&m), 0);
    EXPECT_EQ(m, b.words[2]);
    EXPECT_EQ(std::vector<uint32_t>(b.words[2], b.words[2] + 16), counting(316, 16));
    EXPECT_TRUE(b.guards_intact());
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(HostPort, WithoutAFreeBufferTheReceiveTaskWaitsATickAndLetsTheConsumerRun)
{
  int code = run([] {
    static buffers b;
    ASSERT_EQ(hport_rx_init(), 0);
    ASSERT_EQ(hport_rx_mem_init(&CFG), 0);
    // The consumer runs below the receive task: a task that retried at
    // once would keep it from ever giving the buffer.
    ASSERT_EQ(chg_pri(TSK_SELF, HPORT_RX_TASK_PRI + 10), E_OK);
    size_t from = ring_text().size();
    send(message(0x0001, counting(7, 16)));
    void *m = nullptr;
    EXPECT_EQ(hport_poll_message(&m), -1);
    (void)dly_tsk(50);
    std::string said = ring_text().substr(from);
    size_t at = said.find("No Enough Space for Parsing Data");
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("No Enough Space for Parsing Data", at + 1), std::string::npos)
        << said;  // once a stall
    ASSERT_EQ(hport_give_buffer(b.words[0]), 0);
    ASSERT_EQ(hport_wait_message(&m), 0);
    EXPECT_EQ(m, b.words[0]);
    EXPECT_EQ(b.words[0][15], 22u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(HostPort, StopWaitsForTheRingAndTheMemoryGoesBack)
{
  int code = run([] {
    uint32_t before = non_heap_free();
    ASSERT_EQ(hport_rx_init(), 0);
    ASSERT_EQ(hport_rx_mem_init(&CFG), 0);
    EXPECT_EQ(hport_free_rx(), -1);  // still running
    EXPECT_EQ(hport_rx_stop(), -1);  // no word arrives: the current slot never ends
    EXPECT_NE(ring_text().find("Wait Host Port DMA RX Descriptor Stop TimeOut !!!"), std::string::npos);
    // The slot the channel holds, then the next one, which has the stop bit.
    send(counting(1, 8));
    EXPECT_EQ(dma_model_port(AUD_PORT_BASE + AUD_PORT_DATA), -1);
    EXPECT_EQ(hport_rx_stop(), 0);
    EXPECT_EQ(hport_free_rx(), 0);
    EXPECT_EQ(non_heap_free(), before);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// What the transmit port takes, until the chain has no more bytes.
std::vector<uint8_t> collect()
{
  std::vector<uint8_t> got;
  uint8_t chunk[32];
  int n;
  while ((n = dma_model_fifo(HPORT_TX_DMA_CH, chunk, sizeof chunk, 0)) > 0)
    got.insert(got.end(), chunk, chunk + n);
  (void)dly_tsk(5);
  return got;
}

uint32_t word_at(const std::vector<uint8_t> &b, size_t i)
{
  uint32_t w = 0;
  memcpy(&w, &b[i * 4], 4);
  return w;
}

TEST(HostPort, TheTransmitSideSendsTheHeaderThenTheBufferInChunks)
{
  int code = run([] {
    ASSERT_EQ(hport_rx_init(), 0);
    ASSERT_EQ(hport_tx_init(), 0);
    ASSERT_EQ(hport_tx_setup(64, 3, 0xc0ffee00u), 0);
    void *raw = nullptr, *p = nullptr;
    ASSERT_EQ(get_align_buf(&p, &raw, 256, 32, 1), 0);  // the DMA reads DRAM
    uint8_t *data = static_cast<uint8_t *>(p);
    const uint32_t size = 150;
    for (uint32_t i = 0; i < size; i++)
      data[i] = uint8_t(i * 7);
    ASSERT_EQ(hport_tx_data(data, size), 0);
    EXPECT_NE(readl(AUD_PORT_BASE + AUD_PORT_CTRL) & AUD_PORT_CTRL_BIT2, 0u);  // the port on
    std::vector<uint8_t> got = collect();
    ASSERT_EQ(got.size(), HPORT_HDR_BYTES + size);
    EXPECT_EQ(word_at(got, 0), 0xc0ffee00u);
    EXPECT_EQ(word_at(got, 1), 150u | HPORT_HDR_DATA);
    EXPECT_EQ(memcmp(got.data() + HPORT_HDR_BYTES, data, size), 0);
    ASSERT_EQ(hport_tx_wait(), 0);  // the transfer released the semaphore
    EXPECT_NE(readl(AUD_PORT_BASE + AUD_PORT_CTRL) & AUD_PORT_CTRL_BIT0, 0u);
    EXPECT_EQ(hport_tx_data(data, 193), -1);  // four chunks of 64
    const uint32_t words[HPORT_HDR_CALLER_WORDS] = {2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(hport_tx_header(words), 0);
    got = collect();
    ASSERT_EQ(got.size(), HPORT_HDR_BYTES);
    EXPECT_EQ(word_at(got, 1), 150u);  // no buffer follows
    for (uint32_t i = 2; i < HPORT_HDR_WORDS; i++)
      EXPECT_EQ(word_at(got, i), i) << i;
    ASSERT_EQ(hport_tx_send(), 0);
    hport_tx_mem_free();
    (void)rel_align_buf(raw, 1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
