// SPI master model. The shift engine runs one frame at a time; every
// register access first lets it catch up with virtual time (a frame that
// became possible while the engine was busy starts when the previous one
// ended, one that became possible while it was idle starts at once).
#include "sim/models/spi_model.h"

#include <string.h>

#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/rct/rct_model.h"
#include "chip/rct.h"
#include "chip/spi.h"

namespace {

constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr uint16_t IDLE_LINE = 0xffff;  // what an unselected or absent device returns

struct fifo {
  uint16_t v[SPI_FIFO_DEPTH];
  int head, n;
  bool full() const { return n == SPI_FIFO_DEPTH; }
  void push(uint16_t x) { v[(head + n++) % SPI_FIFO_DEPTH] = x; }
  uint16_t pop()
  {
    uint16_t x = v[head];
    head = (head + 1) % SPI_FIFO_DEPTH;
    n--;
    return x;
  }
};

// What the frame on the wire does when it completes.
enum frame_dir { DIR_TX, DIR_TXRX, DIR_RX };

struct spi_state {
  uint32_t ctrl0, rx_frames, enable, mw, ser, div, tx_thresh, rx_thresh, imask, raw;
  fifo tx, rx;
  // Shift engine.
  bool in_frame;
  vtime_t frame_end;
  spi_frame_t cur;
  frame_dir dir;
  bool chained;  // the engine was busy up to last_end
  vtime_t last_end;
  int rx_left;    // receive-only (or sequential Microwire) frames still to come
  bool mw_data;   // a Microwire control frame went out; its data frame comes next
  int active_cs;  // chip select given select(1), or -1
  // Faults.
  bool stuck;
  int drop_rx;
};

struct device {
  const spi_device_ops_t *ops;
  void *ctx;
};

spi_state spi;
device devices[SPI_CHIP_SELECTS];
uint32_t (*clock_fn)(void);

// The SPI clock: the APB clock over the clock controller's SPI divider.
uint32_t spi_hz()
{
  uint32_t hz;
  if (clock_fn) {
    hz = clock_fn();
  } else {
    uint32_t div = rct_model_peek(RCT_SPI_CLK_DIV);
    hz = div ? rct_model_apb_hz() / div : SPI_MODEL_CLK_HZ_DEFAULT;
  }
  return hz ? hz : 1;
}

uint32_t field(uint32_t v, uint32_t mask, int shift) { return (v & mask) >> shift; }

int selected_cs()
{
  for (int i = 0; i < SPI_CHIP_SELECTS; i++) {
    if (spi.ser & (1u << i))
      return i;
  }
  return -1;
}

int format() { return int(field(spi.ctrl0, SPI_CTRL0_FRF_MASK, SPI_CTRL0_FRF_SHIFT)); }
int tmod() { return int(field(spi.ctrl0, SPI_CTRL0_TMOD_MASK, SPI_CTRL0_TMOD_SHIFT)); }

bool can_shift() { return spi.enable && spi.ser && spi.div; }

// Work queued for the engine once it may shift.
bool work_pending() { return spi.tx.n > 0 || spi.rx_left > 0 || spi.mw_data; }

void setup_frame(uint16_t tx, int bits, int kind, frame_dir dir, vtime_t at)
{
  spi.cur = spi_frame_t{};
  spi.cur.tx = tx;
  spi.cur.bits = uint8_t(bits);
  spi.cur.kind = uint8_t(kind);
  spi.cur.format = uint8_t(format());
  spi.cur.cpol = (spi.ctrl0 & SPI_CTRL0_CPOL) ? 1 : 0;
  spi.cur.cpha = (spi.ctrl0 & SPI_CTRL0_CPHA) ? 1 : 0;
  spi.cur.tmod = uint8_t(tmod());
  spi.cur.clk_div = uint16_t(spi.div);
  spi.dir = dir;
  spi.in_frame = true;
  uint64_t clocks = uint64_t(bits) * spi.div;
  uint32_t hz = spi_hz();
  spi.frame_end = at + (clocks / hz) * NS_PER_S + ((clocks % hz) * NS_PER_S + hz - 1) / hz;
}

// Starts the next frame at time at, if there is one: true when started.
bool begin_frame(vtime_t at)
{
  if (!can_shift())
    return false;
  int dbits = int(spi.ctrl0 & SPI_CTRL0_DFS_MASK) + 1;
  if (format() == SPI_FRF_MICROWIRE) {
    if (spi.mw_data) {
      spi.mw_data = false;
      if (spi.mw & SPI_MW_WRITE) {
        if (spi.tx.n == 0)
          return begin_frame(at);  // no data word queued: the write is control only
        setup_frame(spi.tx.pop(), dbits, SPI_FRAME_DATA, DIR_TX, at);
      } else {
        spi.rx_left--;
        setup_frame(0, dbits, SPI_FRAME_DATA, DIR_RX, at);
      }
      return true;
    }
    if (spi.rx_left > 0) {  // sequential read: data frames follow without control
      spi.rx_left--;
      setup_frame(0, dbits, SPI_FRAME_DATA, DIR_RX, at);
      return true;
    }
    if (spi.tx.n == 0)
      return false;
    int cbits = int(field(spi.ctrl0, SPI_CTRL0_CFS_MASK, SPI_CTRL0_CFS_SHIFT)) + 1;
    setup_frame(spi.tx.pop(), cbits, SPI_FRAME_CONTROL, DIR_TX, at);
    return true;
  }
  if (tmod() == SPI_TMOD_RX) {
    if (spi.rx_left == 0) {
      if (spi.tx.n == 0)
        return false;
      spi.tx.pop();  // the word written to start the reception
      spi.rx_left = int(spi.rx_frames & 0xffff) + 1;
    }
    spi.rx_left--;
    setup_frame(0, dbits, SPI_FRAME_DATA, DIR_RX, at);
    return true;
  }
  if (spi.tx.n == 0)
    return false;
  setup_frame(spi.tx.pop(), dbits, SPI_FRAME_DATA, tmod() == SPI_TMOD_TX ? DIR_TX : DIR_TXRX, at);
  return true;
}

void receive(uint16_t v)
{
  if (spi.drop_rx > 0) {
    spi.drop_rx--;
    spi.raw |= SPI_INT_RX_FRAME;
  } else if (spi.rx.full()) {
    spi.raw |= SPI_INT_RX_OVERFLOW;
  } else {
    spi.rx.push(v);
  }
}

void finish_frame()
{
  spi.in_frame = false;
  int cs = selected_cs();
  uint16_t back = IDLE_LINE;
  if (cs >= 0 && devices[cs].ops && devices[cs].ops->frame)
    back = devices[cs].ops->frame(devices[cs].ctx, &spi.cur);
  uint16_t mask = uint16_t((1u << spi.cur.bits) - 1);
  if (spi.dir != DIR_TX)
    receive(back & mask);
  if (spi.cur.kind == SPI_FRAME_CONTROL) {
    spi.mw_data = true;
    if (!(spi.mw & SPI_MW_WRITE) && (spi.mw & SPI_MW_SEQUENTIAL))
      spi.rx_left = int(spi.rx_frames & 0xffff) + 1;
    else if (!(spi.mw & SPI_MW_WRITE))
      spi.rx_left = 1;
  }
}

// Lets the engine catch up with virtual time.
void run()
{
  vtime_t now = vcpu_now();
  for (;;) {
    if (!spi.in_frame) {
      if (!begin_frame(spi.chained ? spi.last_end : now)) {
        spi.chained = false;
        return;
      }
    }
    if (spi.stuck || spi.frame_end > now)
      return;
    finish_frame();
    spi.last_end = spi.frame_end;
    spi.chained = true;
  }
}

// Ends whatever the engine was doing (disable, deselect).
void abort_transfer()
{
  spi.in_frame = false;
  spi.chained = false;
  spi.rx_left = 0;
  spi.mw_data = false;
}

void update_select()
{
  int cs = selected_cs();
  if (cs == spi.active_cs)
    return;
  int old = spi.active_cs;
  spi.active_cs = cs;
  if (old >= 0 && devices[old].ops && devices[old].ops->select)
    devices[old].ops->select(devices[old].ctx, 0);
  if (cs >= 0 && devices[cs].ops && devices[cs].ops->select)
    devices[cs].ops->select(devices[cs].ctx, 1);
}

uint32_t status()
{
  uint32_t s = 0;
  // Busy while a transfer is under way, and while one waits for a serial
  // clock that does not run (divider 0): the controller then hangs busy.
  if (spi.in_frame || (spi.enable && spi.ser && work_pending()))
    s |= SPI_STATUS_BUSY;
  if (!spi.tx.full())
    s |= SPI_STATUS_TX_NOT_FULL;
  if (spi.rx.n > 0)
    s |= SPI_STATUS_RX_NOT_EMPTY;
  return s;
}

uint32_t spi_read32(void *, uint32_t off)
{
  run();
  switch (off) {
  case SPI_CTRL0: return spi.ctrl0;
  case SPI_RX_FRAMES: return spi.rx_frames;
  case SPI_ENABLE: return spi.enable;
  case SPI_MW_CTRL: return spi.mw;
  case SPI_SLAVE_SEL: return spi.ser;
  case SPI_CLK_DIV: return spi.div;
  case SPI_TX_THRESH: return spi.tx_thresh;
  case SPI_RX_THRESH: return spi.rx_thresh;
  case SPI_TX_LEVEL: return uint32_t(spi.tx.n);
  case SPI_RX_LEVEL: return uint32_t(spi.rx.n);
  case SPI_STATUS: return status();
  case SPI_INT_MASK: return spi.imask;
  case SPI_INT_STATUS: return spi.raw & spi.imask;
  case SPI_INT_CLEAR: {
    uint32_t v = spi.raw & spi.imask;
    spi.raw = 0;
    return v;
  }
  case SPI_DATA:
    if (spi.rx.n == 0) {
      spi.raw |= SPI_INT_RX_UNDERFLOW;
      return 0;
    }
    return spi.rx.pop();
  default: return 0;
  }
}

void spi_write32(void *, uint32_t off, uint32_t v)
{
  run();
  switch (off) {
  case SPI_CTRL0: spi.ctrl0 = v & 0xffffu; break;
  case SPI_RX_FRAMES: spi.rx_frames = v & 0xffffu; break;
  case SPI_ENABLE:
    spi.enable = v & 1;
    if (!spi.enable) {  // disabling empties both FIFOs and ends the transfer
      abort_transfer();
      spi.tx.head = spi.tx.n = 0;
      spi.rx.head = spi.rx.n = 0;
    }
    break;
  case SPI_MW_CTRL: spi.mw = v & 7; break;
  case SPI_SLAVE_SEL:
    if (spi.in_frame && (v & 0xffu) != spi.ser)
      abort_transfer();
    spi.ser = v & 0xffu;
    update_select();
    break;
  case SPI_CLK_DIV: spi.div = v & 0xfffeu; break;
  case SPI_TX_THRESH: spi.tx_thresh = v & 0x1fu; break;
  case SPI_RX_THRESH: spi.rx_thresh = v & 0x1fu; break;
  case SPI_INT_MASK: spi.imask = v & 0x3fu; break;
  case SPI_DATA:
    if (spi.tx.full())
      spi.raw |= SPI_INT_TX_OVERFLOW;
    else
      spi.tx.push(uint16_t(v));
    break;
  default: break;
  }
  run();
}

const bus_ops_t spi_ops = {
    nullptr, nullptr, spi_read32, nullptr, nullptr, spi_write32,
};

// The recording device.
uint16_t recorder_frame(void *ctx, const spi_frame_t *f)
{
  auto *rec = static_cast<spi_recorder_t *>(ctx);
  int i = rec->count++;
  if (i < SPI_RECORDER_MAX)
    rec->frames[i] = *f;
  return i < rec->nreply ? rec->reply[i] : rec->reply_fill;
}

void recorder_select(void *ctx, int active)
{
  if (active)
    static_cast<spi_recorder_t *>(ctx)->selects++;
}

const spi_device_ops_t recorder_ops = {recorder_select, recorder_frame};

}  // namespace

int spi_model_attach(void)
{
  spi_model_reset();
  return bus_attach(SPI_BASE, SPI_BLOCK_SIZE, &spi_ops, nullptr, "spi");
}

void spi_model_reset(void)
{
  spi = spi_state{};
  spi.active_cs = -1;
}

void spi_model_set_clock(uint32_t (*hz)(void)) { clock_fn = hz; }

int spi_model_attach_device(int cs, const spi_device_ops_t *ops, void *ctx)
{
  if (cs < 0 || cs >= SPI_CHIP_SELECTS)
    return -1;
  devices[cs] = device{ops, ops ? ctx : nullptr};
  return 0;
}

void spi_model_set_stuck(int on)
{
  run();
  spi.stuck = on != 0;
  if (!spi.stuck)
    run();
}

void spi_model_drop_rx(int n) { spi.drop_rx = n > 0 ? n : 0; }

int spi_recorder_attach(spi_recorder_t *rec, int cs)
{
  if (!rec)
    return -1;
  memset(rec, 0, sizeof(*rec));
  return spi_model_attach_device(cs, &recorder_ops, rec);
}
