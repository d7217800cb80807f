// SPI master driver.
#include "comsvc/spi/spi.h"

#include "comsvc/exc/oops.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "chip/spi.h"

namespace {

constexpr uint32_t IDLE_POLLS = 0x10000000u;  // wait for idle: then the controller hangs
constexpr int CS_PIN[SPI_CHIP_SELECTS] = {5, 6, 48, 49, 77, 78, 79, 80};
constexpr int CS2_SHARED_PIN = 86;  // chip select 2 also takes this pin
constexpr int CS4_SHARED_PIN = 82;  // chip selects 4-7 free pins 82-85

struct spi_driver {
  ID sem_id;
  spi_cs_cfg_t cs[SPI_CHIP_SELECTS];
};

spi_driver spi;

uint32_t reg(uint32_t off) { return SPI_BASE + off; }

bool bad_target(int bus, int cs, const char *who)
{
  if (bus == 0 && cs >= 0 && cs < SPI_CHIP_SELECTS)
    return false;
  printk("%s: no bus %d chip select %d", who, bus, cs);
  return true;
}

bool take(const char *who)
{
  ER er = wai_sem(spi.sem_id);
  if (er == E_OK)
    return true;
  printk("%s: semaphore wait failed (%d)", who, er);
  return false;
}

void give() { sig_sem(spi.sem_id); }

// Step 1 of every transfer: poll until the transmit FIFO is empty and the
// controller is idle. A controller still busy then has hung: the system
// stops.
void wait_idle()
{
  uint32_t level = 0, busy = 0;
  for (uint32_t n = 0; n < IDLE_POLLS; n++) {
    level = readl(reg(SPI_TX_LEVEL));
    busy = readl(reg(SPI_STATUS)) & SPI_STATUS_BUSY;
    if (level == 0 && busy == 0)
      return;
  }
  if (busy) {
    printk("SPI hanged!");
    printk_flush();
    exc_halt();
  }
  printk("TX FIFO not Empty!");
  printk_flush();
}

// Polls without progress after which a transfer gives up: far longer than
// one frame takes at the chip select's divider (each poll takes at least
// one APB clock; a divider of 0 stops the serial clock, so the largest one
// bounds the wait).
uint32_t poll_limit(const spi_cs_cfg_t &c)
{
  uint32_t spi_clk = rct_get_spi_clk_freq();
  uint32_t apb = get_apb_freq();
  uint64_t ratio = spi_clk ? (apb + spi_clk - 1) / spi_clk : 1;
  if (ratio == 0)
    ratio = 1;
  uint64_t bits = uint64_t(c.dfs) + 1 + (c.format == SPI_FRF_MICROWIRE ? c.cfs + 1 : 0);
  uint64_t div = c.clk_div ? c.clk_div : SPI_CLK_DIV_MAX;
  uint64_t polls = 2 * bits * div * ratio + 1024;
  return polls > 0xffffffffull ? 0xffffffffu : uint32_t(polls);
}

// Step 2: controller set-up for one transfer.
void setup(const spi_cs_cfg_t &c, uint32_t tmod, uint32_t tx_thresh, uint32_t rx_thresh, uint32_t imask)
{
  wait_idle();
  writel(reg(SPI_ENABLE), 0);
  uint32_t ctrl0 = uint32_t(c.cfs) << SPI_CTRL0_CFS_SHIFT | tmod << SPI_CTRL0_TMOD_SHIFT |
                   (c.cpol ? SPI_CTRL0_CPOL : 0) | (c.cpha ? SPI_CTRL0_CPHA : 0) |
                   uint32_t(c.format) << SPI_CTRL0_FRF_SHIFT | c.dfs;
  writel(reg(SPI_CTRL0), ctrl0);
  if (c.format == SPI_FRF_MICROWIRE) {
    uint32_t mw = (c.mw_handshake ? SPI_MW_HANDSHAKE : 0) | (tmod == SPI_TMOD_TX ? SPI_MW_WRITE : 0) |
                  (c.mw_seq ? SPI_MW_SEQUENTIAL : 0);
    writel(reg(SPI_MW_CTRL), mw);
  }
  writel(reg(SPI_CLK_DIV), c.clk_div);
  writel(reg(SPI_TX_THRESH), tx_thresh);
  writel(reg(SPI_RX_THRESH), rx_thresh);
  writel(reg(SPI_INT_MASK), imask);
  writel(reg(SPI_ENABLE), 1);
}

void give_up_message()
{
  SYSTIM t = {};
  get_tim(&t);
  printk("SPI at %x", static_cast<unsigned>(t.ltime));
}

int min16(int n) { return n < SPI_FIFO_DEPTH ? n : SPI_FIFO_DEPTH; }

bool tx_room() { return readl(reg(SPI_STATUS)) & SPI_STATUS_TX_NOT_FULL; }

// A received frame, when one waits: true with *v.
bool rx_frame(uint16_t *v)
{
  if (!(readl(reg(SPI_STATUS)) & SPI_STATUS_RX_NOT_EMPTY) || !readl(reg(SPI_RX_LEVEL)))
    return false;
  *v = uint16_t(readl(reg(SPI_DATA)));
  return true;
}

// Feeds and drains the FIFOs under the CPU lock while more() holds. feed()
// and drain() each say whether they moved a frame; false when nothing moved
// for the chip select's poll limit (the transfer gives up).
template <typename More, typename Feed, typename Drain>
bool pump(const spi_cs_cfg_t &c, More more, Feed feed, Drain drain)
{
  cpu_lock_guard lock;
  uint32_t limit = poll_limit(c), idle = 0;
  while (more()) {
    bool fed = feed();
    bool drained = drain();
    if (fed || drained)
      idle = 0;
    else if (++idle >= limit)
      return false;
  }
  return true;
}

// End of a transfer: the give-up report, the end-of-transfer check and the
// bus released; the interrupt status bits within mask.
uint32_t finish(int bus, bool done, uint32_t mask)
{
  if (!done)
    give_up_message();
  uint32_t st = spi_wait_done(bus, mask);
  give();
  return st;
}

}  // namespace

int spi_init(void)
{
  T_CSEM csem = {TA_TFIFO, 1, 1};
  ER_ID id = acre_sem(&csem);
  if (id < 0) {
    printk("spi_init: no semaphore (%d)", id);
    return -1;
  }
  spi.sem_id = id;
  rct_set_spi_clk();
  return 0;
}

int spi_config(int bus, int cs, int mode, int size, int rate)
{
  if (bad_target(bus, cs, "spi_config"))
    return -1;
  if (mode < 0 || mode > SPI_MODE_MAX) {
    printk("spi_config: no mode %d", mode);
    return -1;
  }
  if (rate == 0 || rate < SPI_RATE_NONE) {
    printk("spi_config: bad rate %d", rate);
    return -1;
  }
  if (!take("spi_config"))
    return -1;
  spi_cs_cfg_t &c = spi.cs[cs];
  c.mode = uint8_t(mode);
  if (mode <= 3) {
    c.format = SPI_FRF_SPI;
    c.cpha = mode & 1;
    c.cpol = (mode >> 1) & 1;
  } else {
    c.format = mode == 4 ? SPI_FRF_SSP : SPI_FRF_MICROWIRE;
    c.cpha = 0;
    c.cpol = 0;
  }
  c.dfs = uint8_t(size & 0xf);
  c.cfs = uint8_t((size >> 4) & 0xf);
  c.mw_handshake = mode == 7 || mode == 8;
  c.mw_seq = mode == 6 || mode == 8;
  if (rate == SPI_RATE_NONE) {
    c.clk_div = 0;
  } else {
    uint32_t div = rct_get_spi_clk_freq() / uint32_t(rate) + 1;
    if (div > SPI_CLK_DIV_MAX)
      div = SPI_CLK_DIV_MAX;
    div &= ~1u;
    if (div < 2)  // a rate above the clock: the fastest divider, not a stopped clock
      div = 2;
    c.clk_div = uint16_t(div);
  }
  gpio_config(CS_PIN[cs], GPIO_MODE_FUNC);
  if (cs == 2)
    gpio_config(CS2_SHARED_PIN, GPIO_MODE_FUNC);
  if (cs >= 4)
    gpio_config(CS4_SHARED_PIN + (cs - 4), GPIO_MODE_INPUT);
  give();
  return 0;
}

int spi_get_cs_cfg(int cs, spi_cs_cfg_t *out)
{
  if (cs < 0 || cs >= SPI_CHIP_SELECTS || !out)
    return -1;
  *out = spi.cs[cs];
  return 0;
}

uint32_t spi_wait_done(int bus, uint32_t mask)
{
  (void)bus;
  wait_idle();
  uint32_t st = readl(reg(SPI_INT_STATUS)) & mask;
  (void)readl(reg(SPI_INT_CLEAR));
  writel(reg(SPI_SLAVE_SEL), 0);
  writel(reg(SPI_ENABLE), 0);
  return st;
}

int spi_write(int bus, int cs, const uint16_t *frames, int count)
{
  if (bad_target(bus, cs, "spi_write") || count < 0 || (count && !frames))
    return -1;
  if (count == 0)
    return 0;
  if (!take("spi_write"))
    return -1;
  spi_cs_cfg_t &c = spi.cs[cs];
  c.mw_dir = 1;
  setup(c, SPI_TMOD_TX, uint32_t(min16(count) - 1), 7, SPI_INT_TX_EMPTY | SPI_INT_TX_OVERFLOW);
  int i = 0;
  for (; i < min16(count); i++)
    writel(reg(SPI_DATA), frames[i]);
  writel(reg(SPI_SLAVE_SEL), 1u << cs);
  bool done = pump(
      c, [&] { return i < count; },
      [&] {
        if (!tx_room())
          return false;
        writel(reg(SPI_DATA), frames[i++]);
        return true;
      },
      [] { return false; });
  uint32_t st = finish(bus, done, SPI_INT_TX_OVERFLOW);
  return st || !done ? -1 : 0;
}

int spi_read(int bus, int cs, uint16_t *frames, int count)
{
  if (bad_target(bus, cs, "spi_read") || count < 0 || (count && !frames))
    return -1;
  if (count == 0)
    return 0;
  if (!take("spi_read"))
    return -1;
  spi_cs_cfg_t &c = spi.cs[cs];
  c.mw_dir = 0;
  bool mw = c.format == SPI_FRF_MICROWIRE;
  writel(reg(SPI_RX_FRAMES), uint32_t(count - 1));
  setup(c, SPI_TMOD_RX, 15, 0, SPI_INT_RX_ERRORS);
  // Microwire sends control frames from the caller's array (one for a
  // sequential read) and stores the replies in the same array.
  int ncontrol = mw ? (c.mw_seq ? 1 : count) : 0;
  int sent = 0;
  if (mw) {
    for (; sent < min16(ncontrol); sent++)
      writel(reg(SPI_DATA), frames[sent]);
  } else {
    writel(reg(SPI_DATA), 0);  // starts the reception
  }
  writel(reg(SPI_SLAVE_SEL), 1u << cs);
  int got = 0;
  bool done = pump(
      c, [&] { return got < count; },
      [&] {
        if (sent >= ncontrol || !tx_room())
          return false;
        writel(reg(SPI_DATA), frames[sent++]);
        return true;
      },
      [&] {
        if (!rx_frame(&frames[got]))
          return false;
        got++;
        return true;
      });
  uint32_t st = finish(bus, done, SPI_INT_RX_ERRORS);
  return st || !done ? -1 : 0;
}

int spi_write_read(int bus, int cs, const uint16_t *tx, uint16_t *rx, int tx_count, int rx_count)
{
  if (bad_target(bus, cs, "spi_write_read") || tx_count < 0 || rx_count < 0 || (tx_count && !tx) ||
      (rx_count && !rx))
    return -1;
  int total = tx_count > rx_count ? tx_count : rx_count;
  if (total == 0)
    return 0;
  if (!take("spi_write_read"))
    return -1;
  spi_cs_cfg_t &c = spi.cs[cs];
  c.mw_dir = 0;
  setup(c, SPI_TMOD_TXRX, uint32_t(min16(total) - 1), 0, SPI_INT_TX_OVERFLOW | SPI_INT_RX_ERRORS);
  // Transmit frames, then zero frames while more are to be received.
  auto next = [&](int i) -> uint16_t { return i < tx_count ? tx[i] : 0; };
  int sent = 0;
  for (; sent < min16(total); sent++)
    writel(reg(SPI_DATA), next(sent));
  writel(reg(SPI_SLAVE_SEL), 1u << cs);
  int got = 0;
  bool done = pump(
      c, [&] { return sent < total || got < rx_count; },
      [&] {
        // Keep at most a FIFO's worth in flight so that no reply is lost.
        if (sent >= total || sent - got >= SPI_FIFO_DEPTH || !tx_room())
          return false;
        writel(reg(SPI_DATA), next(sent++));
        return true;
      },
      [&] {
        uint16_t v;
        if (!rx_frame(&v))
          return false;
        if (got < rx_count)
          rx[got] = v;
        got++;
        return true;
      });
  uint32_t st = finish(bus, done, SPI_INT_TX_OVERFLOW);
  return st || !done ? -1 : 0;
}
