// Runs a test body as a firmware task on the board with the audio tasks
// started, a bit-stream object bound to the audio encode slot, and a feed
// that plays the DMA controller on the receive rings: it fills the
// descriptor the ring is at with PCM and writes its report word, runs the
// ring's completion step, and waits until the clock object watching the
// ring has turned the progress into messages to the audio task.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/audio.h"
#include "audio/audio_fsm.h"
#include "audio/audio_clk.h"
#include "audio/audio_msg.h"
#include "audio/audio_rec.h"
#include "audio/extaud.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "chip/dma.h"
#include "chip/i2s.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "platform/bus/io.h"
#include "comsvc/irq/cpu_lock.h"
#include "peripheral/aud_dma.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "sim/models/board_fixture.h"
#include "support/board_services.h"
#include "support/audio_ref.h"

namespace audfix {

using boardsvc::count_of;
using boardsvc::create_pool;
using boardsvc::ring_text;

// Boots the board, starts the audio tasks and runs body; true when the
// body ran to its end.
inline bool run(const std::function<void()> &body, const std::function<void()> &before_init = {})
{
  bool done = false;
  int code = board_fixture::run([&] {
    boardsvc::start_base_services();
    gpio_init();
    ASSERT_EQ(idc_init(), 0);
    iavobj_forget();
    iav_state_reset();
    ASSERT_EQ(iav_buf_pool_init(0x400000), 0);
    if (before_init)
      before_init();
    ASSERT_EQ(audio_init(), 0) << ring_text();
    // The feed plays the DMA controller: the I2S controller goes off again,
    // so that the board's receiver does not fill the rings beside it.
    writel(I2S_BASE + I2S_CTRL, readl(I2S_BASE + I2S_CTRL) & ~I2S_CTRL_ON);
    body();
    done = true;
  });
  return code == BOARD_STOP_POWER_OFF && done;
}

// A bit-stream object of 64 descriptors whose data take step bytes each,
// bound to the audio encode slot.
inline uint32_t make_obj(uint32_t step)
{
  uint32_t o = iavobj_create(64 * step, 64 * 16);
  EXPECT_NE(o, 0u);
  EXPECT_EQ(iav_set_stream_obj(IAV_SLOT_AENC, o), 0);
  EXPECT_EQ(iav_set_mode_bits_obj(0, step), 0);
  return o;
}

struct frame_t {
  uint32_t no;
  std::vector<uint8_t> data;
};

// Takes every descriptor the encoder committed; true once the end
// descriptor was taken.
inline bool take_frames(uint32_t obj, std::vector<frame_t> *out, int *ends)
{
  bool eos = false;
  while (iavobj_get_avail_desc(obj) > 0) {
    bits_info_t *d = iavobj_peek_next_frame(obj, 1);
    if (!d)
      break;
    uint32_t size = d->size_type >> 8;
    if (d->info0 == 0xffffffffu && size == IAVOBJ_EOS_SIZE) {
      eos = true;
      ++*ends;
    } else {
      const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(d->addr));
      out->push_back({d->info0, std::vector<uint8_t>(p, p + size)});
    }
    (void)iavobj_remove_next_frame(obj);
  }
  return eos;
}

// One descriptor of ring r as the DMA controller completes it: its buffer
// filled by fill(words, n), the report word done (and stopped when the
// descriptor carries the stop bit), then the ring's completion step. Waits
// until clock object obj (watching the ring) has sent the progress and any
// stop to its task; false when the ring does not run.
template <typename F>
bool complete_desc(aud_dma_ring_t *r, int obj, F fill)
{
  if (!r->running || !r->desc || r->count == 0)
    return false;
  dma_req_t &d = r->desc[r->index];
  fill(reinterpret_cast<uint32_t *>(uintptr_t(d.dst)), d.count / 4);
  uint32_t *rpt = reinterpret_cast<uint32_t *>(uintptr_t(d.report));
  *rpt |= DMA_RPT_DONE | ((d.ctrl & DMA_DESC_STOP) ? DMA_RPT_STOP : 0u);
  {
    cpu_lock_guard lock;
    aud_dma_callback(r);
  }
  const audio_clk_obj_t *o = audio_clk_obj(obj);
  for (int i = 0; o && i < 40; i++) {
    if (!o->watch_on || (o->last_count == r->completed && !r->stopped))
      break;
    (void)dly_tsk(1);
  }
  return true;
}

// The input ring (ring 1, watched by clock object 1): stereo samples
// (interleaved, L R), each 32-bit word one channel's sample sign-extended.
struct feeder {
  const std::vector<int16_t> *pcm = nullptr;
  int channels = 2;
  size_t pos = 0;  // sample frames used

  // One descriptor; false when the ring does not run.
  bool step()
  {
    aud_dma_ring_t *r = const_cast<aud_dma_ring_t *>(aud_dma_ring(1));
    return complete_desc(r, 1, [&](uint32_t *buf, uint32_t words) {
      for (uint32_t i = 0; i < words / 2; i++, pos++) {
        int16_t l = 0, rr = 0;
        if (pcm && pos < pcm->size() / channels) {
          l = (*pcm)[pos * channels];
          rr = (*pcm)[pos * channels + (channels - 1)];
        }
        buf[2 * i] = uint32_t(int32_t(l));
        buf[2 * i + 1] = uint32_t(int32_t(rr));
      }
    });
  }
};

// A whole recording: set-up, start, `buffers` descriptors of input, stop,
// the ring run out; the frames in the object and the end descriptors.
struct recording_t {
  std::vector<frame_t> frames;
  int ends = 0;
  uint32_t fed = 0;
};

// at (when given) runs before each input buffer is fed, with its index.
inline recording_t record(audio_enc_cfg_t cfg, const std::vector<int16_t> &pcm, int channels, uint32_t step,
                          uint32_t buffers, const std::function<void(uint32_t)> &at = nullptr)
{
  recording_t r;
  uint32_t obj = make_obj(step);
  cfg.bs_id = obj;
  EXPECT_EQ(audio_rec_setup(&cfg), 0) << ring_text();
  EXPECT_EQ(audio_encode_chksta_rdy(), 0);
  EXPECT_EQ(audio_encode_start(), 0);
  feeder f{&pcm, channels};
  (void)dly_tsk(5);
  for (uint32_t b = 0; b < buffers && (!at || (at(b), true)) && f.step(); b++) {
    (void)dly_tsk(3);
    take_frames(obj, &r.frames, &r.ends);
  }
  EXPECT_EQ(audio_encode_stop(), 0);
  for (int guard = 0; guard < 200 && f.step(); guard++) {
    (void)dly_tsk(3);
    take_frames(obj, &r.frames, &r.ends);
  }
  EXPECT_EQ(audio_encode_chksta_rdy(), 0) << ring_text();
  (void)dly_tsk(10);
  take_frames(obj, &r.frames, &r.ends);
  r.fed = uint32_t(f.pos);
  EXPECT_EQ(audio_encode_exit(), 0);
  return r;
}

}  // namespace audfix
