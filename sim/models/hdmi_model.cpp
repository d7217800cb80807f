// HDMI transmitter model: interrupt line 26, the transmitter's registers
// 0x100-0x4ff decoded into what a sink receives, and the CEC controller
// (0x500 up): readiness, transmission onto the bus with acknowledgement by
// the owned logical addresses, reception, and the pin log of every frame.
// The words below 0x100 are shared with the second audio port and stay
// plain storage: the model sets the status bits there through the bus and
// looks at the interrupt status again when the driver clears the line.
#include "sim/models/hdmi_model.h"

#include <stdio.h>
#include <string.h>

#include "chip/hdmi.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/intc_model.h"

namespace {

constexpr uint32_t WINDOW = 0x500;  // the controller's window in the block
constexpr uint32_t SIZE = 0x1000;

struct {
  uint32_t regs[SIZE / 4];
  bool owned[16];
  int ready_after, ready_reads;
  bool report;
  bool hpd_edge;  // a hot-plug change not yet seen by the driver
  std::vector<hdmi_model_frame> sent;
  FILE *log;
  vtime_t log_free;  // the bus is free from here on
} m;

uint32_t &reg(uint32_t off) { return m.regs[off / 4]; }

// The words below 0x018 are plain storage (the second audio port shares
// them); the model reads and sets them through the bus.
uint32_t word(uint32_t off) { return readl(HDMI_BASE + off); }
uint32_t int_status() { return word(HDMI_INT_STATUS); }
void update_line()
{
  bool pending = (int_status() & HDMI_INT_RX) || m.hpd_edge;
  intc_set_line(HDMI_IRQ, (word(HDMI_INT_ENABLE) & HDMI_INT_CEC) && pending ? 1 : 0);
}
void set_int_status(uint32_t bits)
{
  writel(HDMI_BASE + HDMI_INT_STATUS, int_status() | bits);
  update_line();
}
// The driver's handler has written the status back and clears the line. A
// clear while the interrupt is not enabled (the start-up's acknowledge of
// every line) is no handler: a hot-plug edge from before stays pending.
void on_line_clear()
{
  if (word(HDMI_INT_ENABLE) & HDMI_INT_CEC)
    m.hpd_edge = false;
  update_line();
}

// CEC bit timing (ns): start bit low 3.7 ms of 4.5, data bit 2.4 ms with
// 0.6 ms low for a 1 and 1.5 ms for a 0; seven bit periods of signal free
// time before a frame.
constexpr vtime_t START_LOW = 3700 * VTIME_US, START_BIT = 4500 * VTIME_US;
constexpr vtime_t BIT = 2400 * VTIME_US, ONE_LOW = 600 * VTIME_US, ZERO_LOW = 1500 * VTIME_US;
constexpr vtime_t FREE = 7 * BIT;

void pin(vtime_t t, int level)
{
  fprintf(m.log, "%llu.%09llu %d\n", static_cast<unsigned long long>(t / VTIME_S),
          static_cast<unsigned long long>(t % VTIME_S), level);
}

// One frame on the pin log; acked: the follower drives the ACK bits low
// (for a broadcast nobody does, which is its acknowledgement).
void log_frame(const std::vector<uint8_t> &bytes, bool acked)
{
  if (!m.log || bytes.empty())
    return;
  vtime_t t = vcpu_now();
  if (t < m.log_free)
    t = m.log_free;
  bool broadcast = (bytes[0] & 0xf) == 15;
  pin(t, 0);
  pin(t + START_LOW, 1);
  t += START_BIT;
  for (size_t i = 0; i < bytes.size(); i++) {
    for (int b = 0; b < 10; b++) {
      int bit = b < 8 ? (bytes[i] >> (7 - b)) & 1 : b == 8 ? (i + 1 == bytes.size()) : !(acked && !broadcast);
      pin(t, 0);
      pin(t + (bit ? ONE_LOW : ZERO_LOW), 1);
      t += BIT;
    }
  }
  pin(t, 1);  // the last bit period ends
  fflush(m.log);
  m.log_free = t + FREE;
}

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
  log_frame(f.bytes, f.acked);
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
  update_line();
}

const bus_ops_t ops = {nullptr, nullptr, rd, nullptr, nullptr, wr};

// The transmitter's own registers: plain words the sink view decodes.
constexpr uint32_t TX_WINDOW = 0x100;
uint32_t tx_rd(void *, uint32_t off) { return reg((off & ~3u) + TX_WINDOW); }
void tx_wr(void *, uint32_t off, uint32_t v)
{
  reg((off & ~3u) + TX_WINDOW) = v;
  update_line();  // the interrupt enable may have been set since the last event
}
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
  intc_set_clear_hook(HDMI_IRQ, on_line_clear);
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
  m.hpd_edge = false;
  m.log_free = 0;
}

void hdmi_model_set_hpd(int on)
{
  uint32_t st = word(HDMI_STATUS), now = on ? (st | HDMI_STATUS_HPD) : (st & ~HDMI_STATUS_HPD);
  writel(HDMI_BASE + HDMI_STATUS, now);
  if (now != st) {
    m.hpd_edge = true;
    update_line();
  }
}

void hdmi_model_set_rxsense(int on)
{
  uint32_t st = word(HDMI_STATUS);
  writel(HDMI_BASE + HDMI_STATUS, on ? (st | HDMI_STATUS_RXSENSE) : (st & ~HDMI_STATUS_RXSENSE));
}

int hdmi_model_cec_log(const char *path)
{
  if (m.log)
    fclose(m.log);
  m.log = nullptr;
  if (!path)
    return 0;
  m.log = fopen(path, "w");
  if (!m.log)
    return -1;
  vtime_t t = vcpu_now();
  fprintf(m.log, "# cec-ctl --store-pin\n# version 1\n");
  fprintf(m.log, "# start_monotonic %llu.%09llu\n", static_cast<unsigned long long>(t / VTIME_S),
          static_cast<unsigned long long>(t % VTIME_S));
  fprintf(m.log, "# start_timeofday 0.000000\n# log_addr_mask 0x0000\n# phys_addr f.f.f.f\n");
  pin(t, 1);
  fflush(m.log);
  m.log_free = t;
  return 0;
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
  uint32_t own = reg(CEC_LOG_ADDR) & 0xf, dest = frame[0] & 0xf;
  log_frame(frame, dest == own && dest != 15);
  set_int_status(HDMI_INT_RX);
  return 0;
}

const std::vector<hdmi_model_frame> &hdmi_model_cec_sent(void) { return m.sent; }
void hdmi_model_cec_clear_sent(void) { m.sent.clear(); }
uint32_t hdmi_model_peek(uint32_t off) { return off < SIZE ? reg(off) : 0; }

hdmi_model_sink hdmi_model_sink_view(void)
{
  hdmi_model_sink v{};
  uint32_t ctrl = word(HDMI_CTRL);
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
