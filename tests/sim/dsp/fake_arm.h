// A tiny ARM side for the DSP stand-in's tests: it lays out the init block,
// the command area, the result queue, the VOUT block and a microcode code
// image in DRAM, starts the cores through their registers, queues commands
// into the command area as the interrupt copy would, and reads the result
// queue and the rings back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chip/dsp.h"
#include "platform/bus/io.h"
#include "sim/dsp/dsp_test.h"
#include "sim/dsp/wire.h"
#include "platform/kernel/itron.h"
#include "platform/kernel/vcpu.h"
#include "../models/board_fixture.h"
#include "support/shell.h"

namespace fake_arm {

constexpr uint32_t CMD_AREA = 0xc0100000u;
constexpr uint32_t RESULT_Q = 0xc0101000u;
constexpr uint32_t VOUT_BLK = 0xc0101800u;
constexpr uint32_t DEFAULT_CFG = 0xc0102000u;
constexpr uint32_t CODE = 0xc7a00000u;
constexpr uint32_t MEMD = 0xc7c00000u;
constexpr uint32_t BITS = 0xc1000000u;  // video bits ring
constexpr uint32_t BITS_LEN = 0x400000u;
constexpr uint32_t INFO = 0xc0110000u;  // its descriptor ring
constexpr uint32_t INFO_LEN = 0x4000u;

inline uint8_t *mem(uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); }
inline uint32_t word(uint32_t a)
{
  uint32_t v;
  memcpy(&v, mem(a), 4);
  return v;
}
inline void set_word(uint32_t a, uint32_t v) { memcpy(mem(a), &v, 4); }
constexpr uint32_t phys(uint32_t a) { return a & 0x0fffffffu; }

struct options {
  uint32_t mode = 0;
  bool version = true;
  uint32_t cmd_ptr = phys(CMD_AREA);
  uint32_t result_ptr = phys(RESULT_Q);
  bool zeroed = false;  // an init block of zeros (the cores started before it was written)
  std::vector<std::vector<uint8_t>> defaults;  // default command list
};

// The init block and the areas, then 0xf into both core registers.
inline void boot(const options &o = {})
{
  memset(mem(CMD_AREA), 0, 0x1000);
  memset(mem(RESULT_Q), 0, 0x800);
  memset(mem(VOUT_BLK), 0, 0x30);
  memset(mem(DEFAULT_CFG), 0, 0x1000);
  memset(mem(CODE), 0, 0x100);
  // DRAM outlives a run of the fixture: an earlier test's descriptors
  // would read as pictures of this one.
  memset(mem(INFO), 0, INFO_LEN);
  if (o.version) {
    set_word(CODE + DSP_UCODE_VERSION_OFF, 0x00010000u);
    set_word(CODE + DSP_UCODE_DATE_OFF, 2009u << 16 | 6u << 8 | 1u);
  }
  set_word(DEFAULT_CFG + 4, uint32_t(o.defaults.size()));
  for (size_t i = 0; i < o.defaults.size(); i++)
    memcpy(mem(DEFAULT_CFG + 8 + 128 * uint32_t(i)), o.defaults[i].data(), o.defaults[i].size());
  dsp_wire_init_t in{};
  in.default_binary_data_ptr = phys(0xc7b80000u);
  in.cmd_data_ptr = o.cmd_ptr;
  in.cmd_data_size = 0x1000;
  in.result_queue_ptr = o.result_ptr;
  in.result_queue_size = 0x800;
  in.vin_shadow_registers_ptr = phys(0xc7bc0000u);
  in.vout_set_ptr = phys(VOUT_BLK);
  in.operation_mode = o.mode;
  in.default_config_ptr = phys(DEFAULT_CFG);
  in.default_config_size = 0x1000;
  in.dsp_buf_ptr = phys(0xc3500000u);
  in.dsp_buf_size = 0x4900000u;
  if (o.zeroed)
    in = dsp_wire_init_t{};
  memcpy(mem(DSP_INIT_BLOCK_ADDR), &in, sizeof in);
  writel(DSP_DRAM_BASE_REG, ((CODE & 0x0ff00000u) >> 4) | ((MEMD & 0x0ff00000u) >> 20));
  writel(DSP_CORE0_CTRL, DSP_CORE_START);
  writel(DSP_CORE1_CTRL, DSP_CORE_START);
}

inline void set_mode_word(uint32_t mode) { set_word(DSP_INIT_BLOCK_ADDR + 28, mode); }

// Queues commands as the interrupt copy does: a new sequence word and the
// count, the records zero-padded to 128 bytes.
inline void send(const std::vector<std::vector<uint8_t>> &cmds)
{
  uint32_t seq = word(CMD_AREA) + 1;
  memset(mem(CMD_AREA + 8), 0, 0x1000 - 8);
  for (size_t i = 0; i < cmds.size() && i < 31; i++)
    memcpy(mem(CMD_AREA + 8 + 128 * uint32_t(i)), cmds[i].data(), cmds[i].size());
  set_word(CMD_AREA + 4, uint32_t(cmds.size()));
  set_word(CMD_AREA, seq);
}

// Appends one command behind the count, keeping the sequence word (the
// timer-mode direct write).
inline void append(const std::vector<uint8_t> &cmd)
{
  uint32_t n = word(CMD_AREA + 4);
  memcpy(mem(CMD_AREA + 8 + 128 * n), cmd.data(), cmd.size());
  set_word(CMD_AREA + 4, n + 1);
}

template <typename T>
std::vector<uint8_t> bytes(const T &rec)
{
  std::vector<uint8_t> b(sizeof rec);
  memcpy(b.data(), &rec, sizeof rec);
  return b;
}

inline std::vector<uint8_t> code_only(uint32_t code) { return bytes(dsp_wire_word_t{code, 0}); }

inline dsp_wire_enc_msg_t enc_msg(int i)
{
  dsp_wire_enc_msg_t m;
  memcpy(&m, mem(RESULT_Q + 128 * uint32_t(i)), sizeof m);
  return m;
}

// The message written last (the highest message number in the queue).
inline dsp_wire_enc_msg_t latest()
{
  dsp_wire_enc_msg_t best = enc_msg(0);
  for (int i = 1; i < 16; i++) {
    dsp_wire_enc_msg_t m = enc_msg(i);
    if (m.msg_number > best.msg_number)
      best = m;
  }
  return best;
}

// The standard output of a shell command (an outside tool's verdict).
inline std::string sh(const std::string &cmd) { return shell::output(cmd); }

inline void wait_ms(uint32_t ms) { (void)dly_tsk(ms); }

// Messages seen while waiting ms, each once, in order.
inline std::vector<dsp_wire_enc_msg_t> watch(uint32_t ms)
{
  std::vector<dsp_wire_enc_msg_t> seen;
  uint32_t last = latest().msg_number;
  for (uint32_t t = 0; t < ms; t += 4) {
    wait_ms(4);
    for (int i = 0; i < 16; i++) {
      dsp_wire_enc_msg_t m = enc_msg(i);
      if (m.msg_number > last) {
        seen.push_back(m);
      }
    }
    std::sort(seen.begin(), seen.end(), [](auto &a, auto &b) { return a.msg_number < b.msg_number; });
    seen.erase(
        std::unique(seen.begin(), seen.end(), [](auto &a, auto &b) { return a.msg_number == b.msg_number; }),
        seen.end());
    if (!seen.empty())
      last = seen.back().msg_number;
  }
  return seen;
}

// A still capture of frames pictures of w x h (main and raw), encoded at
// 640 x 480 with a 160 x 120 thumbnail into the given JPEG rings.
inline dsp_wire_still_capture_t still_capture_cmd(uint32_t frames, uint16_t w, uint16_t h, uint32_t bits,
                                                  uint32_t info)
{
  dsp_wire_still_capture_t c{};
  c.code = DSP_CMD_STILL_CAPTURE;
  c.number_frames_to_capture = frames;
  c.vidcap_w = c.main_w = w, c.vidcap_h = c.main_h = h;
  c.encode_w = 640, c.encode_h = 480;
  c.thumbnail_w = 160, c.thumbnail_h = 120;
  c.jpeg_bits_fifo_start = phys(bits), c.jpeg_info_fifo_start = phys(info);
  return c;
}

inline dsp_wire_preproc_t preproc(uint16_t w, uint16_t h, uint16_t rate = 0)
{
  dsp_wire_preproc_t p{};
  p.code = DSP_CMD_VIDEO_PREPROC;
  p.vin_frame_rate = uint8_t(rate & 0x7f);
  p.vin_frame_rate_ext = uint8_t(rate >> 7);
  p.vidcap_w = p.main_w = p.encode_w = w;
  p.vidcap_h = p.main_h = p.encode_h = h;
  p.preview_w = w, p.preview_h = h;
  p.vdsp_int_factor = 1;
  return p;
}

inline dsp_wire_h264_setup_t h264_setup(uint8_t M, uint8_t N, uint32_t idr, uint32_t rate)
{
  dsp_wire_h264_setup_t s{};
  s.code = DSP_CMD_H264_ENC_SETUP;
  s.mode = 1, s.M = M, s.N = N;
  s.average_bitrate = rate;
  s.rate_control = 3;
  s.bits_fifo_base = phys(BITS);
  s.bits_fifo_limit = phys(BITS + BITS_LEN - 1);
  s.info_fifo_base = phys(INFO);
  s.info_fifo_limit = phys(INFO + INFO_LEN - 1);
  s.idr_interval = idr;
  s.level = 30;
  return s;
}

}  // namespace fake_arm
