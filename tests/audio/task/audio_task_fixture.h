// Runs a test body as a firmware task on the board with the audio tasks
// started, a bit-stream object bound to the audio encode slot, and a feed
// that plays the receive DMA ring: it fills the descriptor the ring is at
// with PCM and reports the completion as the clock object would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/audio.h"
#include "audio/audio_fsm.h"
#include "audio/audio_hw_seam.h"
#include "audio/audio_msg.h"
#include "audio/audio_rec.h"
#include "audio/extaud.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "sim/models/board_fixture.h"
#include "support/audio_ref.h"

namespace audfix {

inline std::string ring_text() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }
inline size_t count_of(const std::string &s)
{
  std::string t = ring_text();
  size_t n = 0;
  for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1))
    n++;
  return n;
}

inline void create_pool(ID id, const mem_region_t &r)
{
  T_CMPL c = {TA_TFIFO, r.size, reinterpret_cast<VP>(uintptr_t(r.start))};
  ASSERT_EQ(cre_mpl(id, &c), E_OK);
}

// Boots the board, starts the audio tasks and runs body; true when the
// body ran to its end.
inline bool run(const std::function<void()> &body, const std::function<void()> &before_init = {})
{
  bool done = false;
  int code = board_fixture::run([&] {
    printk_preinit();
    irq_port_init();
    mmu_init();
    task_name_init();
    create_pool(HEAP_MPL_ID, mem_map_get()->cached_heap);
    create_pool(NON_HEAP_MPL_ID, mem_map_get()->non_cached_heap);
    mqueue_init();
    irq_table_init();
    iavobj_forget();
    iav_state_reset();
    ASSERT_EQ(iav_buf_pool_init(0x400000), 0);
    audio_hw_seam = {};
    if (before_init)
      before_init();
    ASSERT_EQ(audio_init(), 0) << ring_text();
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

// The receive ring as the DMA would fill it: stereo samples (interleaved,
// L R) go one per 32-bit word into the buffer of the descriptor the ring
// is at; each filled descriptor is reported as a completion, and one with
// its stop bit set ends the ring.
struct feeder {
  const std::vector<int16_t> *pcm = nullptr;
  int channels = 2;
  size_t pos = 0;  // sample frames used

  // One descriptor; false when the ring does not run.
  bool step()
  {
    audio_hw_seam_t &s = audio_hw_seam;
    if (!s.rx_running || !s.rx_desc)
      return false;
    uint32_t *d = s.rx_desc + 6 * s.rx_next;
    uint32_t n = d[4] / 8;
    uint32_t *buf = reinterpret_cast<uint32_t *>(uintptr_t(d[1]));
    for (uint32_t i = 0; i < n; i++, pos++) {
      int16_t l = 0, r = 0;
      if (pcm && pos < pcm->size() / channels) {
        l = (*pcm)[pos * channels];
        r = (*pcm)[pos * channels + (channels - 1)];
      }
      buf[2 * i] = uint16_t(l);
      buf[2 * i + 1] = uint16_t(r);
    }
    bool stop = d[5] & AIN_DESC_STOP;
    s.rx_next = (s.rx_next + 1) % s.rx_count;
    ID q = audio_modules[AUD_AIN].queue;
    (void)ain_isend_msg(q, 0, DMA2AIN_PROGRESS, 0, 0);
    if (stop) {
      s.rx_running = 0;
      (void)ain_isend_msg(q, 0, DMA2AIN_STOPPED, 0, 0);
    }
    return true;
  }
};

// A whole recording: set-up, start, `buffers` descriptors of input, stop,
// the ring run out; the frames in the object and the end descriptors.
struct recording_t {
  std::vector<frame_t> frames;
  int ends = 0;
  uint32_t fed = 0;
};

inline recording_t record(audio_enc_cfg_t cfg, const std::vector<int16_t> &pcm, int channels, uint32_t step,
                          uint32_t buffers)
{
  recording_t r;
  uint32_t obj = make_obj(step);
  cfg.bs_id = obj;
  EXPECT_EQ(audio_rec_setup(&cfg), 0) << ring_text();
  EXPECT_EQ(audio_encode_chksta_rdy(), 0);
  EXPECT_EQ(audio_encode_start(), 0);
  feeder f{&pcm, channels};
  (void)dly_tsk(5);
  for (uint32_t b = 0; b < buffers && f.step(); b++) {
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
