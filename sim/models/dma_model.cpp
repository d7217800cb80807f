// DMA controller model: channel registers, memory and FIFO-paced transfers,
// descriptor chains, completion status and line 15.
#include "sim/models/dma_model.h"

#include <string.h>

#include "platform/bus/bus.h"
#include "platform/bus/dram.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/intc_model.h"
#include "chip/aud_port.h"
#include "chip/dma.h"
#include "chip/fio.h"
#include "chip/i2s.h"

namespace {

constexpr vtime_t COPY_NS = 2000;  // a memory-to-memory transfer completes after this

struct channel {
  uint32_t ctrl, src, dst, status, desc;
  bool armed;  // waiting for its peripheral
  uint32_t left, pos;
  bool chained;     // serving a descriptor of a chain
  uint32_t link;    // the descriptor's link word
  uint32_t report;  // the descriptor's report address, 0 none
  uint32_t dctrl;   // the descriptor's control word
  uint32_t served;  // descriptors completed since the start
  vcpu_event_t ev;
  int index;
};

channel ch[DMA_CHANNELS];
uint32_t int_sta;

// Peripheral data ports the DMA paces by their device: the flash FIFO, the
// I2S receive and transmit ports, the second audio port's receive and
// transmit ports (the host port's).
bool is_fifo(uint32_t a)
{
  if (a >= FIO_FIFO_BASE && a < FIO_FIFO_BASE + FIO_FIFO_SIZE)
    return true;
  return a == I2S_BASE + I2S_RX_PORT || a == I2S_BASE + I2S_TX_DATA || a == AUD_PORT_BASE + AUD_PORT_DATA ||
         a == AUD_PORT_BASE + AUD_PORT_TX_DATA;
}
uint8_t *mem(uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); }

void update_line() { intc_set_line(DMA_IRQ, int_sta ? 1 : 0); }

void start(channel &c);
bool load(channel &c);

void raise(channel &c, uint32_t status)
{
  c.status = status;
  int_sta |= 1u << c.index;
  update_line();
}

void complete(channel &c, bool ok)
{
  c.armed = false;
  c.left = 0;
  if (!ok || !c.chained) {
    raise(c, ok ? DMA_STA_DONE : DMA_STA_ERROR);
    return;
  }
  // One descriptor of a chain: its report, its interrupt, then the next one
  // unless it carries the stop bit or links nowhere.
  c.served++;
  bool stop = (c.dctrl & DMA_DESC_STOP) || !dram_contains(c.link, DMA_DESC_WORDS * 4);
  if (c.report && dram_contains(c.report, 4))
    *reinterpret_cast<uint32_t *>(mem(c.report)) |= DMA_RPT_DONE | (stop ? DMA_RPT_STOP : 0);
  raise(c, DMA_STA_DONE);
  if (stop) {
    c.chained = false;
    return;
  }
  c.desc = c.link;
  if (load(c))
    start(c);
}

void copy_done(void *arg)
{
  channel &c = *static_cast<channel *>(arg);
  uint32_t n = c.left;
  if (!dram_contains(c.src, n) || !dram_contains(c.dst, n)) {
    complete(c, false);
    return;
  }
  memmove(mem(c.dst), mem(c.src), n);
  complete(c, true);
}

// Reads the descriptor at c.desc: {src, dst, link, report, count, control}.
// False (the channel failed) when it is not in memory.
bool load(channel &c)
{
  if (!dram_contains(c.desc, DMA_DESC_WORDS * 4)) {
    c.chained = false;
    complete(c, false);
    return false;
  }
  const uint32_t *d = reinterpret_cast<const uint32_t *>(mem(c.desc));
  c.src = d[0];
  c.dst = d[1];
  c.link = d[2];
  c.report = d[3];
  c.left = d[4] & DMA_CTRL_COUNT_MASK;
  c.dctrl = d[5];
  c.chained = true;
  return true;
}

// Serves the transfer in c.src, c.dst, c.left: paced by its peripheral, or
// a memory copy after a short delay.
void start(channel &c)
{
  c.pos = 0;
  if (is_fifo(c.src) || is_fifo(c.dst)) {
    uint32_t memside = is_fifo(c.src) ? c.dst : c.src;
    if (!dram_contains(memside, c.left)) {
      complete(c, false);
      return;
    }
    c.armed = true;
    return;
  }
  vcpu_event_after(&c.ev, COPY_NS);
}

void go(channel &c)
{
  vcpu_event_cancel(&c.ev);
  c.armed = false;
  c.chained = false;
  c.served = 0;
  if (c.ctrl & DMA_CTRL_DESC) {
    if (load(c))
      start(c);
    return;
  }
  c.left = c.ctrl & DMA_CTRL_COUNT_MASK;
  start(c);
}

uint32_t dma_read32(void *, uint32_t off)
{
  if (off == DMA_INT_STA)
    return int_sta;
  if (off >= 0x80 && off < 0x80 + 4 * DMA_CHANNELS)
    return ch[(off - 0x80) / 4].desc;
  if (off >= DMA_CH_STRIDE * DMA_CHANNELS)
    return 0;
  channel &c = ch[off / DMA_CH_STRIDE];
  switch (off % DMA_CH_STRIDE) {
  case 0x0: return c.ctrl;
  case 0x4: return c.src;
  case 0x8: return c.dst;
  default: return c.status;
  }
}

void dma_write32(void *, uint32_t off, uint32_t v)
{
  if (off == DMA_INT_STA) {
    int_sta &= ~v;  // write 1 to clear
    update_line();
    return;
  }
  if (off >= 0x80 && off < 0x80 + 4 * DMA_CHANNELS) {
    ch[(off - 0x80) / 4].desc = v;
    return;
  }
  if (off >= DMA_CH_STRIDE * DMA_CHANNELS)
    return;
  channel &c = ch[off / DMA_CH_STRIDE];
  switch (off % DMA_CH_STRIDE) {
  case 0x0:
    c.ctrl = v;
    if (v & DMA_CTRL_GO)
      go(c);
    break;
  case 0x4: c.src = v; break;
  case 0x8: c.dst = v; break;
  default:
    c.status = v;
    if (v == 0) {
      int_sta &= ~(1u << c.index);
      update_line();
    }
    break;
  }
}

const bus_ops_t dma_ops = {nullptr, nullptr, dma_read32, nullptr, nullptr, dma_write32};

}  // namespace

extern "C" {

int dma_model_attach(void)
{
  dma_model_reset();
  return bus_attach(DMA_BASE, DMA_BLOCK_SIZE, &dma_ops, nullptr, "dma");
}

void dma_model_reset(void)
{
  for (int i = 0; i < DMA_CHANNELS; i++) {
    if (ch[i].ev.fn)
      vcpu_event_cancel(&ch[i].ev);
    ch[i] = channel{};
    ch[i].index = i;
    ch[i].ctrl = DMA_CTRL_RESET;
    vcpu_event_init(&ch[i].ev, copy_done, &ch[i]);
  }
  int_sta = 0;
}

int dma_model_fifo(int n_ch, uint8_t *data, uint32_t n, int to_memory)
{
  if (n_ch < 0 || n_ch >= DMA_CHANNELS || !data)
    return -1;
  channel &c = ch[n_ch];
  uint32_t moved = 0;
  // A chain goes on into its next descriptor with the rest of the bytes.
  while (moved < n && c.armed && (to_memory ? is_fifo(c.src) : is_fifo(c.dst))) {
    uint32_t k = n - moved < c.left ? n - moved : c.left;
    if (to_memory)
      memcpy(mem(c.dst + c.pos), data + moved, k);
    else
      memcpy(data + moved, mem(c.src + c.pos), k);
    c.pos += k;
    c.left -= k;
    moved += k;
    if (c.left == 0)
      complete(c, true);
  }
  return int(moved);
}

int dma_model_port(uint32_t port)
{
  for (const channel &c : ch) {
    if (c.armed && (c.src == port || c.dst == port))
      return c.index;
  }
  return -1;
}

uint32_t dma_model_served(int n_ch) { return n_ch >= 0 && n_ch < DMA_CHANNELS ? ch[n_ch].served : 0; }

uint32_t dma_model_left(int n_ch)
{
  return n_ch >= 0 && n_ch < DMA_CHANNELS && ch[n_ch].armed ? ch[n_ch].left : 0;
}

}  // extern "C"
