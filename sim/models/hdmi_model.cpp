// CEC controller model of the HDMI transmitter (its window 0x500-0x5ff):
// readiness, transmission onto the bus with acknowledgement by the owned
// logical addresses, and reception. The transmitter's words below 0x100 are
// shared with the second audio port and stay plain storage: the model sets
// the interrupt status bits there through the bus.
#include "sim/models/hdmi_model.h"

#include <stdio.h>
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

// The transmitter's own registers: plain words the sink view decodes.
constexpr uint32_t TX_WINDOW = 0x100;
uint32_t tx_rd(void *, uint32_t off) { return reg((off & ~3u) + TX_WINDOW); }
void tx_wr(void *, uint32_t off, uint32_t v) { reg((off & ~3u) + TX_WINDOW) = v; }
const bus_ops_t tx_ops = {nullptr, nullptr, tx_rd, nullptr, nullptr, tx_wr};

// An InfoFrame as the sink gets it, when its packet goes out every frame.
std::vector<uint8_t> infoframe(uint32_t win, uint32_t shift)
{
  uint32_t enable = (reg(HDMI_PKT_ENABLE) >> shift) & 3;
  if (enable != HDMI_PKT_REPEAT || !(reg(HDMI_PKT_ENABLE) & HDMI_PKT_LOADED))
    return {};
  uint32_t h = reg(win);
  std::vector<uint8_t> f = {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)};
  for (uint32_t pair = 0; pair < 4; pair++) {
    uint32_t w0 = reg(win + 4 + 8 * pair), w1 = reg(win + 8 + 8 * pair);
    for (int i = 0; i < 4; i++)
      f.push_back(uint8_t(w0 >> (8 * i)));
    for (int i = 0; i < 3; i++)
      f.push_back(uint8_t(w1 >> (8 * i)));
  }
  return f;
}

}  // namespace

int hdmi_model_attach(void)
{
  hdmi_model_reset();
  int rc = bus_attach(HDMI_BASE + TX_WINDOW, WINDOW - TX_WINDOW, &tx_ops, nullptr, "hdmi");
  return rc != 0 ? rc : bus_attach(HDMI_BASE + WINDOW, SIZE - WINDOW, &ops, nullptr, "cec");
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

hdmi_model_sink hdmi_model_sink_view(void)
{
  hdmi_model_sink v{};
  uint32_t ctrl = readl(HDMI_BASE + HDMI_CTRL);  // below the model's window
  v.tx_on = (ctrl & HDMI_CTRL_TX_ON) != 0;
  v.hdmi_mode = (ctrl & HDMI_CTRL_HDMI) != 0;
  v.av_mute = (reg(HDMI_GCP) & HDMI_GCP_SET_MUTE) != 0 && ((reg(HDMI_PKT_ENABLE) >> HDMI_PKT_GCP_SHIFT) & 3);
  if (v.hdmi_mode) {
    v.avi = infoframe(HDMI_IF_AVI_WIN, HDMI_PKT_AVI_SHIFT);
    v.audio = infoframe(HDMI_IF_AUDIO_WIN, HDMI_PKT_AUDIO_SHIFT);
    if (reg(HDMI_ACR_CTRL) & HDMI_ACR_ON) {
      v.n = reg(HDMI_ACR_N) & HDMI_ACR_MASK;
      v.cts = (reg(HDMI_ACR_CTRL) & HDMI_ACR_SW_CTS) ? reg(HDMI_ACR_CTS) & HDMI_ACR_MASK : 0;
    }
  }
  v.width = reg(HDMI_H_ACTIVE);
  v.lines = reg(HDMI_V_ACTIVE);
  v.interlaced = (reg(HDMI_SYNC_MODE) & HDMI_SYNC_INTERLACED) != 0;
  return v;
}

std::string hdmi_model_sink_text(void)
{
  hdmi_model_sink v = hdmi_model_sink_view();
  char buf[96];
  std::string t = v.tx_on ? (v.hdmi_mode ? "HDMI" : "DVI") : "off";
  if (v.tx_on) {
    snprintf(buf, sizeof buf, " %ux%u%s", unsigned(v.width), unsigned(v.interlaced ? 2 * v.lines : v.lines),
             v.interlaced ? "i" : "p");
    t += buf;
  }
  if (v.av_mute)
    t += ", AV mute";
  for (const auto &f : {std::make_pair("AVI", &v.avi), std::make_pair("audio", &v.audio)}) {
    t += std::string(", ") + f.first + (f.second->empty() ? " none" : "");
    // Header and the payload up to its length.
    size_t n = f.second->empty() ? 0 : 4 + size_t((*f.second)[2]);
    for (size_t i = 0; i < n && i < f.second->size(); i++) {
      snprintf(buf, sizeof buf, " %02x", (*f.second)[i]);
      t += buf;
    }
  }
  snprintf(buf, sizeof buf, ", N %u CTS %u", unsigned(v.n), unsigned(v.cts));
  return t + buf;
}
