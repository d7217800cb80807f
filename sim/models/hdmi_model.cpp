// CEC controller model of the HDMI transmitter (its window 0x500-0x5ff):
// readiness, transmission onto the bus with acknowledgement by the owned
// logical addresses, and reception. The transmitter's words below 0x100 are
// shared with the second audio port and stay plain storage: the model sets
// the interrupt status bits there through the bus.
#include "sim/models/hdmi_model.h"

#include <string.h>

#include "chip/hdmi.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"

namespace {

constexpr uint32_t WINDOW = 0x500;  // the controller's window in the block
constexpr uint32_t SIZE = 0x1000;

struct {
  uint32_t regs[SIZE / 4];
  bool owned[16];
  int ready_after, ready_reads;
  bool report;
  std::vector<hdmi_model_frame> sent;
} m;

uint32_t &reg(uint32_t off) { return m.regs[off / 4]; }

// The interrupt status word lives in plain storage.
uint32_t int_status() { return readl(HDMI_BASE + HDMI_INT_STATUS); }
void set_int_status(uint32_t bits) { writel(HDMI_BASE + HDMI_INT_STATUS, int_status() | bits); }

// A frame handed to the bus: bytes from the transmit words, acknowledged
// when the destination is owned; a broadcast needs no acknowledgement.
void transmit(uint32_t ctrl)
{
  uint32_t len = ((ctrl & CEC_CTRL_TX_LEN_MASK) >> CEC_CTRL_TX_LEN_SHIFT) + 1;
  hdmi_model_frame f;
  for (uint32_t i = 0; i < len; i++)
    f.bytes.push_back(uint8_t(reg(CEC_TX_DATA + 4 * (i / 4)) >> (24 - 8 * (i % 4))));
  uint32_t dest = f.bytes[0] & 0xf;
  f.acked = dest == 15 || m.owned[dest];
  m.sent.push_back(f);
  if (m.report)
    set_int_status(f.acked ? HDMI_INT_TX_DONE : HDMI_INT_TX_FAIL);
}

uint32_t rd(void *, uint32_t off)
{
  off = (off & ~3u) + WINDOW;
  if (off == CEC_READY) {
    if (m.ready_after < 0 || m.ready_reads < m.ready_after) {
      m.ready_reads++;
      return 0;
    }
    return 1;
  }
  return reg(off);
}

void wr(void *, uint32_t off, uint32_t v)
{
  off = (off & ~3u) + WINDOW;
  if (off == CEC_CTRL) {
    // The received length is the controller's own field.
    v = (v & ~CEC_CTRL_RX_LEN_MASK) | (reg(off) & CEC_CTRL_RX_LEN_MASK);
    reg(off) = v & ~CEC_CTRL_TX_START;
    if (v & CEC_CTRL_TX_START) {
      m.ready_reads = 0;
      transmit(v);
    }
    return;
  }
  reg(off) = v;
}

const bus_ops_t ops = {nullptr, nullptr, rd, nullptr, nullptr, wr};

}  // namespace

int hdmi_model_attach(void)
{
  hdmi_model_reset();
  return bus_attach(HDMI_BASE + WINDOW, SIZE - WINDOW, &ops, nullptr, "cec");
}

void hdmi_model_reset(void)
{
  memset(m.regs, 0, sizeof m.regs);
  memset(m.owned, 0, sizeof m.owned);
  m.owned[0] = true;  // the TV
  m.ready_after = 1;
  m.ready_reads = 0;
  m.report = true;
  m.sent.clear();
}

void hdmi_model_set_hpd(int on)
{
  uint32_t st = readl(HDMI_BASE + HDMI_STATUS);
  writel(HDMI_BASE + HDMI_STATUS, on ? (st | HDMI_STATUS_HPD) : (st & ~HDMI_STATUS_HPD));
}

void hdmi_model_set_rxsense(int on)
{
  uint32_t st = readl(HDMI_BASE + HDMI_STATUS);
  writel(HDMI_BASE + HDMI_STATUS, on ? (st | HDMI_STATUS_RXSENSE) : (st & ~HDMI_STATUS_RXSENSE));
}

void hdmi_model_cec_take(int la)
{
  if (la >= 0 && la < 15)
    m.owned[la] = true;
}

void hdmi_model_cec_ready_after(int reads) { m.ready_after = reads; }
void hdmi_model_cec_report(int on) { m.report = on != 0; }

int hdmi_model_cec_receive(const std::vector<uint8_t> &frame)
{
  if (frame.empty() || frame.size() > 16 || (int_status() & HDMI_INT_RX))
    return -1;
  for (int w = 0; w < 4; w++) {
    uint32_t v = 0;
    for (int b = 0; b < 4; b++) {
      size_t i = size_t(4 * w + b);
      v |= uint32_t(i < frame.size() ? frame[i] : 0) << (24 - 8 * b);
    }
    reg(CEC_RX_DATA + 4 * uint32_t(w)) = v;
  }
  reg(CEC_CTRL) = (reg(CEC_CTRL) & ~CEC_CTRL_RX_LEN_MASK) | uint32_t(frame.size() - 1)
                                                                << CEC_CTRL_RX_LEN_SHIFT;
  set_int_status(HDMI_INT_RX);
  return 0;
}

const std::vector<hdmi_model_frame> &hdmi_model_cec_sent(void) { return m.sent; }
void hdmi_model_cec_clear_sent(void) { m.sent.clear(); }
uint32_t hdmi_model_peek(uint32_t off) { return off < SIZE ? reg(off) : 0; }
