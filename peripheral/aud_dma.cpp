// Audio DMA rings: starts, stops, the completion step and the progress
// readers; the second audio port's configuration writer and bits.
#include "peripheral/aud_dma.h"

#include "chip/aud_port.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "chip/dma.h"

namespace {

// Follows looping DMA descriptor chains and drives the second audio port's registers. start()
// records a ring and hands its chain to the controller; the completion callbacks then run step(),
// which reads the report words, counts finished descriptors and moves the index. The position
// readers copy that progress under a lock. stop() only marks descriptors, and the ring counts as
// stopped once step() meets a stop report. Install the callbacks before starting a ring, because
// installing clears the running flags.
aud_dma_ring_t rings[2];  // 0 output, 1 input
aud_dma_ring_t ext_ring;
uint32_t (*pts_source)(void);

aud_dma_ring_t &ring_of(int direction) { return rings[direction ? 1 : 0]; }

uint32_t *report_of(const aud_dma_ring_t &r, uint32_t i)
{
  return reinterpret_cast<uint32_t *>(uintptr_t(r.desc[i].report));
}

// Interrupt lock in a handler, CPU lock in a task: the position of one moment.
class aud_lock_guard {
public:
  aud_lock_guard() { aud_lock(); }
  ~aud_lock_guard() { aud_unlock(); }
  // A copy would release the lock a second time.
  aud_lock_guard(const aud_lock_guard &) = delete;
  aud_lock_guard &operator=(const aud_lock_guard &) = delete;
};

// Walks every completed descriptor from index on: interrupts that merged
// (two descriptors done before the handler ran) must not leave the ring
// behind the controller.
void step(aud_dma_ring_t &r)
{
  if (!r.desc || r.count == 0)
    return;
  // At most one lap per call, so the walk ends even if the controller keeps completing. With count
  // 4, index 3 and descriptors 3 and 0 done, the index goes 3, 0, 1 and completed grows by 2.
  for (uint32_t n = 0; n < r.count; n++) {
    uint32_t *rpt = report_of(r, r.index);
    if (!rpt)
      return;
    // Both tests use this one reading. A report with stop and done together marks the ring stopped
    // and still counts its descriptor.
    uint32_t s = *rpt;
    if (s & DMA_RPT_STOP) {
      r.stopped = 1;
      r.running = 0;
      *rpt &= ~DMA_RPT_STOP;
    }
    if (!(s & DMA_RPT_DONE))
      return;
    // The stamp is taken when the handler runs, so descriptors from merged interrupts get nearly
    // the same time.
    if (r.stamps)
      r.stamps[r.index] = pts_source ? pts_source() : 0;
    // The done bit is cleared after counting, otherwise the next lap would take this descriptor
    // for finished again.
    r.completed++;
    *rpt &= ~DMA_RPT_DONE;
    r.index = r.index + 1 >= r.count ? 0 : r.index + 1;
  }
}

void ring_callback(uint32_t arg)
{
  aud_dma_ring_t &r = ring_of(int(arg));
  // Ignores interrupts on a ring that was not started or has already reported its stop.
  if (r.running)
    step(r);
}

// The wrappers fix the ring themselves, so the argument given at registration does not matter.
void ring1_callback(uint32_t) { ring_callback(1); }
void ring0_callback(uint32_t) { ring_callback(0); }

int start(aud_dma_ring_t &r, dma_req_t *desc, uint32_t channel, uint32_t count, uint32_t *stamps,
          uint32_t first)
{
  {
    // All bookkeeping is in place before the chain starts; a completion interrupt arriving at once
    // would otherwise step through the old descriptors.
    aud_lock_guard lock;
    r.channel = channel;
    r.desc = desc;
    r.count = count;
    r.size = count * sizeof(dma_req_t);
    // An out-of-range first falls back to 0: with count 8, first 5 starts at descriptor 5 and
    // first 8 at descriptor 0.
    r.index = first < count ? first : 0;
    r.completed = 0;
    r.stopped = 0;
    r.stamps = stamps;
    r.running = 1;  // also when the start fails
  }
  int rc = desc && count ? dma_start_chain(&desc[r.index], int(channel)) : -1;
  if (rc != 0)
    printk("Can not issue DMA");
  return rc;
}

// The stop bit in the three descriptors after the current one (wrapping):
// the chain ends within them whatever the controller serves now.
void stop(aud_dma_ring_t &r)
{
  if (!r.desc || r.count == 0)
    return;
  uint32_t i = r.index;
  // With count 8 and index 6 this marks 7, 0 and 1. start() does not clear these bits, so a chain
  // that is used again needs its ctrl words restored first.
  for (int k = 0; k < 3; k++) {
    i = i + 1 >= r.count ? 0 : i + 1;
    r.desc[i].ctrl |= DMA_DESC_STOP;
  }
}

void get_pos(const aud_dma_ring_t &r, uint32_t *completed, uint32_t *index, uint32_t *stopped)
{
  // One lock around all three copies, so that count, index and stop flag belong together. Null
  // pointers are skipped.
  aud_lock_guard lock;
  if (completed)
    *completed = r.completed;
  if (index)
    *index = r.index;
  if (stopped)
    *stopped = r.stopped;
}

void port_bits(uint32_t off, uint32_t bits, bool on)
{
  // Read and write back without a lock: callers in different contexts must not change the same
  // register at once.
  uint32_t v = readl(AUD_PORT_BASE + off);
  writel(AUD_PORT_BASE + off, on ? v | bits : v & ~bits);
}

void port_setup(int mode, uint32_t word_length)
{
  // The port and its DMA are off while the configuration changes. The port is enabled last, while
  // DMA stays off until extaud_dma_enable.
  port_bits(AUD_PORT_EN, 1, false);
  port_bits(AUD_PORT_CTRL, AUD_PORT_CTRL_BIT2 | AUD_PORT_CTRL_DMA, false);
  // Only five bits of the word length count. A length of 16 gives 0x3f0 in mode 0, 0x30 in mode 1
  // and 0x10 otherwise.
  const uint32_t clk = (word_length & 0x1f) | (mode == 0 ? 0x3e0u : mode == 1 ? 0x20u : 0u);
  const uint32_t cfg[AUD_PORT_CFG_WORDS] = {4, mode == 0 ? 2u : 0u, mode == 0 ? 0x28u : 8u, 0xf, 0, 0};
  for (int i = 0; i < AUD_PORT_CFG_WORDS; i++)
    writel(AUD_PORT_BASE + AUD_PORT_CFG0 + 4u * uint32_t(i), cfg[i]);
  writel(AUD_PORT_BASE + AUD_PORT_REG20, clk);
  writel(AUD_PORT_BASE + AUD_PORT_REG18, 0x30);
  writel(AUD_PORT_BASE + AUD_PORT_REG1C, 0x20);
  writel(AUD_PORT_CLK_REG, 2);
  port_bits(AUD_PORT_EN, 1, true);
}

}  // namespace

extern "C" {

void aud_dma_set_pts_source(uint32_t (*fn)(void)) { pts_source = fn; }

int aud_dma_install_callbacks(void)
{
  // Cleared before the callbacks go live, so that an early interrupt is ignored. The external ring
  // is not registered here. A failure on one channel does not keep the other from being tried.
  rings[0].running = 0;
  rings[1].running = 0;
  int rc = 0;
  if (dma_add_callback(DMA_CH_AUD_RX, ring1_callback, 0) != 0 ||
      dma_enable_callback(DMA_CH_AUD_RX, ring1_callback) != 0)
    rc = -1;
  if (dma_add_callback(DMA_CH_AUD_TX, ring0_callback, 0) != 0 ||
      dma_enable_callback(DMA_CH_AUD_TX, ring0_callback) != 0)
    rc = -1;
  if (rc != 0)
    printk("ERR: aud_dma_install_callbacks");
  return rc;
}

int aud_dma_ring_start(int direction, dma_req_t *desc, uint32_t channel, uint32_t count, uint32_t *stamps,
                       uint32_t first)
{
  return start(ring_of(direction), desc, channel, count, stamps, first);
}

int aud_dma_ring_stop(int direction)
{
  stop(ring_of(direction));
  return 0;
}

void aud_dma_rx_get_pos(uint32_t *completed, uint32_t *index, uint32_t *stopped)
{
  get_pos(rings[0], completed, index, stopped);
}

void aud_dma_tx_get_pos(uint32_t *completed, uint32_t *index, uint32_t *stopped)
{
  get_pos(rings[1], completed, index, stopped);
}

void aud_dma_rx_clear_count(void)
{
  aud_lock_guard lock;
  // Only the stop flag is cleared; completed counts on until the next start().
  rings[0].stopped = 0;
}

void aud_dma_tx_clear_count(void)
{
  aud_lock_guard lock;
  rings[1].stopped = 0;
}

void aud_dma_rx_get_completed(uint32_t *completed)
{
  cpu_lock_guard lock;
  if (completed)
    *completed = rings[0].completed;
}

void aud_dma_tx_get_completed(uint32_t *completed)
{
  cpu_lock_guard lock;
  if (completed)
    *completed = rings[1].completed;
}

const aud_dma_ring_t *aud_dma_ring(int direction) { return &ring_of(direction); }

int extaud_dma_ring_start(uint32_t *desc, int channel, int count)
{
  // Negative values are refused before the casts would turn them into huge unsigned ones. A count
  // of 0 passes here but makes start() return -1.
  if (channel < 0 || count < 0)
    return -1;
  return start(ext_ring, reinterpret_cast<dma_req_t *>(desc), uint32_t(channel), uint32_t(count), nullptr, 0);
}

void extaud_dma_ring_stop(void) { stop(ext_ring); }

void extaud_dma_get_pos(uint32_t *completed, uint32_t *index, uint32_t *stopped)
{
  get_pos(ext_ring, completed, index, stopped);
}

void extaud_dma_clear_count(void)
{
  aud_lock_guard lock;
  ext_ring.stopped = 0;
}

void aud_dma_callback(aud_dma_ring_t *ring)
{
  // Also advances a ring whose running flag step() has already cleared.
  if (ring)
    step(*ring);
}

void extaud_dma_callback(aud_dma_ring_t *ring)
{
  if (ring)
    step(*ring);
}

void extaud_dma_ring_callback(uint32_t)
{
  if (ext_ring.running)
    step(ext_ring);
}

aud_dma_ring_t *extaud_dma_ring(void) { return &ext_ring; }

void extaud_i2s_setup(int mode, uint32_t word_length) { port_setup(mode, word_length); }
void extaud_i2s_setup_b(int mode, uint32_t word_length) { port_setup(mode, word_length); }
void extaud_dma_enable(void) { port_bits(AUD_PORT_CTRL, AUD_PORT_CTRL_DMA, true); }
void extaud_dma_disable(void) { port_bits(AUD_PORT_CTRL, AUD_PORT_CTRL_DMA, false); }
void extaud_port_bit2_on(void) { port_bits(AUD_PORT_CTRL, AUD_PORT_CTRL_BIT2, true); }
void extaud_port_bit2_off(void) { port_bits(AUD_PORT_CTRL, AUD_PORT_CTRL_BIT2, false); }
void extaud_port_bit0_on(void) { port_bits(AUD_PORT_CTRL, AUD_PORT_CTRL_BIT0, true); }
void extaud_port_enable(void) { port_bits(AUD_PORT_EN, 1, true); }
void extaud_port_disable(void) { port_bits(AUD_PORT_EN, 1, false); }
void extaud_set_reg44(uint32_t value) { writel(AUD_PORT_BASE + AUD_PORT_REG44, value); }
void extaud_set_reg48(uint32_t value) { writel(AUD_PORT_BASE + AUD_PORT_REG48, value); }
uint32_t extaud_get_reg28(void) { return readl(AUD_PORT_BASE + AUD_PORT_REG28); }
uint32_t extaud_get_reg34(void) { return readl(AUD_PORT_BASE + AUD_PORT_REG34); }

// The lock does not nest: an inner unlock ends the outer lock too, so do not call this with the
// CPU already locked.
void aud_lock(void) { (void)(sns_ctx() ? iloc_cpu() : loc_cpu()); }
void aud_unlock(void) { (void)(sns_ctx() ? iunl_cpu() : unl_cpu()); }

int aud_set_flag(int flag, uint32_t pattern)
{
  ER er = sns_ctx() ? iset_flg(ID(flag), FLGPTN(pattern)) : set_flg(ID(flag), FLGPTN(pattern));
  return er == E_OK ? 0 : -1;
}

int aud_send_dtq(int queue, uint32_t word)
{
  // A forced send does not wait; when the queue is full the oldest word is discarded.
  ER er = sns_ctx() ? ifsnd_dtq(ID(queue), VP_INT(word)) : fsnd_dtq(ID(queue), VP_INT(word));
  return er == E_OK ? 0 : -1;
}

}  // extern "C"
