// I2C controller model: byte steps on the virtual clock, completion
// interrupts, the FIFO mode, devices by address on two channels, faults.
#include "sim/models/idc_model.h"

#include <stdio.h>

#include "platform/bus/bus.h"
#include "sim/models/gpio_model.h"
#include "sim/models/intc_model.h"
#include "sim/models/trace_ring.h"
#include "chip/idc.h"

namespace {

struct device {
  bool used;
  bool answers;
  uint8_t channel;
  uint8_t addr7;
  const idc_dev_ops_t *ops;
  void *ctx;
  const char *name;
};

struct controller {
  uint32_t enr;
  uint32_t ctrl;
  uint32_t data;
  uint32_t psll;
  uint32_t pslh;
  uint32_t fmctrl;
  uint8_t fifo[IDC_FIFO_DEPTH];
  int fifo_len;
  bool fifo_mode;   // FIFO transfer started, not yet finished
  bool fifo_start;  // the FIFO's first byte is an address
  bool line;        // interrupt line 19 as last driven
  // The transfer on the bus: from a START to its STOP.
  bool open;
  bool answered;  // a device acknowledged the address
  bool reading;
  int dev;  // device index, -1 none
  uint8_t channel;
  // A receive step in flight and the byte it delivers at completion.
  bool receiving;
  uint8_t rx;
};

controller st;
device devices[IDC_MODEL_DEVICES];
bool hang;
uint32_t (*clock_fn)(void);
vcpu_event_t done_ev;
bool done_ev_ready;

trace_ring<idc_model_event_t, IDC_MODEL_TRACE_MAX> trace;

void trace_add(uint8_t kind, uint8_t byte, bool ack)
{
  trace.add({vcpu_now(), kind, st.channel, byte, uint8_t(ack)});
}

void set_line(bool level)
{
  if (level != st.line) {
    st.line = level;
    intc_set_line(IDC_IRQ_LINE, level);
  }
}

void step_done(void *)
{
  if (st.receiving) {
    st.data = st.rx;
    st.receiving = false;
  }
  set_line(true);
}

void schedule(int bits, bool receiving = false, uint8_t rx = 0)
{
  st.receiving = receiving;
  st.rx = rx;
  vcpu_event_after(&done_ev, idc_model_bit_ns() * vtime_t(bits));
}

void cancel_step()
{
  vcpu_event_cancel(&done_ev);
  st.receiving = false;
}

// The channel follows GPIO pin 87: in its function the controller drives
// channel 1's pins.
uint8_t current_channel()
{
  gpio_model_pin_t pin;
  if (gpio_model_pin_state(IDC_MODEL_CHANNEL_PIN, &pin) == 0 && pin.mode == GPIO_MODEL_FUNC)
    return 1;
  return 0;
}

int find_device(uint8_t channel, uint8_t addr7)
{
  for (int i = 0; i < IDC_MODEL_DEVICES; i++) {
    if (devices[i].used && devices[i].channel == channel && devices[i].addr7 == addr7)
      return i;
  }
  return -1;
}

// The clock of a channel stays low on a hung bus and on a channel without
// any device (nothing pulls the lines up): no step completes there.
bool channel_dead(uint8_t channel)
{
  if (hang)
    return true;
  for (const device &d : devices) {
    if (d.used && d.channel == channel)
      return false;
  }
  return true;
}

// START with an address byte on the channel that pin 87 selects. False when
// the step cannot complete.
bool bus_start(uint8_t addr)
{
  st.channel = current_channel();
  if (channel_dead(st.channel))
    return false;
  st.open = true;
  st.reading = addr & IDC_ADDR_READ;
  st.answered = false;
  st.dev = find_device(st.channel, uint8_t(addr >> 1));
  if (st.dev >= 0 && devices[st.dev].answers) {
    const device &d = devices[st.dev];
    st.answered = !d.ops || !d.ops->start || d.ops->start(d.ctx, st.reading);
  }
  trace_add(IDC_EV_START, addr, st.answered);
  return true;
}

// A byte to the addressed device; nobody listens when no device
// acknowledged the address.
void bus_write(uint8_t byte)
{
  bool ack = false;
  if (st.answered) {
    const device &d = devices[st.dev];
    ack = !d.ops || !d.ops->write || d.ops->write(d.ctx, byte);
  }
  trace_add(IDC_EV_WRITE, byte, ack);
}

uint8_t bus_read(bool ack)
{
  uint8_t byte = 0xff;  // the line's idle level
  if (st.answered) {
    const device &d = devices[st.dev];
    if (d.ops && d.ops->read)
      byte = d.ops->read(d.ctx, ack);
  }
  trace_add(IDC_EV_READ, byte, ack);
  return byte;
}

void bus_stop()
{
  if (!st.open)
    return;
  trace_add(IDC_EV_STOP, 0, false);
  if (st.answered) {
    const device &d = devices[st.dev];
    if (d.ops && d.ops->stop)
      d.ops->stop(d.ctx);
  }
  st.open = false;
  st.answered = false;
  st.dev = -1;
}

void command(uint32_t cmd)
{
  set_line(false);
  if (!(st.enr & IDC_ENR_ON) || st.fifo_mode)
    return;
  cancel_step();
  switch (cmd) {
  case IDC_CMD_START:
    if (bus_start(uint8_t(st.data)))
      schedule(10);  // START condition, eight address bits, acknowledge
    break;
  case IDC_CMD_BYTE:
  case IDC_CMD_LAST:
    // Without a START the bus is idle and the controller has nothing to do.
    if (!st.open || channel_dead(st.channel))
      break;
    if (st.reading) {
      uint8_t byte = bus_read(cmd == IDC_CMD_BYTE);
      schedule(9, true, byte);
    } else {
      bus_write(uint8_t(st.data));
      schedule(9);
    }
    break;
  case IDC_CMD_STOP:
    if (!channel_dead(st.channel))
      bus_stop();
    break;
  default: break;
  }
}

// Sends the FIFO's bytes as one step (FIFO control 2 or 0x0a).
void fifo_send(bool finish)
{
  set_line(false);
  int bits = 0;
  int i = 0;
  if (st.fifo_start && st.fifo_len > 0) {
    st.fifo_start = false;
    bits += 10;
    i = 1;
    if (!bus_start(st.fifo[0])) {
      st.fifo_len = 0;
      return;
    }
  }
  if (channel_dead(st.channel)) {
    st.fifo_len = 0;
    return;
  }
  for (; i < st.fifo_len; i++) {
    bus_write(st.fifo[i]);
    bits += 9;
  }
  st.fifo_len = 0;
  if (finish) {
    bus_stop();
    st.fifo_mode = false;
  }
  schedule(bits > 0 ? bits : 1);
}

void fmctrl(uint32_t v)
{
  st.fmctrl = v;
  if (!(st.enr & IDC_ENR_ON))
    return;
  if (v == IDC_FMCTRL_START) {
    cancel_step();
    st.fifo_mode = true;
    st.fifo_start = true;
    st.fifo_len = 0;
  } else if (st.fifo_mode && (v == IDC_FMCTRL_SEND || v == IDC_FMCTRL_FINISH)) {
    cancel_step();
    fifo_send(v == IDC_FMCTRL_FINISH);
  }
}

uint32_t idc_read32(void *, uint32_t off)
{
  switch (off) {
  case IDC_ENR: return st.enr;
  case IDC_CTRL: return st.ctrl;
  case IDC_DATA: return st.data;
  case IDC_PSLL: return st.psll;
  case IDC_PSLH: return st.pslh;
  case IDC_FMCTRL: return st.fmctrl;
  default: return 0;
  }
}

void idc_write32(void *, uint32_t off, uint32_t v)
{
  switch (off) {
  case IDC_ENR:
    st.enr = v & IDC_ENR_ON;
    if (!st.enr) {
      // Disabled: the transfer is dropped and the bus released.
      cancel_step();
      bus_stop();
      st.fifo_mode = false;
      st.fifo_len = 0;
    }
    break;
  case IDC_CTRL:
    st.ctrl = v;
    command(v);
    break;
  case IDC_DATA: st.data = v & 0xff; break;
  case IDC_PSLL: st.psll = v & 0xff; break;
  case IDC_PSLH: st.pslh = v & 0xff; break;
  case IDC_FMCTRL: fmctrl(v); break;
  case IDC_FMDATA:
    if (st.fifo_len < IDC_FIFO_DEPTH)
      st.fifo[st.fifo_len++] = uint8_t(v);
    break;
  default: break;
  }
}

const bus_ops_t idc_ops = {
    nullptr, nullptr, idc_read32, nullptr, nullptr, idc_write32,
};

}  // namespace

int idc_model_attach(void)
{
  idc_model_remove_all();
  idc_model_reset();
  return bus_attach(IDC_BASE, IDC_SIZE, &idc_ops, nullptr, "idc");
}

void idc_model_reset(void)
{
  if (!done_ev_ready) {
    vcpu_event_init(&done_ev, step_done, nullptr);
    done_ev_ready = true;
  }
  vcpu_event_cancel(&done_ev);
  bool had_line = st.line;
  st = controller{};
  st.dev = -1;
  if (had_line)
    intc_set_line(IDC_IRQ_LINE, 0);
  idc_model_trace_clear();
}

int idc_model_add_device(int channel, uint8_t addr7, const idc_dev_ops_t *ops, void *ctx, const char *name)
{
  if (channel < 0 || channel >= IDC_MODEL_CHANNELS || addr7 > 0x7f) {
    fprintf(stderr, "idc model: bad channel %d or address 0x%02x\n", channel, addr7);
    return -1;
  }
  if (find_device(uint8_t(channel), addr7) >= 0) {
    fprintf(stderr, "idc model: address 0x%02x of channel %d in use\n", addr7, channel);
    return -1;
  }
  for (auto &d : devices) {
    if (!d.used) {
      d = {true, true, uint8_t(channel), addr7, ops, ctx, name};
      return 0;
    }
  }
  fprintf(stderr, "idc model: no room for device %s\n", name ? name : "?");
  return -1;
}

int idc_model_remove_device(int channel, uint8_t addr7)
{
  if (channel < 0 || channel >= IDC_MODEL_CHANNELS)
    return -1;
  int i = find_device(uint8_t(channel), addr7);
  if (i < 0)
    return -1;
  if (st.dev == i) {
    st.dev = -1;
    st.answered = false;
  }
  devices[i] = device{};
  return 0;
}

void idc_model_remove_all(void)
{
  for (auto &d : devices)
    d = device{};
  st.dev = -1;
  st.answered = false;
}

int idc_model_set_answer(int channel, uint8_t addr7, int answers)
{
  if (channel < 0 || channel >= IDC_MODEL_CHANNELS)
    return -1;
  int i = find_device(uint8_t(channel), addr7);
  if (i < 0)
    return -1;
  devices[i].answers = answers != 0;
  return 0;
}

void idc_model_set_hang(int h)
{
  hang = h != 0;
  if (hang)
    cancel_step();
}

void idc_model_set_clock(uint32_t (*apb_hz)(void)) { clock_fn = apb_hz; }

uint32_t idc_model_prescaler(void) { return (st.pslh << 8) | st.psll; }

vtime_t idc_model_bit_ns(void)
{
  uint32_t hz = clock_fn ? clock_fn() : IDC_MODEL_APB_HZ_DEFAULT;
  if (!hz)
    hz = IDC_MODEL_APB_HZ_DEFAULT;
  return vtime_t(4) * (idc_model_prescaler() + 1) * VTIME_S / hz;
}

int idc_model_trace_count(void) { return trace.count(); }

int idc_model_trace_get(int i, idc_model_event_t *out) { return trace.get(i, out); }

void idc_model_trace_clear(void) { trace.clear(); }
