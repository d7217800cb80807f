// Runs a test body as a firmware task on the board with what the DSP
// interface needs of the system (memory map, the two pools, message queues,
// interrupt manager, print ring) and the interface's own state reset, and a
// small fake DSP that answers through DSP memory and the interrupt lines.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "chip/dsp.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "iav/api/dsp_api.h"
#include "iav/boot/dsp_boot.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/cmd/dsp_cmd_queue.h"
#include "iav/iav.h"
#include "iav/iav_log.h"
#include "iav/iav_state.h"
#include "iav/isr/iav_isr.h"
#include "iav/obj/iavobj.h"
#include "iav/ucld/ucld.h"
#include "iav/vout/dsp_vout.h"
#include "sim/board/board.h"
#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/board_fixture.h"
#include "support/board_services.h"
#include "sim/models/intc_model.h"

namespace iavfix {

using boardsvc::create_pool;
using boardsvc::ring_text;

inline bool printed(const std::string &s) { return ring_text().find(s) != std::string::npos; }

// ---- A fake DSP ---------------------------------------------------------------
// Starts on 0xf at the core control register, reads the init block, takes
// the command area every frame, keeps an encode or decode state and writes
// one status message per frame, then pulses the mode's interrupt.
struct fake_dsp {
  bool started = false;
  bool silent = false;     // never writes a message
  bool no_switch = false;  // ignores the reset operation
  uint32_t mode = 0;       // 0 encode, 1 decode
  uint32_t state = 0;
  uint32_t op_mode = 0;
  uint32_t frame = 0;
  uint32_t entry = 0;
  uint32_t total_h264 = 0;
  uint32_t last_seq = 0;
  uint32_t bits_base = 0, bits_limit = 0, info_base = 0, info_limit = 0, bits_next = 0, info_next = 0;
  bool eos_pending = false;
  std::vector<uint32_t> codes;  // commands taken from the area, in order
  uint32_t frame_ns = 33 * VTIME_MS;
  vcpu_event_t ev{};
};
inline fake_dsp dsp;

inline uint32_t rd32(uint32_t a) { return *reinterpret_cast<volatile uint32_t *>(uintptr_t(a)); }
inline void wr32(uint32_t a, uint32_t v) { *reinterpret_cast<volatile uint32_t *>(uintptr_t(a)) = v; }
inline const dsp_init_info_t &init_block()
{
  return *reinterpret_cast<dsp_init_info_t *>(uintptr_t(DSP_INIT_BLOCK_ADDR));
}

inline void take_commands()
{
  uint32_t area = init_block().cmd_data_ptr | 0xc0000000u;
  uint32_t seq = rd32(area);
  if (seq == dsp.last_seq)
    return;
  dsp.last_seq = seq;
  uint32_t n = rd32(area + 4);
  for (uint32_t i = 0; i < n && i < 31; i++) {
    uint32_t slot = area + 8 + 128 * i;
    uint32_t code = rd32(slot) & 0xffff;
    dsp.codes.push_back(code);
    switch (code) {
    case DSP_CMD_H264_ENCODE_SETUP:
      dsp.bits_base = rd32(slot + 24) | 0xc0000000u;
      dsp.bits_limit = rd32(slot + 28) | 0xc0000000u;
      dsp.info_base = rd32(slot + 32) | 0xc0000000u;
      dsp.info_limit = rd32(slot + 36) | 0xc0000000u;
      break;
    case DSP_CMD_H264_ENCODE:
      dsp.state = 1;
      dsp.op_mode = 1;
      dsp.total_h264 = 0;
      dsp.bits_next = dsp.bits_base;
      dsp.info_next = dsp.info_base;
      break;
    case DSP_CMD_H264_ENCODE_STOP: dsp.eos_pending = true; break;
    case DSP_CMD_RESET_OPERATION:
      if (!dsp.no_switch) {
        dsp.mode = init_block().operation_mode;
        dsp.entry = 0;
        dsp.state = 0;
      }
      break;
    case DSP_CMD_VIN_TIMER_MODE: dsp.op_mode = 6; break;
    default: break;
    }
  }
}

// One encoded picture of 100 bytes and its descriptor.
inline void encode_picture()
{
  if (!dsp.bits_base)
    return;
  uint32_t addr = dsp.bits_next;
  for (uint32_t i = 0; i < 100; i++)
    *reinterpret_cast<uint8_t *>(uintptr_t(addr + i)) = uint8_t(dsp.total_h264 + i);
  dsp.bits_next = addr + 128 > dsp.bits_limit ? dsp.bits_base : addr + 128;
  wr32(dsp.info_next, dsp.total_h264);
  wr32(dsp.info_next + 4, dsp.total_h264 * 3003);
  wr32(dsp.info_next + 8, addr & 0x0fffffffu);
  wr32(dsp.info_next + 12, 100u << 8 | (dsp.total_h264 == 0 ? 1 : 3));
  dsp.info_next = dsp.info_next + 16 > dsp.info_limit ? dsp.info_base : dsp.info_next + 16;
  dsp.total_h264++;
}

inline void write_eos()
{
  wr32(dsp.info_next, 0xffffffffu);
  wr32(dsp.info_next + 4, 0);
  wr32(dsp.info_next + 8, 0xdeadbeef);
  wr32(dsp.info_next + 12, 0xffffff00u);
  dsp.info_next = dsp.info_next + 16 > dsp.info_limit ? dsp.info_base : dsp.info_next + 16;
}

inline void frame_step(void *)
{
  vcpu_event_after(&dsp.ev, dsp.frame_ns);
  if (!dsp.started)
    return;
  take_commands();
  if (dsp.state == 1) {
    if (dsp.eos_pending) {
      write_eos();
      dsp.eos_pending = false;
      dsp.state = 0;
    } else {
      encode_picture();
    }
  }
  dsp.frame++;
  if (dsp.silent)
    return;
  uint32_t q = init_block().result_queue_ptr | 0xc0000000u;
  uint32_t e = q + 0x80 * (dsp.entry % 16);
  dsp.entry++;
  uint8_t *p = reinterpret_cast<uint8_t *>(uintptr_t(e));
  memset(p, 0, 0x80);
  put_le32(p, dsp.mode);
  put_le32(p + 4, dsp.entry);
  put_le32(p + 8, dsp.frame);
  if (dsp.mode == 0) {
    put_le32(p + ENC_RES_AAA_FIFO, 0xdeadbeef);
    put_le32(p + ENC_RES_TOTAL_H264, dsp.total_h264);
    put_le32(p + ENC_RES_OP_MODE, dsp.op_mode);
    p[ENC_RES_STATE] = uint8_t(dsp.state);
    put_le32(p + ENC_RES_PTS, dsp.frame * 3003);
    intc_set_line(DSP_IRQ_VDSP, 0);
    intc_set_line(DSP_IRQ_VDSP, 1);
  } else {
    put_le32(p + DEC_RES_STATE, dsp.state);
    put_le32(p + DEC_RES_PTS, dsp.frame * 3003);
    intc_set_line(DSP_IRQ_VOUT, 1);
    intc_set_line(DSP_IRQ_VOUT, 0);
  }
}

inline void core_write(void *, uint32_t off, uint32_t v)
{
  if (off == 0 && v == DSP_CORE_START) {
    dsp.started = true;
    dsp.mode = init_block().operation_mode;
  } else if (off == 0 && v == DSP_CORE_STOP) {
    dsp.started = false;
  }
}
inline const bus_ops_t core_ops = {nullptr, nullptr, nullptr, nullptr, nullptr, core_write};

// A microcode partition: the table and three small images with the version
// words in the code image.
inline std::vector<uint8_t> part_image(uint32_t code_size = 0x1000)
{
  std::vector<uint8_t> img(0x50 + code_size + 0x2000, 0xff);
  uint32_t offs[3] = {0x50, 0x50 + code_size, 0x50 + code_size + 0x1000};
  uint32_t sizes[3] = {code_size, 0x1000, 0x1000};
  for (int i = 0; i < 3; i++) {
    put_le32(&img[16 * i], offs[i]);
    put_le32(&img[16 * i + 4], sizes[i]);
    put_le32(&img[16 * i + 8], 0);
    put_le32(&img[16 * i + 12], 0xffffffffu);
    memset(&img[offs[i]], 0, sizes[i]);
  }
  put_le32(&img[0x50 + DSP_UCODE_VERSION_OFF], 0x00010000);
  put_le32(&img[0x50 + DSP_UCODE_DATE_OFF], 2009u << 16 | 7u << 8 | 15u);
  return img;
}

// Places a partition image where the boot loader puts it and in the
// partition code.
void place_partition(const std::vector<uint8_t> &img);

// Runs body with the system up; with_iav also runs iav_init and the fake
// DSP's frame clock. With standin the board's own DSP answers instead.
inline bool run(std::function<void()> body, bool with_iav = true, bool standin = false)
{
  int code = board_fixture::run([&] {
    boardsvc::start_base_services();
    dsp_cmd_queue_forget();
    dsp_cmd_state_reset();
    dsp_boot_forget();
    dsp_vout_forget();
    iavobj_forget();
    ucld_forget();
    dsp_api_forget();
    iav_msg_forget();
    iav_state_reset();
    dsp = fake_dsp{};
    if (!standin) {
      // The fake takes the board's DSP control registers over.
      for (uint32_t reg : {DSP_CORE0_CTRL, DSP_CORE1_CTRL, DSP_RUN_CTRL_BASE, DSP_DRAM_BASE_REG})
        (void)bus_detach(reg);
      ASSERT_EQ(bus_attach(DSP_CORE0_CTRL, 0x20000, &core_ops, nullptr, "fake dsp"), 0);
      intc_set_line(DSP_IRQ_VDSP, 1);
      vcpu_event_init(&dsp.ev, frame_step, nullptr);
    }
    if (with_iav) {
      ASSERT_EQ(iav_init(IAV_DSP_MEM_BASE, IAV_DSP_MEM_SIZE, IAV_DSP_MEM_SIZE2), 0);
      if (!standin)
        vcpu_event_after(&dsp.ev, dsp.frame_ns);
    }
    body();
  });
  return code == BOARD_STOP_POWER_OFF;
}

// A picture the encoder published: its descriptor and its bytes, joined
// where they wrap the bits ring.
using picture_fn = std::function<void(const bits_info_t &, std::vector<uint8_t> &)>;

// Takes every descriptor published so far, in ring order, handing each
// picture to take; the end-of-stream descriptor sets eos and ends it.
inline void drain_pictures(uint32_t obj, bool &eos, const picture_fn &take)
{
  uint32_t base = iavobj_get_bits_base(obj), limit = iavobj_get_bits_limit(obj);
  while (!eos && iavobj_get_avail_desc(obj) > 0) {
    bits_info_t *d = iavobj_peek_next_frame(obj, 1);
    ASSERT_NE(d, nullptr);
    uint32_t size = d->size_type >> 8;
    if (size == IAVOBJ_EOS_SIZE) {
      eos = true;
    } else {
      std::vector<uint8_t> pic(size);
      uint32_t a = d->addr, first = std::min(size, limit + 1 - a);
      memcpy(pic.data(), reinterpret_cast<const void *>(uintptr_t(a)), first);
      memcpy(pic.data() + first, reinterpret_cast<const void *>(uintptr_t(base)), size - first);
      take(*d, pic);
    }
    ASSERT_EQ(iavobj_remove_next_frame(obj), 0);
  }
}

// Lets a started encoder run ms of virtual time, draining every 20 ms,
// then stops it with a flush and drains up to 1 s more for the end of
// stream. Answers the virtual time from the start to the stop request.
inline vtime_t encode_for(uint32_t obj, uint32_t ms, bool &eos, const picture_fn &take)
{
  vtime_t start = vcpu_now();
  while (vcpu_now() - start < vtime_t(ms) * VTIME_MS) {
    (void)dly_tsk(20);
    drain_pictures(obj, eos, take);
  }
  vtime_t recorded = vcpu_now() - start;
  h264_enc_stop_t stop = {0, 0, 1};  // flush what the encoder holds
  EXPECT_EQ(stop_h264_encode(&stop, 1), 0) << ring_text();
  for (int i = 0; i < 50 && !eos; i++) {
    (void)dly_tsk(20);
    drain_pictures(obj, eos, take);
  }
  return recorded;
}

}  // namespace iavfix
