// Playback on the board's hardware road: the audio tasks started with the
// I2S controller on, a bit-stream object bound to the audio decode slot
// that a test fills with descriptors, and the I2S transmit sink collecting
// what the output DMA ring hands to the transmit FIFO.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "audio/adec.h"
#include "audio/aout.h"
#include "audio/audio.h"
#include "audio/audio_msg.h"
#include "audio/audio_play.h"
#include "audio/audio_rec.h"
#include "audio/audio_sync.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "iav/iav_state.h"
#include "peripheral/dma.h"
#include "iav/obj/iavobj.h"
#include "sim/models/board_fixture.h"
#include "support/board_services.h"
#include "sim/models/i2s_model.h"

namespace playfix {

using boardsvc::count_of;
using boardsvc::create_pool;
using boardsvc::ring_text;

// What the transmitter sent: one word per frame (left low, right high),
// with the rate of each.
struct speaker_t {
  std::vector<uint32_t> words;
  std::vector<uint32_t> rates;
};
inline speaker_t speaker;
inline void speaker_sink(void *, uint32_t w, uint32_t rate)
{
  speaker.words.push_back(w);
  speaker.rates.push_back(rate);
}

inline bool run(const std::function<void()> &body)
{
  bool done = false;
  speaker = {};
  int code = board_fixture::run([&] {
    boardsvc::start_base_services();
    gpio_init();
    ASSERT_EQ(idc_init(), 0);
    ASSERT_EQ(dma_init(), 0);
    iavobj_forget();
    iav_state_reset();
    ASSERT_EQ(iav_buf_pool_init(0x400000), 0);
    ASSERT_EQ(audio_init(), 0) << ring_text();
    i2s_model_set_tx_sink(speaker_sink, nullptr);
    body();
    i2s_model_set_tx_sink(nullptr, nullptr);
    done = true;
  });
  return code == BOARD_STOP_POWER_OFF && done;
}

// A decode object of n descriptors with step bytes of data each.
inline uint32_t make_obj(uint32_t step, uint32_t n = 256)
{
  uint32_t o = iavobj_create(n * step, n * 16);
  EXPECT_NE(o, 0u);
  EXPECT_EQ(iav_set_stream_obj(IAV_SLOT_ADEC, o), 0);
  EXPECT_EQ(iav_set_mode_bits_obj(1, step), 0);
  return o;
}

// One descriptor: its data, time stamp and flags (bit 0 the last).
inline bool put_desc(uint32_t obj, const uint8_t *data, uint32_t size, uint32_t pts, uint32_t flags = 0)
{
  uint32_t d = iavobj_get_desc_wp(obj);
  if (d == 0xffffffffu || d == 0)
    return false;
  auto *b = reinterpret_cast<bits_info_t *>(uintptr_t(d));
  b->addr = iavobj_get_desc_bits(obj);
  memcpy(reinterpret_cast<void *>(uintptr_t(b->addr)), data, size);
  b->info0 = 0;
  b->info1 = pts;
  b->size_type = size << 8 | flags;
  return iavobj_update_desc_wp(obj) == 0;
}

// Waits (virtual time) until ADEC and AOUT are both in the states given.
inline bool wait_both(uint8_t d, uint8_t o, int ms)
{
  for (int i = 0; i < ms / 10; i++) {
    uint8_t a = 0, b = 0;
    (void)adec_get_state(&a);
    (void)aout_get_state(&b);
    if (a == d && b == o)
      return true;
    (void)dly_tsk(10);
  }
  return false;
}

inline int16_t left(uint32_t w) { return int16_t(w & 0xffff); }
inline int16_t right(uint32_t w) { return int16_t(w >> 16); }

// The capture from its first non-zero word on, as interleaved samples.
inline std::vector<int16_t> from_first_sound(const std::vector<uint32_t> &w)
{
  std::vector<int16_t> out;
  size_t i = 0;
  while (i < w.size() && w[i] == 0)
    i++;
  for (; i < w.size(); i++) {
    out.push_back(left(w[i]));
    out.push_back(right(w[i]));
  }
  return out;
}

}  // namespace playfix
