// The audio clock objects on the kernel's cyclic handlers: the six objects
// and their periods, ticks only while switched on, the DMA watches that
// report each completed descriptor (with its index for the output ring)
// and then the stop, and the beep-end watch.
#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_clk.h"
#include "audio/audio_dma.h"
#include "chip/dma.h"
#include "chip/i2s.h"
#include "peripheral/aud_dma.h"
#include "sim/models/dma_model.h"
#include "tests/audio/hw/audio_hw_fixture.h"

namespace {

struct msg {
  int obj;
  uint32_t code, param1;
  bool operator==(const msg &o) const { return obj == o.obj && code == o.code && param1 == o.param1; }
};
std::vector<msg> sent;
void record(int obj, uint32_t code, uint32_t param1) { sent.push_back({obj, code, param1}); }

std::vector<msg> take(uint32_t code)
{
  std::vector<msg> out;
  for (const msg &m : sent)
    if (m.code == code)
      out.push_back(m);
  return out;
}

constexpr uint32_t RING = 0xc2600000u;
constexpr uint32_t RPT = 0xc2601000u;
constexpr uint32_t BUF = 0xc2610000u;
constexpr uint32_t LEN = 16;

uint32_t *build_out_ring()
{
  auto *d = reinterpret_cast<dma_req_t *>(uintptr_t(RING));
  for (uint32_t i = 0; i < 16; i++) {
    d[i] = {BUF + LEN * i, I2S_BASE + I2S_TX_DATA, RING + 24u * ((i + 1) % 16), RPT + 4u * i, LEN, 0x720007u};
    reinterpret_cast<uint32_t *>(uintptr_t(RPT))[i] = 0;
  }
  return reinterpret_cast<uint32_t *>(uintptr_t(RING));
}

// The transmit side takes n descriptors' bytes at once.
void play(uint32_t n)
{
  std::vector<uint8_t> out(LEN * n);
  ASSERT_EQ(dma_model_fifo(DMA_CH_AUD_TX, out.data(), uint32_t(out.size()), 0), int(out.size()));
}

int run(std::function<void()> body)
{
  return audio_hw::run([&] {
    sent.clear();
    audio_clk_set_sender(record);
    ASSERT_EQ(audio_dma_callbacks_install(), 0);
    ASSERT_EQ(audio_clk_init(), 0);
    body();
    audio_clk_set_sender(nullptr);
  });
}

TEST(AudioClk, SixObjectsTickOnlyWhileSwitchedOnAtTheirPeriods)
{
  int code = run([] {
    const uint32_t periods[AUDIO_CLK_OBJS] = {10, 10, 200, 200, 400, 10};
    for (int n = 0; n < AUDIO_CLK_OBJS; n++) {
      ASSERT_NE(audio_clk_obj(n), nullptr);
      EXPECT_EQ(audio_clk_obj(n)->period, periods[n]) << n;
      EXPECT_EQ(audio_clk_obj(n)->tick_on, 0u) << n;
      EXPECT_EQ(audio_clk_obj(n)->pool, 1) << n;
    }
    dly_tsk(400);
    EXPECT_TRUE(sent.empty());
    aenc_clk_on();
    ain_clk_on();
    extaud_clk_on();
    dly_tsk(400);
    aenc_clk_off();
    ain_clk_off();
    extaud_clk_off();
    int per_obj[AUDIO_CLK_OBJS] = {};
    for (const msg &m : sent) {
      per_obj[m.obj]++;
      EXPECT_EQ(m.code, m.obj == 5 ? AUDIO_CLK_EXTAUD_TICK : AUDIO_CLK_TICK);
    }
    EXPECT_NEAR(per_obj[1], 40, 1);
    EXPECT_NEAR(per_obj[2], 2, 1);
    EXPECT_NEAR(per_obj[5], 40, 1);
    EXPECT_EQ(per_obj[0] + per_obj[3] + per_obj[4], 0);
    sent.clear();
    dly_tsk(400);
    EXPECT_TRUE(sent.empty());
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// Descriptors completed within one period are reported one message each,
// with consecutive indexes from the first new one; a stop in the same
// period follows its progress messages and switches the watch off.
TEST(AudioClk, OutputWatchReportsEachDescriptorByIndexThenTheStop)
{
  int code = run([] {
    uint32_t *ring = build_out_ring();
    ASSERT_EQ(aout_dma_start(ring, DMA_CH_AUD_TX, 16, 0, 0), 0);
    aout_dma_watch_on();
    const std::vector<uint32_t> batches = {2, 1, 3, 16};
    uint32_t next = 0;
    for (uint32_t b : batches) {
      SCOPED_TRACE(b);
      sent.clear();
      play(b);
      dly_tsk(25);
      std::vector<msg> want;
      for (uint32_t k = 0; k < b; k++)
        want.push_back({0, AUDIO_CLK_AOUT_DMA, (next + k) % 16});
      EXPECT_EQ(take(AUDIO_CLK_AOUT_DMA), want);
      next = (next + b) % 16;
    }
    // Stop: every descriptor marked; the controller had fetched the next
    // one, so two more complete, then the stop.
    sent.clear();
    aout_dma_stop();
    play(1);
    play(1);
    dly_tsk(25);
    EXPECT_EQ(sent, (std::vector<msg>{{0, AUDIO_CLK_AOUT_DMA, next},
                                      {0, AUDIO_CLK_AOUT_DMA, (next + 1) % 16},
                                      {0, AUDIO_CLK_AOUT_DMA_STOP, 0}}));
    EXPECT_EQ(audio_clk_obj(0)->watch_on, 0u);
    uint32_t stopped = 1;
    aud_dma_rx_get_pos(nullptr, nullptr, &stopped);
    EXPECT_EQ(stopped, 0u);  // the watch cleared the indication
    sent.clear();
    dly_tsk(50);
    EXPECT_TRUE(sent.empty());
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(AudioClk, InputWatchCountsDescriptorsAndBeepEndWatchesTheOutputStop)
{
  int code = run([] {
    // The input ring on channel 1 from descriptor 5.
    auto *d = reinterpret_cast<dma_req_t *>(uintptr_t(RING));
    for (uint32_t i = 0; i < 16; i++) {
      d[i] = {I2S_BASE + I2S_RX_PORT, BUF + LEN * i, RING + 24u * ((i + 1) % 16),
              RPT + 4u * i,           LEN,           0x00b20007u};
      reinterpret_cast<uint32_t *>(uintptr_t(RPT))[i] = 0;
    }
    ASSERT_EQ(ain_dma_start(reinterpret_cast<uint32_t *>(d), DMA_CH_AUD_RX, 16, 0, 5), 0);
    ain_dma_watch_on();
    std::vector<uint8_t> in(LEN * 3, 0x22);
    ASSERT_EQ(dma_model_fifo(DMA_CH_AUD_RX, in.data(), uint32_t(in.size()), 1), int(in.size()));
    dly_tsk(25);
    EXPECT_EQ(take(AUDIO_CLK_AIN_DMA).size(), 3u);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(uintptr_t(BUF + LEN * 5))[0], 0x22);  // began at descriptor 5
    ain_dma_stop();
    ain_dma_watch_off();
    EXPECT_EQ(audio_clk_obj(1)->last_count, 0u);

    // Beep end: once the output ring stopped, 0x5402 and the watch ends.
    sent.clear();
    uint32_t *ring = build_out_ring();
    for (int i = 0; i < 16; i++)
      ring[6 * i + 5] |= DMA_DESC_STOP;
    ASSERT_EQ(aout_dma_start(ring, DMA_CH_AUD_TX, 16, 0, 0), 0);
    beep_end_watch_on();
    dly_tsk(450);
    EXPECT_TRUE(take(AUDIO_CLK_AOUT_BEEP_END).empty());
    play(1);
    dly_tsk(450);
    EXPECT_EQ(take(AUDIO_CLK_AOUT_BEEP_END).size(), 1u);
    EXPECT_EQ(audio_clk_obj(4)->tick_on, 0u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
