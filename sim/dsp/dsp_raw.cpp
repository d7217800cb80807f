// The raw capture (0x4016, the stand-in's own command): every n-th VIN
// picture's raw Bayer picture goes into a slot of the raw buffer, packed
// (rows of width x 2 bytes), and its descriptor into the ring the command
// names: {picture number since the start, PTS, address, size << 8 | 7}. The
// message reports op mode 7 with the pictures taken as the JPEG total and
// the newest picture as the raw picture; after the run's idle message the
// op mode is the one from before the run again. A slot is written again only once
// the ARM has removed the descriptor of its last picture (the descriptor's
// size reads 0); while none is free the VIN picture is skipped. The run
// ends after its frames, or at 0x3007, with the end descriptor one message
// before the idle state. With its coding byte 1 (an MJPEG still) each
// picture goes into its slot as a baseline JPEG of the picture (type 5,
// the quantiser values and chroma format of the last JPEG set-up) instead.
#include <cstdio>
#include <cstring>

#include "sim/dsp/dsp_internal.h"

namespace dspsim {

FILE *raw_tap;

namespace {

constexpr uint32_t RAW_MAX_W = 2592, RAW_MAX_H = 1944;
constexpr uint32_t RAW_AREA = MEM_ENC0 - MEM_RAW;
constexpr uint32_t SLOTS_MAX = sizeof(raw_run{}.slot_desc) / sizeof(uint32_t);

constexpr uint32_t align32(uint32_t v) { return (v + 31u) & ~31u; }

uint32_t picture_bytes(const dsp_wire_raw_capture_t &c) { return uint32_t(c.width) * c.height * 2; }

// The descriptor at addr still holds a picture the ARM has not removed.
bool desc_taken(uint32_t addr)
{
  if (addr == 0)
    return false;
  const uint8_t *p = dram_at(addr, sizeof(dsp_wire_desc_t));
  if (!p)
    return false;
  dsp_wire_desc_t d;
  memcpy(&d, p, sizeof d);
  return (d.info >> 8) != 0;
}

}  // namespace

void raw_capture(const dsp_wire_raw_capture_t &c)
{
  if (st.run.active || st.jpeg.kind != jpeg_run::NONE || st.raw.active || st.enc_state != 0) {
    log("raw capture while encoding: ignored");
    return;
  }
  uint32_t base = arm_addr(c.info_fifo_base), limit = arm_addr(c.info_fifo_limit);
  if (limit < base + 15 || !dram_at(base, limit - base + 1)) {
    log("raw capture without a descriptor ring: ignored");
    return;
  }
  if (c.width < 2 || c.height < 2 || c.width > RAW_MAX_W || c.height > RAW_MAX_H || (c.width & 1) ||
      (c.height & 1)) {
    log("raw capture of %ux%u: not a raw size, ignored", unsigned(c.width), unsigned(c.height));
    return;
  }
  uint8_t prev = st.raw.restore_op ? st.raw.prev_op_mode : st.enc_op_mode;
  st.raw = raw_run();
  st.raw.active = true;
  st.raw.prev_op_mode = prev;
  st.raw.cmd = c;
  st.raw.desc_wp = base;
  uint32_t n = RAW_AREA / align32(picture_bytes(c));
  st.raw.slots = n > SLOTS_MAX ? SLOTS_MAX : n;
  st.tot_jpeg = st.tot_thumb = 0;
  st.enc_op_mode = RAW_OP_MODE;
  st.enc_state = 1;
}

bool raw_stop()
{
  if (!st.raw.active)
    return false;
  st.raw.stopping = true;
  return true;
}

void raw_frame()
{
  raw_run &r = st.raw;
  if (!r.active || r.ending)
    return;
  if (r.stopping || (r.cmd.frames && r.taken >= r.cmd.frames)) {
    r.out_eos = !st.fault.no_eos;
    r.ending = true;
    return;
  }
  uint32_t div = r.cmd.frame_divider ? r.cmd.frame_divider : 1;
  if (r.frames++ % div != 0)
    return;
  st.cap_state = 1;
  // The slot and the descriptor the picture takes must both be free.
  uint32_t slot = r.next_slot;
  uint32_t base = arm_addr(r.cmd.info_fifo_base), limit = arm_addr(r.cmd.info_fifo_limit);
  uint32_t dwp = r.desc_wp < base || r.desc_wp + 15 > limit ? base : r.desc_wp;
  if (desc_taken(r.slot_desc[slot]) || desc_taken(dwp)) {
    if (r.skipped++ == 0)
      log("raw capture: no free raw slot, VIN picture skipped");
    return;
  }
  picture p;
  source_picture(st.vin_k ? st.vin_k - 1 : 0, r.cmd.width, r.cmd.height, p);
  if (r.cmd.coding == 1) {
    // A JPEG of the picture is never larger than its raw slot.
    const uint8_t *q = st.jpeg_quant_valid ? st.jpeg_quant : nullptr;
    if (!jpeg_code(p, st.jpeg_setup.chroma_format, q, r.pending) || r.pending.size() > picture_bytes(r.cmd)) {
      log("MJPEG still: picture %u not coded", unsigned(r.taken));
      r.pending.clear();
      return;
    }
  } else {
    r.pending.assign(picture_bytes(r.cmd), 0);
    raw_samples(p, r.pending.data(), uint32_t(r.cmd.width) * 2);
  }
  r.pending_slot = slot;
  r.next_slot = (slot + 1) % r.slots;
}

void raw_publish()
{
  raw_run &r = st.raw;
  uint32_t base = arm_addr(r.cmd.info_fifo_base), limit = arm_addr(r.cmd.info_fifo_limit);
  if (!r.pending.empty()) {
    uint32_t addr = MEM_RAW + r.pending_slot * align32(uint32_t(r.pending.size()));
    if (uint8_t *dst = dram_at(addr, uint32_t(r.pending.size())))
      memcpy(dst, r.pending.data(), r.pending.size());
    if (raw_tap && r.cmd.coding != 1)
      fwrite(r.pending.data(), 1, r.pending.size(), raw_tap);
    r.last_pts = r.taken * 3003u & 0x3fffffffu;
    uint32_t at = r.desc_wp < base || r.desc_wp + 15 > limit ? base : r.desc_wp;
    desc_write(base, limit, r.desc_wp,
               {r.taken, r.last_pts, phys_addr(addr),
                uint32_t(r.pending.size()) << 8 | (r.cmd.coding == 1 ? DSP_FT_JPEG : DSP_FT_RAW)});
    r.slot_desc[r.pending_slot] = at;
    r.last_addr = phys_addr(addr);
    r.taken++;
    st.tot_jpeg++;
    r.pending.clear();
  }
  if (r.out_eos) {
    desc_write(base, limit, r.desc_wp,
               {DSP_WIRE_EOS_FRAME, r.last_pts, DSP_WIRE_EOS_ADDR, DSP_WIRE_EOS_INFO});
    r.out_eos = false;
  }
}

void raw_message(dsp_wire_enc_msg_t &m)
{
  raw_run &r = st.raw;
  if (r.restore_op) {  // the idle message went out: the op mode of before
    st.enc_op_mode = r.prev_op_mode;
    r.restore_op = false;
  }
  if (!r.active)
    return;
  m.raw_pic_addr = r.cmd.coding == 1 ? 0xdeadbeefu : r.last_addr;
  if (m.raw_pic_addr != 0xdeadbeefu) {
    m.raw_pic_width = r.cmd.width, m.raw_pic_height = r.cmd.height;
    m.raw_pic_pitch = uint32_t(r.cmd.width) * 2;
  }
  if (r.ending) {  // the message after this one reports the idle state
    if (r.skipped)
      log("raw capture: %u VIN pictures skipped for want of a free slot", unsigned(r.skipped));
    uint8_t prev = r.prev_op_mode;
    r = raw_run();
    r.prev_op_mode = prev;
    r.restore_op = true;
    st.enc_state = 0;
  }
}

void raw_abort()
{
  bool was = st.raw.active;
  st.raw = raw_run();
  if (was)
    st.enc_state = 0;
}

}  // namespace dspsim

namespace dsp_test {

int tap_raw(const char *path)
{
  if (dspsim::raw_tap)
    fclose(dspsim::raw_tap);
  dspsim::raw_tap = path ? fopen(path, "wb") : nullptr;
  return path && !dspsim::raw_tap ? -1 : 0;
}

}  // namespace dsp_test
